// Plug services, each against a baseline measured in the same run on the
// same interpreter and plug program:
//   (a) start to ready of an immediately ready plug
//       (PlugServiceManager::start_plug_service: spawn, start-up line,
//       connection, readiness polling) against starting the bare child to a
//       connected client (GrpcProcess<PlugServiceClient>::spawn). Goal: ratio
//       at most 1.3. Also shown: the bare child to its first answered call,
//       which includes what the plug program does after its start-up line
//       (importing its message classes, setting the plug up) and so is what
//       the readiness wait can at best achieve.
//   (b) a plug method call from a Python phase on a real worker (the
//       phase's plug proxy; per call: a phase making 200 calls less a phase
//       making none, over 200) against the same call made bare with grpcio
//       from Python to the same plug process (a plain channel, the request
//       as ready bytes, no message classes). Goal: ratio at most 1.3. Also
//       shown: a bare GetStatus from Python and from C++, and the method
//       call from C++ (PlugCallClient).
//
// Usage: plug_bench [PYTHON]
//   PYTHON defaults to $ZR_TEST_PYTHON, else build/pyvenv/bin/python; the
//   plug program is python/zr_plug.py of the build tree.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "doc/json.h"
#include "execution/worker/worker.h"
#include "grpc_process/plug_call_client.h"
#include "grpc_process/socket_folder.h"
#include "plugs/plug_service.h"
#include "process/run.h"
#include "shell/recording_app_handle.h"
#include "bare_plug.h"
#include "timer.h"

namespace fs = std::filesystem;
using namespace zr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSecret = "bench-secret";

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Bare grpcio calls from Python: argv ADDRESS SECRET CALLS BATCHES REQUEST_HEX;
// prints the best batch's seconds per call of Call, then of GetStatus.
constexpr const char* kBarePythonCalls = R"(import sys, time, grpc
address, secret, calls, batches, request = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), bytes.fromhex(sys.argv[5])
channel = grpc.insecure_channel(address)
metadata = (("x-zr-secret", secret),)
call = channel.unary_unary("/zr.plugcall.PlugCall/Call")
status = channel.unary_unary("/plug.PlugService/GetStatus")
best_call = best_status = 1e9
for _ in range(batches):
    t0 = time.perf_counter()
    for _ in range(calls):
        call(request, metadata=metadata, timeout=5)
    best_call = min(best_call, (time.perf_counter() - t0) / calls)
    t0 = time.perf_counter()
    for _ in range(calls):
        status(b"", metadata=metadata, timeout=5)
    best_status = min(best_status, (time.perf_counter() - t0) / calls)
