// The desktop entry and icon a moved copy writes for the user.

#include "platform/desktop_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/xdg_paths.h"

namespace tavix {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(DesktopEntry, QuotesTheProgramAsTheExecLineWantsIt) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/home/ana/Applications/Tavix/tavix", R"("/home/ana/Applications/Tavix/tavix")"},
      {"/home/ana b/Apps/tavix", R"("/home/ana b/Apps/tavix")"},
      {"/home/$USER/`x`/tavix", R"("/home/\\$USER/\\`x\\`/tavix")"},
      {"/home/a\"b\\c/tavix", R"("/home/a\\"b\\\\c/tavix")"},
      {"/home/100%/tavix", R"("/home/100%%/tavix")"},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopEntry::quoteExec(c.path), c.exec) << c.path;
}

TEST(DesktopEntry, PutsTheCopyInTheUsersApplicationsMenu) {
  const std::string program = XdgPaths::home() + "/Applications/Tavix/tavix";
  const std::string entry = DesktopEntry::installForUser(program);
  const std::string data = XdgPaths::dataHome();
  EXPECT_EQ(entry, data + "/applications/com.orvanesoft.vendrel-dashboard.desktop");
  const std::string text = readAll(entry);
  EXPECT_THAT(text, ::testing::StartsWith("[Desktop Entry]\n"));
  const std::vector<std::string> lines = {"Type=Application", "Name=Tavix", "Exec=\"" + program + "\"",
                                          "Icon=com.orvanesoft.vendrel-dashboard", "Terminal=false"};
  for (const auto& line : lines) {
    EXPECT_THAT(text, ::testing::HasSubstr("\n" + line + "\n")) << line;
  }
  EXPECT_EQ(text.find('{'), std::string::npos) << "a placeholder was left: " << text;
  const std::string icon = readAll(data + "/icons/hicolor/scalable/apps/com.orvanesoft.vendrel-dashboard.svg");
  EXPECT_THAT(icon, ::testing::StartsWith("<svg "));
}

}  // namespace
}  // namespace tavix
