/*
 * Leads from the configuration to verified package bytes. The settings are read and checked first,
 * then make() parses the key and the running version, so that a finished client has both ready.
 * check() fetches a manifest and hands it to release_from(), which also serves manifests stored
 * earlier. The signature's trusted comment is checked before a release is offered, and the package
 * bytes are checked against the signature once they are there.
 */
#include "app/updater/update_client.hpp"

#include <fmt/format.h>

#include "app/updater/https_client.hpp"

namespace mirelpad::app {
namespace {

using Json = nlohmann::ordered_json;

std::unexpected<UpdateError> error(UpdateErrorKind kind, std::string text) {
  return std::unexpected(UpdateError{kind, std::move(text)});
}

UpdateErrorKind signature_kind(const SignatureError& fault) {
  // A key or signature that is not even Base64 is a broken release, not a forged one.
  return fault.fault == SignatureFault::Malformed ? UpdateErrorKind::Failed : UpdateErrorKind::BadSignature;
}

std::string arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#else
  return "unknown";
#endif
}

// A member of another type reads the same as a missing one.
std::optional<std::string> text_at(const Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

HttpsOptions https_options(const UpdaterSettings& settings, std::string accept) {
  HttpsOptions options;
  options.ca_file = settings.certificate_authority;
  options.accept = std::move(accept);
  return options;
}

}  // namespace

// The key naming the package format comes first, so on x86_64 "linux-x86_64-targz" wins over
// "linux-x86_64" when a manifest has both.
std::vector<std::string> platform_keys() {
  const std::string arch = arch_name();
  return {"linux-" + arch + "-targz", "linux-" + arch};
}

std::expected<UpdaterSettings, UpdateError> updater_settings(const Json& config) {
  UpdaterSettings settings;
  if (!config.is_object()) return error(UpdateErrorKind::Failed, "The configuration has no updater settings.");
  if (auto endpoints = config.find("endpoints"); endpoints != config.end() && endpoints->is_array()) {
    for (const auto& url : *endpoints) {
      // Entries that are not text are skipped, but one endpoint without HTTPS refuses the whole
      // configuration below.
      if (url.is_string()) settings.endpoints.push_back(url.get<std::string>());
    }
  }
  if (settings.endpoints.empty()) return error(UpdateErrorKind::Failed, "The updater has no endpoints.");
  for (const auto& url : settings.endpoints) {
    if (!url.starts_with("https://"))
      return error(UpdateErrorKind::Failed, fmt::format("The update endpoint {} is not HTTPS.", url));
  }
  auto pubkey = text_at(config, "pubkey");
  if (!pubkey) return error(UpdateErrorKind::Failed, "The updater has no public key.");
  settings.pubkey = *pubkey;
  // A missing or non-boolean member leaves the default, which requires the signed version.
  if (auto require = config.find("requireSignedVersion"); require != config.end() && require->is_boolean()) {
    settings.require_signed_version = require->get<bool>();
  }
  settings.certificate_authority = text_at(config, "certificateAuthority");
  return settings;
}

// The constructor is private, so a key or version that does not parse ends here as an error and
// later methods need not test for it.
std::expected<UpdateClient, UpdateError> UpdateClient::make(const UpdaterSettings& settings,
                                                            std::string running_version) {
  auto running = parse_semver(running_version);
  if (!running) return error(UpdateErrorKind::Failed, fmt::format("Invalid version {}", running_version));
  auto key_text = decode_base64_text(settings.pubkey);
  if (!key_text) return error(UpdateErrorKind::Failed, "The update public key is not valid Base64.");
  auto key = parse_minisign_key(*key_text);
  if (!key) return error(UpdateErrorKind::Failed, key.error().text);
  return UpdateClient(settings, *key, *running);
}

std::expected<std::optional<Release>, UpdateError> UpdateClient::check() const {
  // Holds the failure of the latest endpoint tried; it is reported when none of them delivers a
  // JSON object.
  std::optional<UpdateError> last;
  for (const auto& endpoint : settings_.endpoints) {
    auto body = https_get(endpoint, https_options(settings_, "application/json"));
    if (!body) {
      last = UpdateError{UpdateErrorKind::Unreachable, body.error().text};
      continue;
    }
    // With exceptions turned off, broken JSON comes back as a discarded value, and the next
    // endpoint gets its turn.
    const Json manifest = Json::parse(*body, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
      last = UpdateError{UpdateErrorKind::NoUpdate, "The release manifest is not valid JSON."};
      continue;
    }
    // The first endpoint with a JSON object decides. A fault found inside that manifest is
    // returned and does not lead to the next endpoint.
    return release_from(manifest);
  }
  return std::unexpected(
      last.value_or(UpdateError{UpdateErrorKind::NoUpdate, "No valid release manifest could be fetched."}));
}

std::expected<std::optional<Release>, UpdateError> UpdateClient::release_from(const Json& manifest) const {
  if (!manifest.is_object()) return error(UpdateErrorKind::NoUpdate, "The release manifest is not a JSON object.");
  Release release;
  auto version = text_at(manifest, "version");
  if (!version) return error(UpdateErrorKind::NoUpdate, "The release manifest names no version.");
  // A leading "v" is common in release names.
  release.version = version->starts_with('v') ? version->substr(1) : *version;
  // The parsed form serves the comparison with the running version; the text without the "v" is
  // what the signature must name.
  const auto parsed = parse_semver(release.version);
  if (!parsed) return error(UpdateErrorKind::Failed, fmt::format("Invalid version {}", *version));
  release.notes = text_at(manifest, "notes").value_or("");
  release.notes_de = text_at(manifest, "notes_de");
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) {
    return error(UpdateErrorKind::NoUpdate, "The release manifest has no platforms.");
  }
  const Json* entry = nullptr;
  for (const auto& key : platform_keys()) {
    // An entry that is not an object is passed over, so the more general key can still match.
    if (auto it = platforms->find(key); it != platforms->end() && it->is_object()) {
      entry = &*it;
      break;
    }
  }
  if (!entry)
    return error(UpdateErrorKind::NoUpdate,
                 fmt::format("None of the platforms {} is in the release manifest.", fmt::join(platform_keys(), ", ")));
  auto url = text_at(*entry, "url");
  auto signature = text_at(*entry, "signature");
  if (!url || !signature)
    return error(UpdateErrorKind::NoUpdate, "The release manifest's entry for this system has no url or signature.");
  if (!url->starts_with("https://"))
    return error(UpdateErrorKind::Failed, fmt::format("The package address {} is not HTTPS.", *url));
  release.url = *url;
  release.signature = *signature;
  release.raw_json = manifest;
  // Build metadata takes part in this equality, so 1.2.0+a is an update for 1.2.0+b, and a lower
  // version is one too. The test comes after the platform checks: a manifest without a package for
  // this system is an error even when it names the running version.
  if (*parsed == running_) return std::optional<Release>{};
  // This needs no package bytes, so a signature made for another version stops the release before
  // its download.
  if (auto checked = checked_signature(release); !checked) return std::unexpected(checked.error());
  return std::optional<Release>{std::move(release)};
}

