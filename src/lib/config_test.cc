// The embedded configuration, the asset table's lookups, the asset
// protocol's rule, the configuration thread and the close path's logs.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/log_capture.h"
#include "lib/assets.h"
#include "lib/close.h"
#include "lib/config.h"
#include "lib/run.h"
#include "test_dir.h"

namespace zr::lib {
namespace {

// The header is compared as one whole text, so the order of the directives, and of the sources
// within each, is part of what this test pins down.
TEST(AppConfig, PolicyHeaderHoldsTheSevenDirectivesScriptsFromTheBundleOnly) {
  EXPECT_EQ(policy_header(app_config().policy),
            "default-src 'self'; "
            "img-src 'self' asset: https://asset.localhost data: blob: "
            "https://zintrover-studio-uploads-development.storage.zintrover.example "
            "https://zintrover-studio-uploads-production.storage.zintrover.example "
            "https://zintrover-studio-uploads-preview.storage.zintrover.example "
            "https://raw.githubusercontent.com; "
            "font-src 'self' data:; script-src 'self'; style-src 'self' 'unsafe-inline'; worker-src 'self' blob:; "
            "connect-src 'self' http://* https://* ipc://localhost");
  // Directives are joined with "; " and a name with its sources by single spaces, so the empty
  // list of "b" leaves the bare name with no space after it.
  EXPECT_EQ(policy_header({{"a", {"x", "y"}}, {"b", {}}}), "a x y; b");
}

TEST(AppConfig, IdentityWindowBundleAndPluginSettings) {
  const AppConfig& c = app_config();
  EXPECT_EQ(kProductName, "ZintRover Studio");
  EXPECT_EQ(kIdentifier, "zintrover-studio");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "ZintRover Studio");
  EXPECT_EQ(c.window.width, 1024);
  EXPECT_EQ(c.window.height, 768);
  EXPECT_EQ(c.icons.size(), 10u);
  EXPECT_EQ(c.external_binaries, std::vector<std::string_view>{"binaries/uv"});
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string_view>{"zintrover-studio"});
  // Text is required beyond the first word character: "tel:12" matches, as \w+ can give back the 2
  // to .+, while "tel:1" does not.
  EXPECT_EQ(c.open_pattern, R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  // Icon names are relative to the source tree's app folder, so listing an icon without adding its
  // file fails here.
  for (std::string_view icon : c.icons) {
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(ZR_SOURCE_DIR) / "app" / icon)) << icon;
  }
  // The expected size is 16 x 16 x 4 = 1024 bytes.
  EXPECT_EQ(default_window_icon().size(), 16u * 16u * 4u);
  AppContext context = build_context();
  EXPECT_EQ(context.version, (SemanticVersion{1, 4, 3}));
}

TEST(AppConfig, VersionAndDevelopmentUrlTexts) {
  EXPECT_EQ(parse_semantic_version("1.4.3"), (SemanticVersion{1, 4, 3}));
  // Each text breaks the form in its own way: too few parts, a suffix after "-" or "+", a leading
  // zero, letters, nothing at all, an empty middle part. The error repeats the text unchanged.
  for (std::string_view bad : {"1.4", "1.4.3-beta", "1.4.3+b", "01.4.3", "a.b.c", "", "1..3"}) {
    EXPECT_EQ(parse_semantic_version(bad).error(), fmt::format("invalid semantic version: {}", bad));
  }
  Result<DevUrl> url = parse_dev_url(app_config().dev_url_text);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->host, "127.0.0.1");
  EXPECT_EQ(url->port, 3001);
  EXPECT_EQ(url->path, "/");
  // Port 0 is refused even in an otherwise complete URL, and so is an address without a scheme.
  EXPECT_FALSE(parse_dev_url("http://127.0.0.1:0/"));
  EXPECT_FALSE(parse_dev_url("127.0.0.1:3001"));
}

TEST(AppConfig, FoldersAreTheXdgOnesJoinedWithTheIdentifier) {
  // GLib reads the variables once; the folders end in the identifier.
  AppFolders f = app_folders();
  // Only the last component is compared, because the folders before it depend on the environment
  // the test runs in.
  for (const auto& p : {f.data, f.config, f.cache}) EXPECT_EQ(p.filename(), "zintrover-studio") << p;
}

