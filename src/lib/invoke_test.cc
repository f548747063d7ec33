// The invoke path without a window: grants, the dispatcher's texts and
// threads, plug-in routing and the event queue, driven as a page would.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "doc/json.h"
#include "lib/app.h"
#include "lib/grants.h"
#include "lib/invoke.h"
#include "lib/plugins.h"
#include "shell/plugins/args.h"
#include "test_dir.h"

namespace zr::lib {
namespace {

using namespace std::chrono_literals;

// The caller that the table's grants accept: a local page in the window "main".
const Caller kMainPage{.local = true, .window_label = "main", .webview_label = "main"};

// The window's thread in these tests: posted work waits here until drain().
class FakeWindow {
 public:
  // The returned function keeps a pointer to this window, so the window has to outlive whoever
  // posts through it. It may be called from any thread, since the queue is changed under the lock.
  EventHub::Post post() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      work_.push_back(std::move(work));
      cv_.notify_all();
    };
  }
  // Runs what was posted, and what that posts, until nothing is left.
  void drain() {
    for (;;) {
      std::function<void()> w;
      {
        std::lock_guard lock(mutex_);
        if (work_.empty()) return;
        w = std::move(work_.front());
        work_.pop_front();
      }
      // Run with the lock released: the work may post again, and locking the same mutex twice on
      // one thread would hang.
      w();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
};

// Keeps a copy of each batch in the order delivered, so a test can compare both the texts and the
// number of flushes.
class RecordingPage : public PageSink {
 public:
  void deliver(const std::string& batch) override { batches.push_back(batch); }
  std::vector<std::string> batches;
};

// An application with a fake window and one recording page. The order of the members matters: the
// directory, the window and the contract are used to build the app, and the page is registered
// with the app's event hub after that. The thread that creates the harness is named as the
// window's thread, so the test itself plays that part and has to call drain() for posted work to
// run.
struct Harness {
  test::TempDir dir;
  FakeWindow window;
  contract::Contract contract = contract::build_contract();
  DesktopApp app{contract, AppOptions{.exe_dir = dir.path(),
                                      .folders = {dir.path() / "data", dir.path() / "config", dir.path() / "cache",
                                                  dir.path() / "log"},
                                      .bridge_mode = false,
                                      .post = window.post(),
                                      .post_after = {},
                                      .window_thread = std::this_thread::get_id(),
                                      .exit = {}}};
  RecordingPage page;
  uint64_t page_id = app.events().add_page("main", &page);

  // The answer text of one message, as the bridge would send it.
  std::string call(std::string_view text, Caller caller = kMainPage) {
    // Takes a message the whole way: parse, invoke, wait for the reply, write the text. A message
    // that cannot be read never reaches the invoker; its error becomes the answer here.
    ParsedInvoke parsed = parse_invoke(text);
    // Like the bridge: the id when the message has one, else null; a
    // message read without error and without id answers without it.
    std::optional<std::optional<uint64_t>> id;
    // Three outcomes: a message with id 7 answers "id":7, an unreadable one without an id answers
    // "id":null, and a good one without an id answers with no "id" at all.
    if (parsed.id || !parsed.message) id = parsed.id;
    if (!parsed.message) return answer_text(Answer::failure(parsed.message.error()), id);
    std::promise<std::string> answer;
    // The reply may come from another thread, or before invoke() returns. The promise covers both,
    // because a value set early waits for the future.
    app.invoker().invoke(std::move(*parsed.message), InvokeSource{page_id, caller},
                         [&answer, id](Answer a) { answer.set_value(answer_text(a, id)); });
    std::future<std::string> f = answer.get_future();
    // The limit turns a reply that never comes into a failed comparison instead of a test run that
    // hangs.
    if (f.wait_for(60s) != std::future_status::ready) return "timed out";
    return f.get();
  }
};

// Pins the size of the table and its scopes, then tries single keys. The counts catch a command
// that was added or dropped although no case below names it; adding one on purpose means changing
// the number here.
TEST(GrantTable, HoldsTheGrantedKeysOnlyForTheMainWindowsEmbeddedPage) {
  const GrantTable& t = grant_table();
  EXPECT_EQ(t.allowed.size(), 146u);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_FALSE(t.app_commands);
  ASSERT_EQ(t.command_scopes.size(), 1u);
  EXPECT_EQ(t.command_scopes.at(1).allow.size(), 2u);
  EXPECT_EQ(t.global_scopes.at("fs").allow.size(), 23u);
  // The scope belongs to the one command and not to the plug-in: fetch_send is granted too, but
  // carries no scope number.
  EXPECT_EQ(t.allowed.at("plugin:http|fetch").front().scope, std::optional<uint64_t>(1));
  EXPECT_EQ(t.allowed.at("plugin:http|fetch_send").front().scope, std::nullopt);

  struct Case {
    std::string_view key;
    bool allowed;
  };
  // The refused keys are commands left out of a listed plug-in, such as "set_title" of "window",
  // plug-ins not listed at all, such as "log", and "Dialog", which differs from a listed name only
  // in its capital letter.
  for (const Case& c : std::initializer_list<Case>{
           {"plugin:window|set_fullscreen", true},  {"plugin:window|set_title", false},
           {"plugin:window|start_dragging", false}, {"plugin:window|close", false},
           {"plugin:http|fetch", true},             {"plugin:http|fetch_read_body", true},
           {"plugin:http|fetch_cancel_body", false}, {"plugin:shell|open", true},
           {"plugin:shell|execute", false},         {"plugin:shell|spawn", false},
           {"plugin:shell|kill", false},            {"plugin:shell|stdin_write", false},
           {"plugin:fs|size", false},               {"plugin:fs|write_file", true},
           {"plugin:log|log", false},               {"plugin:deep-link|get_current", false},
           {"plugin:deep-link|register", false},    {"plugin:Dialog|open", false},
           {"plugin:webview|set_webview_background_color", false}, {"plugin:resources|close", true},
           {"plugin:credentials|get_secret", true}, {"plugin:credentials|set_secret", false},
       }) {
    Result<std::vector<const CommandGrant*>> r = check_grant(t, c.key, kMainPage);
    EXPECT_EQ(r.has_value(), c.allowed) << c.key;
    if (!c.allowed) {
      // The refusal repeats the key as the caller wrote it.
      EXPECT_EQ(r.error(), fmt::format("Command {} not allowed by ACL", c.key));
    }
  }
  // Another window gets nothing, whatever its web view is called; a remote
  // page in the main window gets nothing either.
  EXPECT_FALSE(check_grant(t, "plugin:dialog|open", {.local = true, .window_label = "other", .webview_label = "main"}));
  // The web view label "x" does no harm, because the grants carry no web view labels and the
  // window label already matches.
  EXPECT_TRUE(check_grant(t, "plugin:dialog|open", {.local = true, .window_label = "main", .webview_label = "x"}));
  EXPECT_FALSE(check_grant(t, "plugin:dialog|open", {.local = false, .window_label = "main", .webview_label = "main"}));
}

TEST(GrantTable, LabelGlobs) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "Main"));
  // The pattern ends while "2" is still unread, and there is no star to go back to.
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("ma*", "main"));
  EXPECT_TRUE(glob_match("*i?", "main"));
  // The star takes one character after another in search of an "x" until the text is used up. The
  // pattern then still has "x*" left, which is not stars alone, so the match fails.
  EXPECT_FALSE(glob_match("*x*", "main"));
}

