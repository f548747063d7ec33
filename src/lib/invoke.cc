/*
 * Reads a page's JSON message, routes the command in it and writes the answer as text or as a
 * binary frame. parse_invoke() yields the message or an error and keeps the id apart, so that a
 * refusal can carry it too. Invoker::invoke() sends plain names to the dispatcher and checks
 * plug-in names against the grants before it starts a thread for the call. The outcome goes to the
 * reply callback, called here or handed on.
 */
#include "lib/invoke.h"

#include <fmt/format.h>

#include "doc/json.h"

namespace zr::lib {

ParsedInvoke parse_invoke(std::string_view text) {
  ParsedInvoke out;
  auto fail = [&](std::string why) {
    out.message = std::unexpected("Invalid invoke message: " + why);
    return out;
  };
  if (text.size() > kMaxInvokeBytes) return fail(fmt::format("larger than {} bytes", kMaxInvokeBytes));
  Result<doc::Node> root = doc::parse_json(text);
  if (!root) return fail("not JSON: " + root.error());
  if (root->kind != doc::Kind::Map) return fail("not an object");
  InvokeMessage m;
  bool named = false;
  // A pass of its own for the id, so that {"cmd":5,"id":16} is still refused under id 16. An id of
  // another kind, such as a string, counts as absent.
  for (doc::MapEntry& e : root->entries) {
    if (e.first.text == "id" && e.second.kind == doc::Kind::UInt) {
      out.id = e.second.u;
    }
  }
  m.id = out.id;
  for (doc::MapEntry& e : root->entries) {
    if (e.first.text == "cmd") {
      if (e.second.kind != doc::Kind::String || e.second.text.empty()) return fail("missing command name");
      m.cmd = std::move(e.second.text);
      named = true;
    } else if (e.first.text == "args") {
      // Null args leave the empty map from InvokeMessage in place, just as absent args do.
      if (e.second.is_null()) continue;
      if (e.second.kind != doc::Kind::Map) return fail("args must be an object");
      m.args = std::move(e.second);
    }
  }
  if (!named) return fail("missing command name");
  out.message = std::move(m);
  return out;
}

namespace {

// The outer optional says whether to write an id, the inner one whether it is a number or null.
// The object is left open: the caller adds the value and the closing brace.
void open_answer(std::string& out, const Answer& answer, std::optional<std::optional<uint64_t>> id) {
  out += '{';
  if (id) {
    out += R"("id":)";
    out += *id ? std::to_string(**id) : "null";
    out += ',';
  }
  out += answer.ok ? R"("ok":)" : R"("err":)";
}

// The place the bytes take in `value` (a path of list indices), or nullptr
// when the path does not lead to an item.
doc::Node* place_of(doc::Node& value, const std::vector<size_t>& at) {
  doc::Node* node = &value;
  for (size_t i : at) {
    if (node->kind != doc::Kind::Seq || i >= node->items.size()) return nullptr;
    node = &node->items[i];
  }
  return node;
}

}  // namespace

std::string answer_text(const Answer& answer, std::optional<std::optional<uint64_t>> id) {
  std::string out;
  open_answer(out, answer, id);
  if (answer.bytes) {
    doc::Node value = answer.value;
    // The path {0} in [null,3] leads to the null; an empty path leads to the whole value. The
    // value is a copy because the answer is const.
    if (doc::Node* place = place_of(value, answer.bytes->at)) {
      *place = doc::Node::seq();
      place->items.reserve(answer.bytes->data.size());
      // Read as unsigned char, the byte 0xff gives 255, also where plain char is signed.
      for (unsigned char b : answer.bytes->data) place->push(doc::Node::u64(b));
    }
    doc::append_json(out, value);
  } else {
    doc::append_json(out, answer.value);
  }
  out += '}';
  return out;
}

std::string answer_header(const Answer& answer, std::optional<std::optional<uint64_t>> id) {
  std::string out;
  open_answer(out, answer, id);
  doc::append_json(out, answer.value);
  out += R"(,"bytes":[)";
  if (answer.bytes) {
    for (size_t i = 0; i < answer.bytes->at.size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string(answer.bytes->at[i]);
    }
  }
  out += "]}";
  return out;
}

std::string answer_frame(const Answer& answer, std::optional<std::optional<uint64_t>> id) {
  const std::string header = answer_header(answer, id);
  const std::string_view data = answer.bytes ? std::string_view(answer.bytes->data) : std::string_view();
  std::string out;
  out.reserve(4 + header.size() + data.size());
  const auto n = static_cast<uint32_t>(header.size());
  // Lowest byte first: a header of 22 bytes gives 22, 0, 0, 0. The length covers the header alone.
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((n >> shift) & 0xff);
  out += header;
  out += data;
  return out;
}

// The calls use this object's host and the plug-ins, so they must end before the members go.
// Stopping first lets a call that watches its token finish early.
Invoker::~Invoker() {
  calls_.stop_all();
  calls_.join_all();
}

void Invoker::invoke(InvokeMessage message, const InvokeSource& source, Reply reply) {
  static constexpr std::string_view kPrefix = "plugin:";
  const std::string& name = message.cmd;
  if (!name.starts_with(kPrefix)) {
    if (!dispatcher_.handles(name)) {
      reply(Answer::failure(fmt::format("Command {} not found", name)));
      return;
    }
    dispatcher_.dispatch(name, std::move(message.args), std::move(reply));
    return;
  }
  Result<std::vector<const CommandGrant*>> granted = check_grant(grants_, name, source.caller);
  if (!granted) {
    reply(Answer::failure(granted.error()));
    return;
  }
  std::string_view rest = std::string_view(name).substr(kPrefix.size());
  size_t bar = rest.find('|');
  shell::Plugin* plugin = bar == std::string_view::npos ? nullptr : plugins_.find(rest.substr(0, bar));
  if (plugin == nullptr) {
    reply(Answer::failure(fmt::format("Command {} not found", name)));
    return;
  }
  // Moving the message ends the use of name and rest, which view its text; the thread cuts the
  // command out of its own copy. The page is captured by value because source is only a reference.
  calls_.spawn("plugin-call", [this, plugin, message = std::move(message), page = source.page,
                               reply = std::move(reply)](std::stop_token stop) mutable {
    std::string_view command = std::string_view(message.cmd).substr(message.cmd.find('|') + 1);
    std::optional<shell::AnswerBytes> bytes;
    shell::PluginCall call{command, message.args, host_, stop, page, &bytes};
    // An empty optional means the plug-in does not know the command; otherwise the inner result is
    // its value or its error. Bytes are passed on only with a value.
    std::optional<Result<doc::Node>> answer = plugin->invoke(call);
    if (!answer) {
      reply(Answer::failure(fmt::format("Command {} not found", message.cmd)));
    } else if (*answer) {
      Answer success = Answer::success(std::move(**answer));
      success.bytes = std::move(bytes);
      reply(std::move(success));
    } else {
      reply(Answer::failure(std::move(answer->error())));
    }
  });
}

}  // namespace zr::lib
