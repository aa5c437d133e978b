#pragma once
// Detached signatures in minisign's format, checked with Ed25519: the public key file (a comment line, then
// Base64 of "Ed", the 8-byte key id and the 32-byte key) and the signature file (a comment line, Base64 of
// the algorithm, key id and 64-byte signature, a trusted comment, and the global signature over the
// signature and the trusted comment). "ED" signatures sign the BLAKE2b-512 hash of the file, "Ed" the file.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mirelpad::app {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " label
  std::array<unsigned char, 64> global_signature{};
};

enum class SignatureFault {
  Malformed,  // not text of the format, or not valid Base64
  WrongKey,   // made with another key than the configured one
  Invalid,    // the signature or the trusted comment does not verify
};

struct SignatureError {
  SignatureFault fault;
  std::string text;
};

// Both take the file's text itself; the configuration and the manifest carry it as Base64, which
// decode_base64_text undoes.
std::expected<MinisignKey, SignatureError> parse_minisign_key(std::string_view file_text);
std::expected<MinisignSignature, SignatureError> parse_minisign_signature(std::string_view file_text);
std::optional<std::string> decode_base64_text(std::string_view base64);

// Checks the key id and the global signature: afterwards the trusted comment is the signer's own.
std::expected<void, SignatureError> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& signature);
// Checks the trusted comment and that the signature covers exactly these bytes.
std::expected<void, SignatureError> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                                                    std::string_view bytes);

// The version the trusted comment names as a field "version:<v>" (fields are separated by tabs or blanks).
std::optional<std::string> signed_version(const MinisignSignature& signature);

}  // namespace mirelpad::app
