// File: lib/invoke.h
//
// The invoke path every page message takes, from the window or the bridge:
// the message text is read (bounded, strict), then a name without "plugin:"
// goes to the command dispatcher ("Command {} not found" when it is none of
// its commands); a plug-in command is checked against the grant table
// ("Command {} not allowed by ACL") and handed to its plug-in on a thread of
// its own ("Command {} not found" when the plug-in lacks it).
//
// Message: {"id": <number, optional>, "cmd": <name>, "args": <object, optional>}
// Answer:  {"id": <the same, or null>, "ok": <value>} or {"id": ..., "err": <error>}
// (the window's replies leave "id" out: the reply belongs to the message).
// An answer that carries file bytes goes as binary: on the bridge one binary
// message (answer_frame), in the window the header and the bytes in base64
// (the window's replies carry texts, not byte buffers).
//
// Thread: invoke() from any thread; the reply runs on the thread that
// finished the call (the caller posts it where it must go).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "execution/orchestrator/job_tasks.h"
#include "lib/dispatcher.h"
#include "lib/grants.h"
#include "shell/plugin.h"

namespace zr::lib {

inline constexpr size_t kMaxInvokeBytes = 32u << 20;

struct InvokeMessage {
  std::optional<uint64_t> id;
  std::string cmd;
  doc::Node args = doc::Node::map();
};

// parse_invoke()
//
// The message, or the error text with the id when one could be read:
// "Invalid invoke message: larger than 33554432 bytes", "... not JSON: {}",
// "... not an object", "... missing command name", "... args must be an
// object".
struct ParsedInvoke {
  std::optional<uint64_t> id;
  Result<InvokeMessage> message;
};
ParsedInvoke parse_invoke(std::string_view text);

// The answer's text: {"ok": ...} or {"err": ...}, with "id" first when given.
// An answer's bytes stand in it as a list of byte numbers.
std::string answer_text(const Answer& answer, std::optional<std::optional<uint64_t>> id);

// answer_header()
//
// For an answer with bytes: its text without them, naming where they go:
// {"id": <as in answer_text>, "ok": <value, null there>, "bytes": [<path>]}.
std::string answer_header(const Answer& answer, std::optional<std::optional<uint64_t>> id);

// answer_frame()
//
// An answer with bytes as one binary message: the header's length (4 bytes,
// little-endian), the header (answer_header) and the bytes.
std::string answer_frame(const Answer& answer, std::optional<std::optional<uint64_t>> id);

struct InvokeSource {
  uint64_t page = 0;
  Caller caller;
};

class Invoker {
 public:
  Invoker(Dispatcher& dispatcher, shell::PluginRegistry& plugins, shell::PluginHost& host, const GrantTable& grants)
      : dispatcher_(dispatcher), plugins_(plugins), host_(host), grants_(grants) {}
  ~Invoker();

  void invoke(InvokeMessage message, const InvokeSource& source, Reply reply);

  // Fires the stop token of every plug-in call in progress. Does not wait.
  void stop() { calls_.stop_all(); }

 private:
  Dispatcher& dispatcher_;
  shell::PluginRegistry& plugins_;
  shell::PluginHost& host_;
  const GrantTable& grants_;
  execution::orchestrator::JobTasks calls_;
};

}  // namespace zr::lib
