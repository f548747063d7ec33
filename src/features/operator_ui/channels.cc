/*
 * Connects a phase waiting for an operator with the command that delivers the answer. open()
 * splits a one-shot channel: the sender goes into a map under the request id, the receiver into
 * the returned PendingPrompt. Closing is done by destroying the sender, so removing an entry is
 * all it takes to wake its waiter. A token, unique to each open(), lets a prompt withdraw its own
 * entry and not a newer one under the same id. One mutex guards the map and the token counter.
 */
#include "features/operator_ui/channels.h"

#include <utility>
#include <vector>

#include "core/log.h"

namespace zr::features::operator_ui {
namespace {

constexpr const char* kTarget = "zintrover_studio_lib::features::operator_ui::channels";

}  // namespace

// Nulling the source's registry pointer turns its later dismiss() into a no-op, so the entry stays
// registered for the new owner.
PendingPrompt::PendingPrompt(PendingPrompt&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      request_id_(std::move(other.request_id_)),
      token_(other.token_),
      rx_(std::move(other.rx_)) {}

PendingPrompt& PendingPrompt::operator=(PendingPrompt&& other) noexcept {
  if (this != &other) {
    // The prompt held so far is given up first; its entry would otherwise stay in the map with no
    // one waiting. The self-assignment test keeps a prompt from dismissing itself here.
    dismiss();
    registry_ = std::exchange(other.registry_, nullptr);
    request_id_ = std::move(other.request_id_);
    token_ = other.token_;
    rx_ = std::move(other.rx_);
  }
  return *this;
}

PendingPrompt::~PendingPrompt() { dismiss(); }

::zr::runtime::Received<UiAnswer> PendingPrompt::wait(std::stop_token stop, ::zr::runtime::Deadline deadline) {
  return rx_.recv_until(deadline, std::move(stop));
}

::zr::runtime::Received<UiAnswer> PendingPrompt::try_take() { return rx_.try_recv(); }

// The null pointer marks a prompt as given up, so the destructor may follow an explicit call.
// withdraw() takes the registry's mutex, so it waits for an answer() in progress to finish its
// send.
void PendingPrompt::dismiss() {
  if (!registry_) return;
  registry_->withdraw(request_id_, token_);
  registry_ = nullptr;
  rx_.close();
}

PendingPrompt UiResponseChannels::open(std::string run_id, std::string request_id) {
  auto [tx, rx] = ::zr::runtime::make_oneshot<UiAnswer>();
  std::optional<Entry> replaced;
  uint64_t token;
  {
    std::lock_guard lock(mu_);
    token = next_token_++;
    auto it = entries_.find(request_id);
    // Suppose "a" is open with token 1 and is opened again with token 2. The first prompt's later
    // withdraw("a", 1) meets token 2 and leaves the new entry alone.
    if (it != entries_.end()) {
      replaced = std::move(it->second);
      it->second = Entry{std::move(run_id), token, std::move(tx)};
    } else {
      entries_.emplace(request_id, Entry{std::move(run_id), token, std::move(tx)});
    }
  }
  // `replaced` drops its sender here, outside the lock: its waiter sees
  // the channel closed.
  return PendingPrompt(this, std::move(request_id), token, std::move(rx));
}

// `make_answer` runs under the mutex, and only when an entry exists. It must not call back into
// the registry, because std::mutex is not recursive.
AnswerDelivery UiResponseChannels::answer(std::string_view request_id, FunctionRef<UiAnswer()> make_answer) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(std::string(request_id));
  if (it == entries_.end()) return AnswerDelivery::NoChannel;
  Entry entry = std::move(it->second);
  entries_.erase(it);
  return entry.tx.send(make_answer()) ? AnswerDelivery::Sent : AnswerDelivery::ReceiverGone;
}

void UiResponseChannels::withdraw(const std::string& request_id, uint64_t token) {
  // Declared before the lock so that it is destroyed after it: the sender is dropped with the
  // mutex free.
  std::optional<Entry> removed;
  std::lock_guard lock(mu_);
  auto it = entries_.find(request_id);
  if (it != entries_.end() && it->second.token == token) {
    removed = std::move(it->second);
    entries_.erase(it);
  }
}

size_t UiResponseChannels::close_all() {
  std::unordered_map<std::string, Entry> removed;
  {
    std::lock_guard lock(mu_);
    removed.swap(entries_);
  }
  // The count is taken before `removed` is destroyed, which is when the channels close, outside
  // the lock.
  return removed.size();
}

size_t UiResponseChannels::close_run(std::string_view run_id) {
  std::vector<Entry> removed;
  {
    std::lock_guard lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.run_id == run_id) {
        // The entry is moved out before the erase, which destroys the node and returns the next
        // valid iterator.
        removed.push_back(std::move(it->second));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  return removed.size();
}

// A snapshot: other threads may change the map as soon as the lock is released.
size_t UiResponseChannels::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

bool UiResponseChannels::contains(std::string_view request_id) const {
  std::lock_guard lock(mu_);
  return entries_.contains(std::string(request_id));
}

UiResponseChannels& UI_RESPONSE_CHANNELS() {
  // Initialisation of a local static is thread-safe, and since it is a bare pointer no destructor
  // runs for the registry at exit.
  static UiResponseChannels* registry = new UiResponseChannels();
  return *registry;
}

void close_all_ui_channels() {
  // The map is emptied in one locked step; a prompt opened right after
  // stays open.
  const size_t closed = UI_RESPONSE_CHANNELS().close_all();
  if (closed > 0) ZR_LOG(Debug, kTarget, "Closing {} pending UI response channels", closed);
}

void close_ui_channels_of(std::string_view run_id) {
  const size_t closed = UI_RESPONSE_CHANNELS().close_run(run_id);
  if (closed > 0) ZR_LOG(Debug, kTarget, "Closing {} pending UI response channels of run {}", closed, run_id);
}

}  // namespace zr::features::operator_ui
