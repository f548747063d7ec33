// File: shell/plugins/http/http_plugin.h
//
// HttpPlugin ("plugin:http|…"): `fetch` checks the address against the
// scope and hands out a request id; `fetch_send` makes the exchange
// (client.h: redirects checked again) and answers {status, statusText,
// headers: [[name, value]…], url, rid}, `rid` naming the body; 
// `fetch_read_body` answers that body once, as {"text": …} when it is
// UTF-8 and {"base64": …} otherwise; `fetch_cancel` ends a request that
// has not finished ("request cancelled"). The request's "clientConfig":
// method, url, headers ([[name, value]…]), data (bytes or text),
// connectTimeout (ms), maxRedirections. Bodies above 256 MiB are refused.
#pragma once

#include "shell/plugin.h"
#include "shell/plugins/http/url_scope.h"

namespace zr::shell::plugins {

class HttpPlugin final : public Plugin {
 public:
  explicit HttpPlugin(const UrlScope& scope = UrlScope::granted()) : scope_(scope) {}

  std::string_view name() const override { return "http"; }
  std::optional<Result<doc::Node>> invoke(const PluginCall& call) override;

 private:
  const UrlScope& scope_;
};

inline constexpr uint64_t kMaxResponseBody = 256ull << 20;

// body_node()
//
// {"text": body} for UTF-8, else {"base64": …}.
doc::Node body_node(std::string_view body);

}  // namespace zr::shell::plugins
