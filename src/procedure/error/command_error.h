// File: procedure/error/command_error.h
//
// CommandError: the error of the editor's procedure-file commands, a code the
// front end tells failures apart by and the message it shows. Its JSON form
// is {"code": "<kebab-case>", "message": "..."}.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "contract/described.h"
#include "doc/node.h"

namespace zr::procedure::error {

enum class ErrorCode {
  FileNotFound,
  InvalidFileExtension,
  YamlParseError,
  JsonParseError,
  ValidationError,
  IoError,
  SerializationError,
};

inline constexpr std::array<std::string_view, 7> kErrorCodeNames = {
    "file-not-found", "invalid-file-extension", "yaml-parse-error", "json-parse-error",
    "validation-error", "io-error", "serialization-error",
};

inline std::string_view to_string(ErrorCode code) { return kErrorCodeNames[static_cast<size_t>(code)]; }

struct CommandError {
  ErrorCode code;
  std::string message;

  doc::Node to_json() const {
    doc::Node n = doc::Node::map();
    n.add("code", doc::Node::string(std::string(to_string(code))));
    n.add("message", doc::Node::string(message));
    return n;
  }
  bool operator==(const CommandError&) const = default;
};

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const CommandError*);
const contract::TypeDesc& describe(const ErrorCode*);

}  // namespace zr::procedure::error