// The two checks work together: the equal counts rule out a body without a row, and the loop finds
// a row without a body. A new command changes both numbers.
TEST(Dispatcher, EveryRowOfTheCommandTableHasItsBody) {
  contract::Contract contract = contract::build_contract();
  ASSERT_EQ(contract.commands.size(), 34u);
  EXPECT_EQ(command_bodies().size(), 34u);
  for (const contract::CommandDescriptor& row : contract.commands) EXPECT_TRUE(command_bodies().contains(row.name));
}

// Compares whole answer texts, so a change of wording, of key order or of the id fails here. The
// cases cover the stages a message passes: reading it, finding the command, reading the arguments,
// running the body, and the grant check for plug-in names.
TEST(Dispatcher, AnswersTheShellsTextsForNamesAndArguments) {
  Harness h;
  struct Case {
    std::string_view message, answer;
  };
  // Some cases look alike but stop at different stages. "plugin:window|set_title" is refused by
  // the grant check, while "plugin:app|name" and "plugin:dialog|open" are granted and only then
  // turn out not to be found. In the "slots" case "[1]" is the index of the wrong item: ["A",3]
  // has its number in second place. With "cmd":5 the id 16 is still answered, since it is read
  // before the command.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"id":1,"cmd":"to_python_identifier_text","args":{"text":"Hello World"}})", R"({"id":1,"ok":"hello_world"})"},
           {R"({"id":2,"cmd":"To_python_identifier_text","args":{"text":"x"}})",
            R"({"id":2,"err":"Command To_python_identifier_text not found"})"},
           {R"({"id":3,"cmd":"to_python_identifier_text","args":{}})",
            R"({"id":3,"err":"command to_python_identifier_text missing required key text"})"},
           {R"({"id":4,"cmd":"to_python_identifier_text"})",
            R"({"id":4,"err":"command to_python_identifier_text missing required key text"})"},
           {R"({"id":5,"cmd":"to_python_identifier_text","args":{"text":5}})",
            R"({"id":5,"err":"invalid args `text` for command `to_python_identifier_text`: invalid type: integer `5`, expected a string"})"},
           {R"({"id":6,"cmd":"compute_relative_path","args":{"fromDir":"/a/b","toFile":"/a/c/d.py"}})", R"({"id":6,"ok":"../c/d.py"})"},
           {R"({"id":7,"cmd":"compute_relative_path","args":{"fromDir":"/a","toFile":"x"}})",
            R"({"id":7,"err":"Cannot compute relative path between these paths"})"},
           {R"({"id":8,"cmd":"execute_parallel_runs","args":{"procedureFile":"p","procedureDir":"d","slots":["A",3]}})",
            R"({"id":8,"err":"invalid args `slots` for command `execute_parallel_runs`: [1]: invalid type: integer `3`, expected a string"})"},
           {R"({"id":9,"cmd":"submit_unit_input","args":{"executionId":"e","slotId":"s","unitData":{"serial":1}}})",
            R"({"id":9,"err":"invalid args `unitData` for command `submit_unit_input`: serial: invalid type: integer `1`, expected a string"})"},
           {R"({"id":10,"cmd":"save_editor_settings","args":{"settings":[]}})",
            R"({"id":10,"err":"invalid args `settings` for command `save_editor_settings`: invalid type: sequence, expected struct EditorSettings"})"},
           {R"({"id":11,"cmd":"plugin:app|version"})", R"({"id":11,"ok":"1.4.3"})"},
           {R"({"id":12,"cmd":"plugin:window|set_title","args":{"title":"x"}})",
            R"({"id":12,"err":"Command plugin:window|set_title not allowed by ACL"})"},
           {R"({"id":13,"cmd":"plugin:app|name"})", R"({"id":13,"err":"Command plugin:app|name not found"})"},
           {R"({"id":14,"cmd":"plugin:dialog|open"})", R"({"id":14,"err":"Command plugin:dialog|open not found"})"},
           {R"({"id":15,"cmd":"plugin:resources|close","args":{"rid":99}})", R"({"id":15,"err":"resource id 99 is invalid"})"},
           {R"({"id":16,"cmd":5})", R"({"id":16,"err":"Invalid invoke message: missing command name"})"},
           {R"({"id":17,"cmd":"x","args":[1]})", R"({"id":17,"err":"Invalid invoke message: args must be an object"})"},
           {R"([1,2])", R"({"id":null,"err":"Invalid invoke message: not an object"})"},
       }) {
    EXPECT_EQ(h.call(c.message), c.answer) << c.message;
  }
  EXPECT_TRUE(h.call("{nope").starts_with(R"({"id":null,"err":"Invalid invoke message: not JSON: )"));
  // One byte over the limit. Blanks alone are no JSON either, but the size is checked first, so
  // the answer names the size.
  EXPECT_EQ(h.call(std::string(kMaxInvokeBytes + 1, ' ')),
            R"({"id":null,"err":"Invalid invoke message: larger than 33554432 bytes"})");
  // A page that is not the embedded one gets no plug-in command; its own
  // commands still go to the dispatcher.
  EXPECT_EQ(h.call(R"({"id":1,"cmd":"plugin:app|version"})", Caller{.local = false, .window_label = "main", .webview_label = "main"}),
            R"({"id":1,"err":"Command plugin:app|version not allowed by ACL"})");
}

