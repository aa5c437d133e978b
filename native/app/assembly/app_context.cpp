/*
 * Turns the configuration text and page files generated by the build into one AppContext, then
 * answers page requests from it. build_app_context has the text parsed, checks the version and
 * moves the results into the context; serve_asset later looks paths up there and builds the policy
 * header for page documents. parse_app_config reports a bad configuration as a value, which
 * build_app_context turns into an exception. Serving takes the context as const, so a request
 * changes nothing that a later one reads.
 */
#include "app/assembly/app_context.hpp"

#include <charconv>
#include <stdexcept>

#include "app/assets/generated_context.hpp"

namespace mirelpad::app {
namespace {

using Json = nlohmann::ordered_json;

// Keeps the order of the entries. An entry that is not a string throws a Json exception, which
// parse_app_config catches and returns as its error.
std::vector<std::string> texts(const Json& array) {
  std::vector<std::string> out;
  for (const auto& item : array) out.push_back(item.get<std::string>());
  return out;
}

// Takes exactly three dot-separated numbers: "1.12.3" gives 1, 12 and 3, "1.2" fails at the
// missing second dot, and "1.2.3-beta" fails because text is left over at the end.
std::optional<SemanticVersion> parse_version(std::string_view text) {
  SemanticVersion v;
  std::uint32_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    auto [next, error] = std::from_chars(at, end, *parts[i]);
    // from_chars accepts no sign or leading blank for an unsigned number and reports a value
    // beyond 32 bits as an error, so nothing wraps round.
    if (error != std::errc() || next == at) return std::nullopt;
    at = next;
  }
  if (at != end) return std::nullopt;
  return v;
}

}  // namespace

std::expected<AppConfig, std::string> parse_app_config(std::string_view json_text) {
  try {
    const Json json = Json::parse(json_text);
    AppConfig config;
    config.product_name = json.at("productName").get<std::string>();
    config.version = json.at("version").get<std::string>();
    config.identifier = json.at("identifier").get<std::string>();
    config.page_folder = json.at("build").at("pageFolder").get<std::string>();
    const Json& security = json.at("security");
    // The ordered JSON type keeps the directives as the text lists them, and the policy line later
    // follows that order.
    for (const auto& [name, sources] : security.at("csp").items()) config.csp.push_back({name, texts(sources)});
    config.amend_csp = security.at("amendCsp").get<bool>();
    config.freeze_prototype = security.at("freezePrototype").get<bool>();
    const Json& capabilities = json.at("capabilities");
    // The const index operator used below does not check its bounds, so the size has to be tested
    // first.
    if (capabilities.size() != 1) return std::unexpected("the configuration must hold exactly one capability");
    config.capability_windows = texts(capabilities[0].at("windows"));
    config.granted_commands = texts(capabilities[0].at("permissions"));
    config.package_icons = texts(json.at("bundle").at("icons"));
    config.external_programs = texts(json.at("bundle").at("externalPrograms"));
    config.updater = json.at("updater");
    return config;
  } catch (const Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

AppContext build_app_context() {
  const GeneratedContext& generated = generated_context();
  auto config = parse_app_config(generated.config_json);
  if (!config) throw std::runtime_error("the built-in configuration does not read: " + config.error());
  // Parsed a second time because AppConfig does not carry the "package" entry.
  const Json json = Json::parse(generated.config_json);
  const auto version = parse_version(config->version);
  if (!version) throw std::runtime_error("the built-in version is not a semantic version: " + config->version);
  // Copies the product name, so it must come before the return below moves the configuration away.
  PackageInfo package{config->product_name, *version, json.at("package").at("description").get<std::string>(),
                      json.at("package").at("packageName").get<std::string>()};
  return AppContext{std::move(*config), AssetStore(generated.assets), std::move(package)};
}

std::string content_security_policy(const std::vector<CspDirective>& directives,
                                    const std::vector<std::string>& script_hashes) {
  std::string policy;
  for (const auto& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    for (const auto& source : directive.sources) policy += " " + source;
    // Hashes go only to a directive of exactly this name; without one they are dropped, and
    // default-src is not extended instead.
    if (directive.name == "script-src")
      for (const auto& hash : script_hashes) policy += " " + hash;
  }
  return policy;
}

AssetResponse serve_asset(const AppContext& context, std::string_view request_path) {
  const auto key = find_asset_key(context.assets, request_path);
  std::optional<std::string> bytes = key ? context.assets.get(*key) : std::nullopt;
  if (!bytes) {
    // A key can be found and its content still fail to read; key.error() may be asked only when
    // there is no key.
    const std::string error = key ? "asset not readable: " + *key : key.error();
    return {404, "text/plain; charset=utf-8", {}, error};
  }
  AssetResponse response;
  std::string type(asset_content_type(*key));
  if (type.starts_with("text/") || type == "application/json") type += "; charset=utf-8";
  response.content_type = std::move(type);
  // The key that was found decides, not the requested path, so a page document reached under
  // another path still gets its policy.
  if (key->ends_with(".html")) {
    // Page documents carry no nonce mark, so amending the policy adds only the script hashes.
    const auto hashes = context.config.amend_csp ? context.assets.hashes(*key) : std::vector<std::string>{};
    response.headers.emplace_back("Content-Security-Policy", content_security_policy(context.config.csp, hashes));
  }
  response.body = std::move(*bytes);
  return response;
}

}  // namespace mirelpad::app
