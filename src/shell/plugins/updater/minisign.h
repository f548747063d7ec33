// File: shell/plugins/updater/minisign.h
//
// Verification of update files signed in the minisign format, with
// libsodium: Ed25519 over the file itself ("Ed") or over its BLAKE2b-512
// hash ("ED", prehashed), the signing key's id checked against the build's
// key, and the global signature over the signature and its trusted comment.
//
// A public key is the two-line minisign key text, or that text in Base64
// (how the build carries it); a signature is the four-line minisign
// signature text, or that text in Base64 (how the update answer carries it).
//
// Example:
//   MinisignKey key = TRY(MinisignKey::parse(build_pubkey));
//   MinisignSignature sig = TRY(MinisignSignature::parse(answer_signature));
//   TRY(verify_minisign(key, sig, file_bytes));
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zr::shell::plugins {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
  static Result<MinisignKey> parse(std::string_view text);
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
  static Result<MinisignSignature> parse(std::string_view text);
};

// The key id as minisign prints it ("BDB3D1D46AB1CB02").
std::string key_id_text(const std::array<unsigned char, 8>& id);

// verify_minisign()
//
// Nothing when `data` is what `signature` signed with `key`; else the
// reason ("the update is signed with another key (…)", "the signature of
// the update does not match it", "the trusted comment's signature does not
// match").
Status<> verify_minisign(const MinisignKey& key, const MinisignSignature& signature, std::string_view data);

// verify_minisign_file()
//
// verify_minisign() over the file open at `fd`, read a piece at a time for
// a prehashed signature (mapped for a legacy one), never copied whole.
Status<> verify_minisign_file(const MinisignKey& key, const MinisignSignature& signature, int fd);

// verify_trusted_comment()
//
// Nothing when the signature is `key`'s and its trusted comment is the one
// it signed (no file needed); else the reason, as verify_minisign() words it.
Status<> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& signature);

// trusted_comment_field()
//
// The value of "name:value" among the trusted comment's tab-separated
// fields ("timestamp:1700000000\tfile:zr.bin\tversion:1.5.0"), or nothing.
std::optional<std::string> trusted_comment_field(const MinisignSignature& signature, std::string_view name);

}  // namespace zr::shell::plugins
