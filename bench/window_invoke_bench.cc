// The window's invoke path and event queue, in a real web view (run it
// under a display: xvfb-run -a build/bench/window_invoke_bench):
//  (a) to_python_identifier_text through the whole invoke path, against a
//      bare script-message round trip to a handler that answers at once;
//  (b) an event emitted from a worker thread to a page listener that
//      answers with a bare message, against (a)'s bare trip; and a burst of
//      10,000 events, checked complete and in order, per event against (b);
//  (c) a 1 MB attachment read through the window (read_attachment_file, its
//      bytes checked), against JSON.parse of the same bytes as a list of
//      numbers (the text form a binary answer replaces).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "contract/contract.h"
#include "lib/app.h"
#include "lib/run.h"
#include "lib/window.h"
#include "timer.h"

using namespace zr;

namespace {

struct JsCall {
  bool done = false;
  double value = 0;
  std::string error;
};

// Runs an async function body in the page and waits (looping the main
// context) for its number.
double run_js(WebKitWebView* view, const std::string& body) {
  JsCall call;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* c = static_cast<JsCall*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (v == nullptr) {
          c->error = error ? error->message : "failed";
          g_clear_error(&error);
        } else {
          c->value = jsc_value_to_double(v);
          g_object_unref(v);
        }
        c->done = true;
      },
      &call);
  while (!call.done) g_main_context_iteration(nullptr, TRUE);
  if (!call.error.empty()) bench::die("page script failed: " + call.error);
  return call.value;
}

