/*
 * Finds out which plugs each Python phase takes by having the procedure's own interpreter parse
 * the phase modules. extract_phase_plugs() turns the phases into JSON records, packs them into
 * batches that fit one argument, resolves the interpreter, and runs the embedded program once per
 * batch. Answers are tied to their phases by position: the n-th element of an output belongs to
 * the n-th entry of the batch's order list. They are then sorted back into phase order and merged
 * by phase name. A caller's stop or a run that times out gives an empty map, while a run that
 * fails otherwise just adds no answers.
 */
#include "validation/plugs.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>

#include "core/log.h"
#include "core/unicode.h"
#include "doc/json.h"
#include "process/drain.h"
#include "process/spawn.h"
#include "python/environment.h"
#include "runtime/deadline.h"
#include "runtime/thread.h"

namespace zr::validation {
namespace fs = std::filesystem;

namespace {

// The program prints one element per record, in the same order, which read_answer() relies on; a
// record that cannot be handled still gets an element with an empty list. `args.args` leaves out
// positional-only and keyword-only parameters, and async functions are a different node type, so
// neither counts. Each parameter takes the first key equal to it in lower case, and repeats stay:
// `(dmm, Dmm)` with the key dmm gives dmm twice. The runtime names are compared with their case.
constexpr std::string_view kProgram = R"PY(
import ast
import json
import os
import sys

RUNTIME_PARAMETERS = {"run", "ui", "measurements", "logs", "unit"}

# Per module file: function name -> ordinary positional parameters of the
# first plain definition of that name met breadth first (a module-level
# definition before a method or a nested function); None when the file is
# missing or does not parse.
_functions = {}


def functions_of(path):
    if path not in _functions:
        found = None
        if os.path.isfile(path):
            try:
                with open(path, "rb") as f:
                    tree = ast.parse(f.read(), filename=path)
                found = {}
                for node in ast.walk(tree):
                    if isinstance(node, ast.FunctionDef) and node.name not in found:
                        found[node.name] = [a.arg for a in node.args.args]
            except (SyntaxError, ValueError):
                found = None
        _functions[path] = found
    return _functions[path]


def infer(record, directory, keys):
    result = {"phase": record.get("phase_name"), "inferred_plugs": []}
    try:
        path = record["file"]
        if not path.endswith(".py"):
            path = path.replace(".", "/") + ".py"
        functions = functions_of(os.path.join(directory, path))
        if functions is None:
            return result
        plugs = []
        for name in functions.get(record["function"], []):
            if name in RUNTIME_PARAMETERS:
                continue
            for key, low in keys:
                if name.lower() == low:
                    plugs.append(key)
                    break
        result["inferred_plugs"] = plugs
    except Exception:
        result["inferred_plugs"] = []
    return result


def main():
    records = json.loads(sys.argv[1])
    directory = sys.argv[2]
    keys = [(k, k.lower()) for k in json.loads(sys.argv[3]) if isinstance(k, str)]
    print(json.dumps([infer(r, directory, keys) for r in records if isinstance(r, dict)]))


main()
)PY";

// Output past this is not kept (the answer is then unusable anyway).
constexpr size_t kMaxOutputBytes = 16u << 20;

// A stop token that fires when `outer` does or when `deadline` passes;
// `expired()` tells which. The timer thread is joined on destruction.
class StopAtDeadline {
 public:
  // A stop_callback runs at once when its token has already been stopped, so an `outer` that fired
  // earlier stops source_ during construction.
  StopAtDeadline(std::stop_token outer, runtime::Deadline deadline)
      : forward_(std::move(outer), Forward{source_}),
        timer_("stop-deadline", [this, deadline](std::stop_token own) {
          // expired_ is set before the stop is requested, so whoever sees a stop that came from
          // the timer also sees why. A sleep that ends in another way leaves it false.
          if (runtime::sleep_until(deadline, own) == runtime::SleepResult::Elapsed) {
            expired_ = true;
            source_.request_stop();
          }
        }) {}

  std::stop_token token() const { return source_.get_token(); }
  bool expired() const { return expired_; }