// Sends the same call twice, once without the optional keys and once with each of them null, and
// expects equal answers.
TEST(Dispatcher, NullAndAbsentAreAlikeForAnOptionalKey) {
  Harness h;
  // Both reach the body, which refuses the missing procedure the same way.
  std::string absent = h.call(
      R"({"cmd":"execute_parallel_runs","args":{"procedureFile":"/nonexistent/p.yaml","procedureDir":"/nonexistent","slots":["A"]}})");
  std::string null = h.call(
      R"({"cmd":"execute_parallel_runs","args":{"procedureFile":"/nonexistent/p.yaml","procedureDir":"/nonexistent","slots":["A"],"workerCountOverride":null,"strategy":null,"prefillUnits":null}})");
  EXPECT_EQ(absent, null);
  // The messages carry no id and can be read, so the answer starts directly with "err".
  EXPECT_TRUE(absent.starts_with(R"({"err":)")) << absent;
  // Null is accepted for this key but a wrong number is not: -1 is refused with a text that names
  // the argument and the type it expects.
  EXPECT_EQ(h.call(R"({"cmd":"execute_parallel_runs","args":{"procedureFile":"p","procedureDir":"d","slots":[],"workerCountOverride":-1}})"),
            R"({"err":"invalid args `workerCountOverride` for command `execute_parallel_runs`: invalid value: integer `-1`, expected u32"})");
}

