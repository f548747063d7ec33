// File: shell/plugins/credentials/credentials_plugin.h
//
// CredentialsPlugin ("plugin:credentials|get_secret"): the installation's
// secret for the page's encrypted credentials, {"passphrase", "salt"}. Both
// are random, made on the first call and kept in "credentials-secret.json"
// in the configuration folder (mode 0600, replaced atomically); later calls
// (and later starts) answer the same. The secret is never logged and never
// part of an error text. A file that cannot be read as such a secret is an
// error naming the file; it is never replaced, so nothing it protects is
// lost on a guess.
//
// Example:
//   registry.add(std::make_unique<CredentialsPlugin>());
//   // page: const { passphrase, salt } = await invoke("plugin:credentials|get_secret")
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "shell/plugin.h"

namespace zr::shell::plugins {

inline constexpr std::string_view kCredentialsSecretFile = "credentials-secret.json";

struct CredentialsSecret {
  std::string passphrase;
  std::string salt;
};

// load_or_make_credentials_secret()
//
// The secret kept in `file`, or, when there is no file, a new one written
// there (its folder made with mode 0700 when missing).
Result<CredentialsSecret> load_or_make_credentials_secret(const std::filesystem::path& file);

class CredentialsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "credentials"; }
  std::optional<Result<doc::Node>> invoke(const PluginCall& call) override;

 private:
  // One maker at a time: two first calls give one secret.
  std::mutex mu_;
  std::optional<CredentialsSecret> secret_;
};

}  // namespace zr::shell::plugins