// What the page's bare messages tell the worker thread.
struct Receipts {
  std::mutex mutex;
  std::condition_variable cv;
  int64_t last = -1;
};

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) bench::die("no display (run under xvfb-run -a)");
  contract::Contract contract = contract::build_contract();
  const std::filesystem::path home = bench::uv_folder();
  lib::DesktopApp app(contract, lib::AppOptions{.exe_dir = bench::build_tree(),
                                                .folders = {home / "data", home / "config", home / "cache", home / "log"},
                                                .bridge_mode = true,
                                                .post = lib::post_to_window,
                                                .window_thread = std::this_thread::get_id(),
                                                .exit = {}});
  lib::AppContext context = lib::build_context();
  std::unique_ptr<lib::Window> window = lib::Window::open(app, context, lib::WindowOptions{.echo_handler = true, .on_close = {}});
  WebKitWebView* view = window->view();
  while (webkit_web_view_is_loading(view) || webkit_web_view_get_uri(view) == nullptr) {
    g_main_context_iteration(nullptr, TRUE);
  }

  Receipts receipts;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "zrbench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::zrbench",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* r = static_cast<Receipts*>(data);
                     {
                       std::lock_guard lock(r->mutex);
                       r->last = static_cast<int64_t>(jsc_value_to_double(value));
                     }
                     r->cv.notify_all();
                     webkit_script_message_reply_return_value(reply, value);
                     return TRUE;
                   }),
                   &receipts);

  // Short rounds, alternating, best of many: the machine is shared, and a
  // round that no other work disturbed is the figure.
  const int n = 400;
  const std::string bare = "const t0 = performance.now(); for (let i = 0; i < " + std::to_string(n) +
                           "; i++) await window.webkit.messageHandlers.zrecho.postMessage('x');"
                           " return (performance.now() - t0) / 1000;";
  const std::string invoke = "const h = window.webkit.messageHandlers.zr; const t0 = performance.now();"
                             " for (let i = 0; i < " + std::to_string(n) +
                             "; i++) { const r = JSON.parse(await h.postMessage(JSON.stringify({cmd:"
                             " 'to_python_identifier_text', args: {text: 'Board Temperature ' + i}})));"
                             " if (r.ok !== 'board_temperature_' + i) throw new Error(JSON.stringify(r)); }"
                             " return (performance.now() - t0) / 1000;";
  run_js(view, bare);
  run_js(view, invoke);
  double bare_s = 1e300, invoke_s = 1e300;
  for (int round = 0; round < 25; ++round) {
    bare_s = std::min(bare_s, run_js(view, bare));
    invoke_s = std::min(invoke_s, run_js(view, invoke));
  }
  const double bare_trip = bare_s / n;
  std::printf("(a) bare script-message round trip          %8.1f us\n", bare_trip * 1e6);
  bench::report("(a) to_python_identifier_text invoke", invoke_s / n, bare_trip);

  // (b) The page's listener answers each event with a bare message.
  const uint64_t page = window->page_id();
  app.events().listen(page, "bench-event", 1);
  run_js(view,
         "window.__zrShell = { deliver(batch) { for (const e of batch.events || [])"
         " window.webkit.messageHandlers.zrbench.postMessage(e.payload); } }; return 0;");
  auto emit_and_wait = [&](int count, bool wait_each) {
    std::atomic<bool> done{false};
    double seconds = 0;
    std::thread worker([&] {
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < count; ++i) {
        (void)app.emit("bench-event", doc::Node::u64(static_cast<uint64_t>(i)));
        if (wait_each) {
          std::unique_lock lock(receipts.mutex);
          receipts.cv.wait(lock, [&] { return receipts.last == i; });
        }
      }
      std::unique_lock lock(receipts.mutex);
      receipts.cv.wait(lock, [&] { return receipts.last == count - 1 || receipts.last == -2; });
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      done = true;
      g_main_context_wakeup(nullptr);
    });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    worker.join();
    std::lock_guard lock(receipts.mutex);
    if (receipts.last == -2) bench::die("the burst arrived incomplete or out of order");
    receipts.last = -1;
    return seconds;
  };
  emit_and_wait(200, true);
  double event_s = 1e300;
  for (int round = 0; round < 25; ++round) event_s = std::min(event_s, emit_and_wait(n, true) / n);
  bench::report("(b) event from a worker, bare answer", event_s, bare_trip);

  // The burst: the listener checks order and count, answers once at the end.
  const int burst = 10000;
  run_js(view,
         "let next = 0; window.__zrShell = { deliver(batch) { for (const e of batch.events || []) {"
         " if (e.payload !== next) { window.webkit.messageHandlers.zrbench.postMessage(-2); return; }"
         " next++; if (next === " + std::to_string(burst) +
         ") { window.webkit.messageHandlers.zrbench.postMessage(next - 1); next = 0; } } } }; return 0;");
  emit_and_wait(burst, false);
  double burst_s = 1e300;
  for (int round = 0; round < 3; ++round) burst_s = std::min(burst_s, emit_and_wait(burst, false) / burst);
  std::printf("(b) burst of %d events: complete, in order\n", burst);
  bench::report("(b) per event of the burst", burst_s, event_s);

  // (c) The page decodes as the front end's transport does.
  const std::filesystem::path trace = home / "proc/reports/r/11111111_trace.bin";
  std::filesystem::create_directories(trace.parent_path());
  {
    std::string bytes(1 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    std::ofstream(trace, std::ios::binary) << bytes;
  }
  const std::string expected = "const expected = (i) => (i * 7 + Math.floor(i / 256)) & 0xff;";
  const std::string read = expected + " const h = window.webkit.messageHandlers.zr; const t0 = performance.now();"
                           " for (let i = 0; i < 10; i++) { const r = await h.postMessage(JSON.stringify({cmd:"
                           " 'read_attachment_file', args: {filePath: '" + trace.string() + "'}}));"
                           " if (!Array.isArray(r) || JSON.parse(r[0]).ok !== null) return -1;"
                           " const b = Uint8Array.fromBase64(r[1]); if (b.length !== 1 << 20) return -1;"
                           " for (let j = 0; j < b.length; j++) if (b[j] !== expected(j)) return -1; }"
                           " return (performance.now() - t0) / 1000;";
  const std::string parse = expected + " const text = JSON.stringify(Array.from({length: 1 << 20}, (_, j) => expected(j)));"
                            " const t0 = performance.now(); for (let i = 0; i < 10; i++) {"
                            " const b = new Uint8Array(JSON.parse(text)); if (b[5] !== expected(5)) return -1; }"
                            " return (performance.now() - t0) / 1000;";
  double read_s = 1e300, parse_s = 1e300;
  for (int round = 0; round < 3; ++round) {
    const double r = run_js(view, read);
    if (r < 0) bench::die("the attachment read through the window came back wrong");
    read_s = std::min(read_s, r / 10);
    parse_s = std::min(parse_s, run_js(view, parse) / 10);
  }
  std::printf("(c) 1 MB attachment through the window: bytes exact\n");
  bench::report("(c) read_attachment_file, 1 MB", read_s, parse_s);

  window.reset();
  std::filesystem::remove_all(home);
  std::fflush(stdout);
  std::_Exit(0);  // the web engine's threads are not ours to join
}
