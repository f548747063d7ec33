// File: procedure/schema/phase_actions.h
//
// The three optional sections of a phase that say how it is retried, what
// follows each of its outcomes, and which external command performs it:
// RetryConfig (`retry`), ThenConfig (`then`) and ExecutableConfig
// (`executable`). The records only hold settings; job planning, outcome
// handling and the command runner act on them through the defaults and
// helpers below, so the meaning of every absent value lives in this file.
//
// Example (a phase's `retry` key):
//   std::optional<RetryConfigYaml> retry;
//   if (!serde::is_null(c, v)) retry = TRY(RetryConfigYaml::read(c, v));
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "contract/described.h"
#include "core/result.h"
#include "doc/node.h"
#include "procedure/schema/field_rules.h"
#include "serde/decode.h"

namespace zr::procedure::schema {

// PhaseNextAction
//
// What the run does after an outcome of a phase. Written in YAML and JSON
// by its lower-case name ("continue"); log lines use log_name() ("Continue").
enum class PhaseNextAction : uint8_t { Continue, Stop, Retry };

inline constexpr std::array<std::string_view, 3> kPhaseNextActionNames = {"continue", "stop",
                                                                          "retry"};

std::string_view to_string(PhaseNextAction action);
std::string_view log_name(PhaseNextAction action);

// The retry limit and shell that apply when a phase gives none. A phase
// without `retry` is still run again up to kDefaultRetryLimit times when an
// outcome leads to Retry, with no delay.
inline constexpr uint64_t kDefaultRetryLimit = 3;
inline constexpr std::string_view kDefaultShell = "sh";

// ThenConfig
//
// The action after each of the outcomes pass, fail, error and timeout; an
// absent entry means the default that the on_*() accessors give. One shape
// for file, model and JSON. An empty ThenConfig is a present section and is
// written back as an empty mapping. Plain value, no owned data.
struct ThenConfig {
  std::optional<PhaseNextAction> pass;
  std::optional<PhaseNextAction> fail;
  std::optional<PhaseNextAction> error;
  std::optional<PhaseNextAction> timeout;

  // Each entry null or a written name; "struct ThenConfig" in type errors.
  static serde::DResult<ThenConfig> read(serde::Ctx& c, const doc::Node& n);
  doc::Node to_yaml_node() const;
  doc::Node to_json() const;
  // No rules: always empty. Kept so a phase reports every section alike.
  FieldRuleErrors validate() const;

  // The action for an outcome, the default filled in: Continue after pass;
  // after fail Stop when the run stops at the first failure, else Continue;
  // Stop after error and after timeout. A phase without `then` uses
  // ThenConfig{} for the same defaults.
  PhaseNextAction on_pass() const;
  PhaseNextAction on_fail(bool stop_on_first_failure) const;
  PhaseNextAction on_error() const;
  PhaseNextAction on_timeout() const;

  bool operator==(const ThenConfig&) const = default;
};

// RetryConfigYaml
//
// The `retry` section as read from the file or from JSON: `limit` is the
// number of attempts after the first (3 allows four in all), `delay` the
// wait before each retry in milliseconds (absent: retry at once). Reading
// checks only the kinds; the range of `limit` is a field rule.
struct RetryConfigYaml {
  uint64_t limit = 0;
  std::optional<uint64_t> delay;

  static serde::DResult<RetryConfigYaml> read(serde::Ctx& c, const doc::Node& n);
  // `delay` as a duration text; zero as the bare number 0 so it reads back.
  doc::Node to_yaml_node() const;

  bool operator==(const RetryConfigYaml&) const = default;
};

// RetryConfig
//
// The model of `retry`: the same two fields, moved over unchanged.
struct RetryConfig {
  uint64_t limit = 0;
  std::optional<uint64_t> delay;

  static RetryConfig from(RetryConfigYaml y);
  RetryConfigYaml to_yaml() const;
  // `delay` as a whole number of milliseconds.
  doc::Node to_json() const;
  static serde::DResult<RetryConfig> read_json(serde::Ctx& c, const doc::Node& n);
  // `limit` 1 to 10 ("range").
  FieldRuleErrors validate() const;

  bool operator==(const RetryConfig&) const = default;
};

// ShellInvocation
//
// How the command runner starts a shell command: `program` with the two
// arguments `option` and the command line. "pwsh" and "powershell" both run
// the program "pwsh".
struct ShellInvocation {
  std::string program;
  std::string option;

  bool operator==(const ShellInvocation&) const = default;
};

// shell_invocation()
//
// The program and command option for a `shell` name: "sh" (also when
// absent), "bash" and "zsh" take "-c", "cmd" "/C", "pwsh" and "powershell"
// "-Command". Any other name, the empty text included, fails with
// "Unsupported shell type: {}".
Result<ShellInvocation> shell_invocation(const std::optional<std::string>& shell);

// ExecutableConfig
//
// The external command that performs a phase: `command` handed whole to the
// shell as one argument, the `shell` program's name (absent: "sh") and the
// `working_directory` (absolute, or relative to the procedure folder;
// absent: the procedure folder). Nothing is trimmed and an empty text is a
// present value. One shape for file, model and JSON. The shell name and the
// directory are checked only when the command runs (resolve_*()).
struct ExecutableConfig {
  std::string command;
  std::optional<std::string> shell;
  std::optional<std::string> working_directory;

  static serde::DResult<ExecutableConfig> read(serde::Ctx& c, const doc::Node& n);
  doc::Node to_yaml_node() const;
  doc::Node to_json() const;
  // `command` 1 to 10000 characters, `shell` at most 500, `working_directory`
  // at most 4096 ("length").
  FieldRuleErrors validate() const;

  // resolve_shell(): shell_invocation() of `shell`.
  Result<ShellInvocation> resolve_shell() const;

  // resolve_working_directory()
  //
  // The directory the command runs in: an absolute `working_directory`
  // unchanged, a relative one joined to `procedure_dir`, else
  // `procedure_dir`. Fails with "Working directory does not exist: {}"
  // naming that directory when it is not an existing directory. Touches the
  // file system; the model itself never calls it.
  Result<std::filesystem::path> resolve_working_directory(
      const std::filesystem::path& procedure_dir) const;

  bool operator==(const ExecutableConfig&) const = default;
};

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const RetryConfig*);
const contract::TypeDesc& describe(const PhaseNextAction*);
const contract::TypeDesc& describe(const ThenConfig*);
const contract::TypeDesc& describe(const ExecutableConfig*);

}  // namespace zr::procedure::schema
