// File: execution/types/unit_info.h
//
// UnitInfo identifies the unit under test of one slot: serial, part,
// revision and batch numbers, the serial numbers of its sub-units, and the
// state of the identification. The run control collects one per slot, the
// slot's report writer keeps it, every job and job result carries a copy,
// and a phase may return one of its own (read with read()).
//
// JSON form: always the six members in declaration order, absent ones as
// null; `sub_units` an object (key to serial number, in key order). Values
// are kept exactly as given; the unit checks (unit_validation.h) trim only
// for checking. Plain value (copies are deep); safe on any thread.
//
// Example:
//   UnitInfo unit = TRY(UnitInfo::read(c, node));
//   unit.write_json(w);      // {"serial_number": "SN1", ..., "status": "active"}
#pragma once

#include <map>
#include <optional>
#include <string>

#include "contract/described.h"
#include "doc/json.h"
#include "doc/node.h"
#include "serde/decode.h"

namespace zr::execution::types {

// UnitInfo
//
// The unit under test of one slot; see the file comment.
struct UnitInfo {
  std::optional<std::string> serial_number;
  std::optional<std::string> part_number;
  std::optional<std::string> revision_number;
  std::optional<std::string> batch_number;
  // Sub-unit key (SubUnitItemConfig::get_key) to that sub-unit's serial number.
  std::optional<std::map<std::string, std::string>> sub_units;
  // As its producer writes it: "active" for a unit typed in, "complete"
  // for a prefilled or automatically made one.
  std::string status;

  // UnitInfo::read()
  //
  // An object: members in any order, matched exactly; other names skipped;
  // a name given twice fails ("duplicate field `{}`"); the first five
  // missing or null are absent; `status` must be a string and present
  // ("missing field `status`"). `sub_units` is null or an object of
  // strings; each number null or a string. Or an array of exactly the six
  // values in declaration order ("invalid length {}, expected struct
  // UnitInfo with 6 elements" when shorter, "trailing characters" when
  // longer). Anything else: "invalid type: {}, expected struct UnitInfo".
  static serde::DResult<UnitInfo> read(serde::Ctx& c, const doc::Node& node);

  doc::Node to_json() const;
  void write_json(doc::JsonWriter& w) const;

  bool operator==(const UnitInfo&) const = default;
};

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const UnitInfo*);

}  // namespace zr::execution::types
