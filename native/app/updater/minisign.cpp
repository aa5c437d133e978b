/*
 * Reads minisign key and signature files and checks Ed25519 signatures with libsodium. The parsers
 * cut the text into lines, decode the Base64 lines, insist on exact lengths and copy the parts
 * from fixed offsets. verify_minisign runs verify_trusted_comment first and looks at the file's
 * bytes only when that succeeds. signed_version merely reads the trusted comment, so its answer
 * counts only after one of the two checks has passed.
 */
#include "app/updater/minisign.hpp"

#include <cstring>
#include <vector>

#include <sodium.h>

namespace mirelpad::app {
namespace {

// The closing blank belongs to the label, since parsing cuts off exactly this many characters and
// the rest is what was signed.
constexpr std::string_view TRUSTED_LABEL = "trusted comment: ";
constexpr std::string_view UNTRUSTED_LABEL = "untrusted comment:";

SignatureError malformed(std::string text) { return SignatureError{SignatureFault::Malformed, std::move(text)}; }

bool sodium_ready() {
  // sodium_init returns 1 when the library was already started, so both 0 and 1 count as ready.
  // The static keeps the first outcome for the whole run.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Drops a carriage return at each line's end and empty lines at the end of the text, but keeps
// empty lines in between, so they still count in the parsers: "a\r\n\nb\n\n" gives "a", "" and
// "b". The views point into the text and must not outlive it.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::optional<std::vector<unsigned char>> base64_bytes(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Room for whole groups of four characters plus a partial one: 56 characters give 56 / 4 * 3 + 3
  // = 45 bytes, enough for the 42 of a key. The real length is set after decoding.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, so blanks inside the text are refused. Because an end pointer is
  // passed, libsodium reports success even when it stopped early; only the comparison with the end
  // of the text catches trailing rubbish.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

template <std::size_t N>
void copy_into(std::array<unsigned char, N>& target, const unsigned char* source) {
  std::memcpy(target.data(), source, N);
}

}  // namespace

std::optional<std::string> decode_base64_text(std::string_view base64) {
  auto bytes = base64_bytes(base64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::expected<MinisignKey, SignatureError> parse_minisign_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_LABEL))
    return std::unexpected(malformed("The public key is not a minisign key file."));
  const auto bytes = base64_bytes(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42, hence the offsets 2 and 10 below. The
  // size is tested before the first bytes are read.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(malformed("The public key is not valid Base64 of an Ed25519 key."));
  }
  MinisignKey key;
  copy_into(key.key_id, bytes->data() + 2);
  copy_into(key.public_key, bytes->data() + 10);
  return key;
}

std::expected<MinisignSignature, SignatureError> parse_minisign_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_LABEL) || !lines[2].starts_with(TRUSTED_LABEL)) {
    return std::unexpected(malformed("The signature is not a minisign signature file."));
  }
  const auto body = base64_bytes(lines[1]);
  // 2 + 8 + 64 = 74 bytes. Unlike a key, a signature may also carry "ED", which sets prehashed and
  // decides what verify_minisign checks.
  if (!body || body->size() != 74 || (*body)[0] != 'E' || ((*body)[1] != 'd' && (*body)[1] != 'D')) {
    return std::unexpected(malformed("The signature is not valid Base64 of an Ed25519 signature."));
  }
  const auto global = base64_bytes(lines[3]);
  if (!global || global->size() != 64)
    return std::unexpected(malformed("The signature's trusted comment has no valid signature."));
  MinisignSignature signature;
  signature.prehashed = (*body)[1] == 'D';
  copy_into(signature.key_id, body->data() + 2);
  copy_into(signature.signature, body->data() + 10);
  // lines_of has already removed a carriage return, so the comment is verified without it.
  signature.trusted_comment = std::string(lines[2].substr(TRUSTED_LABEL.size()));
  copy_into(signature.global_signature, global->data());
  return signature;
}

std::expected<void, SignatureError> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& signature) {
  if (!sodium_ready())
    return std::unexpected(SignatureError{SignatureFault::Invalid, "The signature library cannot start."});
  // Compared first so that another key is reported as WrongKey and not as a broken signature. An
  // equal id proves nothing by itself; the check below does.
  if (signature.key_id != key.key_id) {
    return std::unexpected(SignatureError{SignatureFault::WrongKey, "The signature was made with another key."});
  }
  // The signed message is the 64 raw signature bytes followed by the comment, without label or
  // line break. The size is passed because those bytes may contain zeros.
  std::string signed_text(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_text += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(),
                                  key.public_key.data()) != 0) {
    return std::unexpected(SignatureError{SignatureFault::Invalid, "The signature's trusted comment does not verify."});
  }
  return {};
}

std::expected<void, SignatureError> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                                                    std::string_view bytes) {
  // Also makes sure libsodium has started before the hash below is used.
  if (auto trusted = verify_trusted_comment(key, signature); !trusted) return trusted;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // Declared outside the branch because data may point into it until the signature has been
  // checked.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  std::size_t length = bytes.size();
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), data, bytes.size(), nullptr, 0);
    data = hash.data();
    length = hash.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), data, length, key.public_key.data()) != 0) {
    return std::unexpected(
        SignatureError{SignatureFault::Invalid, "The signature does not match the downloaded file."});
  }
  return {};
}

std::optional<std::string> signed_version(const MinisignSignature& signature) {
  std::string_view rest = signature.trusted_comment;
  while (!rest.empty()) {
    const auto end = rest.find_first_of("\t ");
    const std::string_view field = rest.substr(0, end);
    // The first field with a value wins: "file:a.tar.gz\tversion:1.4.0" gives "1.4.0". A bare
    // "version:" is 8 characters long and is passed over, as are the empty fields between doubled
    // separators.
    if (field.starts_with("version:") && field.size() > 8) return std::string(field.substr(8));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace mirelpad::app
