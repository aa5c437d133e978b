// The asset store over a packed fixture folder, and the real store of this build.
#include <gtest/gtest.h>

#include <brotli/decode.h>

#include "app/assembly/app_context.hpp"
#include "app/assets/assets.hpp"
#include "tools/asset_pack.hpp"

namespace mirelpad::app {
namespace {

using tools::PageFile;

// Packs files the way the build does and keeps the tables alive for the store.
struct PackedStore {
  explicit PackedStore(std::vector<PageFile> files) : files_(std::move(files)) {
    std::vector<std::string> keys;
    for (const auto& file : files_) {
      const std::string compressed = tools::brotli_compress(file.bytes);
      // The offset is the blob's size before this file is added, so the compressed files lie end
      // to end; the last two numbers are the packed and the original length.
      entries_.push_back({file.key, static_cast<std::uint32_t>(blob_.size()),
                          static_cast<std::uint32_t>(compressed.size()),
                          static_cast<std::uint32_t>(file.bytes.size())});
      blob_ += compressed;
      keys.push_back(file.key);
    }
    index_ = tools::build_perfect_hash(keys);
    hash_texts_ = tools::script_hashes(files_);
    // hashes_ holds views into hash_texts_, so it is filled only once that vector is complete, and
    // a copy of this struct would still point into the first one's texts.
    for (const auto& hash : hash_texts_) hashes_.push_back(hash);
  }
  AssetStore store() const {
    return AssetStore({entries_, reinterpret_cast<const unsigned char*>(blob_.data()), index_.seed,
                       index_.displacements, index_.slots, hashes_});
  }

  std::vector<PageFile> files_;
  std::vector<AssetEntry> entries_;
  std::string blob_;
  tools::PerfectHash index_;
  std::vector<std::string> hash_texts_;
  std::vector<std::string_view> hashes_;
};

std::vector<PageFile> fixture() {
  // The font's length is given because its bytes include a NUL, at which a string made from the
  // plain literal would end after four characters.
  return {{"/index.html", "<!doctype html><title>t</title><script>go();</script><script src=\"a.js\"></script>"},
          {"/assets/index-AAAAAAAA.js", "console.log('main');"},
          {"/assets/dist-BBBBBBBB.js", "export const x = 1;"},
          {"/assets/index-CCCCCCCC.css", "body{margin:0}"},
          {"/assets/font-DDDDDDDD.woff2", std::string("wOF2\0\1\2", 7)},
          {"/settings/index.html", "<p>settings</p>"},
          {"/about.html", "<p>about</p>"}};
}

TEST(AssetStore, PerfectHashFindsEveryKeyOfManyAndNothingElse) {
  std::vector<PageFile> files;
  for (int i = 0; i < 177; ++i) files.push_back({"/assets/mode-" + std::to_string(i) + ".js", std::to_string(i)});
  const PackedStore packed(files);
  const AssetStore store = packed.store();
  EXPECT_EQ(packed.index_.displacements.size(), 36u);
  // Every body is its own number, so a key that lands on another file's entry shows up as a wrong
  // body.
  for (int i = 0; i < 177; ++i) EXPECT_EQ(store.get("/assets/mode-" + std::to_string(i) + ".js"), std::to_string(i));
  // A perfect hash can give a slot for unknown keys too, so a miss depends on comparing the stored
  // key. get wants the exact key: the one without its leading slash is not found.
  EXPECT_EQ(store.get("/assets/mode-177.js"), std::nullopt);
  EXPECT_EQ(store.get("assets/mode-1.js"), std::nullopt);
}

TEST(AssetStore, LookupRulesAndFallBackToTheEntryDocument) {
  const PackedStore packed(fixture());
  const AssetStore store = packed.store();
  struct Case {
    std::string_view path, key;
  };
  // Besides exact keys the paths cover percent-decoding ("%2D" is "-"), an added ".html", an added
  // "index.html" with or without the trailing slash, and the fall back, which a missing script
  // gets as well.
  for (const auto& [path, key] : std::vector<Case>{
           {"/", "/index.html"},
           {"", "/index.html"},
           {"/index.html", "/index.html"},
           {"/assets/index-AAAAAAAA.js", "/assets/index-AAAAAAAA.js"},
           {"/assets/index%2DAAAAAAAA.js", "/assets/index-AAAAAAAA.js"},
           {"/about", "/about.html"},
           {"/settings/", "/settings/index.html"},
           {"/settings", "/settings/index.html"},
           {"/nowhere", "/index.html"},
           {"/assets/missing.js", "/index.html"},
       })
    EXPECT_EQ(find_asset_key(store, path), std::string(key)) << path;
}

TEST(AssetStore, WithoutEntryDocumentAMissingPathFails) {
  const PackedStore packed(std::vector<PageFile>{{"/a.js", "1"}});
  // With no "/index.html" to fall back to, the lookup is an error whose text names the path
  // without its leading slash.
  EXPECT_EQ(find_asset_key(packed.store(), "/b.js"), std::unexpected(std::string("asset not found: b.js")));
}

TEST(AssetStore, ScriptHashesAreSortedAndMatchTheScripts) {
  const PackedStore packed(fixture());
  const auto hashes = packed.store().hashes("/index.html");
  // Two .js files and the inline "go();" make three; the script with a src adds none.
  ASSERT_EQ(hashes.size(), 3u);
  EXPECT_TRUE(std::ranges::is_sorted(hashes));
  // SHA-256 of "console.log('main');" in standard Base64.
  EXPECT_NE(std::ranges::find(hashes, tools::script_hash("console.log('main');")), hashes.end());
  EXPECT_NE(std::ranges::find(hashes, tools::script_hash("go();")), hashes.end()) << "the document's inline script";
  // A fixed value pins the digest itself, since the checks above use script_hash for the expected
  // hash and could agree even on a wrong one.
  EXPECT_EQ(tools::script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(ContentSecurityPolicy, ScriptSrcGetsTheHashesAfterItsOwnSources) {
  const std::vector<CspDirective> directives{
      {"default-src", {"'self'", "ipc:"}}, {"script-src", {"'self'"}}, {"connect-src", {"ipc:"}}};
  EXPECT_EQ(content_security_policy(directives, {"'sha256-a'", "'sha256-b'"}),
            "default-src 'self' ipc:; script-src 'self' 'sha256-a' 'sha256-b'; connect-src ipc:");
  // With no hashes, script-src ends after its own sources with no stray space.
  EXPECT_EQ(content_security_policy(directives, {}), "default-src 'self' ipc:; script-src 'self'; connect-src ipc:");
}

TEST(BuiltInContext, ConfigurationReadsAndThePolicyHasItsSevenDirectives) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.config.product_name, "Mirelpad");
  // The patch number checked below is the last part of this version, so both expectations change
  // together.
  EXPECT_EQ(context.config.version, "1.0.1");
  EXPECT_EQ(context.config.identifier, "app.mirelpad");
  EXPECT_EQ(context.package.version.patch, 1u);
  std::vector<std::string> names;
  for (const auto& d : context.config.csp) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "img-src", "media-src", "style-src", "font-src",
                                             "script-src", "connect-src"}));
  // The whole list is compared, so granting one more command has to be matched here.
  EXPECT_EQ(context.config.granted_commands,
            (std::vector<std::string>{"plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"}));
  EXPECT_EQ(context.config.updater["pubkey"].get<std::string>().size(), 152u);
}

