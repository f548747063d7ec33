/*
 * Reads, writes and checks the three settings sections of a phase, and answers what an absent
 * setting means once the phase runs. Each section has a field table that its reader, writers and
 * exported description share, so a key is declared in one place. Retry settings are read into a
 * file record and converted to the model, for JSON too; the other two sections use a single record
 * throughout. The shell name and the working directory are not judged on reading or by the rules:
 * they fail only when they are resolved.
 */
#include "procedure/schema/phase_actions.h"

#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "contract/describe.h"
#include "procedure/schema/duration_field.h"
#include "procedure/schema/validator.h"
#include "serde/fields.h"

namespace zr::procedure::schema {
namespace {

// The cast relies on the name array and the enumerators sharing one order: "retry" is entry 2 and
// PhaseNextAction::Retry is 2. Names match by exact case, so "Continue" is refused.
serde::DResult<PhaseNextAction> read_action(serde::Ctx& c, const doc::Node& n) {
  return static_cast<PhaseNextAction>(TRY(serde::read_enum(c, n, kPhaseNextActionNames, "PhaseNextAction")));
}

constexpr auto kAction = serde::enumeration<PhaseNextAction, read_action>;

// No entry is required, so an empty mapping reads as four absent actions. The order here is also
// the order of writing, whatever the order of the input.
constexpr auto kThenFields = std::tuple{
    serde::field("pass", &ThenConfig::pass, kAction),
    serde::field("fail", &ThenConfig::fail, kAction),
    serde::field("error", &ThenConfig::error, kAction),
    serde::field("timeout", &ThenConfig::timeout, kAction),
};

// Both shapes of a retry; `delay` is a duration text in the file and
// milliseconds in JSON.
template <class R>
constexpr auto kRetryFields = std::tuple{
    serde::field("limit", &R::limit, serde::u64).required().range(1, 10),
    serde::field("delay", &R::delay, duration_ms),
};

// The lengths do not stop a read: an empty `command` is read as a present text and fails only in
// validate().
constexpr auto kExecutableFields = std::tuple{
    serde::field("command", &ExecutableConfig::command, serde::text).required().len(1, 10000),
    serde::field("shell", &ExecutableConfig::shell, serde::text).max_len(500),
    serde::field("working_directory", &ExecutableConfig::working_directory, serde::text).max_len(4096),
};


}  // namespace

std::string_view to_string(PhaseNextAction action) {
  // Indexed by the enumerator's value, so the names must stay in the order of PhaseNextAction.
  return kPhaseNextActionNames[static_cast<size_t>(action)];
}

std::string_view log_name(PhaseNextAction action) {
  switch (action) {
    case PhaseNextAction::Continue: return "Continue";
    case PhaseNextAction::Stop: return "Stop";
    case PhaseNextAction::Retry: return "Retry";
  }
  // Reached only by a value that is none of the three enumerators.
  return "Continue";
}

// ---------------------------------------------------------------------------
// ThenConfig

serde::DResult<ThenConfig> ThenConfig::read(serde::Ctx& c, const doc::Node& n) {
  return serde::read_as<ThenConfig>(c, n, "ThenConfig", kThenFields);
}

doc::Node ThenConfig::to_yaml_node() const { return serde::to_tree(*this, kThenFields, doc::Format::Yaml); }
// The entries are plain names with no duration among them, so the tree built for YAML serves JSON
// too.
doc::Node ThenConfig::to_json() const { return serde::to_tree(*this, kThenFields, doc::Format::Yaml); }
FieldRuleErrors ThenConfig::validate() const { return {}; }

PhaseNextAction ThenConfig::on_pass() const { return pass.value_or(PhaseNextAction::Continue); }

PhaseNextAction ThenConfig::on_fail(bool stop_on_first_failure) const {
  // A written action wins over the run's setting: `fail: continue` goes on even when the run stops
  // at the first failure.
  return fail.value_or(stop_on_first_failure ? PhaseNextAction::Stop : PhaseNextAction::Continue);
}

// Unlike a failure, an error or a timeout does not depend on the run's stop setting.
PhaseNextAction ThenConfig::on_error() const { return error.value_or(PhaseNextAction::Stop); }
PhaseNextAction ThenConfig::on_timeout() const { return timeout.value_or(PhaseNextAction::Stop); }

// ---------------------------------------------------------------------------
// RetryConfig

serde::DResult<RetryConfigYaml> RetryConfigYaml::read(serde::Ctx& c, const doc::Node& n) {
  // A `limit` of 0 passes here; it is reported once RetryConfig::validate() looks at the converted
  // record.
  return serde::read_as<RetryConfigYaml>(c, n, "RetryConfigYaml", kRetryFields<RetryConfigYaml>);
}

doc::Node RetryConfigYaml::to_yaml_node() const {
  return serde::to_tree(*this, kRetryFields<RetryConfigYaml>, doc::Format::Yaml);
}

// Filled by position, so `limit` and `delay` must keep this order in both structs. An absent delay
// stays absent.
RetryConfig RetryConfig::from(RetryConfigYaml y) { return RetryConfig{y.limit, y.delay}; }

RetryConfigYaml RetryConfig::to_yaml() const { return RetryConfigYaml{limit, delay}; }

// The Json format keeps `delay` a number: 1500 stays 1500, where the YAML writer gives 1s500ms.
doc::Node RetryConfig::to_json() const { return serde::to_tree(*this, kRetryFields<RetryConfig>, doc::Format::Json); }

serde::DResult<RetryConfig> RetryConfig::read_json(serde::Ctx& c, const doc::Node& n) {
  return from(TRY(RetryConfigYaml::read(c, n)));
}

FieldRuleErrors RetryConfig::validate() const { return check_fields(*this, kRetryFields<RetryConfig>); }

// ---------------------------------------------------------------------------
// ExecutableConfig

Result<ShellInvocation> shell_invocation(const std::optional<std::string>& shell) {
  // The default stands in for an absent shell only; an empty text is a present name and ends in
  // the error below. The view points into `shell` or at a constant, and both outlive this call.
  std::string_view name = shell ? std::string_view(*shell) : kDefaultShell;
  // The comparison is exact, so "Bash" is not supported.
  if (name == "sh" || name == "bash" || name == "zsh") return ShellInvocation{std::string(name), "-c"};
  if (name == "cmd") return ShellInvocation{"cmd", "/C"};
  if (name == "pwsh" || name == "powershell") return ShellInvocation{"pwsh", "-Command"};
  return std::unexpected(fmt::format("Unsupported shell type: {}", name));
}

serde::DResult<ExecutableConfig> ExecutableConfig::read(serde::Ctx& c, const doc::Node& n) {
  return serde::read_as<ExecutableConfig>(c, n, "ExecutableConfig", kExecutableFields);
}

doc::Node ExecutableConfig::to_yaml_node() const { return serde::to_tree(*this, kExecutableFields, doc::Format::Yaml); }
doc::Node ExecutableConfig::to_json() const { return serde::to_tree(*this, kExecutableFields, doc::Format::Yaml); }

FieldRuleErrors ExecutableConfig::validate() const { return check_fields(*this, kExecutableFields); }

Result<ShellInvocation> ExecutableConfig::resolve_shell() const { return shell_invocation(shell); }

Result<std::filesystem::path> ExecutableConfig::resolve_working_directory(
    const std::filesystem::path& procedure_dir) const {
  // The result is relative when `procedure_dir` is, and it is not normalised: a ".." in the
  // setting stays in the path.
  std::filesystem::path dir = procedure_dir;
  if (working_directory) {
    std::filesystem::path given(*working_directory);
    dir = given.is_absolute() ? given : procedure_dir / given;
  }
  std::error_code ec;
  // With the error_code overload a failed look-up returns false instead of throwing, so a missing
  // path, a plain file and a path that cannot be examined all give the same message.
  if (!std::filesystem::is_directory(dir, ec))
    return std::unexpected(fmt::format("Working directory does not exist: {}", dir.string()));
  return dir;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(RetryConfig, "procedure::schema", "RetryConfig", ZR_NODOC,
            return record(serde::describe_fields(c, kRetryFields<RetryConfig>));)
ZR_DESCRIBE(PhaseNextAction, "procedure::schema", "PhaseNextAction", ZR_NODOC,
            return string_enum(kPhaseNextActionNames);)
ZR_DESCRIBE(ThenConfig, "procedure::schema", "ThenConfig", ZR_NODOC,
            return record(serde::describe_fields(c, kThenFields));)
ZR_DESCRIBE(ExecutableConfig, "procedure::schema", "ExecutableConfig", ZR_NODOC,
            return record(serde::describe_fields(c, kExecutableFields));)

}  // namespace zr::procedure::schema
