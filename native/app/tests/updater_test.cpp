// The updater's pieces: versions, minisign signatures checked against signatures made by the minisign tool
// itself, the release manifest and its version rule, the package unpacker's refusals, the pending record,
// and the update command's answers.
#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/tests/recording_channel.hpp"
#include "app/tests/test_shell.hpp"
#include "app/updater/minisign.hpp"
#include "app/updater/package_unpack.hpp"
#include "app/updater/pending_update.hpp"
#include "app/updater/semver.hpp"
#include "app/updater/update_client.hpp"
#include "app/updater/updater.hpp"
#include "core/i18n.hpp"
#include "platform/file_modes.hpp"

namespace mirelpad::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A file that cannot be opened gives an empty string, not an error. A signature that was never
// made therefore shows up later, as text that fails to parse.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file. Signer relies on this, as another program reads the payload right after.
void write_file(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string base64(std::string_view bytes) {
  // The length macro counts the closing zero byte that sodium writes. For "hello" it gives 9: 8
  // characters of Base64 and the zero, which the resize below cuts off.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Keys and signatures made by Debian's minisign, so the verifier is checked against the format's own tool.
class Signer {
 public:
  explicit Signer(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    // -W makes a key without a password, so that later signing never has to ask for one, and -f
    // lets the tool overwrite an existing key pair.
    run(fmt::format("minisign -G -W -f -p '{}' -s '{}'", (folder_ / "key.pub").string(),
                    (folder_ / "key.sec").string()));
  }
  std::string pubkey_base64() const { return base64(read_file(folder_ / "key.pub")); }
  // Base64 of the signature file of the bytes, with the trusted comment given.
  std::string sign(std::string_view bytes, const std::string& comment, bool legacy = false) const {
    // Each call overwrites the same payload and signature files, so the signature is read back
    // before returning. With `legacy` the tool signs the bytes themselves, otherwise a hash of
    // them.
    write_file(folder_ / "payload", bytes);
    run(fmt::format("minisign -S {} -s '{}' -m '{}' -x '{}' -t '{}'", legacy ? "-l" : "",
                    (folder_ / "key.sec").string(), (folder_ / "payload").string(), (folder_ / "payload.sig").string(),
                    comment));
    return base64(read_file(folder_ / "payload.sig"));
  }

 private:
  static void run(const std::string& command) {
    // A fatal assertion needs a function returning void and leaves only this one: the constructor
    // or sign() carries on after a failed command. Standard input is empty so that the tool cannot
    // wait for an answer.
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1 </dev/null").c_str()), 0) << command;
  }
  fs::path folder_;
};

fs::path test_folder(const std::string& name) {
  // The process id keeps test programs that run at the same time out of each other's folders. The
  // removal below clears what an earlier process with the same id may have left.
  const fs::path dir = fs::temp_directory_path() / fmt::format("mirelpad-updater-{}-{}", ::getpid(), name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(SemVerTest, ParsesAndOrdersAsReleasesAreNamed) {
  // Refused in turn: a missing third number, a leading zero, a dash with no pre-release after it,
  // and a letter in front.
  EXPECT_FALSE(parse_semver("1.0"));
  EXPECT_FALSE(parse_semver("01.0.0"));
  EXPECT_FALSE(parse_semver("1.0.0-"));
  EXPECT_FALSE(parse_semver("v1.0.0"));
  const auto full = parse_semver("1.2.3-rc.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pre, "rc.1");
  EXPECT_EQ(full->build, "build.5");
  // Each row is lower than the next.
  const std::vector<std::string> ordered{
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
      "1.0.0+b1",    "1.0.1",         "1.0.10",           "2.0.0"};
  // Comparing neighbours is enough to fix the whole order. The telling pairs are beta.2 before
  // beta.11 and 1.0.1 before 1.0.10, which compare as numbers where text would put them the other
  // way round, and 1.0.0 before 1.0.0+b1: build data counts here, although the SemVer standard
  // ignores it for precedence.
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_EQ(compare_semver(*parse_semver(ordered[i]), *parse_semver(ordered[i + 1])), std::strong_ordering::less)
        << ordered[i] << " < " << ordered[i + 1];
  }
}

class UpdateSignatureTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so the folder has to stay above the
  // signer, which makes its keys inside it.
  fs::path dir = test_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  Signer signer{dir / "keys"};
  // The length is given because a plain C string would end at the zero byte, after 14 of the 27
  // bytes, and the tests would no longer cover binary data.
  std::string package = std::string("package bytes \0 with a zero", 27);

  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoints = {"https://127.0.0.1:1/KEY/latest.json"};
    s.pubkey = signer.pubkey_base64();
    return s;
  }
  Json manifest(const std::string& version, const std::string& signature) const {
    Json platforms = Json::object();
    // The package is listed under the last of the keys the updater knows for this system, so the
    // manifest matches on whichever platform the test runs.
    platforms[platform_keys().back()] = Json{{"signature", signature}, {"url", "https://127.0.0.1:1/pkg.tar.gz"}};
    return Json{{"version", version}, {"notes", "Fixes."}, {"notes_de", "Korrekturen."}, {"platforms", platforms}};
  }
  // A new client is made for each call, so nothing carries over from one check to the next. The
  // result of make() is used unchecked, so the settings above must stay acceptable to it.
  UpdateClient client() const { return *UpdateClient::make(settings(), "1.0.1"); }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(UpdateSignatureTest, APackageSignedByTheToolVerifiesAndAnyChangeFails) {
  for (bool legacy : {false, true}) {
    const auto release = client().release_from(manifest("1.0.2", signer.sign(package, "version:1.0.2", legacy)));
    ASSERT_TRUE(release) << release.error().text;
    // The result has two layers: the outer one fails with an error, the inner one is empty when
    // the manifest is in order but offers no update.
    ASSERT_TRUE(*release);
    EXPECT_EQ((*release)->notes_de, std::optional<std::string>("Korrekturen."));
    EXPECT_TRUE(client().verify(**release, package)) << "legacy " << legacy;
    std::string changed = package;
    // Flipping the lowest bit turns the "k" of "package" into "j". The length stays the same, so
    // only a check of the content can notice it.
    changed[3] ^= 1;
    const auto refused = client().verify(**release, changed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, UpdateErrorKind::BadSignature);
  }
}

TEST_F(UpdateSignatureTest, TheManifestsReleaseFollowsTheVersionRuleAndItsSignaturesVersion) {
  // The trusted comment holds fields parted by tabs, and the version must be found even when it is
  // not the first of them.
  const std::string for_102 = signer.sign(package, "timestamp:1\tversion:1.0.2");
  // The running version is no update; an older one is.
  EXPECT_FALSE(*client().release_from(manifest("1.0.1", for_102)));
  const auto older = client().release_from(manifest("1.0.0", signer.sign(package, "version:1.0.0")));
  ASSERT_TRUE(older && *older);
  EXPECT_EQ((*older)->version, "1.0.0");

  struct Case {
    std::string name;
    Json manifest;
    UpdateErrorKind kind;
    std::string text;
  };
  Json no_platform = manifest("1.0.2", for_102);
  // The one entry is copied under a foreign system's key before the old object is replaced, so its
  // signature and address stay good and only the key fails to match.
  no_platform["platforms"] = Json{{"windows-x86_64", no_platform["platforms"].front()}};
  // Its own folder gives this signer its own key pair, so its signatures are well formed but do
  // not belong to the key in the settings.
  Signer other(dir / "other");
  const std::vector<Case> cases{
      {"another version signed", manifest("1.0.3", for_102), UpdateErrorKind::BadSignature, ""},
      {"no version signed", manifest("1.0.2", signer.sign(package, "timestamp:1")), UpdateErrorKind::BadSignature,
       std::string(UNSIGNED_VERSION_TEXT)},
      {"another key", manifest("1.0.2", other.sign(package, "version:1.0.2")), UpdateErrorKind::BadSignature, ""},
      {"signature not Base64", manifest("1.0.2", "%%%"), UpdateErrorKind::Failed, ""},
      {"signature not a signature file", manifest("1.0.2", base64("hello")), UpdateErrorKind::BadSignature, ""},
      {"no entry for this system", no_platform, UpdateErrorKind::NoUpdate, ""},
      {"no version", Json{{"platforms", Json::object()}}, UpdateErrorKind::NoUpdate, ""},
  };
  for (const Case& c : cases) {
    const auto result = client().release_from(c.manifest);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << result.error().text;
    // An empty text in a row means that only the kind of error is compared.
    if (!c.text.empty()) {
      EXPECT_EQ(result.error().text, c.text) << c.name;
    }
  }
  // A forged trusted comment: the version changed after signing.
  auto text = *decode_base64_text(for_102);
  // Both texts are 13 characters long, so the rest of the signature file is untouched. The
  // manifest also says 1.0.3, so the versions agree and the package's own signature still holds.
  // What refuses it is minisign's second signature, which covers the trusted comment.
  text.replace(text.find("version:1.0.2"), 13, "version:1.0.3");
  const auto forged = client().release_from(manifest("1.0.3", base64(text)));
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().kind, UpdateErrorKind::BadSignature);
}

// A .tar.gz made entry by entry, so that entries a normal packer would never write can be tried.
struct Entry {
  std::string name;
  mode_t type = AE_IFREG;
  std::string content;  // the data, or the link target
  // A hard link is no file type of its own in libarchive, so it needs a flag. The type then stays
  // at its default and is not used.
  bool hard_link = false;
};

std::string tar_gz(const std::vector<Entry>& entries) {
  std::string out;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  // The archive is collected in memory: libarchive hands each finished block to the callback,
  // which must return the number of bytes it took. A smaller number would count as a partial
  // write.
  archive_write_open(
      writer, &out, nullptr,
      [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.name == "mirelpad" ? 0755 : 0644);
    if (e.hard_link) {
      archive_entry_set_hardlink(entry, e.content.c_str());
    } else {
      archive_entry_set_filetype(entry, e.type);
      if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content.c_str());
      // The size goes into the header, so it must be set before the header is written; libarchive
      // drops data beyond the size declared.
      if (e.type == AE_IFREG) archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(writer, entry);
    if (e.type == AE_IFREG && !e.hard_link) archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and the rest of the gzip stream through the callback, so
  // `out` is complete only after this call.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

TEST(PackageUnpackTest, AGoodPackageUnpacksWholeAndUnsafeOnesAreRefusedBeforeAnythingIsWritten) {
  const fs::path dir = test_folder("unpack");
  const std::vector<Entry> good{{"./", AE_IFDIR, ""},
                                {"mirelpad", AE_IFREG, "#!/bin/sh\n"},
                                {"share/", AE_IFDIR, ""},
                                {"share/notices.txt", AE_IFREG, "MIT"},
                                {"share/current", AE_IFLNK, "notices.txt"}};
  ASSERT_TRUE(unpack_package(tar_gz(good), dir / "good"));
  // The link's target is relative to the folder it lies in, so reading through it gives the text
  // of share/notices.txt.
  EXPECT_EQ(read_file(dir / "good/share/current"), "MIT");
  EXPECT_EQ(fs::status(dir / "good/mirelpad").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The editor runs with a private umask; the new program folder still gets the user's own modes.
  const mode_t saved = ::umask(077);
  // Under this umask a plainly created program file would end up as 0700 instead of 0755. The
  // umask belongs to the whole process, so it is put back before any assertion can leave the test.
  const auto private_run = unpack_package(tar_gz(good), dir / "from-private-run");
  ::umask(saved);
  ASSERT_TRUE(private_run);
  EXPECT_EQ(static_cast<std::uint32_t>(fs::status(dir / "from-private-run").permissions()),
            platform::document_mode(0777));
  EXPECT_EQ(fs::status(dir / "from-private-run/mirelpad").permissions(), static_cast<fs::perms>(0755));

  // Both parent steps would land on dir/evil, as does the absolute path: "share/../../evil" enters
  // share, returns to the target and then leaves it. The loop looks for that file after each
  // refusal.
  const std::vector<std::pair<std::string, Entry>> evil{
      {"parent step", {"../evil", AE_IFREG, "x"}},
      {"inner parent step", {"share/../../evil", AE_IFREG, "x"}},
      {"absolute path", {(dir / "evil").string(), AE_IFREG, "x"}},
      {"link that climbs", {"up", AE_IFLNK, "../.."}},
      {"absolute link", {"etc", AE_IFLNK, "/etc"}},
      {"hard link", {"passwd", AE_IFREG, "/etc/passwd", true}},
      {"device", {"null", AE_IFCHR, ""}},
      {"fifo", {"pipe", AE_IFIFO, ""}},
  };
  for (const auto& [name, entry] : evil) {
    // The harmless program comes first on purpose. An unpacker that wrote entries as it read them
    // would already have made the target folder when it met the bad one, and the check for that
    // folder below would fail.
    std::vector<Entry> entries{{"mirelpad", AE_IFREG, "#!/bin/sh\n"}, entry};
    const auto refused = unpack_package(tar_gz(entries), dir / "target");
    ASSERT_FALSE(refused) << name;
    EXPECT_NE(refused.error().find("refused"), std::string::npos) << refused.error();
    EXPECT_FALSE(fs::exists(dir / "target")) << name;
    EXPECT_FALSE(fs::exists(dir / "evil")) << name;
  }
  EXPECT_FALSE(unpack_package("not a package", dir / "broken"));
  fs::remove_all(dir);
}

TEST(PendingUpdateTest, ReadsTheRecordInEitherFormAndRefusesDoubtfulOnes) {
  // The ordered JSON type keeps keys as they were inserted, which is why the record can be
  // compared as exact text.
  const auto written = pending_update_json(PendingUpdate{"1.0.2", Json{{"version", "1.0.2"}}, 1}).dump();
  EXPECT_EQ(written, R"({"version":"1.0.2","raw_json":{"version":"1.0.2"},"attempts":1})");
  struct Case {
    std::string text;
    std::optional<std::string> version;
  };
  // An object may have its keys in any order, unknown keys and no attempts, but needs a text
  // version and raw_json. An array goes by position and needs both items. A key given twice is
  // refused, because an ordinary parse would silently keep one of the two versions.
  const std::vector<Case> cases{
      {written, "1.0.2"},
      {R"({"raw_json":{},"extra":1,"version":"2.0.0"})", "2.0.0"},
      {R"(["1.0.3",{"notes":"x"}])", "1.0.3"},
      {R"({"version":"1.0.2","version":"1.0.3","raw_json":{}})", std::nullopt},
      {R"({"version":"1.0.2"})", std::nullopt},
      {R"({"version":2,"raw_json":{}})", std::nullopt},
      {R"(["1.0.3"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto record = parse_pending_update(c.text);
    EXPECT_EQ(record ? std::optional(record->version) : std::nullopt, c.version) << c.text;
  }
}

TEST(UpdateFilesTest, WritesThroughTheTemporaryFileAndRemovesAllThreePendingFiles) {
  const fs::path dir = test_folder("files");
  ASSERT_TRUE(write_file_via_tmp((dir / "pending.bin").string(), "bytes"));
  EXPECT_EQ(read_file(dir / "pending.bin"), "bytes");
  // The temporary name replaces the extension, pending.bin becoming pending.tmp, and no such file
  // may remain after a successful write.
  EXPECT_FALSE(fs::exists(dir / "pending.tmp"));
  write_file(dir / "pending.json", "{}");
  write_file(dir / "pending.tmp", "half");
  remove_pending_update(dir.string());
  EXPECT_TRUE(fs::is_empty(dir));
  // A missing parent folder is not created; the write reports failure.
  EXPECT_FALSE(write_file_via_tmp((dir / "missing/pending.bin").string(), "x"));
  fs::remove_all(dir);
}

TEST(UpdateStatusTest, TimesAreRfc3339AndErrorsCarryTheirCodes) {
  // The second argument counts steps of 100 nanoseconds: 2,500,000 of them are a quarter of a
  // second, printed as .25. Trailing zeros are dropped, and with no remainder the point goes too.
  EXPECT_EQ(rfc3339_utc(1740820542, 2'500'000), "2025-03-01T09:15:42.25Z");
  EXPECT_EQ(rfc3339_utc(1740820542, 0), "2025-03-01T09:15:42Z");
  EXPECT_EQ(rfc3339_utc(0, 1), "1970-01-01T00:00:00.0000001Z");
  const std::vector<std::tuple<UpdateErrorKind, std::string, std::string>> rows{
      {UpdateErrorKind::NoUpdate, "noUpdate", "The update server has no update for this system."},
      {UpdateErrorKind::Unreachable, "unreachable", "Mirelpad could not reach the update server."},
      {UpdateErrorKind::BadSignature, "badSignature",
       "The update has no valid signature, so Mirelpad did not install it."},
      {UpdateErrorKind::Failed, "failed", "The update failed: disk full"},
  };
  for (const auto& [kind, code, text] : rows) {
    UpdateStatus status;
    // The same detail is passed for every kind, but it may appear only in the text of Failed; the
    // other three have fixed sentences.
    update_error_code(status, UpdateError{kind, "disk full"});
    EXPECT_EQ(status.error_code, code);
    EXPECT_EQ(status.error, text);
  }
}

TEST(InstallKindTest, OnlyAMarkedFolderOfThisUserInstallsItself) {
  const fs::path dir = test_folder("kind");
  fs::create_directories(dir / "app");
  const std::string program = (dir / "app/mirelpad").string();
  EXPECT_EQ(install_kind_of(program, ::getuid()), InstallKind::Portable);
  // An empty file will do: it is the marker's presence that counts, together with the owner. The
  // next user id stands for somebody else, for whom the same folder is portable.
  write_file(dir / "app" / INSTALL_MARKER, "");
  EXPECT_EQ(install_kind_of(program, ::getuid()), InstallKind::Installed);
  EXPECT_EQ(install_kind_of(program, ::getuid() + 1), InstallKind::Portable);
  EXPECT_EQ(install_kind_of(std::nullopt, ::getuid()), InstallKind::Portable);
  fs::remove_all(dir);
}

class UpdateCommandTest : public ::testing::Test {
 protected:
  fs::path dir = testing_support::fresh_test_folder("mirelpad-update-command-");
  ShellRef shell = testing_support::make_test_shell(dir, std::make_shared<PageLink>());
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(UpdateCommandTest, AnswersWhatCannotBeDoneWithTheUsersTexts) {
  // The language is shared by the whole process, so it is set here before the answers are compared
  // with English sentences.
  core::CURRENT_UI_LANGUAGE.store(core::Language::English);
  auto answer = [&](const std::string& action) {
    auto done = update_command(shell, action);
    return done ? std::string("ok") : core::render_message(done.error());
  };
  *core::lock(shell->updates.kept_update) = Release{"1.0.2", "", std::nullopt, "https://x/p", "", Json::object()};
  EXPECT_EQ(answer("download"),
            "This copy of Mirelpad cannot install updates itself. Download the new version from the website.");
  // The release kept above is only known, not downloaded, and that is not enough for a restart.
  EXPECT_EQ(answer("restart"), "No update is ready. Download it first.");
  EXPECT_EQ(answer("install"), "Unknown update action \"install\".");
  // Setting the flag by hand stands in for a check in progress, so the refusal can be tested
  // without starting one.
  shell->updates.check_running.store(true);
  EXPECT_EQ(answer("check"), "A check for updates is already running.");
}

TEST_F(UpdateCommandTest, ACheckWithoutUsableSettingsEndsInAnErrorStateThePageSees) {
  auto page = std::make_shared<testing_support::RecordingChannel>();
  // The page is connected before the check starts, so that the first state, "checking", is
  // recorded too.
  shell->page_link->connect(page);
  shell->page_link->ready();
  shell->updates.settings_error = "The updater has no endpoints.";
  // Starting succeeds even with broken settings; the error reaches the page later, as a state.
  ASSERT_TRUE(start_update_check(shell, true));
  // The check may still be running when the call returns, so the flag is polled for up to 200
  // times 10 ms, about two seconds.
  for (int i = 0; i < 200 && shell->updates.check_running.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(shell->updates.check_running.load());
  const auto states = page->of_type("updateState");
  // Only the first and last states are fixed, which leaves room for others in between. The last
  // one carries a time, so a failed check counts as a check made.
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states.front()["state"], "checking");
  EXPECT_EQ(states.back()["state"], "error");
  EXPECT_EQ(states.back()["errorCode"], "failed");
  EXPECT_TRUE(states.back()["lastCheck"].is_string());
}

}  // namespace
}  // namespace mirelpad::app
