// The key drop file against the real Secret Service (the gnome-keyring of
// the test session, see tests/services.sh). The first run happens in a child
// process whose session bus does not exist, so the keyring is unavailable to
// it alone; the next run, with the keyring, stores what was kept.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/json_text.h"
#include "core/keychain.h"
#include "sources/business/key_import.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using nlohmann::json;

TEST(KeyImportKeyring, NothingIsLostWhileTheKeyringIsAwayAndTheNextRunStoresIt) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus; run under tests/services.sh";
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares this test's folder; the keychain is untouched yet
  const std::string account = "sales-kitest" + std::to_string(::getpid()) + "-stripe-key";
  testing::TempDir dir;
  const std::string path = dir.write("keys.import", json{{account, "rk_live_kept"}}.dump());

  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavix-test-bus", 1);
        KeyImport::importFile(path);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ASSERT_TRUE(std::filesystem::exists(path)) << "the file went while its key was nowhere";
  EXPECT_EQ(JsonText::parseObject(*JsonText::readFile(path)), (json{{account, "rk_live_kept"}}));
  EXPECT_EQ(Keychain::read(account).value, std::nullopt);

  KeyImport::importFile(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(Keychain::read(account).value, "rk_live_kept");
  Keychain::remove(account);
}

}  // namespace
}  // namespace tavix
