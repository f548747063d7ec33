/*
 * Carries named calls from the page to the functions that answer them. The constructor pairs rows
 * with bodies and then starts the thread; dispatch() queues a call, serve() takes calls out one by
 * one, and run() checks the arguments and either answers right there or hands the call to a task.
 * The rows and the name table stay unchanged after construction, because table entries point into
 * the rows and queued calls point into the table.
 */
#include "lib/dispatcher.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "contract/types.h"
#include "editor/commands/editor_settings.h"
#include "features/operator_ui/types.h"
#include "python/commands.h"
#include "serde/decode.h"

namespace zr::lib {
namespace {

using contract::Datatype;
using Kind = contract::Datatype::Kind;

// Returns a pointer into `args`, or null when the key is absent; of duplicate keys the first one
// counts.
const doc::Node* find_key(const doc::Node& args, std::string_view key) {
  for (const doc::MapEntry& e : args.entries) {
    if (e.first.text == key) return &e.second;
  }
  return nullptr;
}

// The readers of the named types that arguments carry.
serde::DStatus check_reference(serde::Ctx& c, const doc::Node& value, std::string_view name) {
  // A named type used by a command's arguments needs a branch here, or calls that carry it are
  // rejected with "no reader for". The value read is dropped, as only success matters.
  if (name == contract::types::EditorSettings().exported_name) {
    TRY(editor::commands::EditorSettings::read(c, value));
  } else if (name == contract::types::PythonEditorContext().exported_name) {
    TRY(python::commands::PythonEditorContext::read(c, value));
  } else if (name == contract::types::UiResponseValue().exported_name) {
    TRY(features::operator_ui::UiResponseValue::read(c, value));
  } else {
    return std::unexpected(c.error(value, fmt::format("no reader for {}", name)));
  }
  return {};
}

// Walks the value and its type together, calling itself for optionals, lists and maps. Nothing
// decoded is kept: the body reads the same node again.
serde::DStatus check_value(serde::Ctx& c, const doc::Node& value, const Datatype& type) {
  switch (type.kind) {
    case Kind::Text: TRY(serde::read_string(c, value)); return {};
    case Kind::Boolean: TRY(serde::read_bool(c, value)); return {};
    case Kind::U32: TRY(serde::read_u32(c, value)); return {};
    case Kind::U64: TRY(serde::read_u64(c, value)); return {};
    case Kind::F32:
    case Kind::F64: TRY(serde::read_f64(c, value)); return {};
    case Kind::Null:
      if (!value.is_null()) return std::unexpected(c.invalid_type(value, "unit"));
      return {};
    // Any value passes, null included.
    case Kind::Json: return {};
    case Kind::Optional:
      if (value.is_null()) return {};
      return check_value(c, value, type.inner.at(0));
    case Kind::Bytes: {
      // As the page's text form sends them: a list of byte numbers.
      if (value.kind != doc::Kind::Seq) return std::unexpected(c.invalid_type(value, "a sequence"));
      for (size_t i = 0; i < value.items.size(); ++i) {
        serde::PathScope scope(c, i);
        const uint32_t b = TRY(serde::read_u32(c, value.items[i]));
        // read_u32 accepts far larger numbers, so the byte range is checked apart: 255 passes, 256
        // is refused.
        if (b > 255) return std::unexpected(c.error(value.items[i], "a byte is at most 255"));
      }
      return {};
    }
    case Kind::List: {
      if (value.kind != doc::Kind::Seq) return std::unexpected(c.invalid_type(value, "a sequence"));
      for (size_t i = 0; i < value.items.size(); ++i) {
        serde::PathScope scope(c, i);
        TRY(check_value(c, value.items[i], type.inner.at(0)));
      }
      return {};
    }
    case Kind::Map: {
      if (value.kind != doc::Kind::Map) return std::unexpected(c.invalid_type(value, "a map"));
      for (const doc::MapEntry& e : value.entries) {
        serde::PathScope scope(c, e.first.text);
        TRY(check_value(c, e.second, type.inner.at(0)));
      }
      return {};
    }
    case Kind::Ref: return check_reference(c, value, type.ref.name);
  }
  return {};
}

bool is_optional(const Datatype& type) { return type.kind == Kind::Optional; }

[[noreturn]] void build_fault(const std::string& what) {
  std::fprintf(stderr, "zintrover-studio: command table fault: %s\n", what.c_str());
  std::abort();
}

}  // namespace

// Only keys named by the row are looked at, so extra keys in `args` pass unnoticed.
Result<void> check_arguments(const contract::CommandDescriptor& row, const doc::Node& args) {
  for (const contract::CommandArg& arg : row.args) {
    const std::string key = contract::camel_case(arg.name);
    // Arguments that are not a map count as having no keys: a row with only optional arguments
    // accepts them, and other rows report their first required key as missing.
    const doc::Node* value = args.kind == doc::Kind::Map ? find_key(args, key) : nullptr;
    if (value == nullptr) {
      if (is_optional(arg.type)) continue;
      return std::unexpected(fmt::format("command {} missing required key {}", row.name, key));
    }
    serde::Ctx c(doc::Format::Json);
    serde::DStatus checked = check_value(c, *value, arg.type);
    if (!checked) {
      serde::DecodeError e = checked.error();
      e.mark = {};  // the page's JSON positions mean nothing to it
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, row.name, e.to_string()));
    }
  }
  return {};
}

