// File: lib/dispatcher.h
//
// The command dispatcher: the page's own commands (names without "plugin:")
// by the contract's command table, each row bound to its body. Names are
// compared exactly; arguments are read by the row's JSON keys and types
// before the body runs ("command {} missing required key {}", "invalid args
// `{}` for command `{}`: {}"); an optional key may be absent or null.
//
// Calls are queued to the dispatcher's own thread, so the window's thread
// never waits: the three synchronous commands (`delete_venv`,
// `to_python_identifier_text`, `compute_relative_path`) run there in the
// order they came; every other command runs on a thread of its own whose
// stop token fires when the dispatcher stops (at exit). The answer goes to
// the call's reply, on whichever thread finished it.
//
// Ownership: the application owns the dispatcher and the services it is
// given outlive it; the destructor stops and joins every thread.
//
// Example:
//   Dispatcher d(contract.commands, services);
//   if (!d.dispatch("to_python_identifier_text", args, reply)) reply(not_found(name));
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "contract/contract.h"
#include "doc/node.h"
#include "execution/orchestrator/job_tasks.h"
#include "runtime/channel.h"
#include "runtime/thread.h"
#include "shell/app_handle.h"
#include "shell/plugin.h"

namespace zr::execution {
struct OrchestratorState;
}
namespace zr::editor::commands {
class WatchedYamlFiles;
}

namespace zr::lib {

// A command's answer: the JSON of its value (ok) or of its error; a
// success may carry file bytes that travel as binary (shell::AnswerBytes).
struct Answer {
  bool ok = true;
  doc::Node value;
  std::optional<shell::AnswerBytes> bytes;

  static Answer success(doc::Node v) { return Answer{true, std::move(v), std::nullopt}; }
  static Answer failure(doc::Node v) { return Answer{false, std::move(v), std::nullopt}; }
  static Answer failure(std::string text) { return Answer{false, doc::Node::string(std::move(text)), std::nullopt}; }
  // The bytes as the whole answer.
  static Answer binary(std::string data) {
    return Answer{true, doc::Node::null(), shell::AnswerBytes{std::move(data), {}}};
  }
};

using Reply = std::move_only_function<void(Answer)>;

// What the bodies are given besides their arguments.
struct Services {
  shell::AppHandle* app = nullptr;
  execution::OrchestratorState* registry = nullptr;
  editor::commands::WatchedYamlFiles* watched = nullptr;
};

struct BodyContext {
  const Services& services;
  std::stop_token stop;
};

// A body reads its (already checked) arguments and answers.
using Body = Answer (*)(const doc::Node& args, const BodyContext& context);

// The bodies of the 34 commands, by name.
const std::map<std::string, Body, std::less<>>& command_bodies();

// check_arguments()
//
// Reads `args` (a map) by the row's keys in parameter order: the first
// missing key or mistyped value gives the rejection text.
Result<void> check_arguments(const contract::CommandDescriptor& row, const doc::Node& args);

class Dispatcher {
 public:
  // Binds every row to its body; a row without a body, or a body without a
  // row, is a build fault and aborts with a message naming it.
  Dispatcher(const std::vector<contract::CommandDescriptor>& rows, Services services);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Dispatcher::dispatch()
  //
  // False when `name` is none of the commands (the reply is dropped unused;
  // the caller answers "Command {} not found"). Otherwise the call is queued
  // and the reply will be called exactly once.
  bool dispatch(std::string_view name, doc::Node args, Reply reply);
  bool handles(std::string_view name) const { return by_name_.contains(name); }

  // Dispatcher::stop()
  //
  // Fires every running command's stop token and refuses new calls. Does
  // not wait.
  void stop();

 private:
  struct Row {
    const contract::CommandDescriptor* descriptor;
    Body body;
  };
  struct Call {
    const Row* row;
    doc::Node args;
    Reply reply;
  };
  void serve(std::stop_token stop);
  void run(Call call);

  std::vector<contract::CommandDescriptor> rows_;
  std::map<std::string, Row, std::less<>> by_name_;
  Services services_;
  runtime::Channel<Call> calls_;
  execution::orchestrator::JobTasks tasks_;
  runtime::Thread thread_;  // last: started once everything else exists
};

}  // namespace zr::lib