// Checks the three forms of an answer with bytes: the header, the binary frame and the plain text.
// The sample holds each byte value from 0 to 255 once, so a form that altered or stopped at a
// certain byte would show.
TEST(InvokeAnswers, FileBytesTravelAsBinaryWithTheCallsIdAndTheirPlace) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const Answer whole = Answer::binary(all);
  const std::string header = R"({"id":7,"ok":null,"bytes":[]})";
  EXPECT_EQ(answer_header(whole, std::optional<uint64_t>(7)), header);
  // An empty optional<uint64_t> fills the outer optional with "no number" and gives "id":null,
  // while std::nullopt empties the outer one and drops the id from the text.
  EXPECT_EQ(answer_header(whole, std::optional<uint64_t>()), R"({"id":null,"ok":null,"bytes":[]})");
  EXPECT_EQ(answer_header(whole, std::nullopt), R"({"ok":null,"bytes":[]})");
  // The header's length, little-endian, the header, the bytes as they are.
  const std::string frame = answer_frame(whole, std::optional<uint64_t>(7));
  // The string is built from a list of characters because the length contains zero bytes, at which
  // a plain C string would end.
  EXPECT_EQ(frame, std::string({static_cast<char>(header.size()), 0, 0, 0}) + header + all);
  // 22 is the length of {"ok":null,"bytes":[]}. With no data the frame ends right after its
  // header.
  EXPECT_EQ(answer_frame(Answer::binary(""), std::nullopt), std::string({22, 0, 0, 0}) + R"({"ok":null,"bytes":[]})");

  // The bytes in a place of the value; the text form gives them as numbers.
  Answer read = Answer::success(doc::parse_json("[null,3]").value());
  // The explicit length 3 is needed because the data starts with a zero byte. The path {0} puts
  // the bytes in place of the null in [null,3].
  read.bytes = shell::AnswerBytes{std::string("\x00\xff\x7f", 3), {0}};
  EXPECT_EQ(answer_header(read, std::optional<uint64_t>(2)), R"({"id":2,"ok":[null,3],"bytes":[0]})");
  EXPECT_EQ(answer_text(read, std::nullopt), R"({"ok":[[0,255,127],3]})");
  EXPECT_TRUE(answer_text(whole, std::optional<uint64_t>(7)).starts_with(R"({"id":7,"ok":[0,1,2,)"));
}