// Does the part of the signature check that needs no package. The trusted comment must verify
// against the key before a version is read from it, since the version is taken from that comment's
// signed content. A missing version is an error when the settings require one; a version that
// differs is an error either way.
std::expected<MinisignSignature, UpdateError> UpdateClient::checked_signature(const Release& release) const {
  auto text = decode_base64_text(release.signature);
  if (!text) return error(UpdateErrorKind::Failed, "The update signature is not valid Base64.");
  auto signature = parse_minisign_signature(*text);
  if (!signature) return error(UpdateErrorKind::BadSignature, signature.error().text);
  if (auto trusted = verify_trusted_comment(key_, *signature); !trusted) {
    return error(signature_kind(trusted.error()), trusted.error().text);
  }
  const auto named = signed_version(*signature);
  if (!named) {
    if (settings_.require_signed_version)
      return error(UpdateErrorKind::BadSignature, std::string(UNSIGNED_VERSION_TEXT));
  } else if (*named != release.version) {
    return error(UpdateErrorKind::BadSignature,
                 fmt::format("The signature was made for version {}, not for {}.", *named, release.version));
  }
  return *signature;
}

// The whole package is held in memory and is handed out after it has passed verify(). A failed
// fetch counts as Unreachable, while a failed check keeps the kind that verify() gave it.
std::expected<std::string, UpdateError> UpdateClient::download(const Release& release, const Progress& progress) const {
  auto bytes = https_get(release.url, https_options(settings_, "application/octet-stream"), progress);
  if (!bytes) return error(UpdateErrorKind::Unreachable, bytes.error().text);
  if (auto verified = verify(release, *bytes); !verified) return std::unexpected(verified.error());
  return std::move(*bytes);
}

// Repeats the check of the trusted comment, so the result does not depend on whether the release
// came through release_from() or on what happened to it since.
std::expected<void, UpdateError> UpdateClient::verify(const Release& release, std::string_view bytes) const {
  auto signature = checked_signature(release);
  if (!signature) return std::unexpected(signature.error());
  if (auto verified = verify_minisign(key_, *signature, bytes); !verified) {
    return error(signature_kind(verified.error()), verified.error().text);
  }
  return {};
}

}  // namespace mirelpad::app
