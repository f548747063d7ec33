/*
 * Checks the three settings sections of a phase from text to record and back, then the defaults,
 * rules and look-ups that a run uses. Many tests walk a table whose rows pair an input with the
 * wanted record, output or error, and most of the loops stream the row's input so that a failure
 * names its row. Error texts are compared whole, positions included, so a change of wording or of
 * the reported place fails here. Only the working directory test touches the file system, in a
 * folder of its own.
 */
#include "procedure/schema/phase_actions.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "doc/json.h"
#include "doc/yaml.h"
#include "decode_helpers.h"

namespace zr::procedure::schema {
namespace {

using A = PhaseNextAction;
// An absent action, for rows that fill a ThenConfig by position: pass, fail, error, timeout.
constexpr std::optional<A> none_set;

using test::json;
using test::length_failure;
using test::range_failure;
using test::read_with;
using test::repeat;
using test::string_value;

// Reads `text` as YAML with `read`; "" when it reads, else the error text.
template <class T, class F>
std::string read_error(std::string_view text, F read, T* out = nullptr) {
  auto r = read_with(doc::Format::Yaml, text, read);
  if (!r) return r.error().to_string();
  // `out` is written only after a successful read. Calls that leave it out must name T, as the
  // default nullptr gives the compiler nothing to deduce it from.
  if (out) *out = *r;
  return "";
}

// Guards the order of the name array that to_string() indexes, and the separate capitalised names
// of log_name().
TEST(PhaseNextAction, Names) {
  EXPECT_EQ(to_string(A::Continue), "continue");
  EXPECT_EQ(to_string(A::Stop), "stop");
  EXPECT_EQ(to_string(A::Retry), "retry");
  EXPECT_EQ(log_name(A::Continue), "Continue");
  EXPECT_EQ(log_name(A::Stop), "Stop");
  EXPECT_EQ(log_name(A::Retry), "Retry");
}

// ---------------------------------------------------------------------------
// ThenConfig

struct ThenCase {
  const char* yaml;
  ThenConfig want;
  const char* written;  // YAML written back
};

// The rows show that four spellings of null, the empty value among them, all mean absent, that an
// undeclared key such as `on_skip` is lost on writing, and that the output follows the field table
// and not the input.
TEST(ThenConfig, ReadsAndWritesBack) {
  const ThenCase cases[] = {
      {"fail: continue\n", {none_set, A::Continue, none_set, none_set}, "fail: continue\n"},
      {"{}\n", {}, "{}\n"},
      {"pass: ~\nfail: null\nerror:\ntimeout: NULL\n", {}, "{}\n"},
      {"timeout: retry\nerror: stop\nfail: retry\npass: continue\n",
       {A::Continue, A::Retry, A::Stop, A::Retry},
       "pass: continue\nfail: retry\nerror: stop\ntimeout: retry\n"},
      {"pass: stop\non_skip: continue\n", {A::Stop, none_set, none_set, none_set}, "pass: stop\n"},
  };
  for (const auto& tc : cases) {
    // Every entry starts out set, so the `{}` and null rows pass only when the read really
    // replaces them. From an empty start they would pass even if nothing had been stored.
    ThenConfig got{A::Retry, A::Retry, A::Retry, A::Retry};
    ASSERT_EQ(read_error(tc.yaml, ThenConfig::read, &got), "") << tc.yaml;
    EXPECT_EQ(got, tc.want) << tc.yaml;
    EXPECT_EQ(doc::write_yaml(got.to_yaml_node()), tc.written) << tc.yaml;
  }
}

TEST(ThenConfig, RefusesBadInput) {
  const std::pair<const char*, const char*> cases[] = {
      {"pass: Continue\n",
       "pass: unknown variant `Continue`, expected one of `continue`, `stop`, `retry` at line 1 column 7"},
      {"fail: skip\n",
       "fail: unknown variant `skip`, expected one of `continue`, `stop`, `retry` at line 1 column 7"},
      {"error: 'null'\n",
       "error: unknown variant `null`, expected one of `continue`, `stop`, `retry` at line 1 column 8"},
      {"pass: stop\npass: retry\n", "duplicate field `pass` at line 2 column 1"},
      {"continue\n", "invalid type: string \"continue\", expected struct ThenConfig at line 1 column 1"},
      {"5\n", "invalid type: integer `5`, expected struct ThenConfig at line 1 column 1"},
      {"true\n", "invalid type: boolean `true`, expected struct ThenConfig at line 1 column 1"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_error<ThenConfig>(text, ThenConfig::read), want) << text;
}

TEST(ThenConfig, Json) {
  serde::Ctx c(doc::Format::Json);
  auto t = ThenConfig::read(c, json(R"({"error":null,"timeout":"retry","fail":"continue"})"));
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(*t, (ThenConfig{none_set, A::Continue, none_set, A::Retry}));
  // The null entry is gone, and `fail` comes before `timeout` although the input had them the
  // other way round.
  EXPECT_EQ(doc::write_json(t->to_json()), R"({"fail":"continue","timeout":"retry"})");
  EXPECT_EQ(doc::write_json(ThenConfig{}.to_json()), "{}");
}

TEST(ThenConfig, DefaultsPerOutcome) {
  ThenConfig none;
  EXPECT_EQ(none.on_pass(), A::Continue);
  EXPECT_EQ(none.on_fail(true), A::Stop);
  EXPECT_EQ(none.on_fail(false), A::Continue);
  EXPECT_EQ(none.on_error(), A::Stop);
  EXPECT_EQ(none.on_timeout(), A::Stop);

  // Each value differs from the default for its outcome, so a default that wrongly won would show.
  // For instance `fail` is Continue where on_fail(true) would otherwise give Stop.
  ThenConfig set{A::Retry, A::Continue, A::Retry, A::Continue};
  EXPECT_EQ(set.on_pass(), A::Retry);
  EXPECT_EQ(set.on_fail(true), A::Continue);
  EXPECT_EQ(set.on_error(), A::Retry);
  EXPECT_EQ(set.on_timeout(), A::Continue);
}

// ---------------------------------------------------------------------------
// RetryConfig

struct RetryCase {
  const char* yaml;
  // `delay` is in milliseconds here, whatever unit the text used.
  RetryConfigYaml want;
  const char* written;
};

// `1m` is read as 60000 and comes back as 1m, while the bare number 1500 comes back as 1s500ms.
// The largest 64-bit `limit` is accepted, because the range of 1 to 10 is no reading rule.
TEST(RetryConfig, ReadsAndWritesBack) {
  const RetryCase cases[] = {
      {"limit: 2\ndelay: 500\n", {2, 500}, "limit: 2\ndelay: 500ms\n"},
      {"limit: 2\ndelay: 1m\n", {2, 60000}, "limit: 2\ndelay: 1m\n"},
      {"limit: 2\ndelay: 1500\n", {2, 1500}, "limit: 2\ndelay: 1s500ms\n"},
      // Zero cannot be a duration text, so it is written as the number.
      {"limit: 2\ndelay: 0\n", {2, 0}, "limit: 2\ndelay: 0\n"},
      {"limit: 0\ndelay: ~\n", {0, std::nullopt}, "limit: 0\n"},
      {"limit: 18446744073709551615\nbackoff: 2\n", {UINT64_MAX, std::nullopt},
       "limit: 18446744073709551615\n"},
  };
  for (const auto& tc : cases) {
    RetryConfigYaml got;
    ASSERT_EQ(read_error(tc.yaml, RetryConfigYaml::read, &got), "") << tc.yaml;
    EXPECT_EQ(got, tc.want) << tc.yaml;
    // Goes through from() and to_yaml(), so both conversions are tested along with the writer.
    std::string written = doc::write_yaml(RetryConfig::from(got).to_yaml().to_yaml_node());
    EXPECT_EQ(written, tc.written) << tc.yaml;
    // The spelling may change on writing, as 500 becomes 500ms, but reading the result again must
    // give the same values.
    RetryConfigYaml again;
    ASSERT_EQ(read_error(written, RetryConfigYaml::read, &again), "") << written;
    EXPECT_EQ(again, got) << written;
  }
}

// A missing `limit` is reported at the start of the mapping, even when another key is there. The
// text `0s` is refused although the bare number 0 reads, and a quoted '3' is not turned into a
// number.
TEST(RetryConfig, RefusesBadInput) {
  const std::pair<const char*, const char*> cases[] = {
      {"delay: 5s\n", "missing field `limit` at line 1 column 1"},
      {"{}\n", "missing field `limit` at line 1 column 1"},
      {"limit: -1\n", "limit: invalid value: integer `-1`, expected u64 at line 1 column 8"},
      {"limit: 1.5\n", "limit: invalid type: floating point `1.5`, expected u64 at line 1 column 8"},
      {"limit: '3'\n", "limit: invalid type: string \"3\", expected u64 at line 1 column 8"},
      {"limit: 1\ndelay: 0s\n", "delay: Duration cannot be zero at line 2 column 8"},
      {"limit: 1\ndelay: 1.5\n",
       "delay: data did not match any variant of untagged enum DurationValue at line 2 column 8"},
      {"limit: 1\nlimit: 2\n", "duplicate field `limit` at line 2 column 1"},
      {"fast\n", "invalid type: string \"fast\", expected struct RetryConfigYaml at line 1 column 1"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(read_error<RetryConfigYaml>(text, RetryConfigYaml::read), want) << text;
}

TEST(RetryConfig, Json) {
  serde::Ctx c(doc::Format::Json);
  auto r = RetryConfig::read_json(c, json(R"({"limit":2,"delay":1500})"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, (RetryConfig{2, 1500}));
  EXPECT_EQ(doc::write_json(r->to_json()), R"({"limit":2,"delay":1500})");
  EXPECT_EQ(doc::write_yaml(r->to_yaml().to_yaml_node()), "limit: 2\ndelay: 1s500ms\n");
  EXPECT_EQ(doc::write_json(RetryConfig{3, std::nullopt}.to_json()), R"({"limit":3})");

  // The reported column is the closing quote of the value: one brace, seven characters for the
  // quoted key, a colon and three for "2" make 12. The YAML errors above point at the start of the
  // value instead.
  auto text = RetryConfig::read_json(c, json(R"({"limit":"2"})"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().to_string(), "limit: invalid type: string \"2\", expected u64 at line 1 column 12");
}

TEST(RetryConfig, LimitRange) {
  // Both ends belong to the range: 1 and 10 pass, while their neighbours 0 and 11 fail.
  const std::pair<uint64_t, bool> cases[] = {{0, false}, {1, true}, {10, true}, {11, false}, {25, false}};
  for (auto [limit, passes] : cases) {
    FieldRuleErrors e = RetryConfig{limit, std::nullopt}.validate();
    if (passes) {
      EXPECT_TRUE(e.empty()) << limit << ": " << e.to_text();
    } else {
      EXPECT_EQ(e.to_text(), "limit: " + range_failure(1, 10, limit)) << limit;
    }
  }
}

// ---------------------------------------------------------------------------
// ExecutableConfig

TEST(ExecutableConfig, ReadsAndWritesBack) {
  struct Case {
    const char* yaml;
    ExecutableConfig want;
    const char* written;
  };
  // A bare `~` means absent for the optional `shell`, but the required `command` takes it as the
  // text "~". Both that and a command with outer spaces are written in quotes, and empty texts
  // stay present values.
  const Case cases[] = {
      {"command: '  make test  '\n", {"  make test  ", std::nullopt, std::nullopt},
       "command: \"  make test  \"\n"},
      {"command: ./run.sh --fast\nshell: bash\nworking_directory: tools\n",
       {"./run.sh --fast", "bash", "tools"},
       "command: ./run.sh --fast\nshell: bash\nworking_directory: tools\n"},
      {"command: ls\nshell: ~\nworking_directory:\nenv: {A: 1}\n", {"ls", std::nullopt, std::nullopt},
       "command: ls\n"},
      {"command: ''\nshell: ''\n", {"", "", std::nullopt}, "command: \"\"\nshell: \"\"\n"},
      {"command: ~\n", {"~", std::nullopt, std::nullopt}, "command: \"~\"\n"},
  };
  for (const auto& tc : cases) {
    ExecutableConfig got;
    ASSERT_EQ(read_error(tc.yaml, ExecutableConfig::read, &got), "") << tc.yaml;
    EXPECT_EQ(got, tc.want) << tc.yaml;
    std::string written = doc::write_yaml(got.to_yaml_node());
    EXPECT_EQ(written, tc.written) << tc.yaml;
    // Reading back proves the quotes matter: a plain YAML value would lose the spaces around "
    // make test  ".
    ExecutableConfig again;
    ASSERT_EQ(read_error(written, ExecutableConfig::read, &again), "") << written;
    EXPECT_EQ(again, got) << written;
  }
}

// A sequence is not joined into a command line; `command` has to be one text.
TEST(ExecutableConfig, RefusesBadInput) {
  const std::pair<const char*, const char*> cases[] = {
      {"shell: bash\n", "missing field `command` at line 1 column 1"},
      {"command: a\ncommand: b\n", "duplicate field `command` at line 2 column 1"},
      {"command: [a, b]\n", "command: invalid type: sequence, expected a string at line 1 column 10"},
      {"make\n", "invalid type: string \"make\", expected struct ExecutableConfig at line 1 column 1"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(read_error<ExecutableConfig>(text, ExecutableConfig::read), want) << text;
}

TEST(ExecutableConfig, Json) {
  serde::Ctx c(doc::Format::Json);
  // The spaces in " x " survive, the null `shell` is left out on writing, and `command` is written
  // first although it comes second here.
  auto e = ExecutableConfig::read(c, json(R"({"shell":null,"command":" x ","working_directory":"/tmp"})"));
  ASSERT_TRUE(e) << e.error().to_string();
  EXPECT_EQ(*e, (ExecutableConfig{" x ", std::nullopt, "/tmp"}));
  EXPECT_EQ(doc::write_json(e->to_json()), R"({"command":" x ","working_directory":"/tmp"})");
}

TEST(ExecutableConfig, LengthRules) {
  struct Case {
    ExecutableConfig e;
    std::string want;  // report text, "" when every rule holds
  };
  // This text and the next two are each one character over their limit: 4096, 500 and 10000.
  std::string wd_long = repeat("d", 4097);
  std::string shell_long = repeat("s", 501);
  std::string cmd_long = repeat("c", 10001);
  // Values exactly at the limits pass. With all three too long, the report has one line for each,
  // in the order of the field table, and does not end at the first failure. An empty `shell` or
  // `working_directory` passes, as neither has a least length.
  const Case cases[] = {
      {{"", std::nullopt, std::nullopt}, "command: " + length_failure(1, 10000, string_value(""))},
      {{repeat("c", 10000), repeat("s", 500), repeat("d", 4096)}, ""},
      // Letters of two bytes count one each.
      {{repeat("\xc3\xa9", 10000), repeat("\xc3\xa9", 500), repeat("\xc3\xa9", 4096)}, ""},
      {{cmd_long, shell_long, wd_long},
       "command: " + length_failure(1, 10000, string_value(cmd_long)) +
           "\nshell: " + length_failure(std::nullopt, 500, string_value(shell_long)) +
           "\nworking_directory: " + length_failure(std::nullopt, 4096, string_value(wd_long))},
      {{"x", "", ""}, ""},
      // No rule looks at the shell's name.
      {{"x", "fish", std::nullopt}, ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.e.validate().to_text(), tc.want);
}

TEST(ExecutableConfig, ShellMapping) {
  struct Case {
    std::optional<std::string> shell;
    // An empty `error` marks a row that must resolve; otherwise `program` and `option` are not
    // looked at as wanted values.
    std::string program, option, error;
  };
  const Case cases[] = {
      {std::nullopt, "sh", "-c", ""},
      {"sh", "sh", "-c", ""},
      {"bash", "bash", "-c", ""},
      {"zsh", "zsh", "-c", ""},
      {"cmd", "cmd", "/C", ""},
      {"pwsh", "pwsh", "-Command", ""},
      {"powershell", "pwsh", "-Command", ""},
      {"fish", "", "", "Unsupported shell type: fish"},
      {"Bash", "", "", "Unsupported shell type: Bash"},
      {"", "", "", "Unsupported shell type: "},
  };
  for (const auto& tc : cases) {
    // Asks through the record, which covers resolve_shell() as well as the mapping behind it. The
    // command is a filler and is never started.
    auto got = ExecutableConfig{"true", tc.shell, std::nullopt}.resolve_shell();
    if (tc.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, (ShellInvocation{tc.program, tc.option}));
    } else {
      ASSERT_FALSE(got) << tc.program;
      EXPECT_EQ(got.error(), tc.error);
    }
  }
}

TEST(ExecutableConfig, WorkingDirectory) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("zr_phase_actions_" + std::to_string(::getpid()));
  // A failed ASSERT below returns before the clean-up at the end, so a tree from an earlier run
  // with the same id may still be here.
  fs::remove_all(root);
  fs::create_directories(root / "proc" / "tools");
  // Lies beside the procedure folder, so a result inside `proc` cannot be taken for it.
  fs::create_directories(root / "elsewhere");
  fs::path proc = root / "proc";

  auto resolve = [&](std::optional<std::string> wd) {
    return ExecutableConfig{"true", std::nullopt, std::move(wd)}.resolve_working_directory(proc);
  };
  // A failed look-up turns into the path "?", which equals none of the wanted folders, so the
  // check fails without reading a value that is not there.
  EXPECT_EQ(resolve(std::nullopt).value_or("?"), proc);
  EXPECT_EQ(resolve("tools").value_or("?"), proc / "tools");
  EXPECT_EQ(resolve((root / "elsewhere").string()).value_or("?"), root / "elsewhere");

  auto missing = resolve("nope");
  ASSERT_FALSE(missing);
  // The message names the joined path and not the bare "nope" from the setting.
  EXPECT_EQ(missing.error(), "Working directory does not exist: " + (proc / "nope").string());
  auto missing_abs = resolve((root / "gone").string());
  ASSERT_FALSE(missing_abs);
  // An absolute path is named just as it was given, without the procedure folder in front.
  EXPECT_EQ(missing_abs.error(), "Working directory does not exist: " + (root / "gone").string());

  fs::remove_all(root);
}

}  // namespace
}  // namespace zr::procedure::schema