// Calls the dispatcher directly instead of going through call(), because the test looks at the
// Answer itself, before it becomes text.
TEST(Dispatcher, ReadAttachmentFileAnswersTheBytesAsBinaryAndNamesAMissingFile) {
  Harness h;
  std::string all;
  for (int b = 255; b >= 0; --b) all += static_cast<char>(b);
  const std::filesystem::path file = h.dir.write("proc/reports/r/11111111_all.bin", all);
  auto read = [&](const std::string& path) {
    std::promise<Answer> answer;
    doc::Node args = doc::Node::map();
    args.add("filePath", doc::Node::string(path));
    // dispatch() has to report that it took the command; otherwise no reply would come and the
    // get() below would wait for good.
    EXPECT_TRUE(h.app.dispatcher().dispatch("read_attachment_file", std::move(args),
                                            [&](Answer a) { answer.set_value(std::move(a)); }));
    return answer.get_future().get();
  };
  Answer got = read(file.string());
  ASSERT_TRUE(got.ok);
  ASSERT_TRUE(got.bytes);
  EXPECT_EQ(got.bytes->data, all);
  // An empty path with a null value means that the bytes are the whole answer, not a part of a
  // larger value.
  EXPECT_TRUE(got.bytes->at.empty());
  EXPECT_TRUE(got.value.is_null());
  const std::string gone = (h.dir.path() / "proc/reports/r/gone.bin").string();
  Answer missing = read(gone);
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(missing.bytes);
  // On failure the error text is the answer's value, and it names the path that was asked for.
  EXPECT_EQ(missing.value.text, "File not found: " + gone);
}

TEST(Dispatcher, DeleteVenvWithoutAnEnvironmentAnswersNull) {
  Harness h;
  // The doubled braces are fmt's way to write a single one; the lone pair in the middle takes the
  // directory.
  EXPECT_EQ(h.call(fmt::format(R"({{"cmd":"delete_venv","args":{{"procedureDir":"{}"}}}})", h.dir.path().string())),
            R"({"ok":null})");
}

// Covers two kinds of command: the name conversion, whose answers must come in the order sent, and
// stop_execution, two of which are in progress together.
TEST(Dispatcher, SynchronousCommandsKeepTheirOrderAndTasksRunAtTheSameTime) {
  Harness h;
  // 200 synchronous calls queued at once answer in the order sent.
  std::mutex mutex;
  std::vector<std::string> order;
  std::promise<void> all;
  const int n = 200;
  for (int i = 0; i < n; ++i) {
    doc::Node args = doc::Node::map();
    args.add("text", doc::Node::string("Name " + std::to_string(i)));
    // Runs on whichever thread answers, so the list is changed under the lock. The promise is set
    // once, by the call that makes the list complete; setting it twice would throw.
    h.app.dispatcher().dispatch("to_python_identifier_text", std::move(args), [&, i](Answer a) {
      std::lock_guard lock(mutex);
      order.push_back(a.value.text);
      if (static_cast<int>(order.size()) == n) all.set_value();
    });
  }
  // Also makes the reads below sound without the lock: what was written before set_value() is
  // visible after the wait.
  ASSERT_EQ(all.get_future().wait_for(30s), std::future_status::ready);
  // Call 7 sent "Name 7" and must be found in place 7 as "name_7".
  for (int i = 0; i < n; ++i) EXPECT_EQ(order[i], "name_" + std::to_string(i));

  // Two stop_execution calls at once both run, each on its own thread.
  std::promise<std::string> a, b;
  doc::Node args = doc::Node::map();
  args.add("executionId", doc::Node::string("nothing-here"));
  // The arguments are passed without a move, so the second call gets the same ones.
  h.app.dispatcher().dispatch("stop_execution", args, [&](Answer x) { a.set_value(doc::write_json(x.value)); });
  h.app.dispatcher().dispatch("stop_execution", args, [&](Answer x) { b.set_value(doc::write_json(x.value)); });
  // Both must reply and agree with each other; the text itself is not fixed here.
  EXPECT_EQ(a.get_future().get(), b.get_future().get());
}

