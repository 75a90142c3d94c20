#include "shell/mic_defaults.h"

namespace tavix::MicDefaults {
namespace {

nlohmann::json apps(std::initializer_list<std::pair<const char*, const char*>> list) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [id, name] : list) out.push_back({{"id", id}, {"name", name}});
  return out;
}

}  // namespace

// Apps are listed as the watch knows them on Linux: the Flatpak id, and for
// an app also shipped as a distribution package the desktop-file id of its
// program. Apps their makers ship for Linux only; the others (Microsoft's
// Office apps and Teams, WhatsApp, Loom, Webex, the assistants' desktop apps)
// have no identity here to list.
const nlohmann::json& exclude() {
  static const nlohmann::json list = apps({
      {"us.zoom.Zoom", "Zoom"},
      {"Zoom", "Zoom (package)"},
      {"com.slack.Slack", "Slack"},
      {"slack", "Slack (package)"},
      {"com.discordapp.Discord", "Discord"},
      {"discord", "Discord (package)"},
      {"com.skype.Client", "Skype"},
      {"skypeforlinux", "Skype (package)"},
      {"org.telegram.desktop", "Telegram"},
      {"org.signal.Signal", "Signal"},
      {"signal-desktop", "Signal (package)"},
  });
  return list;
}

const nlohmann::json& allow() {
  static const nlohmann::json list = apps({
      {"com.vexilon.murn", "Vendrel"},
  });
  return list;
}

}  // namespace tavix::MicDefaults
