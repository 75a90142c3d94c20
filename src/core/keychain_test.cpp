#include "core/keychain.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>

#include "core/config.h"
#include "core/json_text.h"
#include "core/log.h"
#include "platform/fake_secret_store.h"
#include "platform/prefs.h"
#include "version.h"

namespace tavix {
namespace {

using Schema = SecretQuery::Schema;

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TAVIX_KC_LEGACY");
    Keychain::useStoreForTesting(&fake);
    Config::prefs().remove(flagKey());
    logStart = JsonText::readFile(logPath()).value_or("").size();
  }
  void TearDown() override {
    Keychain::useStoreForTesting(nullptr);
    unsetenv("TAVIX_KC_LEGACY");
  }

  static std::string flagKey() { return "keychainMigrated0335." + Config::keychainService(); }
  static SecretQuery current(const std::string& account) {
    return {Schema::current, Config::keychainService(), account, Keychain::accessGroup()};
  }
  static SecretQuery legacy(const std::string& account) {
    return {Schema::legacy, Config::keychainService(), account, ""};
  }
  // Log lines written since the test began.
  std::string newLog() const { return JsonText::readFile(logPath()).value_or("").substr(logStart); }
  static bool migrationDone() { return Config::prefs().getBool(flagKey()); }

  FakeSecretStore fake;
  std::size_t logStart = 0;
};

TEST_F(KeychainTest, BackendIsChosenOnceByTheEnvironmentAndTheProbe) {
  const SecretQuery probe{Schema::current, Config::keychainService() + ".probe", "probe", Keychain::accessGroup()};
  struct Case {
    const char* legacyEnv;
    std::int32_t probeStatus;
    bool current;
  };
  const Case cases[] = {
      {nullptr, SecretStatus::notFound, true},
      {nullptr, SecretStatus::ok, true},
      {nullptr, SecretStatus::interactionNotAllowed, false},
      {nullptr, SecretStatus::notAvailable, false},
      {"1", SecretStatus::notFound, false},
      {"0", SecretStatus::notFound, true},
      {"true", SecretStatus::notFound, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.legacyEnv ? c.legacyEnv : "(unset)") + " " + std::to_string(c.probeStatus));
    FakeSecretStore store;
    if (c.probeStatus == SecretStatus::ok) store.add(probe, "x");
    if (c.probeStatus == SecretStatus::interactionNotAllowed) store.add(probe, "x", true);
    if (c.probeStatus == SecretStatus::notAvailable) store.serviceStatus = SecretStatus::notAvailable;
    if (c.legacyEnv) setenv("TAVIX_KC_LEGACY", c.legacyEnv, 1);
    Keychain::useStoreForTesting(&store);

    EXPECT_EQ(Keychain::dataProtection(), c.current);
    // The decision holds for the process even when the service comes back.
    store.serviceStatus = SecretStatus::ok;
    ASSERT_TRUE(Keychain::set("bot-key", "v"));
    EXPECT_EQ(store.find(current("bot-key")).size(), c.current ? 1u : 0u);
    EXPECT_EQ(store.find(legacy("bot-key")).size(), c.current ? 0u : 1u);
    EXPECT_EQ(Keychain::backendName(), c.current ? "data-protection keychain (" + Keychain::accessGroup() + ")"
                                                 : "login keychain (team-trusted)");
    unsetenv("TAVIX_KC_LEGACY");
  }
}

TEST_F(KeychainTest, ReadGivesTextAndStatus) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<std::string> value;
    std::int32_t status;
  };
  const Case cases[] = {
      {"missing", [] {}, std::nullopt, SecretStatus::notFound},
      {"stored", [&] { fake.add(current("k"), "abc"); }, "abc", SecretStatus::ok},
      {"multibyte", [&] { fake.add(current("k"), "p\xC3\xA4ss \xE2\x9C\x93 \xF0\x9F\x98\x80"); },
       "p\xC3\xA4ss \xE2\x9C\x93 \xF0\x9F\x98\x80", SecretStatus::ok},
      {"empty", [&] { fake.add(current("k"), ""); }, "", SecretStatus::ok},
      {"bad byte", [&] { fake.add(current("k"), "a\xC3("); }, std::nullopt, SecretStatus::ok},
      {"truncated", [&] { fake.add(current("k"), "a\xE2\x9C"); }, std::nullopt, SecretStatus::ok},
      {"overlong", [&] { fake.add(current("k"), "\xC0\xAF"); }, std::nullopt, SecretStatus::ok},
      {"surrogate", [&] { fake.add(current("k"), "\xED\xA0\x80"); }, std::nullopt, SecretStatus::ok},
      {"locked", [&] { fake.add(current("k"), "abc", true); }, std::nullopt, SecretStatus::interactionNotAllowed},
      {"legacy copy only", [&] { fake.add(legacy("k"), "abc"); }, std::nullopt, SecretStatus::notFound},
      {"no service", [&] { fake.serviceStatus = SecretStatus::notAvailable; }, std::nullopt,
       SecretStatus::notAvailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeSecretStore();
    Keychain::useStoreForTesting(&fake);
    c.arrange();
    const auto r = Keychain::read("k");
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Keychain::get("k"), c.value);
  }
  // Reading never unlocks.
  EXPECT_EQ(fake.prompts, 0);
}