Dispatcher::Dispatcher(const std::vector<contract::CommandDescriptor>& rows, Services services)
    : rows_(rows), services_(services) {
  // Rows and bodies are compared in both directions, so a command added on one side only stops the
  // program at startup.
  const auto& bodies = command_bodies();
  for (const contract::CommandDescriptor& d : rows_) {
    auto body = bodies.find(d.name);
    if (body == bodies.end()) build_fault("no body for command " + d.name);
    // The pointer goes to the member copy of the rows, not to the caller's vector, which need not
    // live on.
    by_name_.emplace(d.name, Row{&d, body->second});
  }
  for (const auto& [name, body] : bodies) {
    if (!by_name_.contains(name)) build_fault("body without a command row: " + name);
  }
  // Started after the table is filled, because the table is read without a lock.
  thread_ = runtime::Thread("dispatcher", [this](std::stop_token stop) { serve(stop); });
}

Dispatcher::~Dispatcher() {
  stop();
  // The dispatcher's thread has to end before the tasks are joined, since a call it is still
  // running could spawn another task.
  thread_ = {};
  tasks_.join_all();
}

void Dispatcher::stop() {
  calls_.close();
  tasks_.stop_all();
}

bool Dispatcher::dispatch(std::string_view name, doc::Node args, Reply reply) {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return false;
  Call call{&it->second, std::move(args), std::move(reply)};
  if (!calls_.send(std::move(call))) {
    // Closed at exit: the call is dropped with its reply unanswered; the
    // page is about to go.
  }
  return true;
}

void Dispatcher::serve(std::stop_token stop) {
  while (std::optional<Call> call = calls_.recv(stop)) run(std::move(*call));
}

void Dispatcher::run(Call call) {
  if (Result<void> ok = check_arguments(*call.row->descriptor, call.args); !ok) {
    call.reply(Answer::failure(ok.error()));
    return;
  }
  if (!call.row->descriptor->asynchronous) {
    // The stop token is empty, so a synchronous body is never asked to stop, and the calls queued
    // behind it wait until it returns.
    call.reply(call.row->body(call.args, BodyContext{services_, {}}));
    return;
  }
  // The name is at most 4 + 11 = 15 characters, the longest thread name Linux accepts.
  tasks_.spawn("cmd-" + call.row->descriptor->name.substr(0, 11),
               [this, call = std::move(call)](std::stop_token stop) mutable {
                 // The call was moved into the task, so the arguments and the reply live as long
                 // as the body needs them.
                 call.reply(call.row->body(call.args, BodyContext{services_, stop}));
               });
}

}  // namespace zr::lib
