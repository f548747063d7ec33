// File: features/operator_ui/channels.h
//
// The registry of open operator prompts: UI_RESPONSE_CHANNELS() maps each
// prompt's request id to the sending end of a one-shot channel on which the
// operator's answer (UiAnswer) travels to the phase that waits for it.
//
// A phase whose form needs an answer calls open() before it sends the
// prompt, so an answer can never arrive before its entry exists, and keeps
// the PendingPrompt. The answer command (submit_native_ui_response,
// features/operator_ui/commands.h) takes the entry out and sends the
// answer. Every entry also names the run it belongs to, so the end of one
// run closes only its own prompts (close_ui_channels_of); close_all() closes
// every prompt of the process.
//
// An entry leaves the registry by exactly one of: the answer, the phase
// dismissing it (PendingPrompt::dismiss() or its destruction: a phase that
// gives up, times out or is stopped leaves nothing behind), or a close.
// A closed entry's waiter sees its channel Closed.
//
// Thread: every member is thread-safe. The registry's mutex is held only to
// insert, remove or send (a one-shot send never blocks); never while a phase
// waits. Lock order: the registry's mutex, then the one-shot's own.
//
// Example:
//   PendingPrompt prompt = UI_RESPONSE_CHANNELS().open(run_id, request_id);
//   emit the prompt ...
//   Received<UiAnswer> answer = prompt.wait(stop);   // Value, Closed, Stopped
#pragma once

#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/function_ref.h"
#include "runtime/deadline.h"
#include "runtime/oneshot.h"

namespace zr::features::operator_ui {

// UiAnswer
//
// An operator's answer as the waiting phase receives it: component key to
// value text, plus "__bound_measurements__" (the JSON text of the bound
// values) when the answer binds measurements. No order.
using UiAnswer = std::unordered_map<std::string, std::string>;

class UiResponseChannels;

// PendingPrompt
//
// The waiting side of one open prompt. Move-only. Destroying it (or
// dismiss()) removes its entry from the registry unless the entry has left
// already (answered, closed, or replaced by a newer prompt under the same
// id, whose entry it leaves alone).
class PendingPrompt {
 public:
  PendingPrompt(PendingPrompt&& other) noexcept;
  PendingPrompt& operator=(PendingPrompt&& other) noexcept;
  ~PendingPrompt();
  PendingPrompt(const PendingPrompt&) = delete;
  PendingPrompt& operator=(const PendingPrompt&) = delete;

  const std::string& request_id() const { return request_id_; }

  // PendingPrompt::wait()
  //
  // Blocks until the answer comes (Value), the entry is closed (Closed),
  // `stop` fires (Stopped) or the deadline passes (Empty).
  ::zr::runtime::Received<UiAnswer> wait(std::stop_token stop = {},
                                         ::zr::runtime::Deadline deadline = ::zr::runtime::Deadline::never());
  // PendingPrompt::try_take()
  //
  // Never blocks: Value (an answer that has come), Closed, or Empty.
  ::zr::runtime::Received<UiAnswer> try_take();

  // PendingPrompt::dismiss()
  //
  // Gives up the prompt: its entry leaves the registry and a later answer
  // for its id finds none. Idempotent.
  void dismiss();

 private:
  friend class UiResponseChannels;
  PendingPrompt(UiResponseChannels* registry, std::string request_id, uint64_t token,
                ::zr::runtime::OneShotReceiver<UiAnswer> rx)
      : registry_(registry), request_id_(std::move(request_id)), token_(token), rx_(std::move(rx)) {}

  UiResponseChannels* registry_;  // null once dismissed or moved from
  std::string request_id_;
  uint64_t token_;
  ::zr::runtime::OneShotReceiver<UiAnswer> rx_;
};

// AnswerDelivery
//
// What UiResponseChannels::answer() did: Sent, NoChannel (no entry under
// the id) or ReceiverGone (the entry was there but nobody waits any more;
// it is removed all the same).
enum class AnswerDelivery : uint8_t { Sent, NoChannel, ReceiverGone };

// UiResponseChannels
//
// The registry itself (see the file comment). The process has one,
// UI_RESPONSE_CHANNELS(); tests may make their own.
class UiResponseChannels {
 public:
  UiResponseChannels() = default;
  UiResponseChannels(const UiResponseChannels&) = delete;
  UiResponseChannels& operator=(const UiResponseChannels&) = delete;

  // UiResponseChannels::open()
  //
  // Registers a prompt of run `run_id` under `request_id`. An entry already
  // under that id is replaced, which closes its waiter's channel.
  // REQUIRES: the registry outlives the returned prompt.
  PendingPrompt open(std::string run_id, std::string request_id);

  // UiResponseChannels::answer()
  //
  // Takes the entry of `request_id` out and, when there is one, sends what
  // `make_answer` builds. The lock is held from the removal to the send, so
  // no close or dismissal comes between.
  AnswerDelivery answer(std::string_view request_id, FunctionRef<UiAnswer()> make_answer);

  // UiResponseChannels::close_all() / close_run()
  //
  // Removes every entry (or every entry of `run_id`), closing each channel;
  // returns how many. Log nothing; the free functions below do.
  size_t close_all();
  size_t close_run(std::string_view run_id);

  // The number of entries (of all runs).
  size_t size() const;
  bool contains(std::string_view request_id) const;

 private:
  friend class PendingPrompt;
  struct Entry {
    std::string run_id;
    uint64_t token;
    ::zr::runtime::OneShotSender<UiAnswer> tx;
  };
  // Removes the entry of `request_id` if it is still the one made with
  // `token`.
  void withdraw(const std::string& request_id, uint64_t token);

  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  uint64_t next_token_ = 1;
};

// UI_RESPONSE_CHANNELS()
//
// The process-wide registry, made on first use and never destroyed (a
// prompt may still be open while the process exits).
UiResponseChannels& UI_RESPONSE_CHANNELS();

// close_all_ui_channels()
//
// Closes every open prompt of the process; logs "Closing {} pending UI
// response channels" at debug level when there were any.
void close_all_ui_channels();

// close_ui_channels_of()
//
// Closes the open prompts of the run `run_id` only; the prompts of other
// runs stay open. Logs "Closing {} pending UI response channels of run {}"
// at debug level when there were any.
void close_ui_channels_of(std::string_view run_id);

}  // namespace zr::features::operator_ui
