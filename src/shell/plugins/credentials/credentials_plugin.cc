/*
 * Answers the page with a passphrase and salt that stay the same for the installation. The first
 * call under the lock reads the secret file, or makes and writes it, and the plug-in then keeps
 * the result in memory for later calls. A new secret is returned only after it has been written,
 * so the page never gets one that the next start could not read back.
 */
#include "shell/plugins/credentials/credentials_plugin.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "doc/json.h"
#include "grpc_process/run_secret.h"

namespace zr::shell::plugins {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> member_text(const doc::Node& root, std::string_view key) {
  for (const doc::MapEntry& e : root.entries) {
    // An empty text counts as missing, so read_secret() reports it as damage and does not answer
    // with an empty secret.
    if (e.first.text == key && e.second.kind == doc::Kind::String && !e.second.text.empty()) return e.second.text;
  }
  return std::nullopt;
}

Result<CredentialsSecret> read_secret(const fs::path& file) {
  auto damaged = [&](std::string_view why) {
    return std::unexpected(fmt::format("Failed to read the credentials secret {}: {}", file.string(), why));
  };
  Result<std::string> text = read_file_bytes(file);
  if (!text) return damaged(text.error());
  // The parser's message may quote the text; only its kind is told.
  Result<doc::Node> root = doc::parse_json(*text);
  if (!root || root->kind != doc::Kind::Map) return damaged("not a JSON object");
  std::optional<std::string> passphrase = member_text(*root, "passphrase");
  std::optional<std::string> salt = member_text(*root, "salt");
  if (!passphrase || !salt) return damaged("\"passphrase\" or \"salt\" is missing");
  return CredentialsSecret{std::move(*passphrase), std::move(*salt)};
}

}  // namespace

Result<CredentialsSecret> load_or_make_credentials_secret(const fs::path& file) {
  std::error_code ec;
  // The link itself is tested, not its target: a link that points nowhere still counts as a file,
  // so reading it fails with an error instead of a new secret taking its place.
  if (fs::exists(fs::symlink_status(file, ec))) return read_secret(file);
  const fs::path dir = file.parent_path();
  // Only a folder made here gets mode 0700; one that already exists keeps its own.
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(fmt::format("Failed to save the credentials secret {}: cannot create {}: {}", file.string(), dir.string(), ec.message()));
    ::chmod(dir.c_str(), 0700);
  }
  CredentialsSecret secret;
  secret.passphrase = TRY(grpc_process::make_run_secret());
  // A second random text, so the salt is not a piece of the passphrase.
  secret.salt = TRY(grpc_process::make_run_secret()).substr(0, 32);
  doc::Node root = doc::Node::map();
  root.add("passphrase", doc::Node::string(secret.passphrase));
  root.add("salt", doc::Node::string(secret.salt));
  Status<> written = replace_file_atomically(file, doc::write_json(root, true) + "\n", 0600);
  if (!written) return std::unexpected(fmt::format("Failed to save the credentials secret {}: {}", file.string(), written.error()));
  return secret;
}

std::optional<Result<doc::Node>> CredentialsPlugin::invoke(const PluginCall& call) {
  if (call.command != "get_secret") return std::nullopt;
  std::lock_guard lock(mu_);
  // A failure leaves `secret_` empty, so the next call tries the file again; after a success the
  // file is not read again.
  if (!secret_) {
    Result<CredentialsSecret> made = load_or_make_credentials_secret(call.host.config_dir() / kCredentialsSecretFile);
    if (!made) return std::unexpected(made.error());
    secret_ = std::move(*made);
  }
  doc::Node out = doc::Node::map();
  out.add("passphrase", doc::Node::string(secret_->passphrase));
  out.add("salt", doc::Node::string(secret_->salt));
  return out;
}

}  // namespace zr::shell::plugins
