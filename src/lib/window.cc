/*
 * Opens the GTK window around a WebKit view, answers the view's requests for embedded pages and
 * local images, and carries messages between page and application. A command arrives in
 * on_message, passes through parse_invoke to the invoker, and its answer is posted back to the
 * window's thread; events go the other way, as scripts that Page::deliver runs in the view.
 * Navigation and commands are both checked against embedded_origin(), which Window::open must set
 * before it loads the first page. The signal handlers hold plain pointers to the Window.
 */
#include "lib/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <memory>

#include "core/log.h"
#include "lib/assets.h"
#include "lib/invoke.h"

namespace zr::lib {
namespace {

constexpr std::string_view kLogTarget = "zintrover_studio_lib::lib::window";

// The origin of the embedded pages: the app scheme, or in a development
// build the front end's development server.
std::string& embedded_origin() {
  // One value for the whole process, returned by reference so that Window::open can replace it
  // with the development server's origin.
  static std::string origin(kAppOrigin);
  return origin;
}

bool is_embedded_uri(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  const std::string& origin = embedded_origin();
  return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/');
}

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& mime, GBytes* body,
                    bool with_policy);

// The app scheme: the asset table under the page's policy.
void serve_app_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The slash closes the host name, so another host under the same scheme gets the 404 below
  // instead of an asset.
  const bool app_page = std::string_view(uri).starts_with(std::string(kAppOrigin) + "/");
  const Asset* asset = app_page ? find_asset(embedded_assets(), webkit_uri_scheme_request_get_path(request))
                                            : nullptr;
  if (asset == nullptr) {
    // 10 is the length of the text with its line feed, without the terminating zero.
    GBytes* body = g_bytes_new_static("Not found\n", 10);
    finish_request(request, 404, "text/plain", body, false);
    g_bytes_unref(body);
    return;
  }
  // The bytes are not copied and WebKit may read them after this returns, so the asset table must
  // stay in place.
  GBytes* body = g_bytes_new_static(asset->bytes.data(), asset->bytes.size());
  finish_request(request, 200, std::string(asset_mime_type(asset->path)), body, true);
  g_bytes_unref(body);
}

// Answers the request with body, of which the caller keeps its own reference: the stream takes
// another, so the caller may release its one straight away.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& mime, GBytes* body,
                    bool with_policy) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  if (with_policy) {
    // Built at the first page served and kept for the rest of the process.
    static const std::string policy = policy_header(app_config().policy);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The asset protocol: local image files only.
void serve_asset_request(WebKitURISchemeRequest* request, gpointer) {
  std::string_view uri(webkit_uri_scheme_request_get_uri(request));
  constexpr std::string_view prefix = "asset://localhost/";
  LocalFileAnswer answer = uri.starts_with(prefix) ? serve_local_image(uri.substr(prefix.size() - 1))
                                                   : LocalFileAnswer{403, "text/plain", "Forbidden\n"};
  // Copied, unlike the embedded assets, because answer is gone when this function returns.
  GBytes* body = g_bytes_new(answer.bytes.data(), answer.bytes.size());
  finish_request(request, answer.status, answer.mime, body, false);
  g_bytes_unref(body);
}

std::string js_string_of(JSCValue* value) {
  // A value that is not a string is not converted; it becomes an empty text, and parse_invoke
  // decides what to make of that.
  if (!jsc_value_is_string(value)) return {};
  char* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// An answer's text, or for one with file bytes its header and the bytes in
// base64: the reply's value reaches the page as a copy in which byte
// buffers do not survive (an ArrayBuffer arrives as an empty object), texts
// do, and the page decodes base64 natively.
struct WindowAnswer {
  std::string text;
  std::unique_ptr<gchar, decltype(&g_free)> base64{nullptr, &g_free};
};

WindowAnswer window_answer(const Answer& answer) {
  // base64 stays null only here. An answer with zero bytes still gets an empty base64 text, so the
  // page receives the two-part form whenever there is a bytes part.
  if (!answer.bytes) return WindowAnswer{answer_text(answer, std::nullopt)};
  const std::string& data = answer.bytes->data;
  WindowAnswer out{answer_header(answer, std::nullopt)};
  out.base64.reset(g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size()));
  return out;
}

void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const WindowAnswer& answer) {
  if (!answer.base64) {
    reply_with(reply, context, answer.text);
    return;
  }
  // [header, base64]
  GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
  g_ptr_array_add(items, jsc_value_new_string(context, answer.text.c_str()));
  g_ptr_array_add(items, jsc_value_new_string(context, answer.base64.get()));
  JSCValue* value = jsc_value_new_array_from_garray(context, items);
  g_ptr_array_unref(items);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}


