// The Keychain against a real Secret Service: the gnome-keyring of the test
// session (tests/services.sh exports DBUS_SESSION_BUS_ADDRESS for it). Items go
// under a sandbox service of this process, never the user's own.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/keychain.h"
#include "platform/libsecret_store.h"
#include "platform/prefs.h"
#include "version.h"

namespace tavix {
namespace {

class SandboxService : public ::testing::Environment {
 public:
  void SetUp() override { setenv("TAVIX_PREFS_SUITE", ("kc-itest-" + std::to_string(getpid())).c_str(), 1); }
};
const auto* const sandbox = ::testing::AddGlobalTestEnvironment(new SandboxService);

struct ChildRun {
  std::string out;
  int exitStatus = -1;
};

// Runs the program with the given environment assignments and no display.
ChildRun runTavix(const std::string& assignments) {
  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY " + assignments + " '" TAVIX_PROGRAM "'";
  ChildRun run;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return run;
  char buf[512];
  while (const std::size_t n = fread(buf, 1, sizeof buf, pipe)) run.out.append(buf, n);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  return run;
}

class KeychainIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus; run under tests/services.sh";
    // An unlocked keyring answers the probe, so the current schema is in use.
    ASSERT_TRUE(Keychain::dataProtection()) << Keychain::backendName();
  }
};

TEST_F(KeychainIntegrationTest, StoresReadsBackAndDeletes) {
  const auto missing = Keychain::read("itest-missing");
  EXPECT_EQ(missing.value, std::nullopt);
  EXPECT_EQ(missing.status, SecretStatus::notFound);

  ASSERT_TRUE(Keychain::set("itest-key", "first"));
  ASSERT_TRUE(Keychain::set("itest-key", "s\xC3\xA9" "cond value"));
  const auto r = Keychain::read("itest-key");
  EXPECT_EQ(r.value, "s\xC3\xA9" "cond value");
  EXPECT_EQ(r.status, SecretStatus::ok);
  // Storing again replaced the item rather than adding one.
  LibsecretStore raw;
  EXPECT_EQ(raw.list(Keychain::base("itest-key")).accounts, std::vector<std::string>{"itest-key"});

  Keychain::remove("itest-key");
  EXPECT_EQ(Keychain::read("itest-key").status, SecretStatus::notFound);
}

TEST_F(KeychainIntegrationTest, SelfTestSavesReadsAndClears) {
  const std::string prefix = std::string("TAVIX_KC_SELFTEST build=") + Version::build +
                             " service=" + Config::keychainService() + " backend=data-protection keychain (" +
                             Keychain::accessGroup() + ") ";

  ChildRun run = runTavix("TAVIX_KC_SELFTEST=save:abc");
  EXPECT_EQ(run.out, prefix + "save ok readback=0\n");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(Keychain::get("qa-kc-survive"), "abc");

  run = runTavix("TAVIX_KC_SELFTEST=read");
  EXPECT_EQ(run.out, prefix + "read status=0 value=abc\n");
  EXPECT_EQ(run.exitStatus, 0);

  run = runTavix("TAVIX_KC_SELFTEST=clear");
  EXPECT_EQ(run.out, prefix + "clear ok\n");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(Keychain::read("qa-kc-survive").status, SecretStatus::notFound);

  run = runTavix("TAVIX_KC_SELFTEST=other");
  EXPECT_EQ(run.out, prefix + "\n");
  EXPECT_EQ(run.exitStatus, 0);
}

TEST_F(KeychainIntegrationTest, MigratesALegacyItem) {
  LibsecretStore raw;
  ASSERT_EQ(raw.store(Keychain::legacyBase("itest-old"), "legacy value"), SecretStatus::ok);
  const std::string flagKey = "keychainMigrated0335." + Config::keychainService();
  Config::prefs().remove(flagKey);

  Keychain::migrate();

  EXPECT_EQ(Keychain::get("itest-old"), "legacy value");
  EXPECT_EQ(raw.read(Keychain::legacyBase("itest-old"), SecretStore::Prompt::never).status, SecretStatus::notFound);
  EXPECT_TRUE(Config::prefs().getBool(flagKey));
  Keychain::remove("itest-old");
}

// Needs no keyring: the program still starts without a Secret Service.
TEST(KeychainWithoutService, SelfTestReportsNoService) {
  const ChildRun run = runTavix("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus TAVIX_KC_SELFTEST=read");
  EXPECT_EQ(run.out, std::string("TAVIX_KC_SELFTEST build=") + Version::build + " service=" +
                         Config::keychainService() +
                         " backend=login keychain (team-trusted) read status=-25291 value=<none>\n");
  EXPECT_EQ(run.exitStatus, 0);
}

}  // namespace
}  // namespace tavix