TEST(BuiltInContext, EntryDocumentComesWithThePolicyAndEveryServedScriptMatchesItsHash) {
  const AppContext context = build_app_context();
  const AssetResponse index = serve_asset(context, "/settings");
  ASSERT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
  ASSERT_EQ(index.headers.size(), 1u);
  const std::string& policy = index.headers[0].second;
  const auto hashes = context.assets.hashes("/index.html");
  EXPECT_EQ(policy, content_security_policy(context.config.csp, hashes));
  std::size_t scripts = 0;
  for (const auto& entry : context.assets.entries()) {
    if (!entry.key.ends_with(".js")) continue;
    ++scripts;
    // The hash is taken from the body as served, so a script that comes out of the store altered
    // fails here too.
    const AssetResponse script = serve_asset(context, entry.key);
    EXPECT_TRUE(script.headers.empty()) << entry.key;
    EXPECT_NE(policy.find(tools::script_hash(script.body)), std::string::npos) << entry.key;
  }
  // And the scripts the entry document holds itself.
  const std::string entry = serve_asset(context, "/index.html").body;
  std::size_t inline_scripts = 0;
  // Only the bare tag is sought, so scripts with attributes are not counted. at moves past the tag
  // before the next search, or the loop would find the same one again.
  for (auto at = entry.find("<script>"); at != std::string::npos; at = entry.find("<script>", at)) {
    at += std::string_view("<script>").size();
    const auto end = entry.find("</script>", at);
    ASSERT_NE(end, std::string::npos);
    ++inline_scripts;
    EXPECT_NE(policy.find(tools::script_hash(entry.substr(at, end - at))), std::string::npos) << entry.substr(at, 80);
  }
  // The sum must match exactly, so a hash left over without a script fails the test.
  EXPECT_EQ(scripts + inline_scripts, hashes.size());
  // Without these two a store with no scripts and no hashes would pass, since the loops above
  // would check nothing.
  EXPECT_GE(scripts, 1u);
  EXPECT_GE(inline_scripts, 1u);
}

TEST(BuiltInContext, ConfigurationWithoutItsPartsIsRefused) {
  // Valid JSON without the needed parts and text that is not JSON both come back as a result
  // without a value.
  EXPECT_FALSE(parse_app_config("{}").has_value());
  EXPECT_FALSE(parse_app_config("not json").has_value());
}

}  // namespace
}  // namespace mirelpad::app
