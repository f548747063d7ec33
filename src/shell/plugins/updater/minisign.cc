/*
 * Parses minisign keys and signatures and checks data against them with libsodium. Both parsers
 * first bring their input to lines of text, then cut the decoded Base64 into fixed-size fields.
 * Verification runs in a set order: the key id, the signature over the data or its hash, then the
 * global signature over the first signature and the trusted comment. The comment's fields can be
 * read without any of this, so a caller that relies on one has to verify the comment first.
 */
#include "shell/plugins/updater/minisign.h"

#include <sodium.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/base64.h"

namespace zr::shell::plugins {
namespace {

// A final newline adds no empty line, but empty lines in between are kept, since the parsers find
// their fields by line number: "a\r\nb\n" gives "a" and "b".
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    std::string line(text.substr(i, j - i));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    i = j + 1;
  }
  return out;
}

// The minisign text itself, or the Base64 that carries it.
Result<std::vector<std::string>> minisign_lines(std::string_view text, std::string_view what) {
  std::string plain(text);
  if (!text.starts_with("untrusted comment:")) {
    std::string compact;
    for (char c : text)
      if (c != '\n' && c != '\r' && c != ' ') compact.push_back(c);
    // Line breaks and spaces were dropped above because the strict decoder is given one unbroken
    // run of Base64.
    Result<std::string> decoded = decode_base64_strict(compact);
    if (!decoded) return std::unexpected(fmt::format("the {} is neither minisign text nor its Base64", what));
    plain = std::move(*decoded);
  }
  std::vector<std::string> lines = lines_of(plain);
  if (lines.empty() || !lines[0].starts_with("untrusted comment:"))
    return std::unexpected(fmt::format("the {} does not begin with an untrusted comment", what));
  return lines;
}

void ensure_sodium() {
  // A local static is initialized once even when several threads arrive together, so each
  // verifying function can simply call this first.
  static const int ready = sodium_init();
  (void)ready;
}

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  std::string out;
  // The id is stored lowest byte first and printed highest first: bytes 02 CB B1 6A D4 D1 B3 BD
  // give "BDB3D1D46AB1CB02".
  for (int i = 7; i >= 0; --i) out += fmt::format("{:02X}", id[static_cast<size_t>(i)]);
  return out;
}

Result<MinisignKey> MinisignKey::parse(std::string_view text) {
  std::vector<std::string> lines = TRY(minisign_lines(text, "public key"));
  if (lines.size() < 2) return std::unexpected(std::string("the public key has no key line"));
  Result<std::string> raw = decode_base64_strict(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The exact size makes
  // the copies below stay in bounds.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return std::unexpected(std::string("the public key is not an Ed25519 minisign key"));
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> MinisignSignature::parse(std::string_view text) {
  std::vector<std::string> lines = TRY(minisign_lines(text, "signature"));
  if (lines.size() < 4 || !lines[2].starts_with("trusted comment: "))
    return std::unexpected(std::string("the signature is not a minisign signature (four lines)"));
  Result<std::string> raw = decode_base64_strict(lines[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!raw || raw->size() != 74) return std::unexpected(std::string("the signature line is malformed"));
  MinisignSignature sig;
  // The two algorithms differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  if (raw->compare(0, 2, "ED") == 0) sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0) return std::unexpected(std::string("the signature uses an unknown algorithm"));
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Kept without its label, because the global signature covers the text after it and not the
  // label itself.
  sig.trusted_comment = lines[2].substr(std::strlen("trusted comment: "));
  Result<std::string> global = decode_base64_strict(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(std::string("the trusted comment's signature is malformed"));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

namespace {

// Compared first so that a wrong key gets a message naming both ids. A matching id proves nothing
// by itself; the signature checks that follow decide.
Status<> check_key(const MinisignKey& key, const MinisignSignature& sig) {
  if (sig.key_id != key.key_id)
    return std::unexpected(fmt::format("the update is signed with another key ({}, expected {})", key_id_text(sig.key_id),
                                       key_id_text(key.key_id)));
  return {};
}

Status<> check_file_signature(const MinisignKey& key, const MinisignSignature& sig, const unsigned char* message,
                              size_t size) {
  // libsodium answers 0 for a match, so any other value is the failure.
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.public_key.data()))
    return std::unexpected(std::string("the signature of the update does not match it"));
  return {};
}

}  // namespace

Status<> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& sig) {
  ensure_sodium();
  TRY(check_key(key, sig));
  // The signed message is the 64 raw signature bytes followed directly by the comment: a comment
  // of 40 bytes makes a message of 104. This ties the comment to one particular signature.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.public_key.data()))
    return std::unexpected(std::string("the trusted comment's signature does not match"));
  return {};
}

std::optional<std::string> trusted_comment_field(const MinisignSignature& sig, std::string_view name) {
  std::string_view rest = sig.trusted_comment;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\t'), rest.size());
    const std::string_view field = rest.substr(0, end);
    // The colon must follow the name at once, so "version" does not match "versions:2". The first
    // match wins, its value may hold further colons, and "version:" gives an empty string rather
    // than nothing.
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
      return std::string(field.substr(name.size() + 1));
    rest = end == rest.size() ? std::string_view() : rest.substr(end + 1);
  }
  return std::nullopt;
}

Status<> verify_minisign(const MinisignKey& key, const MinisignSignature& sig, std::string_view data) {
  ensure_sodium();
  TRY(check_key(key, sig));
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (sig.prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // Unkeyed and at the largest output size, 64 bytes; another length would give a different
    // hash, not a shortened one.
    crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
    TRY(check_file_signature(key, sig, hash, sizeof hash));
  } else {
    TRY(check_file_signature(key, sig, bytes, data.size()));
  }
  return verify_trusted_comment(key, sig);
}

Status<> verify_minisign_file(const MinisignKey& key, const MinisignSignature& sig, int fd) {
  ensure_sodium();
  TRY(check_key(key, sig));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(fmt::format("cannot read the update: {}", std::strerror(errno)));
  const size_t size = static_cast<size_t>(st.st_size);
  if (sig.prehashed) {
    // The hash is taken as the file is read: a piece at a time in memory.
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> piece(1u << 20);
    for (off_t at = 0;;) {
      // Reads at its own offset, so it does not matter that the descriptor still stands at the end
      // after a download wrote through it. An interrupted read is repeated at the same offset.
      const ssize_t n = ::pread(fd, piece.data(), piece.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(fmt::format("cannot read the update: {}", std::strerror(errno)));
      if (n == 0) break;
      crypto_generichash_update(&state, piece.data(), static_cast<unsigned long long>(n));
      at += n;
    }
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof hash);
    TRY(check_file_signature(key, sig, hash, sizeof hash));
  } else {
    // The whole file is the message: mapped, not copied.
    void* map = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // An empty file is not mapped, since mmap refuses a length of zero; its null pointer goes on
    // as a message of size 0.
    if (map == MAP_FAILED) return std::unexpected(fmt::format("cannot read the update: {}", std::strerror(errno)));
    // The result is held until the mapping is released; returning straight from the check would
    // leave the file mapped.
    Status<> ok = check_file_signature(key, sig, static_cast<const unsigned char*>(map), size);
    if (map != nullptr) ::munmap(map, size);
    TRY(ok);
  }
  return verify_trusted_comment(key, sig);
}

}  // namespace zr::shell::plugins
