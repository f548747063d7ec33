#include "procedure/schema/phase_actions.h"

#include <system_error>

#include <fmt/format.h>

#include "contract/describe.h"
#include "procedure/schema/duration_field.h"

namespace zr::procedure::schema {
namespace {

serde::DResult<std::optional<PhaseNextAction>> read_opt_action(serde::Ctx& c, const doc::Node& n) {
  if (serde::is_null(c, n)) return std::optional<PhaseNextAction>{};
  size_t index = TRY(serde::read_enum(c, n, kPhaseNextActionNames, "PhaseNextAction"));
  return std::optional<PhaseNextAction>(static_cast<PhaseNextAction>(index));
}

// The same mapping serves YAML and JSON: the written names.
doc::Node then_node(const ThenConfig& t) {
  doc::Node m = doc::Node::map();
  auto put = [&](std::string_view key, const std::optional<PhaseNextAction>& a) {
    if (a) m.add(key, doc::Node::string(std::string(to_string(*a))));
  };
  put("pass", t.pass);
  put("fail", t.fail);
  put("error", t.error);
  put("timeout", t.timeout);
  return m;
}

doc::Node executable_node(const ExecutableConfig& e) {
  doc::Node m = doc::Node::map();
  m.add("command", doc::Node::string(e.command));
  if (e.shell) m.add("shell", doc::Node::string(*e.shell));
  if (e.working_directory) m.add("working_directory", doc::Node::string(*e.working_directory));
  return m;
}

}  // namespace

std::string_view to_string(PhaseNextAction action) {
  return kPhaseNextActionNames[static_cast<size_t>(action)];
}

std::string_view log_name(PhaseNextAction action) {
  switch (action) {
    case PhaseNextAction::Continue: return "Continue";
    case PhaseNextAction::Stop: return "Stop";
    case PhaseNextAction::Retry: return "Retry";
  }
  return "Continue";
}

// ---------------------------------------------------------------------------
// ThenConfig

serde::DResult<ThenConfig> ThenConfig::read(serde::Ctx& c, const doc::Node& n) {
  ThenConfig t;
  TRY(serde::read_record(c, n, "ThenConfig", {
    {"pass", [&](const doc::Node& v) -> serde::DStatus { t.pass = TRY(read_opt_action(c, v)); return {}; }},
    {"fail", [&](const doc::Node& v) -> serde::DStatus { t.fail = TRY(read_opt_action(c, v)); return {}; }},
    {"error", [&](const doc::Node& v) -> serde::DStatus { t.error = TRY(read_opt_action(c, v)); return {}; }},
    {"timeout", [&](const doc::Node& v) -> serde::DStatus { t.timeout = TRY(read_opt_action(c, v)); return {}; }},
  }));
  return t;
}

doc::Node ThenConfig::to_yaml_node() const { return then_node(*this); }
doc::Node ThenConfig::to_json() const { return then_node(*this); }
FieldRuleErrors ThenConfig::validate() const { return {}; }

PhaseNextAction ThenConfig::on_pass() const { return pass.value_or(PhaseNextAction::Continue); }

PhaseNextAction ThenConfig::on_fail(bool stop_on_first_failure) const {
  return fail.value_or(stop_on_first_failure ? PhaseNextAction::Stop : PhaseNextAction::Continue);
}

PhaseNextAction ThenConfig::on_error() const { return error.value_or(PhaseNextAction::Stop); }
PhaseNextAction ThenConfig::on_timeout() const { return timeout.value_or(PhaseNextAction::Stop); }

// ---------------------------------------------------------------------------
// RetryConfig

serde::DResult<RetryConfigYaml> RetryConfigYaml::read(serde::Ctx& c, const doc::Node& n) {
  RetryConfigYaml r;
  TRY(serde::read_record(c, n, "RetryConfigYaml", {
    {"limit", [&](const doc::Node& v) -> serde::DStatus { r.limit = TRY(serde::read_u64(c, v)); return {}; }, true},
    {"delay", [&](const doc::Node& v) -> serde::DStatus { r.delay = TRY(deserialize_duration(c, v)); return {}; }},
  }));
  return r;
}

doc::Node RetryConfigYaml::to_yaml_node() const {
  doc::Node m = doc::Node::map();
  m.add("limit", doc::Node::u64(limit));
  if (delay) m.add("delay", serialize_duration_as_string(*delay));
  return m;
}

RetryConfig RetryConfig::from(RetryConfigYaml y) { return RetryConfig{y.limit, y.delay}; }

RetryConfigYaml RetryConfig::to_yaml() const { return RetryConfigYaml{limit, delay}; }

doc::Node RetryConfig::to_json() const {
  doc::Node m = doc::Node::map();
  m.add("limit", doc::Node::u64(limit));
  if (delay) m.add("delay", doc::Node::u64(*delay));
  return m;
}

serde::DResult<RetryConfig> RetryConfig::read_json(serde::Ctx& c, const doc::Node& n) {
  return from(TRY(RetryConfigYaml::read(c, n)));
}

FieldRuleErrors RetryConfig::validate() const {
  FieldRuleErrors e;
  check_range(e, "limit", limit, 1, 10);
  return e;
}

// ---------------------------------------------------------------------------
// ExecutableConfig

Result<ShellInvocation> shell_invocation(const std::optional<std::string>& shell) {
  std::string_view name = shell ? std::string_view(*shell) : kDefaultShell;
  if (name == "sh" || name == "bash" || name == "zsh") return ShellInvocation{std::string(name), "-c"};
  if (name == "cmd") return ShellInvocation{"cmd", "/C"};
  if (name == "pwsh" || name == "powershell") return ShellInvocation{"pwsh", "-Command"};
  return std::unexpected(fmt::format("Unsupported shell type: {}", name));
}

serde::DResult<ExecutableConfig> ExecutableConfig::read(serde::Ctx& c, const doc::Node& n) {
  ExecutableConfig e;
  TRY(serde::read_record(c, n, "ExecutableConfig", {
    {"command", [&](const doc::Node& v) -> serde::DStatus { e.command = TRY(serde::read_string(c, v)); return {}; }, true},
    {"shell", [&](const doc::Node& v) -> serde::DStatus { e.shell = TRY(serde::read_opt_string(c, v)); return {}; }},
    {"working_directory", [&](const doc::Node& v) -> serde::DStatus {
       e.working_directory = TRY(serde::read_opt_string(c, v));
       return {};
     }},
  }));
  return e;
}

doc::Node ExecutableConfig::to_yaml_node() const { return executable_node(*this); }
doc::Node ExecutableConfig::to_json() const { return executable_node(*this); }

FieldRuleErrors ExecutableConfig::validate() const {
  FieldRuleErrors e;
  check_length(e, "command", command, 1, 10000);
  if (shell) check_length(e, "shell", *shell, std::nullopt, 500);
  if (working_directory) check_length(e, "working_directory", *working_directory, std::nullopt, 4096);
  return e;
}

Result<ShellInvocation> ExecutableConfig::resolve_shell() const { return shell_invocation(shell); }

Result<std::filesystem::path> ExecutableConfig::resolve_working_directory(
    const std::filesystem::path& procedure_dir) const {
  std::filesystem::path dir = procedure_dir;
  if (working_directory) {
    std::filesystem::path given(*working_directory);
    dir = given.is_absolute() ? given : procedure_dir / given;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    return std::unexpected(fmt::format("Working directory does not exist: {}", dir.string()));
  return dir;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(RetryConfig, "procedure::schema", "RetryConfig", ZR_NODOC,
            return record({req("limit", u64()), opt_null("delay", u64())});)
ZR_DESCRIBE(PhaseNextAction, "procedure::schema", "PhaseNextAction", ZR_NODOC,
            return string_enum(kPhaseNextActionNames);)
ZR_DESCRIBE(ThenConfig, "procedure::schema", "ThenConfig", ZR_NODOC,
            return record({
                opt_null("pass", c.reference<PhaseNextAction>()),
                opt_null("fail", c.reference<PhaseNextAction>()),
                opt_null("error", c.reference<PhaseNextAction>()),
                opt_null("timeout", c.reference<PhaseNextAction>()),
            });)
ZR_DESCRIBE(ExecutableConfig, "procedure::schema", "ExecutableConfig", ZR_NODOC,
            return record({
                req("command", text()),
                opt_null("shell", text()),
                opt_null("working_directory", text()),
            });)

}  // namespace zr::procedure::schema