TEST_F(KeychainTest, LockedItemStaysLockedAndUnprompted) {
  fake.add(current("k"), "abc", true);
  EXPECT_EQ(Keychain::read("k").status, SecretStatus::interactionNotAllowed);
  EXPECT_TRUE(fake.find(current("k")).at(0).locked);
  EXPECT_EQ(fake.prompts, 0);
}

TEST_F(KeychainTest, RemoveDeletesOnlyTheCurrentItem) {
  ASSERT_TRUE(Keychain::set("k", "new"));
  fake.add(legacy("k"), "old");
  Keychain::remove("k");
  EXPECT_TRUE(fake.find(current("k")).empty());
  EXPECT_EQ(fake.find(legacy("k")).size(), 1u);
}

TEST_F(KeychainTest, FailedSaveIsLoggedByAccountNeverByValue) {
  fake.storeStatus = SecretStatus::interactionNotAllowed;
  EXPECT_FALSE(Keychain::set("bot-key", "sk-live-SECRET"));
  const std::string logged = newLog();
  EXPECT_NE(logged.find("  keychain: save failed for bot-key (OSStatus -25308)\n"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("SECRET"), std::string::npos);
}

TEST_F(KeychainTest, MigrationMovesLegacyItemsOnce) {
  fake.add(legacy("b-key"), "vb-secret");
  fake.add(legacy("a-key"), "va-secret");
  fake.add(legacy("a-key"), "va-secret");  // listed twice: handled once, counted twice
  fake.add(legacy("c-key"), "old-secret");
  fake.add(current("c-key"), "new-secret");

  Keychain::migrate();

  EXPECT_EQ(Keychain::get("a-key"), "va-secret");
  EXPECT_EQ(Keychain::get("b-key"), "vb-secret");
  EXPECT_EQ(Keychain::get("c-key"), "new-secret");
  EXPECT_TRUE(fake.find(Keychain::legacyBase(std::nullopt)).empty());
  EXPECT_TRUE(migrationDone());
  const std::string logged = newLog();
  EXPECT_NE(logged.find("  keychain: migration 0.3.35 (data-protection keychain (" + Keychain::accessGroup() +
                        ")): 4 legacy item(s) found (list OSStatus 0); 1 already readable, 2 migrated, "
                        "0 not allowed/unreadable, 0 failed\n"),
            std::string::npos)
      << logged;
  const std::string prefsFile = JsonText::readFile(Config::prefs().path()).value_or("");
  for (const char* secret : {"va-secret", "vb-secret", "old-secret", "new-secret"}) {
    EXPECT_EQ(logged.find(secret), std::string::npos);
    EXPECT_EQ(prefsFile.find(secret), std::string::npos);
  }

  // A second launch does nothing and logs nothing.
  fake.add(legacy("d-key"), "vd");
  const std::size_t before = newLog().size();
  Keychain::migrate();
  EXPECT_EQ(newLog().size(), before);
  EXPECT_EQ(fake.find(legacy("d-key")).size(), 1u);
  EXPECT_FALSE(Keychain::get("d-key"));
}

TEST_F(KeychainTest, MigrationKeepsTheLegacyItemUntilItsValueReadsBack) {
  struct Case {
    const char* name;
    std::int32_t storeStatus;
    bool storeLosesValue;
  };
  for (const Case& c : {Case{"store refused", SecretStatus::interactionNotAllowed, false},
                        Case{"read-back missed", SecretStatus::ok, true}}) {
    SCOPED_TRACE(c.name);
    fake = FakeSecretStore();
    Keychain::useStoreForTesting(&fake);
    Config::prefs().remove(flagKey());
    fake.add(legacy("a-key"), "va");
    fake.storeStatus = c.storeStatus;
    fake.storeLosesValue = c.storeLosesValue;

    Keychain::migrate();
    ASSERT_EQ(fake.find(legacy("a-key")).size(), 1u);
    EXPECT_EQ(fake.find(legacy("a-key"))[0].bytes, "va");
    EXPECT_NE(newLog().rfind("0 migrated, 0 not allowed/unreadable, 1 failed\n"), std::string::npos);
    EXPECT_FALSE(migrationDone());

    // The next launch tries again.
    fake.storeStatus = SecretStatus::ok;
    fake.storeLosesValue = false;
    Keychain::migrate();
    EXPECT_EQ(Keychain::get("a-key"), "va");
    EXPECT_TRUE(fake.find(legacy("a-key")).empty());
    EXPECT_TRUE(migrationDone());
  }
}

TEST_F(KeychainTest, LegacyBackendStoresInPlaceAndDeletesNothing) {
  setenv("TAVIX_KC_LEGACY", "1", 1);
  struct Case {
    std::int32_t storeStatus;
    const char* counts;
    bool done;
  };
  for (const Case& c : {Case{SecretStatus::ok, "0 already readable, 1 migrated, 0 not allowed/unreadable, 0 failed", true},
                        Case{SecretStatus::notAvailable,
                             "0 already readable, 0 migrated, 0 not allowed/unreadable, 1 failed", false}}) {
    SCOPED_TRACE(c.counts);
    fake = FakeSecretStore();
    Keychain::useStoreForTesting(&fake);
    Config::prefs().remove(flagKey());
    fake.add(legacy("a-key"), "va", /*locked=*/true);
    fake.storeStatus = c.storeStatus;

    Keychain::migrate();
    ASSERT_EQ(fake.find(legacy("a-key")).size(), 1u);
    EXPECT_EQ(fake.find(legacy("a-key"))[0].bytes, "va");
    EXPECT_TRUE(fake.find(current("a-key")).empty());
    EXPECT_NE(newLog().rfind(std::string("  keychain: migration 0.3.35 (login keychain (team-trusted)): 1 legacy "
                                         "item(s) found (list OSStatus 0); ") + c.counts + "\n"),
              std::string::npos);
    EXPECT_EQ(migrationDone(), c.done);
  }
}

TEST_F(KeychainTest, MigrationFinishesDespiteRefusedItemsButNotWithoutAList) {
  fake.add(legacy("a-key"), "va", /*locked=*/true);
  fake.promptUnlocks = false;
  Keychain::migrate();
  EXPECT_EQ(fake.prompts, 1);
  EXPECT_NE(newLog().rfind("; 0 already readable, 0 migrated, 1 not allowed/unreadable, 0 failed\n"),
            std::string::npos);
  EXPECT_EQ(fake.find(legacy("a-key")).size(), 1u);
  EXPECT_TRUE(migrationDone());

  // Without a Secret Service nothing can be listed: try again next launch.
  Config::prefs().remove(flagKey());
  fake.serviceStatus = SecretStatus::notAvailable;
  Keychain::migrate();
  EXPECT_NE(newLog().rfind(": 0 legacy item(s) found (list OSStatus -25291); 0 already readable, 0 migrated, "
                           "0 not allowed/unreadable, 0 failed\n"),
            std::string::npos);
  EXPECT_FALSE(migrationDone());
}

TEST_F(KeychainTest, SelfTestLineCarriesOutItsRequest) {
  const std::string prefix = std::string("TAVIX_KC_SELFTEST build=") + Version::build +
                             " service=" + Config::keychainService() + " backend=data-protection keychain (" +
                             Keychain::accessGroup() + ") ";
  EXPECT_EQ(Keychain::selfTestLine("save:abc"), prefix + "save ok readback=0");
  ASSERT_EQ(fake.find(current("qa-kc-survive")).size(), 1u);
  EXPECT_EQ(fake.find(current("qa-kc-survive"))[0].bytes, "abc");
  EXPECT_EQ(Keychain::selfTestLine("read"), prefix + "read status=0 value=abc");
  EXPECT_EQ(Keychain::selfTestLine("clear"), prefix + "clear ok");
  EXPECT_TRUE(fake.find(current("qa-kc-survive")).empty());
  EXPECT_EQ(Keychain::selfTestLine("read"), prefix + "read status=-25300 value=<none>");
  EXPECT_EQ(Keychain::selfTestLine(""), prefix);
  EXPECT_EQ(Keychain::selfTestLine("save"), prefix);
  fake.storeStatus = SecretStatus::interactionNotAllowed;
  EXPECT_EQ(Keychain::selfTestLine("save:abc"), prefix + "save fail readback=-25300");
}

}  // namespace
}  // namespace tavix
