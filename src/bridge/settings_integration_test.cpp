// "saveSettings" with the real parts: the Secret Service of the test session
// (tests/services.sh), a temporary data folder, and the assistant webhook on
// a loopback HTTPS server reached through the libcurl client.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridge/dispatcher.h"
#include "core/config.h"
#include "core/json_text.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/http_curl.h"
#include "platform/xdg_paths.h"
#include "assistant/profile.h"
#include "tests/shell_harness.h"
#include "tests/https_server.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using json = nlohmann::json;
using testing::HttpsServer;
using testing::ShellHarness;
using testing::TempDir;

// Secrets go under a sandbox service of this process, never the user's own.
class SandboxService : public ::testing::Environment {
 public:
  void SetUp() override { setenv("TAVIX_PREFS_SUITE", ("settings-itest-" + std::to_string(getpid())).c_str(), 1); }
};
const auto* const sandbox = ::testing::AddGlobalTestEnvironment(new SandboxService);

const std::pair<const char*, const char*> kSecrets[] = {
    {"hud-password", "pw-Kx71-secret"},        {"bot-key", "bot-Kx72-secret"},
    {"email-refresh-key", "mail-Kx73-secret"}, {"meta-refresh-key", "meta-Kx74-secret"},
    {"elevenlabs-key", "el-Kx75-secret"},
};

// The files under root (recursively) whose bytes contain text.
std::vector<std::string> filesContaining(const std::string& root, const std::string& text) {
  std::vector<std::string> hits;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); it != std::filesystem::end(it);
       it.increment(ec)) {
    if (ec || !it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (bytes.str().find(text) != std::string::npos) hits.push_back(it->path().string());
  }
  return hits;
}

class SettingsIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus; run under tests/services.sh";
    Keychain::useStoreForTesting(nullptr);  // the real Secret Service
    ASSERT_TRUE(Keychain::dataProtection()) << Keychain::backendName();
    Http::useForTesting(&http_);
    h_.setPageReady(true);
  }
  void TearDown() override {
    for (const auto& [account, value] : kSecrets) Keychain::remove(account);
    Http::useForTesting(nullptr);
  }

  void save(const json& record, bool createFolder = false) {
    dispatcher_.handle({{"cmd", "saveSettings"}, {"settings", record}, {"createFolder", createFolder}});
    h_.settle();
  }

  ShellHarness h_;
  Dispatcher dispatcher_{*h_.app};
  HttpsServer server_{{"hook.test", "www.hook.test", "other.test"}};
  CurlHttp http_{{server_.caFile(), server_.connectTo()}};
  TempDir dir_;
};

TEST_F(SettingsIntegrationTest, SecretsStayInTheSecretServiceAndTheAssistantIsTold) {
  const json oldLayout = {{"grid", {{"todos", {0, 0}}}}};
  const json newLayout = {{"grid", {{"todos", {1, 0}}}}};
  Settings::setCurrent({{"setupDone", true}, {"layout", oldLayout}});
  const std::string folder = dir_ / "Tavix";
  std::filesystem::create_directory(folder);  // the backup goes only into a folder that exists

  json record = Settings::current();
  record["dataFolder"] = folder;
  record["name"] = "Ann";
  record["layout"] = newLayout;
  record["botWebhook"] = "https://hook.test/hook";
  record["password"] = "pw-Kx71-secret";
  record["botKey"] = " bot-Kx72-secret ";
  record["emailRefreshKey"] = "mail-Kx73-secret";
  record["metaRefreshKey"] = "meta-Kx74-secret";
  record["elevenLabsKey"] = "el-Kx75-secret";
  save(record, /*createFolder=*/true);
  ASSERT_TRUE(server_.waitForRequests(1));

  for (const auto& [account, value] : kSecrets) {
    EXPECT_EQ(Keychain::get(account), value) << account;
    // Not in the settings record, the data folder, the log or anything else
    // the program keeps under HOME.
    EXPECT_EQ(filesContaining(XdgPaths::home(), value), std::vector<std::string>{}) << account;
    EXPECT_EQ(filesContaining(dir_.path(), value), std::vector<std::string>{}) << account;
  }
  EXPECT_NE(JsonText::readFile(logPath()).value_or("").find("profile: wrote " + folder + "/dideruvod-profile.json"),
            std::string::npos);

  // The replaced layout is the backup, in the record and in the data folder.
  EXPECT_EQ(Settings::current()["layoutBackup"], oldLayout);
  EXPECT_EQ(JsonText::parseObject(dir_.read("Tavix/layout-backup.json")).value()["layout"], oldLayout);
  EXPECT_EQ(JsonText::parseObject(dir_.read("Tavix/dideruvod-profile.json")).value()["name"], "Ann");
  EXPECT_EQ(JsonText::parseObject(dir_.read("Tavix/addressing.json")).value()["callAs"], "Ann");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& push = requests[0];
  EXPECT_EQ(push.method, "POST");
  EXPECT_EQ(push.host, "hook.test");
  EXPECT_EQ(push.path, "/hook");
  EXPECT_EQ(push.header("Content-Type"), "application/json");
  EXPECT_EQ(push.header("Authorization"), "Bearer bot-Kx72-secret");
  const auto body = JsonText::parseObject(push.body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["event"], "dideruvod-settings");
  EXPECT_EQ((*body)["voiceId"], "onwK4e9ZLuTAKqWW03F9");
  EXPECT_EQ((*body)["profile"]["name"], "Ann");
  EXPECT_EQ((*body)["profile"]["dataFolder"], folder);
  for (const auto& [account, value] : kSecrets) EXPECT_EQ(push.body.find(value), std::string::npos) << account;

  // The same record again: nothing changed, nothing is posted.
  save(Settings::current());
  EXPECT_FALSE(server_.waitForRequests(2, std::chrono::milliseconds(500)));
}

TEST_F(SettingsIntegrationTest, TheBearerKeyFollowsNoRedirectToAnotherHost) {
  ASSERT_TRUE(Keychain::set("bot-key", "bot-Kx72-secret"));
  server_.setHandler([](const HttpsServer::Request& r) {
    HttpsServer::Reply reply;
    if (r.path == "/moved-away") {
      reply.status = 302;
      reply.headers = {{"Location", "https://other.test/collect"}};
    } else if (r.path == "/moved-here") {
      reply.status = 308;
      reply.headers = {{"Location", "https://www.hook.test/final"}};
    }
    return reply;
  });
  const auto push = [](const std::string& hook) {
    std::optional<bool> outcome;
    Profile::push({{"botWebhook", hook}}, "1", [&outcome](bool ok) { outcome = ok; });
    EXPECT_TRUE(ShellHarness::waitFor([&] { return outcome.has_value(); }));
    return outcome.value_or(true);
  };

  EXPECT_FALSE(push("https://hook.test/moved-away"));
  EXPECT_TRUE(push("https://hook.test/moved-here"));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].host, "hook.test");
  EXPECT_EQ(requests[1].host, "hook.test");
  EXPECT_EQ(requests[2].host, "www.hook.test");
  EXPECT_EQ(requests[2].path, "/final");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer bot-Kx72-secret");
  EXPECT_NE(JsonText::readFile(logPath()).value_or("").find("profile: webhook hook.test 302 \n"), std::string::npos);
}

}  // namespace
}  // namespace tavix
