#include "platform/desktop.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/desktop_apps.h"
#include "platform/http.h"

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

std::optional<std::string> openableURL(const std::string& url) {
  // Blanks, line breaks and other control characters have no place in an
  // address; a handler could read them as the start of something else.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  g_autoptr(GUri) parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed || !isExternalLink(url)) return std::nullopt;
  const auto colon = url.find(':');
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "mailto") {
    // A web address goes out as parsed, so the browser goes where the parser
    // read it; an authority that the two may read differently goes nowhere.
    return HttpRules::writtenBack(url);
  }
  const auto question = url.find('?');
  if (question == std::string::npos) return url;
  // Mail programs take "attach" and its kin as a local file to send along.
  std::string kept;
  std::size_t start = question + 1;
  while (start <= url.size()) {
    const auto end = std::min(url.find('&', start), url.size());
    const std::string param = url.substr(start, end - start);
    std::string name = param.substr(0, param.find('='));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!param.empty() && !name.starts_with("attach")) kept += (kept.empty() ? "" : "&") + param;
    start = end + 1;
  }
  return url.substr(0, question) + (kept.empty() ? "" : "?" + kept);
}

bool openURL(const std::string& address) {
  const auto url = openableURL(address);
  if (!url) return false;
  if (testOpener()) return testOpener()(*url);
  // Handed over without waiting, so a slow app never holds up the window.
  return DesktopApps::openURI(*url);
}

}  // namespace tavix::Desktop
