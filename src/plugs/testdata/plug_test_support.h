// Shared by the plug tests: the fixture plug classes of fixture_plugs.py run
// by the real plug program, with the interpreter of the grpc_process tests
// ($ZR_TEST_PYTHON, else build/pyvenv/bin/python made by
// scripts/test-python.sh); what the tests read back from the log and the
// recorded events.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_capture.h"
#include "doc/json.h"
#include "doc/node.h"
#include "grpc_process/testdata/grpc_test_support.h"
#include "plugs/plug_service.h"
#include "proc_probe.h"
#include "shell/recording_app_handle.h"

namespace zr::plugs::test_support {

inline const std::filesystem::path kSourceDir = ZR_SOURCE_DIR;
inline const std::filesystem::path kTestData = kSourceDir / "src/plugs/testdata";
inline constexpr const char* kSecret = "plug-test-secret-51c2";

// The {"file", "class"} configuration of a fixture class.
inline doc::Node fixture(std::string_view cls) {
  doc::Node n = doc::Node::map();
  n.add("class", doc::Node::string(std::string(cls)));
  n.add("file", doc::Node::string((kTestData / "fixture_plugs.py").string()));
  return n;
}

// Options that run the plugs with `python` instead of preparing the
// procedure folder with uv.
inline PlugServiceOptions options_for(const std::filesystem::path& python) {
  PlugServiceOptions o;
  o.run_secret = kSecret;
  o.python = [python](const std::filesystem::path&, shell::AppHandle*, std::stop_token) -> Result<std::string> {
    return python.string();
  };
  return o;
}

// A recording app handle whose resources are the source tree (so
// python/zr_plug.py is the program under test).
inline shell::RecordingAppHandle recording_app() { return shell::RecordingAppHandle(kSourceDir, kSourceDir); }

// The events of one name, as JSON texts.
inline std::vector<std::string> events_named(const shell::RecordingAppHandle& app, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& e : app.events())
    if (e.name == name) out.push_back(e.json);
  return out;
}

// The status events as "plug_key plug_name scope slot stage status" lines
// ("-" for no slot).
inline std::vector<std::string> status_lines(const shell::RecordingAppHandle& app) {
  std::vector<std::string> out;
  for (const std::string& json : events_named(app, "plug-status-update-event")) {
    Result<doc::Node> n = doc::parse_json(json);
    if (!n) {
      out.push_back("unreadable: " + json);
      continue;
    }
    std::string line;
    for (const doc::MapEntry& e : n->entries) {
      if (!line.empty()) line += ' ';
      line += e.second.is_null() ? std::string("-") : e.second.text;
    }
    out.push_back(line);
  }
  return out;
}

// The messages of records at `level` with `target`.
inline std::vector<std::string> messages(const log::CaptureSink& sink, log::Level level, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& r : sink.records())
    if (r.level == level && r.target == target) out.push_back(r.message);
  return out;
}

inline bool has_message(const log::CaptureSink& sink, log::Level level, std::string_view target,
                        std::string_view text) {
  std::vector<std::string> m = messages(sink, level, target);
  return std::find(m.begin(), m.end(), text) != m.end();
}

// The live children of this test binary whose command line contains `text`.
inline size_t children_running(std::string_view text) {
  size_t n = 0;
  for (const auto& p : test::children_of(::getpid()))
    if (p.state != 'Z' && p.command.find(text) != std::string::npos) ++n;
  return n;
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace zr::plugs::test_support
