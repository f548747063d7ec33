// File: validation/plugs.h
//
// Plug inference: which of the procedure's plugs each phase function takes
// as a parameter. A small Python program carried here (never the
// procedure's modules: it parses them with `ast`, it does not import them)
// runs on the procedure's own interpreter, prepared with
// resolve_python_internal(), and matches each function's ordinary
// positional parameters, case-insensitively, against the plug keys; the
// runtime parameters run, ui, measurements, logs and unit never count.
//
// Module records sent to the program: {"phase_name", "file", "function"},
// "file" the module file that the reference resolves to, made absolute,
// and "function" its callable; a reference that does not resolve gets no
// record. The records go as one JSON argument per run; when they do not fit
// one argument they go to several runs (grouped by module file), whose
// answers are merged in phase order. Without plugs or
// without records nothing is started and no environment is prepared.
//
// Never fails: every failure gives an empty or a shorter map. Time limits:
// the preparation (logged as a warning, with the reason) and each run of
// the program (warning "Plug inference did not finish within {} s").
//
// An empty `procedure_dir` is the current folder.
//
// Thread: blocks the calling thread while the environment is prepared and
// the program runs (never call it on the Pool).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "procedure/schema/procedure.h"
#include "shell/app_handle.h"

namespace zr::validation {

inline constexpr std::string_view kPlugsLogTarget = "zintrover_studio_lib::validation::plugs";

// Phase display name -> plug keys as spelled in the procedure, in parameter
// order; phases without any are absent.
using PhasePlugs = std::map<std::string, std::vector<std::string>>;

struct PlugInferenceLimits {
  std::chrono::seconds environment{120};  // resolve_python_internal()
  std::chrono::seconds program{30};       // each run of the program
  // The longest text one argument may carry (Linux: 32 pages less the NUL).
  size_t max_argument_bytes = 131071;
};

PhasePlugs extract_phase_plugs(const procedure::schema::ProcedureDefinition& procedure,
                               const std::filesystem::path& procedure_dir, shell::AppHandle* app,
                               std::stop_token stop = {}, const PlugInferenceLimits& limits = {});

// The program's text, passed after "-c". Its arguments: the module records
// (a JSON array), the procedure directory, the plug keys (a JSON array); it
// prints one JSON array of {"phase", "inferred_plugs"} records.
std::string_view plug_inference_program();

// RecordBatch: the module records of one run, as one JSON array text, and
// for each of them its index among all records (phase order).
struct RecordBatch {
  std::string json;
  std::vector<size_t> order;
};

// module_record_batches()
//
// The module records of `procedure` in batches whose JSON text is at most
// `max_bytes` long (a record that alone exceeds it is left out); the
// records of one module file stay together where they fit. Empty without
// Python phases that resolve.
std::vector<RecordBatch> module_record_batches(const procedure::schema::ProcedureDefinition& procedure,
                                               const std::filesystem::path& procedure_dir, size_t max_bytes);

}  // namespace zr::validation
