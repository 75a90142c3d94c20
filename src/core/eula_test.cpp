#include "core/eula.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/config.h"
#include "core/json_text.h"
#include "core/keychain.h"
#include "core/log.h"
#include "platform/fake_secret_store.h"

namespace tavix {
namespace {

class EulaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Keychain::useStoreForTesting(&fake);
    logStart = JsonText::readFile(logPath()).value_or("").size();
  }
  void TearDown() override { Keychain::useStoreForTesting(nullptr); }

  void storeRecord(const std::string& text) { ASSERT_TRUE(Keychain::set("eula-accepted", text)); }
  std::string newLog() const { return JsonText::readFile(logPath()).value_or("").substr(logStart); }

  FakeSecretStore fake;
  std::size_t logStart = 0;
};

TEST_F(EulaTest, StatusReflectsTheStoredRecord) {
  EXPECT_EQ(EULA::status(), nlohmann::json::parse(R"({"version":"1.0","accepted":false})"));

  storeRecord(R"({"version":"0.9","at":"2024-01-01T00:00:00Z"})");
  EXPECT_EQ(EULA::status(), nlohmann::json::parse(
                                R"({"version":"1.0","accepted":false,
                                    "record":{"version":"0.9","at":"2024-01-01T00:00:00Z"}})"));

  for (const char* unreadable : {"not json", "[1]", R"("1.0")"}) {
    SCOPED_TRACE(unreadable);
    storeRecord(unreadable);
    EXPECT_EQ(EULA::status(), nlohmann::json::parse(R"({"version":"1.0","accepted":false})"));
  }
}

TEST_F(EulaTest, AcceptStoresAStampedRecord) {
  const auto record = EULA::accept();
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["version"], "1.0");
  EXPECT_TRUE(std::regex_match((*record)["at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(EULA::accepted(), record);
  EXPECT_TRUE(EULA::acceptedCurrent());
  const auto status = EULA::status();
  EXPECT_EQ(status["accepted"], true);
  EXPECT_EQ(status["record"], *record);
  EXPECT_NE(newLog().find("  eula: accepted 1.0\n"), std::string::npos);
}

TEST_F(EulaTest, FailedStoreIsReportedNotAccepted) {
  fake.storeStatus = SecretStatus::interactionNotAllowed;
  EXPECT_FALSE(EULA::accept());
  EXPECT_FALSE(EULA::acceptedCurrent());
  EXPECT_EQ(EULA::status()["accepted"], false);
  const std::string logged = newLog();
  EXPECT_NE(logged.find("  eula: accept 1.0 failed (not stored)\n"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("eula: accepted"), std::string::npos);
}

}  // namespace
}  // namespace tavix
