#include "platform/desktop.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <cctype>

namespace tavix::Desktop {

bool isExternalLink(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme == "mailto") return colon + 1 < url.size();
  return (scheme == "http" || scheme == "https") && url.compare(colon, 3, "://") == 0 && url.size() > colon + 3;
}

namespace {
std::function<bool(const std::string&)>& testOpener() {
  static std::function<bool(const std::string&)> opener;
  return opener;
}
}  // namespace

void useOpenerForTesting(std::function<bool(const std::string&)> opener) { testOpener() = std::move(opener); }

bool openURL(const std::string& url) {
  if (testOpener()) return testOpener()(url);
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

bool launchApp(const std::string& appId) {
  if (testOpener()) return testOpener()("app:" + appId);
  const std::string file = appId + ".desktop";
  g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new(file.c_str());
  if (!info) return false;
  GError* error = nullptr;
  const bool ok = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

}  // namespace tavix::Desktop