// Each path returns TRUE, which tells WebKit that the reply is given here, at once or later.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* win = static_cast<Window*>(data);
  JSCContext* js = jsc_value_get_context(value);
  // Only the embedded page sends commands.
  if (!is_embedded_uri(webkit_web_view_get_uri(win->view()))) {
    webkit_script_message_reply_return_error_message(reply, "Not an embedded page");
    return TRUE;
  }
  ParsedInvoke parsed = parse_invoke(js_string_of(value));
  if (!parsed.message) {
    // A malformed message is answered like a failed command, as a normal reply carrying a failure;
    // only a foreign page gets the error reply, which rejects the page's promise.
    reply_with(reply, js, answer_text(Answer::failure(parsed.message.error()), std::nullopt));
    return TRUE;
  }
  // WebKit lends reply and js for the length of this call, while the answer may come later. The
  // two references taken here are released in the posted work, so the invoker must call back
  // exactly once: without a call they leak, and a second call would release them twice.
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  InvokeSource source{win->page_id(), Caller{.local = true, .window_label = "main", .webview_label = "main"}};
  // The callback captures the application and not win, so a late answer does not touch the Window.
  DesktopApp* app = &win->app();
  app->invoker().invoke(std::move(*parsed.message), source, [app, reply, js](Answer answer) {
    // Shared because posted work is a std::function, which must be copyable, and WindowAnswer
    // holds a unique_ptr. The base64 is made here, before the post, so the posted work only has to
    // reply.
    auto text = std::make_shared<WindowAnswer>(window_answer(answer));
    // Answered on the window's thread.
    app->post([reply, js, text = std::move(text)] {
      reply_with(reply, js, *text);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
  return TRUE;
}

// Sends the value back as it came; connected only when the echo_handler option is set.
gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

// TRUE means the decision was made here; FALSE leaves it to WebKit's default, as for responses and
// permitted navigations.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A null address counts as an empty one and is refused; about:blank is the one address let
    // through besides the embedded origin.
    if (!is_embedded_uri(uri) && std::strcmp(uri ? uri : "", "about:blank") != 0) {
      ZR_LOG(Debug, kLogTarget, "Navigation away from the embedded page refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Waits for the commit because the old document stays in place until then: a navigation that
  // on_decide_policy refuses must not cost it its listeners.
  auto* win = static_cast<Window*>(data);
  // A new document: the old one's listeners went with it.
  if (event == WEBKIT_LOAD_COMMITTED) win->app().events().clear_listeners(win->page_id());
}

// Without a new view to return, a script's request to open a window comes to nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* win = static_cast<Window*>(data);
  // Held: the window stays until the application exits.
  if (win->options().on_close) win->options().on_close();
  // TRUE keeps GTK from destroying the window, so the close button can be pressed again; on_close
  // must put up with repeated calls, as begin_close does.
  return TRUE;
}

}  // namespace

// The window's page in the event queue.
class Window::Page final : public PageSink {
 public:
  explicit Page(WebKitWebView* view) : view_(view) {}
  void deliver(const std::string& batch) override {
    // The batch is pasted in as source text, so it must be a valid JavaScript expression. Until
    // the page has defined __zrShell the guard makes the script do nothing, and that batch is not
    // delivered.
    std::string script = "window.__zrShell&&window.__zrShell.deliver(" + batch + ")";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  // Filled in by Window::open once add_page has returned the number; 0 until then.
  uint64_t id = 0;

 private:
  // Borrowed: the GTK window owns the view, so the page must leave the event queue before that
  // window is destroyed.
  WebKitWebView* view_;
};

uint64_t Window::page_id() const { return page_->id; }

Window::Window(DesktopApp& app, WindowOptions options) : app_(app), options_(std::move(options)) {}

std::unique_ptr<Window> Window::open(DesktopApp& app, const AppContext& context, WindowOptions options) {
  std::unique_ptr<Window> w(new Window(app, std::move(options)));
  const WindowConfig& config = context.config->window;

  WebKitWebContext* web_context = webkit_web_context_new();
  // Both schemes are registered before the view exists, so that its first load already finds a
  // handler.
  webkit_web_context_register_uri_scheme(web_context, std::string(kAppScheme).c_str(), serve_app_request, nullptr,
                                         nullptr);
  webkit_web_context_register_uri_scheme(web_context, "asset", serve_asset_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
  // Marked secure so that WebKit does not treat images from it as mixed content on the app's own
  // secure page.
  webkit_security_manager_register_uri_scheme_as_secure(security, "asset");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The name "zr" must match the detail of the signal connected below; the page posts to the
  // handler under the same name.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "zr", nullptr);
  if (w->options_.echo_handler) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "zrecho", nullptr);
  }
  // Context and content manager can only be set while the view is constructed, hence g_object_new
  // with properties.
  w->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                          content, nullptr));
  // The view holds its own references, which is why content can still be used below.
  g_object_unref(web_context);
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(w->view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  w->page_ = std::make_unique<Page>(w->view_);
  // Registered before the page loads, so that on_load_changed and on_message find a valid page id
  // from the start.
  w->page_->id = app.events().add_page(std::string(config.label), w->page_.get());

  // The Window itself stays at this address when the unique_ptr is returned, so the handlers may
  // keep the pointer.
  Window* self = w.get();
  g_signal_connect(content, "script-message-with-reply-received::zr", G_CALLBACK(on_message), self);
  if (self->options_.echo_handler) {
    g_signal_connect(content, "script-message-with-reply-received::zrecho", G_CALLBACK(on_echo), nullptr);
  }
  // The view never leaves the app scheme; new windows are refused.
  g_signal_connect(w->view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(w->view_, "load-changed", G_CALLBACK(on_load_changed), self);
  g_signal_connect(w->view_, "create", G_CALLBACK(on_create), nullptr);

  w->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window_), std::string(config.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window_), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(w->window_), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(w->window_), config.decorated);
  const std::vector<uint8_t>& icon = default_window_icon();
  // The pixels are not copied and must outlive the pixbuf. 16 by 16 pixels of four bytes make rows
  // of 64 bytes, so the icon needs 1024 bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4, nullptr,
                                               nullptr);
  gtk_window_set_icon(GTK_WINDOW(w->window_), pixbuf);
  g_object_unref(pixbuf);
  // The container takes over the view's floating reference; from here on the view lives and dies
  // with the window.
  gtk_container_add(GTK_CONTAINER(w->window_), GTK_WIDGET(w->view_));
  g_signal_connect(w->window_, "delete-event", G_CALLBACK(on_delete), self);

  std::string page = fmt::format("{}/{}", kAppOrigin, config.page);
  if (context.dev_url) {
    embedded_origin() = fmt::format("{}://{}:{}", context.dev_url->scheme, context.dev_url->host, context.dev_url->port);
    page = embedded_origin() + context.dev_url->path;
  }
  webkit_web_view_load_uri(w->view_, page.c_str());
  if (config.visible) gtk_widget_show_all(w->window_);
  if (config.focused) gtk_window_present(GTK_WINDOW(w->window_));
  return w;
}

Window::~Window() {
  *alive_ = false;
  // The page leaves the event queue first, so that no batch is delivered to a view already
  // destroyed. The null checks cover a Window whose opening did not get that far.
  if (page_) app_.events().remove_page(page_->id);
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

}  // namespace zr::lib
