// Full update cycles against a loopback release server: a feed, an archive
// made and signed at test time, and an installed copy in a temporary
// install place. The test process plays the running old copy.

#include "integrations/self_updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/base64.h"
#include "integrations/updates.h"
#include "platform/install_folder.h"
#include "platform/http_curl.h"
#include "platform/main_thread.h"
#include "tests/https_server.h"
#include "tests/log_tail.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::HttpsServer;
using testing::LogTail;
using testing::TempDir;

// A signing key made for this test run.
class TestSigner {
 public:
  TestSigner() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~TestSigner() { EVP_PKEY_free(key_); }
  Ed25519::PublicKey publicKey() const {
    Ed25519::PublicKey out{};
    std::size_t n = out.size();
    EVP_PKEY_get_raw_public_key(key_, out.data(), &n);
    return out;
  }
  std::string sign(const std::string& bytes) const {
    std::string sig(64, '\0');
    std::size_t n = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EVP_MD_CTX_free(ctx);
    return Base64::encode(sig);
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// Every file under a folder with its bytes (and whether it is executable).
std::map<std::string, std::string> tree(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const bool exec = (fs::status(e.path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
    out[fs::relative(e.path(), folder).string()] = bytes + (exec ? " [x]" : "");
  }
  return out;
}

// The names in a folder.
std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  return out;
}

// A copy of the program as a folder: a script standing for the program,
// which tells the old copy it runs (or doesn't), a web folder and a version.
void makeCopy(const TempDir& dir, const std::string& rel, const std::string& version, bool starts) {
  const std::string script = starts ? "#!/bin/sh\necho \"$TAVIX_OLD_PID\" > \"$(dirname \"$0\")/started\"\nprintf 1 >&3\n"
                                    : "#!/bin/sh\nexit 3\n";
  fs::permissions(dir.write(rel + "/tavix", script), fs::perms(0755));
  dir.write(rel + "/web/index.html", "<p>" + version + "</p>");
  dir.write(rel + "/version", version + "\n");
  InstallFolder::writeManifest(dir / rel);
}

// The archive of a copy, as a release would ship it.
std::string archiveOf(const TempDir& dir, const std::string& rel) {
  const std::string out = dir / (rel + ".tar.gz");
  const std::string cmd = "tar -czf '" + out + "' -C '" + (dir / rel) + "' .";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  std::ifstream in(out, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class SelfUpdate : public ::testing::Test {
 protected:
  Updates updates;

  SelfUpdate() : http({server.caFile(), server.connectTo(), 5}) {
    Http::useForTesting(&http);
    bundle = place / "Applications/Tavix";
    makeCopy(place, "Applications/Tavix", "0.1.0", true);
    fs::remove(bundle + "/started");
    installed = tree(bundle);
  }
  ~SelfUpdate() override {
    Http::useForTesting(nullptr);
  }

  // Serves a feed naming one release and its archive.
  void serve(const std::string& version, const std::string& archive, const std::string& signature) {
    const nlohmann::json feed = {{"releases",
                                  {{{"version", "0.0.9"}, {"url", "https://rel.test/old.tar.gz"}, {"ed25519", "x"}},
                                   {{"version", version},
                                    {"displayVersion", version.substr(0, 3)},
                                    {"url", "https://rel.test/tavix.tar.gz"},
                                    {"ed25519", signature}}}}};
    server.setHandler([feed, archive](const HttpsServer::Request& r) {
      if (r.path == "/releases.json") return HttpsServer::Reply{200, {}, feed.dump()};
      if (r.path == "/tavix.tar.gz") return HttpsServer::Reply{200, {}, archive, "application/gzip"};
      return HttpsServer::Reply{404};
    });
  }

  // Runs one check through Updates until the cycle ends or the program quits.
  void run(const std::function<void(SelfUpdater::Options&)>& tweak = {}) {
    SelfUpdater::Options options;
    options.feedUrl = "https://rel.test/releases.json";
    options.publicKey = signer.publicKey();
    options.bundlePath = bundle;
    options.currentVersion = "0.1.0";
    options.startTimeoutSeconds = 5;
    options.quit = [this] { ++quits; };
    if (tweak) tweak(options);
    Updates::Env env;
    env.updater = std::make_unique<SelfUpdater>(options);
    env.preflight = [this] {
      Preflight p;
      p.bundlePath = bundle;
      return p;
    };
    updates.configure(std::move(env));
    updates.onChange = [this](const nlohmann::json& j) { heard.push_back(j); };
    updates.checkForUpdates();
    MainThread::runUntil([&] { return quits > 0 || updates.step() == "idle"; }, std::chrono::seconds(20));
  }

  // A new copy, made by the updater, whose program fails as `script` does.
  std::string failingCopy(const std::string& script) {
    makeCopy(work, "failing", "0.2.0", false);
    fs::permissions(work.write("failing/tavix", script), fs::perms(0755));
    return work / "failing";
  }

  // Hands over to the copy at fresh, running `meanwhile` while it starts;
  // the sentence said.
  std::optional<std::string> handOverTo(const std::string& fresh, const std::function<void()>& meanwhile) {
    std::optional<std::string> said;
    bool done = false;
    SelfUpdater::handOver(fresh, bundle, "tavix", 5, [&](const std::optional<std::string>& e) {
      said = e;
      done = true;
    });
    if (meanwhile) meanwhile();
    EXPECT_TRUE(MainThread::runUntil([&] { return done; }, std::chrono::seconds(20)));
    return said;
  }

  std::vector<std::string> steps(const LogTail& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines("updates: step ")) out.push_back(line.substr(14));
    return out;
  }

  HttpsServer server{{"rel.test"}};
  CurlHttp http;
  TestSigner signer;
  TempDir place, work;
  std::string bundle;
  std::map<std::string, std::string> installed;
  std::vector<nlohmann::json> heard;  // by the page
  int quits = 0;
};

TEST_F(SelfUpdate, AVerifiedReleaseReplacesTheCopyStartsItAndQuits) {
  makeCopy(work, "new", "0.2.0", true);
  const std::string archive = archiveOf(work, "new");
  serve("0.2.0", archive, signer.sign(archive));
  LogTail log;
  run();
  EXPECT_EQ(quits, 1);
  EXPECT_THAT(steps(log), ElementsAre("preflight", "checking", "feed read (2 item(s))", "found 0.2 (0.2.0)",
                                      "downloading 0.2.0", "downloaded 0.2.0", "extracting", "extracted",
                                      "installing 0.2.0", "relaunching"));
  EXPECT_TRUE(log.lines("updates: FAILED").empty());
  // The new copy ran, from the installed place, told by this process.
  const auto now = tree(bundle);
  EXPECT_EQ(now.at("version"), "0.2.0\n");
  EXPECT_EQ(now.at("web/index.html"), "<p>0.2.0</p>");
  EXPECT_EQ(now.at("started"), std::to_string(::getpid()) + "\n");
  // Nothing left beside it, and no write access widened.
  EXPECT_THAT(names(place / "Applications"), ElementsAre("Tavix"));
  for (const auto& e : fs::recursive_directory_iterator(bundle)) {
    EXPECT_EQ(fs::status(e.path()).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none)
        << e.path();
  }
}

TEST_F(SelfUpdate, RefusedReleasesLeaveTheInstalledCopyUntouched) {
  makeCopy(work, "new", "0.2.0", true);
  makeCopy(work, "older", "0.1.5", true);
  makeCopy(work, "silent", "0.2.0", false);
  makeCopy(work, "unlisted", "0.2.0", true);
  const std::string good = archiveOf(work, "new");
  const std::string older = archiveOf(work, "older");
  const std::string silent = archiveOf(work, "silent");
  std::string tampered = good;
  tampered[tampered.size() / 2] ^= 0x20;
  fs::remove(work / "unlisted/manifest");
  const std::string unlisted = archiveOf(work, "unlisted");
  // Manifests that lie, one each way, and one with a bad line.
  makeCopy(work, "overlisted", "0.2.0", true);
  work.write("overlisted/manifest", work.read("overlisted/manifest") + "notes.txt\nPhotos/\nPhotos/beach.jpg\n");
  const std::string overlisted = archiveOf(work, "overlisted");
  makeCopy(work, "underlisted", "0.2.0", true);
  work.write("underlisted/notes.txt", "not in the manifest");
  const std::string underlisted = archiveOf(work, "underlisted");
  makeCopy(work, "badline", "0.2.0", true);
  work.write("badline/manifest", "manifest\ntavix\n../Documents/\n");
  const std::string badline = archiveOf(work, "badline");
  using Options = SelfUpdater::Options;
  struct Case {
    const char* what;
    std::string archive;
    std::string signature;
    const char* failure;
    std::function<void(Options&)> tweak = {};
  };
  const Case cases[] = {
      {"tampered archive", tampered, signer.sign(good), "isn't signed by the makers of Tavix"},
      {"signed by another key", good, TestSigner().sign(good), "isn't signed by the makers of Tavix"},
      {"an older signed archive posing as newer", older, signer.sign(older), "holds another version"},
      {"a new copy that doesn't start", silent, signer.sign(silent), "didn't start"},
      {"an archive without the list of its files", unlisted, signer.sign(unlisted),
       "The update wasn't installed: it has no list of Tavix's files. Nothing was changed."},
      {"a manifest naming files the archive doesn't hold", overlisted, signer.sign(overlisted),
       "The update wasn't installed: its list of Tavix's files names “notes.txt”, which it doesn't hold. Nothing was "
       "changed."},
      {"an archive holding a file its manifest doesn't name", underlisted, signer.sign(underlisted),
       "The update wasn't installed: it also holds “notes.txt”, which isn't part of Tavix. Nothing was changed."},
      {"a manifest with a bad line", badline, signer.sign(badline),
       "The update wasn't installed: in its list of Tavix's files, line 3, “../Documents/”, has a “..” part."},
      {"a download over the size limit", good, signer.sign(good), "The download failed: the update is larger than",
       [&](Options& o) { o.maxDownloadBytes = good.size() - 1; }},
      {"more entries than allowed", good, signer.sign(good), "holds more than 5 entries",
       [](Options& o) { o.maxEntries = 5; }},
      {"more bytes than allowed", good, signer.sign(good), "unpacks to more than 20 bytes",
       [](Options& o) { o.maxUnpackedBytes = 20; }},
  };
  for (const auto& c : cases) {
    serve("0.2.0", c.archive, c.signature);
    LogTail log;
    run(c.tweak);
    EXPECT_EQ(quits, 0) << c.what;
    EXPECT_EQ(tree(bundle), installed) << c.what;
    // Said once, in the log and to the page.
    EXPECT_THAT(log.lines("updates: FAILED"), ElementsAre(::testing::HasSubstr(c.failure))) << c.what;
    EXPECT_THAT(heard.back().value("message", ""), ::testing::HasSubstr(c.failure)) << c.what;
    EXPECT_THAT(names(place / "Applications"), ElementsAre("Tavix")) << c.what;
  }
}

TEST_F(SelfUpdate, NoNewerReleaseIsNoFailure) {
  makeCopy(work, "same", "0.1.0", true);
  const std::string archive = archiveOf(work, "same");
  serve("0.1.0", archive, signer.sign(archive));
  LogTail log;
  run();
  EXPECT_THAT(steps(log), ElementsAre("preflight", "checking", "feed read (2 item(s))", "up to date"));
  EXPECT_THAT(log.lines("updates: cycle"), ElementsAre("updates: cycle finished at step up to date"));
  EXPECT_TRUE(log.lines("updates: FAILED").empty());
  for (const auto& r : server.requests()) EXPECT_EQ(r.path, "/releases.json");
  EXPECT_EQ(tree(bundle), installed);
}

TEST_F(SelfUpdate, ACopyAmongTheUsersOwnFilesChangesNothingThere) {
  // The release unpacked into a folder of the user's own: every file stays.
  place.write("Applications/Tavix/thesis-final.docx", "four years");
  place.write("Applications/Tavix/Photos/beach.jpg", "sand");
  const auto before = tree(bundle);
  makeCopy(work, "new", "0.2.0", true);
  const std::string archive = archiveOf(work, "new");
  serve("0.2.0", archive, signer.sign(archive));
  LogTail log;
  run();
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(tree(bundle), before);
  EXPECT_THAT(names(place / "Applications"), ElementsAre("Tavix"));
  const auto failures = log.lines("updates: FAILED");
  ASSERT_FALSE(failures.empty());
  EXPECT_THAT(failures[0], ::testing::HasSubstr("This copy of Tavix can't replace itself where it is: it also holds"));
  // Nothing was fetched for it.
  for (const auto& r : server.requests()) EXPECT_EQ(r.path, "/releases.json");
}

TEST_F(SelfUpdate, AnOldCopyThatCantGoBackStaysWhereItIsAndTheSentenceSaysWhere) {
  const std::string fresh = failingCopy("#!/bin/sh\nexit 3\n");
  const auto newCopy = tree(fresh);
  // While the new copy starts, a file takes the place of the install folder's folder.
  const auto said = handOverTo(fresh, [&] {
    fs::rename(place / "Applications", place / "Moved");
    place.write("Applications", "in the way");
  });
  EXPECT_EQ(said, "The new copy didn't start (the new copy ended before it started), and the copy it replaced "
                  "couldn't be put back (Not a directory). That copy is in “" + fresh +
                  "”; to open it again, put it back at “" + bundle + "”.");
  // Both copies whole: the old one where the sentence says, the new one where it was put.
  EXPECT_EQ(tree(fresh), installed);
  EXPECT_EQ(tree(place / "Moved/Tavix"), newCopy);
  EXPECT_EQ(place.read("Applications"), "in the way");
}

TEST_F(SelfUpdate, AFileTheFailedCopyLeftThatCantGoBackIsSaid) {
  // The installed copy holds a file where the new one has its web folder.
  fs::remove_all(bundle);
  place.write("Applications/Tavix/tavix", "old");
  place.write("Applications/Tavix/web", "a file");
  InstallFolder::writeManifest(bundle);
  const auto before = tree(bundle);
  const std::string fresh = failingCopy("#!/bin/sh\necho crashed > \"$(dirname \"$0\")/web/crash.txt\"\nexit 3\n");
  EXPECT_EQ(handOverTo(fresh, {}),
            "The new copy didn't start (the new copy ended before it started); this one keeps running. “web/crash.txt” "
            "couldn't be moved back into “" + bundle + "” (Not a directory): it is still in “" + fresh + "”.");
  // The old copy back in place; of the new one only its own files went.
  EXPECT_EQ(tree(bundle), before);
  EXPECT_EQ(tree(fresh), (std::map<std::string, std::string>{{"web/crash.txt", "crashed\n"}}));
}

TEST_F(SelfUpdate, ABuildWithoutAReleaseKeyDoesNotUpdateItself) {
  LogTail log;
  run([](SelfUpdater::Options& o) { o.publicKey = std::nullopt; });
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_THAT(log.lines("updates: FAILED"),
              ElementsAre(::testing::HasSubstr("This build of Tavix has no release key, so it doesn't update itself.")));
  EXPECT_EQ(tree(bundle), installed);
}

TEST(SelfUpdaterVersions, ComparesNumberByNumber) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  const Case cases[] = {{"0.2.0", "0.1.0", true}, {"1.10.0", "1.9.3", true}, {"1.0", "1.0.0", false},
                        {"1.0.1", "1.0", true},   {"0.1.0", "0.1.0", false}, {"0.0.9", "0.1.0", false}};
  for (const auto& c : cases) EXPECT_EQ(SelfUpdater::isNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace tavix
