#pragma once
// The generated application context: the configuration fixed at build time (identity, the page's
// security policy, the capability of the page, packaging, the update facility), the built-in page assets,
// and the serving of page documents under the policy.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/assembly/setup_steps.hpp"
#include "app/assets/assets.hpp"

namespace mirelpad::app {

// The identifier (the product name is PRODUCT_NAME, the version PRODUCT_VERSION of app/assembly/product_version.hpp) as
// the program's own code uses them; the configuration holds the same values for the application layer.
inline constexpr std::string_view APP_IDENTIFIER = "app.mirelpad";

// The application's own origin and the origin of the local-file scheme, as the web view assigns them to
// custom schemes.
inline constexpr std::string_view APP_SCHEME = "mirelpad";
inline constexpr std::string_view APP_ORIGIN = "mirelpad://localhost";
inline constexpr std::string_view FILE_SCHEME = "mirelpadfile";
inline constexpr std::string_view FILE_ORIGIN = "mirelpadfile://localhost";

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
  bool operator==(const CspDirective&) const = default;
};

struct SemanticVersion {
  std::uint32_t major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string page_folder;
  std::vector<CspDirective> csp;
  bool amend_csp = true;
  bool freeze_prototype = false;
  std::vector<std::string> package_icons;
  std::vector<std::string> external_programs;
  // The page's one capability: the windows it applies to and the layer's built-in commands it grants.
  std::vector<std::string> capability_windows;
  std::vector<std::string> granted_commands;
  nlohmann::ordered_json updater;  // "endpoints", "pubkey", "requireSignedVersion"
};

struct AppContext {
  AppConfig config;
  AssetStore assets;
  PackageInfo package;
  std::string default_page = "/index.html";
};

// Parses the configuration text; fails with the reason when it does not have the expected form.
std::expected<AppConfig, std::string> parse_app_config(std::string_view json_text);

// Builds the context from the data the build generated. A configuration that does not read is a fault of
// the build and throws.
AppContext build_app_context();

// The policy line: directives in their order, sources separated by blanks, directives by "; ", with
// script-src extended by the given hashes after its own sources.
std::string content_security_policy(const std::vector<CspDirective>& directives,
                                    const std::vector<std::string>& script_hashes);

// One answer of the application's scheme.
struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers a request path of the application's origin: the asset found by find_asset_key, decompressed;
// a page document (".html") with the header "Content-Security-Policy"; 404 with the error text when not
// even the entry document exists.
AssetResponse serve_asset(const AppContext& context, std::string_view request_path);

}  // namespace mirelpad::app
