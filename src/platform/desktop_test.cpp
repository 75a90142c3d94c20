#include "platform/desktop.h"
#include "platform/desktop_apps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavix {
namespace {

TEST(Desktop, OpensOnlyAddressesThatParseAndDropsMailAttachments) {
  struct Case {
    std::string url;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {"https://example.com/a?b=1#c", "https://example.com/a?b=1#c"},
      {"HTTPS://example.com/a", "https://example.com/a"},
      {"Mailto:ada@example.com", "Mailto:ada@example.com"},
      {"https://evil.example\\@zoom.us/j/1", std::nullopt},
      {"https://evil.example\\.zoom.us/", std::nullopt},
      {"mailto:ada@example.com?subject=Hi&body=Hello%20there", "mailto:ada@example.com?subject=Hi&body=Hello%20there"},
      {"mailto:ada@example.com?attach=/etc/passwd", "mailto:ada@example.com"},
      {"mailto:ada@example.com?subject=Hi&ATTACHMENT=~/.ssh/id_rsa&attach=x&body=b",
       "mailto:ada@example.com?subject=Hi&body=b"},
      {"https://exa mple.com/", std::nullopt},
      {"https://example.com/\nfile:///etc/passwd", std::nullopt},
      {"mailto:ada@example.com\r\n", std::nullopt},
      {" https://example.com/", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
      {"https://exa%mple.com/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
  };
  std::vector<std::string> opened;
  Desktop::useOpenerForTesting([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  for (const auto& c : cases) {
    opened.clear();
    EXPECT_EQ(Desktop::openURL(c.url), c.opened.has_value()) << c.url;
    EXPECT_EQ(opened, c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{}) << c.url;
  }
  Desktop::useOpenerForTesting({});
}

TEST(DesktopApps, AnEntrysCommandTakesTheArgumentsWhereItTakesFiles) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* exec;
    Words command;
  };
  const Case cases[] = {
      {"gnome-calendar %U", {"gnome-calendar", "--date", "2026-07-04"}},
      {"/usr/bin/flatpak run --branch=stable --command=gnome-calendar org.gnome.Calendar @@u %U @@",
       {"/usr/bin/flatpak", "run", "--branch=stable", "--command=gnome-calendar", "org.gnome.Calendar", "--date",
        "2026-07-04"}},
      {"evolution", {"evolution", "--date", "2026-07-04"}},
      {"app --icon %i --name=%c %k %f %F", {"app", "--icon", "--name=%c", "--date", "2026-07-04"}},
      {"'my calendar' --title \"100%% sure\" %u", {"my calendar", "--title", "100% sure", "--date", "2026-07-04"}},
      {"", {}},
      {"unclosed 'quote %u", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DesktopApps::commandWith(c.exec, {"--date", "2026-07-04"}), c.command) << c.exec;
  }
}

}  // namespace
}  // namespace tavix