// Follows events from registration to the page: the listen calls and their errors, events from
// several threads, the page's own emit, and unlisten. The answer of listen is the number that
// unlisten later takes as "eventId", so the first listener is 1 here.
TEST(EventQueue, EventsReachTheListenersOfTheirNameInOrderBatchedPerTurn) {
  Harness h;
  EXPECT_EQ(h.call(R"({"cmd":"plugin:event|listen","args":{"event":"job-progress-event","handler":7}})"),
            R"({"ok":1})");
  EXPECT_EQ(h.call(R"({"cmd":"plugin:event|listen","args":{"event":"deep-link://new-url","handler":8}})"),
            R"({"ok":2})");
  // The blank and the "!" are outside the allowed characters; the quotes around the name are
  // escaped in the JSON answer.
  EXPECT_EQ(h.call(R"({"cmd":"plugin:event|listen","args":{"event":"bad name!","handler":8}})"),
            R"({"err":"invalid event name \"bad name!\": only alphanumeric characters, '-', '/', ':' and '_' are allowed"})");
  EXPECT_EQ(h.call(R"({"cmd":"plugin:event|listen","args":{"event":"x"}})"),
            R"({"err":"command plugin:event|listen missing required key handler"})");
  // Starts from a clean page: whatever the calls so far have posted is run and then forgotten, so
  // the count of batches below starts at nothing.
  h.window.drain();
  h.page.batches.clear();

  // From other threads at once: each thread's events stay in order.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads are already running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        doc::Node p = doc::Node::map();
        p.add("t", doc::Node::u64(t));
        p.add("i", doc::Node::u64(i));
        (void)h.app.emit("job-progress-event", std::move(p));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  (void)h.app.emit("unheard-event", doc::Node::null());
  h.window.drain();
  // Nothing was drained while the threads ran, so their events pile up and leave in a single
  // flush.
  ASSERT_EQ(h.page.batches.size(), 1u);  // one turn, one batch
  Result<doc::Node> batch = doc::parse_json(h.page.batches[0]);
  ASSERT_TRUE(batch);
  const doc::Node& events = batch->entries.at(0).second;
  // 4 threads with 500 events each. "unheard-event" has no listener and adds nothing, or there
  // would be 2001.
  ASSERT_EQ(events.items.size(), 2000u);
  // The next number expected from each thread. Events of different threads may mix freely, but
  // within one thread the numbers must run 0, 1, 2 without a gap.
  int next[4] = {0, 0, 0, 0};
  for (const doc::Node& e : events.items) {
    // Items are read by position: event, handler and payload in each record, and in the payload
    // "t" before "i", as they were added.
    EXPECT_EQ(e.entries.at(0).second.text, "job-progress-event");
    EXPECT_EQ(e.entries.at(1).second.u, 7u);
    const doc::Node& p = e.entries.at(2).second;
    uint64_t t = p.entries.at(0).second.u;
    EXPECT_EQ(p.entries.at(1).second.u, static_cast<uint64_t>(next[t]++));
  }

  // The page's own emit reaches its listeners too; after unlisten nothing.
  EXPECT_EQ(h.call(R"({"cmd":"plugin:event|emit","args":{"event":"job-progress-event","payload":{"a":1}}})"),
            R"({"ok":null})");
  h.window.drain();
  EXPECT_EQ(h.page.batches.back(), R"({"events":[{"event":"job-progress-event","handler":7,"payload":{"a":1}}]})");
  // No page has the label "other", yet the answer is null and not an error.
  EXPECT_EQ(h.call(R"({"cmd":"plugin:event|emit_to","args":{"target":"other","event":"job-progress-event"}})"),
            R"({"ok":null})");
  EXPECT_EQ(h.call(R"({"cmd":"plugin:event|unlisten","args":{"event":"job-progress-event","eventId":1}})"),
            R"({"ok":null})");
  // Taken without a drain after emit_to, so the drain below also runs whatever that call posted.
  // One comparison thus covers both the wrong target and the removed listener.
  size_t before = h.page.batches.size();
  (void)h.app.emit("job-progress-event", doc::Node::null());
  h.window.drain();
  EXPECT_EQ(h.page.batches.size(), before);
}

