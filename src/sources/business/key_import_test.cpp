// The key drop file against the in-memory keychain: what is stored, what is
// skipped, and what stays in the file when the keychain fails.

#include "sources/business/key_import.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <sys/stat.h>

#include "core/json_text.h"
#include "core/keychain.h"
#include "platform/fake_secret_store.h"
#include "tests/log_tail.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using nlohmann::json;

class KeyImportTest : public ::testing::Test {
 protected:
  KeyImportTest() { Keychain::useStoreForTesting(&secrets); }
  ~KeyImportTest() override { Keychain::useStoreForTesting(nullptr); }

  std::string drop(const std::string& content) {
    dir.write("keys.import", content);
    return dir / "keys.import";
  }

  FakeSecretStore secrets;
  testing::TempDir dir;
};

TEST_F(KeyImportTest, StoresEveryKeyItMaySkipsTheRestAndDeletesTheFile) {
  const std::string path = drop(json{{"sales-acme-stripe-key", " rk_live_1\n"},
                                     {"visits-acme-plausible-key", "pk-2"},
                                     {"sales-shopify-key", "shpat"},
                                     {"sales-Acme-polar-key", "x"},
                                     {"bot-key", "b"},
                                     {"visits-acme-json-key", "   "},
                                     {"sales-acme-polar-key", 5}}
                                    .dump());
  testing::LogTail log;
  KeyImport::importFile(path);
  EXPECT_EQ(Keychain::get("sales-acme-stripe-key"), "rk_live_1");
  EXPECT_EQ(Keychain::get("visits-acme-plausible-key"), "pk-2");
  EXPECT_EQ(Keychain::get("sales-shopify-key"), "shpat");
  EXPECT_EQ(Keychain::get("bot-key"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path));
  const auto lines = log.lines("sales: ");
  EXPECT_EQ(lines.back(), "sales: keys.import handled and deleted");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "sales: key sales-acme-stripe-key imported by the app (stored, read-back OSStatus 0)"),
            lines.end());
  for (const char* skipped : {"sales-Acme-polar-key", "bot-key", "visits-acme-json-key", "sales-acme-polar-key"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("sales: keys.import skipped ") + skipped), lines.end());
  }
  EXPECT_EQ(testing::logText().find("rk_live_1"), std::string::npos) << "a key reached the log";
}

TEST_F(KeyImportTest, KeysTheKeychainCouldNotKeepStayInThePrivateFileForTheNextRun) {
  for (const bool losesValue : {false, true}) {
    SCOPED_TRACE(losesValue ? "store answers ok but keeps nothing" : "no Secret Service");
    secrets.serviceStatus = losesValue ? SecretStatus::ok : SecretStatus::notAvailable;
    secrets.storeLosesValue = losesValue;
    const std::string path = drop(json{{"sales-acme-stripe-key", "rk_live_1"}, {"bad", "x"}}.dump());
    ::chmod(path.c_str(), 0644);
    testing::LogTail log;
    KeyImport::importFile(path);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(JsonText::parseObject(*JsonText::readFile(path)), (json{{"sales-acme-stripe-key", "rk_live_1"}}));
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(log.lines("sales: ").back(),
              "sales: keys.import kept 1 key(s) that could not be stored; they are tried again at the next start");

    secrets.serviceStatus = SecretStatus::ok;
    secrets.storeLosesValue = false;
    KeyImport::importFile(path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(Keychain::get("sales-acme-stripe-key"), "rk_live_1");
    Keychain::remove("sales-acme-stripe-key");
  }
}

TEST_F(KeyImportTest, AFileThatIsNoObjectIsDeleted) {
  const std::string path = drop("{not json");
  testing::LogTail log;
  KeyImport::importFile(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(log.lines("sales: "), (std::vector<std::string>{"sales: keys.import unreadable (deleted)"}));
  KeyImport::importFile(path);  // no file: nothing happens
  EXPECT_EQ(log.lines("sales: ").size(), 1u);
}

}  // namespace
}  // namespace tavix