print(best_call, best_status)
)";

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path build = bench::build_tree();
  const fs::path python = bench::bench_python(argc, argv, build);
  const fs::path script = build / "python/zr_plug.py";
  if (!fs::exists(python) || !fs::exists(script)) {
    std::fprintf(stderr, "need %s and %s (run scripts/test-python.sh, or pass PYTHON)\n", python.c_str(),
                 script.c_str());
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("zr-plug-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "bench_plug.py") << "class BenchPlug:\n    def measure(self, x):\n        return x * 2\n";
  constexpr int kPhaseCalls = 200;
  std::ofstream(dir / "phases.py") << "def calls(bench):\n    for _ in range(" << kPhaseCalls
                                   << "):\n        bench.measure(21)\n\ndef none(bench):\n    pass\n";
  doc::Node config = doc::Node::map();
  config.add("class", doc::Node::string("BenchPlug"));
  config.add("file", doc::Node::string((dir / "bench_plug.py").string()));

  // The app handle only locates the plug program in the build tree.
  shell::RecordingAppHandle app(build, dir);
  plugs::PlugServiceOptions opts;
  opts.run_secret = kSecret;
  opts.python = [python](const fs::path&, shell::AppHandle*, std::stop_token) -> Result<std::string> {
    return python.string();
  };
  plugs::PlugServiceManager psm(dir, opts);
  const plugs::InstanceKey key = plugs::InstanceKey::all("bench");

  // (a) Interleaved, best of each; stops happen after the clock stopped.
  constexpr int kStarts = 10;
  double bare = 1e300, answered = 1e300, ready = 1e300;
  bool failed = false;
  for (int i = 0; i < kStarts && !failed; ++i) {
    auto t0 = Clock::now();
    auto child = bench::spawn_bare_plug(python, dir, "bench", "Bench", config, kSecret);
    const double b = since(t0);
    if (!child) {
      std::fprintf(stderr, "bare start failed: %s\n", child.error().c_str());
      failed = true;
      break;
    }
    bare = std::min(bare, b);
    if (!child->client().get_status(runtime::Deadline::after(std::chrono::seconds(30)))) failed = true;
    answered = std::min(answered, since(t0));
    (void)child->force_kill();

    t0 = Clock::now();
    Result<uint16_t> port = psm.start_plug_service(key, "Bench", config, &app);
    const double r = since(t0);
    if (!port) {
      std::fprintf(stderr, "plug start failed: %s\n", port.error().c_str());
      failed = true;
      break;
    }
    ready = std::min(ready, r);
    (void)psm.force_kill_plug_service(key);
  }

  // (b) One ready plug; batches of calls, best batch of each.
  double unary = 1e300, method = 1e300, phase_call = 1e300, py_call = 1e300, py_status = 1e300;
  if (!failed && psm.start_plug_service(key, "Bench", config, &app)) {
    grpc_process::Connection conn = *psm.connection(key);
    grpc_process::PlugServiceClient status_client(conn.channel, conn.port, kSecret);
    grpc_process::PlugCallClient call_client(conn);
    zr::plugcall::CallRequest req;
    req.set_method("measure");
    req.set_arguments_json(R"({"args": [21], "kwargs": {}})");
    constexpr int kBatches = 20, kCalls = 200;
    for (int b = 0; b < kBatches && !failed; ++b) {
      auto t0 = Clock::now();
      for (int i = 0; i < kCalls; ++i) {
        if (!status_client.get_status(runtime::Deadline::after(std::chrono::seconds(5)))) failed = true;
      }
      unary = std::min(unary, since(t0) / kCalls);
      t0 = Clock::now();
      for (int i = 0; i < kCalls; ++i) {
        auto r = call_client.call(req, runtime::Deadline::after(std::chrono::seconds(5)));
        if (!r || r->result_json() != "42") failed = true;
      }
      method = std::min(method, since(t0) / kCalls);
    }
    {
      zr::process::Command bare(python.string(), {"-c", kBarePythonCalls, grpc_process::socket_address(conn.port), kSecret,
                                                  std::to_string(kCalls), std::to_string(kBatches),
                                                  hex(req.SerializeAsString())});
      Result<zr::process::Output> out = zr::process::run_to_end(std::move(bare));
      if (!out || !out->status.success() ||
          std::sscanf(out->stdout_bytes.c_str(), "%lf %lf", &py_call, &py_status) != 2) {
        std::fprintf(stderr, "the bare Python calls failed%s\n", out ? "" : (": " + out.error()).c_str());
        failed = true;
      }
    }
    // From a phase: the worker's proxy calls the same plug process.
    execution::worker::Worker worker(0, dir.string(), kSecret);
    if (!worker.start_with_python(python.string(), &app)) failed = true;
    auto phase_job = [&](const char* callable) {
      execution::job::Job j;
      j.id = new_uuid_v4();
      j.root_job_id = j.id;
      j.slot_id = "a";
      j.phase_key = callable;
      j.phase_name = callable;
      j.python_module = "phases";
      j.python_callable = callable;
      return j;
    };
    const execution::worker::PlugEndpoints endpoints = {{"bench", conn.port}};
    auto run_phase = [&](const char* callable) {
      auto t0 = Clock::now();
      Result<execution::job::JobResult> r = worker.execute_job(phase_job(callable), {.plug_endpoints = endpoints});
      const double s = since(t0);
      if (!r || r->error) failed = true;
      return s;
    };
    double with_calls = 1e300, without = 1e300;
    for (int b = 0; b < kBatches && !failed; ++b) {
      without = std::min(without, run_phase("none"));
      with_calls = std::min(with_calls, run_phase("calls"));
    }
    phase_call = (with_calls - without) / kPhaseCalls;
    worker.shutdown();
    (void)psm.stop_plug_service(key);
  } else {
    failed = true;
  }
  fs::remove_all(dir);
  if (failed) {
    std::fprintf(stderr, "a call failed\n");
    return 1;
  }
  std::printf("%-40s %10.3f ms\n", "baseline: bare child to connected client", bare * 1e3);
  bench::report("plug start to ready", ready, bare);
  bench::report("  (bare child to first answered call)", answered, bare);
  bench::report("  (plug start to ready against it)", ready, answered);
  std::printf("%-40s %10.3f ms\n", "baseline: the same call, bare grpcio", py_call * 1e3);
  bench::report("plug method call from a phase", phase_call, py_call);
  std::printf("goal (b): ratio <= 1.3 -> %s\n", phase_call <= 1.3 * py_call ? "met" : "NOT met");
  bench::report("  (bare GetStatus from Python)", py_status, py_call);
  bench::report("  (bare GetStatus from C++)", unary, py_call);
  bench::report("  (the same call from C++, PlugCallClient)", method, py_call);
  return 0;
}