 private:
  // Holds a copy of the stop_source, which shares the stop state of the original. `mutable` is
  // needed because request_stop() is not const while the call operator is.
  struct Forward {
    mutable std::stop_source source;
    void operator()() const { source.request_stop(); }
  };
  std::stop_source source_;
  // Written on the timer thread and read by the caller, hence atomic.
  std::atomic<bool> expired_{false};
  std::stop_callback<Forward> forward_;
  // Declared last on purpose: the thread uses source_ and expired_, so it must start after they
  // are built and be joined before they are destroyed.
  runtime::Thread timer_;
};

// TimedOut is kept apart from Failed because the caller logs it and gives up on the remaining
// batches, while Failed costs one batch.
enum class RunEnd { Output, TimedOut, Failed };

struct ProgramRun {
  // Starts as Failed, so an early return that sets nothing reports a failure.
  RunEnd end = RunEnd::Failed;
  std::string stdout_bytes;
};

// One run of the program: standard error discarded, standard output kept
// up to kMaxOutputBytes, the group killed at the deadline.
ProgramRun run_program(const std::string& python, std::string records, const std::string& dir,
                       const std::string& keys, std::stop_token stop, runtime::Deadline deadline) {
  // After `-c` and the program text, Python sees the records, the directory and the keys as
  // sys.argv[1] to sys.argv[3], so this order must match main() in the program.
  process::Command cmd(python, {"-c", std::string(kProgram), std::move(records), dir, keys});
  // Both variables change where Python looks for its library, so inherited values could give the
  // program a different `ast` or `json`.
  cmd.remove_env("PYTHONHOME").remove_env("PYTHONPATH");
  cmd.stdout_mode = process::Stdio::Pipe;
  cmd.stderr_mode = process::Stdio::Null;
  ProgramRun run;
  Result<process::Child> child = process::spawn(cmd);
  if (!child) return run;
  process::Fd out = child->take_stdout();
  const int fds[1] = {out.get()};
  bool overflow = false;
  Result<process::DrainEnd> drained = process::drain(
      fds,
      [&](size_t, std::string_view bytes) {
        // Once a chunk would pass the limit, it and all later ones are dropped, even those that
        // would fit, so the kept text has no gaps. Reading goes on so that the child does not
        // block on a full pipe.
        if (run.stdout_bytes.size() + bytes.size() > kMaxOutputBytes) overflow = true;
        if (!overflow) run.stdout_bytes.append(bytes);
      },
      stop, deadline);
  if (!drained || *drained == process::DrainEnd::Stopped) return run;  // `child` kills its group
  if (*drained == process::DrainEnd::TimedOut) {
    run.end = RunEnd::TimedOut;
    return run;
  }
  // Standard output can close before the process ends, so the exit is awaited under the same
  // deadline. The status value is not examined; what counts is whether read_answer() can use the
  // output.
  Result<std::optional<process::ExitStatus>> status = child->wait_until(deadline, stop);
  if (!status) return run;
  if (!*status) {
    // An empty status means the wait ended before the process did, and the stop token tells
    // whether the caller or the clock ended it.
    run.end = stop.stop_requested() ? RunEnd::Failed : RunEnd::TimedOut;
    return run;
  }
  run.end = overflow ? RunEnd::Failed : RunEnd::Output;
  return run;
}

// One answer element: the phase and its plug keys, in the place of the
// record it answers (its index in phase order).
struct Answer {
  size_t index;
  std::string phase;
  std::vector<std::string> plugs;
};

// The well-formed elements of the program's answer to `batch`.
void read_answer(std::string_view stdout_bytes, const RecordBatch& batch, std::vector<Answer>& out) {
  if (!unicode::is_valid_utf8(stdout_bytes)) return;
  Result<doc::Node> answer = doc::parse_json(stdout_bytes);  // JSON white space around it is fine
  if (!answer || answer->kind != doc::Kind::Seq) return;
  // `i` also counts the elements that are skipped below, so one malformed element does not shift
  // the ones after it onto the wrong phases.
  for (size_t i = 0; i < answer->items.size(); ++i) {
    const doc::Node& element = answer->items[i];
    if (element.kind != doc::Kind::Map) continue;
    const doc::Node* phase = nullptr;
    const doc::Node* plugs = nullptr;
    for (const auto& [k, v] : element.entries) {
      if (k.text == "phase") phase = &v;
      if (k.text == "inferred_plugs") plugs = &v;
    }
    if (!phase || phase->kind != doc::Kind::String || !plugs || plugs->kind != doc::Kind::Seq) continue;
    // With order {0, 3}, element 1 belongs to record 3. An element past the end of the list gets
    // SIZE_MAX and so sorts after all the others.
    Answer a{i < batch.order.size() ? batch.order[i] : SIZE_MAX, phase->text, {}};
    for (const doc::Node& item : plugs->items)
      if (item.kind == doc::Kind::String) a.plugs.push_back(item.text);
    out.push_back(std::move(a));
  }
}

std::string path_text(const fs::path& p) { return unicode::to_lossy_utf8(p.string()); }

}  // namespace

std::string_view plug_inference_program() { return kProgram; }

