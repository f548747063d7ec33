// File: shell/plugins/http/http_plugin.h
//
// HttpPlugin ("plugin:http|…"): `fetch` checks the address against the
// scope and hands out a request id; `fetch_send` makes the exchange
// (client.h: redirects checked again) and answers {status, statusText,
// headers: [[name, value]…], url, rid}, `rid` naming the body;
// `fetch_read_body` answers that body once, as bytes where the caller
// takes them (the page: binary, as large as the body and no larger), else
// as {"text": …} when it is UTF-8 and {"base64": …} otherwise; `fetch_cancel` ends a request that
// has not finished ("request cancelled"; one that has ended is left
// alone). The request's "clientConfig": method, url, headers ([[name,
// value]…]), data (bytes or text) or dataFile (the path of a file sent as
// it is read, never held whole: client.h), connectTimeout (ms),
// maxRedirections. `fetch` opens a dataFile through the plug-in's
// BodyFileOpener, which decides which files may be sent (the desktop's:
// an attachment of a run folder inside the file-system scope,
// services.cc); without one, or with a path holding a NUL or PATH_MAX
// bytes long, it is refused.
// Bodies above 256 MiB are refused. Every exchange keeps the plug-in's
// deadlines (client.h), the page's connectTimeout in place of the
// connection's.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "shell/plugin.h"
#include "shell/plugins/http/client.h"
#include "shell/plugins/http/url_scope.h"

namespace zr::shell::plugins {

// The file a request's "dataFile" names, opened as its body, or the error
// the page gets.
using BodyFileOpener = std::function<Result<std::shared_ptr<const HttpBodyFile>>(std::string_view path)>;

class HttpPlugin final : public Plugin {
 public:
  explicit HttpPlugin(const UrlScope& scope = UrlScope::granted(), HttpDeadlines deadlines = {},
                      BodyFileOpener open_body_file = {})
      : scope_(scope), deadlines_(deadlines), open_body_file_(std::move(open_body_file)) {}

  std::string_view name() const override { return "http"; }
  std::optional<Result<doc::Node>> invoke(const PluginCall& call) override;

 private:
  const UrlScope& scope_;
  const HttpDeadlines deadlines_;
  const BodyFileOpener open_body_file_;
};

inline constexpr uint64_t kMaxResponseBody = 256ull << 20;

// body_node()
//
// {"text": body} for UTF-8, else {"base64": …}.
doc::Node body_node(std::string body);

}  // namespace zr::shell::plugins