// Drives the hub with a clock and two queues made by hand. Time moves only when the test adds to
// it, and posted work runs only when the test calls it, so the waits can be checked to the
// millisecond without sleeping.
TEST(EventQueue, AStreamOfEventsGoesOutOncePerGapAndALoneEventAtOnce) {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::function<void()>> at_once;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> later;
  // The three functions are, in order, how to post work at once, how to post it after a delay, and
  // how to read the time.
  EventHub hub([&](std::function<void()> w) { at_once.push_back(std::move(w)); },
               [&](std::chrono::milliseconds d, std::function<void()> w) { later.emplace_back(d, std::move(w)); },
               [&] { return now; });
  RecordingPage page;
  ASSERT_EQ(hub.listen(hub.add_page("main", &page), "e", 1), 1u);
  // Builds the expected text with one event for each character: "23" stands for two events with
  // the payloads 2 and 3, in that order.
  auto batch = [](std::string_view payloads) {
    std::string events;
    for (char p : payloads) events += std::string(events.empty() ? "" : ",") + R"({"event":"e","handler":1,"payload":)" + p + "}";
    return R"({"events":[)" + events + "]}";
  };

  // No flush came before this one, so there is nothing to wait for and the work is posted without
  // a delay.
  hub.emit("e", "1");
  ASSERT_EQ(at_once.size(), 1u);
  ASSERT_TRUE(later.empty());
  now += 1ms;
  at_once[0]();
  EXPECT_EQ(page.batches, std::vector<std::string>{batch("1")});

  // Within the gap after that flush: both wait for its end, together.
  now += 1ms;
  hub.emit("e", "2");
  hub.emit("e", "3");
  // The second event finds a flush already on its way and adds no other: one delayed piece of work
  // serves both.
  ASSERT_EQ(at_once.size(), 1u);
  ASSERT_EQ(later.size(), 1u);
  // The last flush ran at 1 ms and the clock stands at 2 ms. A wait of 3 ms ends at 5 ms, which is
  // 4 ms after that flush.
  EXPECT_EQ(later[0].first, 3ms);
  now += 3ms;
  later[0].second();
  EXPECT_EQ(page.batches.back(), batch("23"));

  // Once the gap is over an event goes out at once again.
  now += EventHub::kFlushGap;
  hub.emit("e", "4");
  ASSERT_EQ(at_once.size(), 2u);
  at_once[1]();
  EXPECT_EQ(page.batches.back(), batch("4"));
  // Still the single delayed piece of work from before: the last event did not take that way.
  EXPECT_EQ(later.size(), 1u);
}

// Goes through the three situations of a caller: on the window's thread, on another thread while
// the window lives, and on another thread after it has gone.
TEST(PluginHost, RunsWorkOnTheWindowsThreadUntilTheWindowGoes) {
  Harness h;
  shell::PluginHost& host = h.app.host();
  // From the window's own thread the work runs at once.
  bool inline_ran = false;
  // The test is the window's thread here. Waiting for a turn would hang, since nobody else calls
  // drain().
  EXPECT_TRUE(host.run_on_window_thread([&] { inline_ran = true; }));
  EXPECT_TRUE(inline_ran);
  // From another thread it waits for the window's turn.
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  std::future<bool> done = std::async(std::launch::async, [&] {
    // Both variables are written inside drain(), hence on the test's own thread, which also reads
    // them; ran_on therefore needs no lock.
    return host.run_on_window_thread([&] {
      ran = true;
      ran_on = std::this_thread::get_id();
    });
  });
  // Drained again and again because the other thread may post only after the first look at the
  // queue.
  while (!ran) {
    h.window.drain();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(done.get());
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // Once the window is gone, nothing runs and the caller is told so.
  h.app.window_gone();
  // Asked from another thread, because that is the case in which a caller has to wait for the
  // window. No drain follows, so a call that waited for its turn would hang in get().
  std::future<bool> refused = std::async(std::launch::async, [&] { return host.run_on_window_thread([] {}); });
  EXPECT_FALSE(refused.get());
  EXPECT_EQ(host.data_dir(), h.dir.path() / "data");
  EXPECT_FALSE(host.bridge_mode());
  EXPECT_EQ(host.take_scripted_dialog_answer(), std::nullopt);
}

// Sends one record each at Trace, Debug and Error, and compares what reaches the output stream
// with what reaches the page. A temporary file takes the place of standard output.
TEST(DesktopLogger, DebugReachesStandardOutputAndThePageTraceNeither) {
  Harness h;
  std::FILE* out = std::tmpfile();
  log::Sink previous = install_desktop_logger(h.app.events(), out);
  ZR_LOG(Trace, "zintrover_studio_lib::lib", "not shown");
  ZR_LOG(Debug, "zintrover_studio_lib::lib", "Shown {}", 1);
  ZR_LOG(Error, "zintrover_studio_lib::lib", "Also shown");
  // The sink and the level are shared by the whole process, so both are set again before the
  // checks; the tests that follow do not log into a closed file.
  log::set_sink(std::move(previous));
  log::set_max_level(log::Level::Info);
  h.window.drain();
  // A stream that was written to must be repositioned before it is read.
  std::rewind(out);
  char buffer[256] = {};
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
  std::fclose(out);
  // The stream gets the bare messages, one to a line; the page gets the level as well, with both
  // records in one batch because the window was drained once.
  EXPECT_EQ(std::string(buffer, n), "Shown 1\nAlso shown\n");
  EXPECT_EQ(h.page.batches, std::vector<std::string>{
                                R"({"log":[{"level":"debug","message":"Shown 1"},{"level":"error","message":"Also shown"}]})"});
}

// Two pages share the label "main" and each gets its own copy. Neither has a listener registered,
// which console records do not need.
TEST(EventQueue, ConsoleRecordsGoToEveryPage) {
  Harness h;
  RecordingPage second;
  h.app.events().add_page("main", &second);
  h.app.events().console(log::Level::Debug, "Line \"one\"");
  // The hub only queues the record; both pages get it when the window has its turn.
  h.window.drain();
  const std::string expected = R"({"log":[{"level":"debug","message":"Line \"one\""}]})";
  EXPECT_EQ(h.page.batches, std::vector<std::string>{expected});
  EXPECT_EQ(second.batches, std::vector<std::string>{expected});
}

