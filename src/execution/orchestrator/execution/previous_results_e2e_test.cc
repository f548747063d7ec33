// What a phase finds in run.previous_results when the worker processes keep
// what they were sent and get only the changes, against the same run sent
// the whole set with every job: identical, entry by entry, for every
// attempt of every phase, across a worker that dies in a phase and is
// replaced and across retries. Real workers on a folder the real uv
// prepares; two slots, two workers, a shared set-up phase.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "doc/json.h"
#include "execution/orchestrator/orchestrator.h"
#include "execution/orchestrator/testdata/uv_folder_test.h"
#include "proc_probe.h"
#include "shell/recording_app_handle.h"
#include "test_dir.h"

namespace zr::execution::orchestrator {
namespace {

namespace fs = std::filesystem;
using procedure::schema::PhaseDefinition;
using procedure::schema::ProcedureDefinition;
using procedure::schema::Scope;
using test_support::phase;

const fs::path kSourceDir = ZR_SOURCE_DIR;
constexpr const char* kSecret = "previous-results-test-secret";

// Each phase writes one line per attempt: what it saw, keys in order, each
// context parsed; "duration_ms" (a measured time, different in every run)
// is written as its type only.
constexpr const char* kPhases = R"py(import json
import os


def _seen(run):
    seen = []
    for key, context in sorted(run.previous_results.items()):
        context = dict(context)
        context["duration_ms"] = type(context.get("duration_ms")).__name__
        seen.append([key, context])
    with open("seen-%s.jsonl" % os.environ["ZR_CACHE_CASE"], "a") as f:
        f.write(json.dumps([run.phase_name, run.slot_id, run.retry_count, seen], sort_keys=True) + "\n")


def measure(run, measurements):
    _seen(run)
    measurements.v = 1.5
    measurements.label = run.slot_id


def flaky(run, measurements):
    _seen(run)
    measurements.tries = run.retry_count
    return "retry" if run.retry_count < 2 else True


def dies(run):
    _seen(run)
    if run.retry_count == 0:
        os._exit(3)


def step(run):
    _seen(run)
)py";


ProcedureDefinition procedure() {
  ProcedureDefinition p;
  p.name = "previous results";
  p.setup = {phase("prepare", "measure", Scope::All)};
  // A chain in each slot, so that what a phase sees does not depend on
  // which slot's jobs the two workers happen to take first.
  p.main = {phase("first", "measure"), phase("flaky", "flaky", std::nullopt, {"first"}),
            phase("dies", "dies", std::nullopt, {"flaky"}), phase("second", "measure", std::nullopt, {"dies"}),
            phase("third", "step", std::nullopt, {"second"})};
  // The worker that runs dies' first attempt is replaced; the error is
  // retried.
  p.main[2].then = procedure::schema::ThenConfig{};
  p.main[2].then->error = procedure::schema::PhaseNextAction::Retry;
  p.teardown = {phase("finish", "step", Scope::Each)};
  return p;
}

class PreviousResultsEndToEnd : public test_support::UvFolderTest {
 protected:
  void SetUp() override {
    UvFolderTest::SetUp();
    if (HasFatalFailure()) return;
    dir_->write("phases.py", kPhases);
    std::ofstream(dir_->path() / "procedure.yaml") << "name: fixture\n";
  }
  void TearDown() override { EXPECT_TRUE(test::children_of(::getpid()).empty()) << "a child outlived its test"; }

  // One whole run, the workers keeping their previous results or not;
  // returns the lines the phases wrote, in the order written.
  std::vector<std::string> run(bool keep) {
    const std::string name = keep ? "kept" : "whole";
    ::setenv("ZR_CACHE_CASE", name.c_str(), 1);
    const fs::path seen = dir_->path() / ("seen-" + name + ".jsonl");
    fs::remove(seen);
    Orchestrator o = Orchestrator::create(2, dir_->path().string(), "exec", "run", procedure(), kSecret);
    o.workers_keep_previous_results = keep;
    const std::vector<std::string> slots = {"A", "B"};
    Status<> init = o.initialize();
    EXPECT_TRUE(init) << init.error();
    EXPECT_TRUE(o.submit_procedure(slots, {}, false));
    Result<events::ExecutionStats> stats = o.execute_all(nullptr);
    EXPECT_TRUE(stats) << stats.error();
    if (stats) {
      EXPECT_EQ(stats->run_outcome, job::Outcome::Pass) << name;
    }
    EXPECT_TRUE(o.shutdown(nullptr)) << name;
    std::vector<std::string> lines;
    std::ifstream in(seen);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// Lines by phase, slot and attempt: the order of the jobs across the two
// workers is not the same in two runs.
std::map<std::string, std::string> by_attempt(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> out;
  for (const std::string& line : lines) {
    Result<doc::Node> parsed = doc::parse_json(line);
    if (!parsed || parsed->items.size() != 4) {
      ADD_FAILURE() << "bad line: " << line;
      continue;
    }
    const std::string key = parsed->items[0].text + "|" + parsed->items[1].text + "|" +
                            std::to_string(parsed->items[2].u);
    EXPECT_TRUE(out.emplace(key, doc::write_json(parsed->items[3])).second) << "twice: " << key;
  }
  return out;
}

TEST_F(PreviousResultsEndToEnd, KeptAndWholeGiveEveryAttemptTheSameEntries) {
  const std::map<std::string, std::string> whole = by_attempt(run(false));
  const std::map<std::string, std::string> kept = by_attempt(run(true));
  // prepare once, then per slot: first, flaky x3, dies x2, second, third,
  // finish.
  ASSERT_EQ(whole.size(), 1u + 2u * 9u);
  ASSERT_EQ(kept.size(), whole.size());
  for (const auto& [attempt, entries] : whole) {
    auto it = kept.find(attempt);
    ASSERT_NE(it, kept.end()) << attempt;
    EXPECT_EQ(it->second, entries) << attempt;
  }
  // The last phase of a slot sees every earlier phase of it and the shared
  // set-up, each retried phase with its last attempt.
  const std::string finish = kept.at("finish|A|0");
  for (const char* key : {"\"prepare\"", "\"first\"", "\"second\"", "\"third\"", "\"tries\":2", "\"dies\""})
    EXPECT_NE(finish.find(key), std::string::npos) << key << " in " << finish;
  EXPECT_NE(kept.at("dies|B|1").find("\"outcome\":\"error\""), std::string::npos)
      << "the retry after the crash sees the attempt the crash ended: " << kept.at("dies|B|1");
}

}  // namespace
}  // namespace zr::execution::orchestrator
