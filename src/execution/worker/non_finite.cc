/*
 * Writes listed numbers back into a measured value at the places where its JSON held null. A
 * Numeric value is replaced directly. For a one-key Object, each pointer is split into tokens and
 * followed through a copy of the content, and the patched copy is then read as a record. The
 * Object is replaced only when that read succeeds; otherwise it keeps its nulls.
 */
#include "execution/worker/non_finite.h"

#include <charconv>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "measurements/record_readers.h"
#include "serde/decode.h"

namespace zr::execution::worker {
namespace {

using measurements::MeasurementValue;

// The reference tokens of a JSON pointer ("/a/b~1c" gives a, b/c); nothing
// for a pointer that does not start with "/".
std::vector<std::string> tokens_of(std::string_view pointer) {
  std::vector<std::string> out;
  if (!pointer.starts_with('/')) return out;
  pointer.remove_prefix(1);
  while (true) {
    const size_t end = pointer.find('/');
    std::string_view raw = pointer.substr(0, end);
    std::string token;
    for (size_t i = 0; i < raw.size(); ++i) {
      // One pass decodes both escapes, so "~01" gives "~1" and not "/"; a "~" before anything else
      // stays as it is.
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token += raw[++i] == '0' ? '~' : '/';
      } else {
        token += raw[i];
      }
    }
    out.push_back(std::move(token));
    if (end == std::string_view::npos) break;
    pointer.remove_prefix(end + 1);
  }
  return out;
}

// The node the tokens from `from` on lead to inside `root`, or null.
doc::Node* find(doc::Node& root, const std::vector<std::string>& tokens, size_t from) {
  doc::Node* at = &root;
  for (size_t i = from; i < tokens.size() && at != nullptr; ++i) {
    const std::string& token = tokens[i];
    doc::Node* next = nullptr;
    if (at->kind == doc::Kind::Map) {
      for (doc::MapEntry& e : at->entries)
        if (e.first.text == token) next = &e.second;
    } else if (at->kind == doc::Kind::Seq) {
      size_t index = 0;
      const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
      // The whole token must be a number below the length: "2x", "-1" and an empty token lead
      // nowhere.
      if (ec == std::errc() && end == token.data() + token.size() && index < at->items.size())
        next = &at->items[index];
    }
    at = next;
  }
  return at;
}

}  // namespace

void restore_non_finite(MeasurementValue& value,
                        const google::protobuf::RepeatedPtrField<::worker::NonFiniteNumber>& numbers) {
  if (numbers.empty()) return;
  if (value.kind() == MeasurementValue::Kind::Numeric) {
    for (const ::worker::NonFiniteNumber& n : numbers)
      if (n.pointer() == "/Numeric") value = MeasurementValue::numeric(n.value());
    return;
  }
  if (value.kind() != MeasurementValue::Kind::Object) return;
  const auto& entries = std::get<measurements::JsonObject>(value.value);
  if (entries.size() != 1 || entries.front().first != "MultiDimensional") return;
  doc::Node content = entries.front().second.node;
  bool restored = false;
  for (const ::worker::NonFiniteNumber& n : numbers) {
    const std::vector<std::string> tokens = tokens_of(n.pointer());
    // At least three tokens are needed, so a pointer to the whole record is skipped;
    // "/Object/MultiDimensional/x/0" starts at key x, then takes item 0.
    if (tokens.size() < 3 || tokens[0] != "Object" || tokens[1] != "MultiDimensional") continue;
    doc::Node* place = find(content, tokens, 2);
    // Only a null is overwritten; a place that already holds a value keeps it.
    if (place == nullptr || !place->is_null()) continue;
    *place = doc::Node::f64(n.value());
    restored = true;
  }
  if (!restored) return;
  serde::Ctx c(doc::Format::Json);
  serde::DResult<procedure::schema::MultiDimensionalSpec> record = measurements::read_multi_dimensional_spec(c, content);
  if (record) value = MeasurementValue::multi_dimensional(std::move(*record));
}

}  // namespace zr::execution::worker
