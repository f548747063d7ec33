/*
 * Converts the records of the Python editor commands between JSON and C++ types. An editor context
 * is a map whose "type" tag picks phase, plug or function; read finds the tag and then the fields
 * of that variant, from_json does the same from raw text, and to_json writes the same shape back.
 * The contract descriptions at the end repeat the field names and tags, so a change to one has to
 * be made in the reader, the writer and the description together.
 */
#include <array>

#include "contract/describe.h"
#include "doc/json.h"
#include "python/commands.h"

namespace zr::python::commands {

using serde::Ctx;
using serde::DResult;
using serde::DStatus;

namespace {

// The order is fixed: PythonEditorContext::read works with the index, 0 for phase, 1 for plug and
// 2 for function.
constexpr std::array<std::string_view, 3> kVariants = {"phase", "plug", "function"};

// Gives read_string the shape of a field callback. On failure TRY returns before the assignment,
// so `out` keeps its old value.
DStatus read_text_into(Ctx& c, const doc::Node& v, std::string& out) {
  out = TRY(serde::read_string(c, v));
  return {};
}

}  // namespace

DResult<PythonEditorContext> PythonEditorContext::read(Ctx& c, const doc::Node& n) {
  if (n.kind != doc::Kind::Map) return std::unexpected(c.invalid_type(n, "internally tagged enum PythonEditorContext"));
  // The tag first, wherever it stands; a second one is refused.
  const doc::Node* tag = nullptr;
  // The loop runs to the end even after a match, as that is the only way to notice a second tag.
  for (const doc::MapEntry& e : n.entries) {
    if (e.first.text != "type") continue;
    if (tag) return std::unexpected(c.duplicate_field(e.first, "type"));
    tag = &e.second;
  }
  if (!tag) return std::unexpected(c.missing_field(n, "type"));
  size_t variant = 0;
  {
    // Errors inside this block are prefixed with "type: ". The scope closes before the fields are
    // read, so their errors carry their own names instead.
    serde::PathScope scope(c, "type");
    if (tag->kind != doc::Kind::String) return std::unexpected(c.invalid_type(*tag, "variant identifier"));
    variant = TRY(serde::read_enum(c, *tag, kVariants, "PythonEditorContext"));
  }

  // The variant's fields; "type" is undeclared here and skipped.
  PythonEditorContext out;
  if (variant == 2) {
    Function f;
    // The trailing `true` makes a field required: without function_name the read fails with
    // "missing field `function_name`".
    TRY(serde::read_record(c, n, "PythonEditorContext::Function",
                           {{"module_path", [&](const doc::Node& v) { return read_text_into(c, v, f.module_path); }, true},
                            {"function_name", [&](const doc::Node& v) { return read_text_into(c, v, f.function_name); },
                             true}}));
    out.value = std::move(f);
    return out;
  }
  // Phase and plug both hold a single key, so they share one read and differ only in the record
  // name and the final wrapping.
  std::string key;
  TRY(serde::read_record(c, n, variant == 0 ? "PythonEditorContext::Phase" : "PythonEditorContext::Plug",
                         {{"key", [&](const doc::Node& v) { return read_text_into(c, v, key); }, true}}));
  if (variant == 0) out.value = Phase{std::move(key)};
  else out.value = Plug{std::move(key)};
  return out;
}

Result<PythonEditorContext> PythonEditorContext::from_json(std::string_view text) {
  doc::Node node = TRY(doc::parse_json(text));
  Ctx c(doc::Format::Json);
  DResult<PythonEditorContext> r = read(c, node);
  if (!r) return std::unexpected(r.error().to_string());
  // `*r` is an lvalue, so without the move the context would be copied.
  return std::move(*r);
}

doc::Node PythonEditorContext::to_json() const {
  doc::Node m = doc::Node::map();
  if (const auto* p = std::get_if<Phase>(&value)) {
    m.add("type", doc::Node::string("phase"));
    m.add("key", doc::Node::string(p->key));
  } else if (const auto* g = std::get_if<Plug>(&value)) {
    m.add("type", doc::Node::string("plug"));
    m.add("key", doc::Node::string(g->key));
  } else {
    // std::get throws on the wrong alternative, but the two others have been ruled out above.
    const auto& f = std::get<Function>(value);
    m.add("type", doc::Node::string("function"));
    m.add("module_path", doc::Node::string(f.module_path));
    m.add("function_name", doc::Node::string(f.function_name));
  }
  return m;
}

doc::Node PythonFileResult::to_json() const {
  doc::Node m = doc::Node::map();
  m.add("content", doc::Node::string(content));
  m.add("file_path", doc::Node::string(file_path));
  return m;
}

// Undeclared fields are ignored, so {"name":"Meter","type":"class","line":1} still reads as a
// callable.
DResult<PythonCallable> PythonCallable::read(Ctx& c, const doc::Node& n) {
  PythonCallable out;
  TRY(serde::read_record(c, n, "PythonCallable",
                         {{"name", [&](const doc::Node& v) { return read_text_into(c, v, out.name); }, true},
                          {"type", [&](const doc::Node& v) { return read_text_into(c, v, out.type); }, true}}));
  return out;
}

doc::Node PythonCallable::to_json() const {
  doc::Node m = doc::Node::map();
  m.add("name", doc::Node::string(name));
  m.add("type", doc::Node::string(type));
  return m;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(PythonCallable, "python::commands", "PythonCallable", ZR_NODOC,
            return record({req("name", text()), req("type", text())});)
ZR_DESCRIBE(PythonFileResult, "python::commands", "PythonFileResult", ZR_NODOC,
            return record({req("content", text()), req("file_path", text())});)
ZR_DESCRIBE(PythonEditorContext, "python::commands", "PythonEditorContext", ZR_NODOC,
            return internally_tagged("type", {
                tagged("phase", {req("key", text())}),
                tagged("plug", {req("key", text())}),
                tagged("function", {req("module_path", text()), req("function_name", text())}),
            });)

}  // namespace zr::python::commands