TEST(Assets, LookupServesIndexForRoutesAndNothingOutside) {
  static const uint8_t bytes[] = {'x'};
  // The rows are in ascending path order, the same order the embedded table is checked for below.
  const Asset table[] = {{"assets/app.js", bytes}, {"index.html", bytes}, {"logo.svg", bytes}};
  struct Case {
    std::string_view request;
    std::string_view file;  // "" for none
  };
  // The query and fragment are cut off and %2F counts as a slash. An unknown route such as
  // /runs/42 gets the page, but /missing.js gets nothing, so a script request is not answered with
  // HTML. A ".." is refused, plain or encoded, even where it would lead back to index.html.
  for (const Case& c : std::initializer_list<Case>{
           {"/", "index.html"},
           {"", "index.html"},
           {"/index.html", "index.html"},
           {"/assets/app.js?v=2#x", "assets/app.js"},
           {"/assets%2Fapp.js", "assets/app.js"},
           {"/runs/42", "index.html"},
           {"/missing.js", ""},
           {"/assets/../index.html", ""},
           {"/%2e%2e/index.html", ""},
       }) {
    const Asset* a = find_asset(table, c.request);
    // A null result becomes an empty view, which is what the cases with no file expect.
    EXPECT_EQ(a ? a->path : std::string_view(), c.file) << c.request;
  }
  EXPECT_EQ(asset_mime_type("a/app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(asset_mime_type("font.woff2"), "font/woff2");
  EXPECT_EQ(asset_mime_type("index.html"), "text/html; charset=utf-8");
  // The extension is matched without regard to case.
  EXPECT_EQ(asset_mime_type("logo.SVG"), "image/svg+xml");
  // The embedded table is sorted and has its page.
  std::span<const Asset> embedded = embedded_assets();
  EXPECT_TRUE(std::is_sorted(embedded.begin(), embedded.end(),
                             [](const Asset& a, const Asset& b) { return a.path < b.path; }));
  EXPECT_NE(find_asset(embedded, "/"), nullptr);
}

TEST(Assets, TheAssetProtocolServesLocalImageFilesOnly) {
  test::TempDir dir;
  dir.write("shot.PNG", "png-bytes");
  dir.write(".venv/icon.svg", "<svg/>");
  dir.write("phases.py", "secret = 1\n");
  const std::string base = dir.path().string();
  struct Case {
    std::string path;
    int status;
  };
  // The refusals differ: phases.py exists but is no image, so it gets 403, while a missing file
  // with an image extension gets 404. A relative path and the folder itself also get 403.
  for (const Case& c : std::vector<Case>{{base + "/shot.PNG", 200},
                                         {base + "/.venv/icon.svg", 200},
                                         {base + "/phases.py", 403},
                                         {base + "/missing.png", 404},
                                         {"relative.png", 403},
                                         {base, 403}}) {
    LocalFileAnswer a = serve_local_image(percent_decode(c.path));
    EXPECT_EQ(a.status, c.status) << c.path;
  }
  // With a base of /tmp/x the request is "/%2Ftmp/x/shot.PNG", an absolute path whose own leading
  // slash is encoded after the request's slash.
  LocalFileAnswer png = serve_local_image("/" + std::string("%2F") + base.substr(1) + "/shot.PNG");
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.mime, "image/png");
  EXPECT_EQ(png.bytes, "png-bytes");
  for (std::string_view name : {"a.png", "a.jpg", "a.jpeg", "a.gif", "a.webp", "a.svg", "a.bmp"}) {
    EXPECT_TRUE(is_served_image(name)) << name;
  }
  // The extension has to match in full after a dot: "a.json" does not pass for "a.js", and the
  // bare name "png" has no extension.
  for (std::string_view name : {"a.html", "a.js", "a.json", "report.json", "a", "png"}) {
    EXPECT_FALSE(is_served_image(name)) << name;
  }
}

TEST(ConfigThread, BuildsOnAnEightMebibyteStackOrEndsWithStatus101) {
  size_t stack = 0;
  // The callback measures the thread it runs on, so pthread_self() has to be called inside it;
  // outside, it would name the test's own thread.
  ContextOutcome ok = create_context_on_big_stack([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_context();
  });
  ASSERT_TRUE(ok.context);
  // The size is compared with "at least" because the system may give a thread more than was asked
  // for.
  EXPECT_GE(stack, kConfigStackBytes);
  // Capturing starts before the call because the line is written to standard error while the
  // context is being created.
  testing::internal::CaptureStderr();
  // The exception does not leave the call: it comes back as an outcome without a context, and its
  // text ends the printed line.
  ContextOutcome failed =
      create_context_on_big_stack([]() -> AppContext { throw std::runtime_error("no configuration"); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(failed.context);
  EXPECT_EQ(failed.status, 101);
  EXPECT_EQ(err, "zintrover-studio: the generated context panicked during creation: no configuration\n");
}

TEST(Close, WithNoRunTheCleanupLogsAndExitsAtOnce) {
  log::CaptureSink logs;
  execution::OrchestratorState registry;
  // The counter is atomic so that the exit callback may run on a thread other than the test's.
  std::atomic<int> exits{0};
  run_close(registry, nullptr, kCloseLimit, [&] { ++exits; });
  EXPECT_EQ(exits, 1);
  // Comparing the whole list also proves that no other line was logged at this level.
  EXPECT_EQ(logs.messages(log::Level::Info), std::vector<std::string>{"All workers killed, exiting application"});
  EXPECT_TRUE(logs.messages(log::Level::Error).empty());
}

TEST(Close, ACleanupPastItsLimitLogsTheTimeOutThenExits) {
  log::CaptureSink logs;
  execution::OrchestratorState registry;
  std::atomic<int> exits{0};
  {
    // A map held elsewhere keeps the body waiting past the limit.
    std::unique_lock held(registry.pending_initializations->mutex);
    // The test holds the mutex during this call, so the return can only come from the 100 ms limit
    // and not from a finished cleanup.
    run_close(registry, nullptr, std::chrono::milliseconds(100), [&] { ++exits; });
    // Checked while the mutex is still held, which shows that the exit did not wait for the
    // cleanup body.
    EXPECT_EQ(exits, 1);
  }
  // The abandoned body goes on once the map is free; let it finish.
  for (int i = 0; i < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Read after 200 sleeps of 5 ms, at least a second, so that the body's own line is in. The
  // registry and the sink are locals of this test and have to outlive that body.
  std::vector<log::CapturedRecord> records = logs.records();
  std::vector<std::string> lines;
  for (const auto& r : records) lines.push_back(r.message);
  // Stops the test here if a line is missing, as the indexing below needs two.
  ASSERT_GE(lines.size(), 2u);
  // The wording is fixed: it reads 5s here too, under a limit of 100 ms.
  EXPECT_EQ(lines[0], "Process cleanup timed out after 5s, forcing exit");
  EXPECT_EQ(records[0].level, log::Level::Error);
  EXPECT_EQ(lines[1], "All workers killed, exiting application");
}

}  // namespace
}  // namespace zr::lib
