#include "platform/desktop.h"

#include <algorithm>
#include <cctype>

#include "platform/desktop_apps.h"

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
  // Handed over without waiting, so a slow app never holds up the window.
  return DesktopApps::openURI(url);
}

}  // namespace tavix::Desktop