std::vector<RecordBatch> module_record_batches(const procedure::schema::ProcedureDefinition& procedure,
                                              const fs::path& procedure_dir, size_t max_bytes) {
  struct Record {
    std::string file;
    std::string json;
    size_t index;
  };
  std::vector<Record> records;
  for (const auto* list : {&procedure.setup, &procedure.main, &procedure.teardown}) {
    for (const auto& phase : *list) {
      if (!phase.python) continue;
      auto resolved = phase.python->parse(procedure_dir);
      if (!resolved) continue;
      std::error_code ec;
      fs::path file = fs::absolute(resolved->file, ec);
      if (ec) file = resolved->file;
      doc::Node record = doc::Node::map();
      record.add("phase_name", doc::Node::string(phase.name));
      record.add("file", doc::Node::string(path_text(file)));
      record.add("function", doc::Node::string(resolved->callable));
      std::string json = doc::write_json(record);
      // Taken before the size check, so a record that is left out uses up no index and the
      // numbering stays without gaps. The 2 added in the check stands for the brackets of an array
      // holding this one record.
      const size_t index = records.size();
      if (json.size() + 2 > max_bytes) continue;  // cannot be passed at all
      records.push_back({file.string(), std::move(json), index});
    }
  }
  // The records of one module go together, so each run reads as few
  // modules as it can; the answers are put back in phase order.
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.file < b.file; });

  std::vector<RecordBatch> batches;
  RecordBatch batch;
  // Closes the array and resets the batch, since a moved-from one must not be filled further. Does
  // nothing when no record is waiting, so no empty array is sent.
  auto flush = [&] {
    if (batch.json.empty()) return;
    batch.json += ']';
    batches.push_back(std::move(batch));
    batch = {};
  };
  for (Record& r : records) {
    // Counts a comma before the record and the closing bracket after it. With a limit of 400, a
    // batch text of 250 bytes and a record of 149 come to 401, so the batch is closed first. The
    // first record skips the test because its size was checked above.
    if (!batch.json.empty() && batch.json.size() + 1 + r.json.size() + 1 > max_bytes) flush();
    batch.json += batch.json.empty() ? '[' : ',';
    batch.json += r.json;
    batch.order.push_back(r.index);
  }
  flush();
  return batches;
}

PhasePlugs extract_phase_plugs(const procedure::schema::ProcedureDefinition& procedure, const fs::path& procedure_dir,
                               shell::AppHandle* app, std::stop_token stop, const PlugInferenceLimits& limits) {
  PhasePlugs out;
  if (procedure.plugs.empty()) return out;
  doc::Node keys = doc::Node::seq();
  for (const auto& plug : procedure.plugs) keys.push(doc::Node::string(plug.key));
  const std::vector<RecordBatch> batches = module_record_batches(procedure, procedure_dir, limits.max_argument_bytes);
  if (batches.empty()) return out;

  Result<std::string> python;
  {
    // The inner scope ends the timer before the program runs; its limit covers the preparation
    // alone.
    StopAtDeadline limited(stop, runtime::Deadline::after(limits.environment));
    // An empty directory (a bare file name's) is the current folder.
    python = python::resolve_python_internal(procedure_dir.empty() ? fs::path(".") : procedure_dir, app,
                                             limited.token());
    // The resolver's own error would only reflect being stopped, so it is replaced when the timer
    // was the cause. After a stop by the caller the original error stays.
    if (!python && limited.expired())
      python = std::unexpected(
          fmt::format("the Python environment was not ready within {} s", limits.environment.count()));
  }
  if (!python) {
    ZR_LOG(Warn, kPlugsLogTarget, "Failed to resolve Python for plug inference: {}. Skipping plug auto-detection.",
           python.error());
    return out;
  }

  const std::string dir = path_text(procedure_dir);
  const std::string keys_json = doc::write_json(keys);
  std::vector<Answer> answers;
  for (const RecordBatch& batch : batches) {
    if (stop.stop_requested()) return {};
    // The deadline is made anew for each batch, so the total time can reach the limit times the
    // number of batches.
    ProgramRun run = run_program(*python, batch.json, dir, keys_json, stop, runtime::Deadline::after(limits.program));
    if (run.end == RunEnd::TimedOut) {
      ZR_LOG(Warn, kPlugsLogTarget, "Plug inference did not finish within {} s", limits.program.count());
      // Drops the answers of earlier batches too, so a timeout does not yield a partial map.
      return {};
    }
    if (run.end == RunEnd::Output) read_answer(run.stdout_bytes, batch, answers);
  }
  // In phase order, a later phase of the same name replacing an earlier one.
  std::stable_sort(answers.begin(), answers.end(), [](const Answer& a, const Answer& b) { return a.index < b.index; });
  // Empty lists are skipped before the merge, so a later phase without plugs does not erase an
  // earlier one of the same name: {dmm} then {} leaves {dmm}, while {psu, dmm} then {psu} leaves
  // {psu}.
  for (Answer& a : answers)
    if (!a.plugs.empty()) out.insert_or_assign(std::move(a.phase), std::move(a.plugs));
  return out;
}

}  // namespace zr::validation
