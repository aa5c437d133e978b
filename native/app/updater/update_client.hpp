#pragma once
// The update client: fetches the release manifest from the configured endpoint, picks this system's
// package, applies the version rule (any different version is an update), downloads the package and checks
// its detached signature against the configured public key. Failures come in the four kinds that the page
// knows as error codes.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/updater/minisign.hpp"
#include "app/updater/semver.hpp"

namespace mirelpad::app {

enum class UpdateErrorKind { NoUpdate, Unreachable, BadSignature, Failed };

struct UpdateError {
  UpdateErrorKind kind = UpdateErrorKind::Failed;
  std::string text;
};

// The "updater" settings of the configuration.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public key file
  bool require_signed_version = true;
  std::optional<std::string> certificate_authority;  // a PEM file; the system's authorities when absent
};

std::expected<UpdaterSettings, UpdateError> updater_settings(const nlohmann::ordered_json& config);

struct Release {
  std::string version;
  std::string notes;
  std::optional<std::string> notes_de;
  std::string url;
  std::string signature;            // Base64 of the minisign signature file
  nlohmann::ordered_json raw_json;  // the manifest as received
};

// The manifest's platform keys for this system, tried in order.
std::vector<std::string> platform_keys();

inline constexpr std::string_view UNSIGNED_VERSION_TEXT =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";

class UpdateClient {
 public:
  static std::expected<UpdateClient, UpdateError> make(const UpdaterSettings& settings, std::string running_version);

  // None when the manifest's release is the running version.
  std::expected<std::optional<Release>, UpdateError> check() const;
  // The release of a manifest as received: this system's package, the version rule and the signature's
  // trusted comment checked. None when the release is the running version.
  std::expected<std::optional<Release>, UpdateError> release_from(const nlohmann::ordered_json& manifest) const;

  using Progress = std::function<void(std::size_t piece, std::optional<std::uint64_t> length)>;
  // The package bytes, verified.
  std::expected<std::string, UpdateError> download(const Release& release, const Progress& progress) const;
  std::expected<void, UpdateError> verify(const Release& release, std::string_view bytes) const;

 private:
  UpdateClient(UpdaterSettings settings, MinisignKey key, SemVer running)
      : settings_(std::move(settings)), key_(key), running_(std::move(running)) {}
  std::expected<MinisignSignature, UpdateError> checked_signature(const Release& release) const;

  UpdaterSettings settings_;
  MinisignKey key_;
  SemVer running_;
};

}  // namespace mirelpad::app