using shell::plugins::member;

TEST(EventQueue, ThePagesConsoleIsBoundedByBytesAndToldWhatWasDropped) {
  Harness h;
  // A long record reaches the page cut where a character starts, with its size.
  std::string long_line = std::string(EventHub::kConsoleRecordBytes - 1, 'a') + "é" + std::string(100, 'b');
  // The "é" takes two bytes in UTF-8 and starts at the last byte allowed, so it would be cut in
  // half. The record is cut before it instead, and the size in the note is that of the full line.
  h.app.events().console(log::Level::Warn, long_line);
  h.window.drain();
  ASSERT_EQ(h.page.batches.size(), 1u);
  doc::Node first = doc::parse_json(h.page.batches[0]).value();
  const std::string shown = member(member(first, "log")->items.at(0), "message")->text;
  EXPECT_EQ(shown, std::string(EventHub::kConsoleRecordBytes - 1, 'a') +
                       fmt::format("… ({} bytes in all)", long_line.size()));

  // More than the queue holds before the page takes any: the oldest go,
  // and the page hears how many first.
  const size_t records = 3 * EventHub::kConsoleQueueBytes / EventHub::kConsoleRecordBytes;
  // Each record is exactly as long as the limit allows: six digits, a blank and the filling, which
  // is 7 bytes shorter. None is cut, and the queue's size divided by the record's size gives the
  // number that fits.
  for (size_t i = 0; i < records; ++i)
    h.app.events().console(log::Level::Info, fmt::format("{:06} {}", i, std::string(EventHub::kConsoleRecordBytes - 7, 'x')));
  h.app.events().emit("job-progress-event", "1");  // events are not dropped with them
  h.window.drain();
  ASSERT_EQ(h.page.batches.size(), 2u);
  // The extra 4096 bytes leave room for what is not record text: the JSON around it, the notice
  // and the event.
  EXPECT_LE(h.page.batches[1].size(), EventHub::kConsoleQueueBytes + 4096);
  doc::Node batch = doc::parse_json(h.page.batches[1]).value();
  const std::vector<doc::Node>& log = member(batch, "log")->items;
  const size_t kept = EventHub::kConsoleQueueBytes / EventHub::kConsoleRecordBytes;
  // One more than the records kept, for the notice that stands in front of them.
  ASSERT_EQ(log.size(), kept + 1);
  EXPECT_EQ(member(log[0], "level")->text, "warn");
  EXPECT_EQ(member(log[0], "message")->text,
            fmt::format("{} log records were dropped: they came faster than the page took them", records - kept));
  // Records are numbered from 0, so the number dropped is also the number of the first one kept.
  // If the queue held 4 records, 12 would be sent and 8 dropped, and the page would see "000008"
  // to "000011".
  EXPECT_TRUE(member(log[1], "message")->text.starts_with(fmt::format("{:06} ", records - kept)));
  EXPECT_TRUE(member(log.back(), "message")->text.starts_with(fmt::format("{:06} ", records - 1)));
}

}  // namespace
}  // namespace zr::lib
