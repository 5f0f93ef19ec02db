#pragma once
// minisign public keys and signatures, verified with libgcrypt.
//
// Public key file: "untrusted comment: ..." then base64 of "Ed" || key id (8
// bytes) || Ed25519 public key (32 bytes).
// Signature file, four lines:
//   untrusted comment: <text>
//   base64 of algorithm (2 bytes) || key id (8 bytes) || signature (64 bytes)
//   trusted comment: <text>
//   base64 of the global signature (64 bytes)
// The algorithm is "Ed" (legacy: the signature covers the file itself) or
// "ED" (the signature covers the file's BLAKE2b-512 digest). The global
// signature covers signature || trusted comment text, so the trusted comment
// cannot be edited without the key.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ambrelle::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A public key file's text (both lines, or the key line alone). Fails with
// "the update public key is not a minisign public key".
Result<PublicKey> parse_public_key(std::string_view text);

// The form the build carries the key in: base64 of the public key file's text.
Result<PublicKey> decode_public_key(std::string_view base64_of_file);

// A signature file's text; fails with "the signature is not a minisign
// signature: {why}".
Result<Signature> parse_signature(std::string_view text);

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const KeyId& id);

// Checks that `signature` was made by `key` over `message` (the whole file's
// bytes) and that its trusted comment is the signed one. Each failure says
// which check failed.
Status verify(const PublicKey& key, const Signature& signature, std::string_view message);

// The same over a file's contents; the prehashed form reads the file in
// pieces instead of holding it whole.
Status verify_file(const PublicKey& key, const Signature& signature,
                   const std::filesystem::path& file);

// Strict base64 (standard alphabet, padded); none on any other character.
Result<std::string> base64_decode(std::string_view text);

}  // namespace ambrelle::minisign
