// File: lib/window.h
//
// The one window "main": a GTK window with a WebKitGTK web view that loads
// the embedded front end from the app scheme ("app://localhost/"), which is
// registered secure and answers with the page's policy header. Commands come
// through the script-message handler "zr" with reply
// (window.webkit.messageHandlers.zr.postMessage(text) gives a promise of the
// answer text), counted only while the view shows an embedded page; the
// view never leaves the app scheme (other navigations and new windows are
// refused). Events reach the page as window.__zrShell.deliver(batch).
//
// A close request is held and handed to `on_close`; the window stays until
// the process exits.
//
// Thread: the window's (GTK's main) thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/app.h"
#include "lib/config.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace zr::lib {

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";

struct WindowOptions {
  bool echo_handler = false;  // a bare "zrecho" handler for the benchmarks
  std::function<void()> on_close;
};

class Window {
 public:
  static std::unique_ptr<Window> open(DesktopApp& app, const AppContext& context, WindowOptions options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }
  DesktopApp& app() const { return app_; }
  uint64_t page_id() const;
  const WindowOptions& options() const { return options_; }

 private:
  class Page;
  Window(DesktopApp& app, WindowOptions options);

  DesktopApp& app_;
  WindowOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<Page> page_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zr::lib
