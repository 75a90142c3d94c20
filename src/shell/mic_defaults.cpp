#include "shell/mic_defaults.h"

namespace tavix::MicDefaults {
namespace {

nlohmann::json apps(std::initializer_list<std::pair<const char*, const char*>> list) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [id, name] : list) out.push_back({{"id", id}, {"name", name}});
  return out;
}

}  // namespace

const nlohmann::json& exclude() {
  static const nlohmann::json list = apps({
      {"com.microsoft.Word", "Microsoft Word"},
      {"com.microsoft.Excel", "Microsoft Excel"},
      {"com.microsoft.Powerpoint", "Microsoft PowerPoint"},
      {"com.microsoft.Outlook", "Microsoft Outlook"},
      {"com.microsoft.onenote.mac", "Microsoft OneNote"},
      {"com.microsoft.teams2", "Microsoft Teams"},
      {"net.whatsapp.WhatsApp", "WhatsApp"},
      {"desktop.WhatsApp", "WhatsApp (old)"},
      {"us.zoom.xos", "Zoom"},
      {"com.tinyspeck.slackmacgap", "Slack"},
      {"com.hnc.Discord", "Discord"},
      {"com.skype.skype", "Skype"},
      {"ru.keepcoder.Telegram", "Telegram"},
      {"org.whispersystems.signal-desktop", "Signal"},
      {"Cisco-Systems.Spark", "Webex"},
      {"com.loom.desktop", "Loom"},
  });
  return list;
}

const nlohmann::json& allow() {
  static const nlohmann::json list = apps({
      {"com.anthropic.claudefordesktop", "Claude"},
      {"com.openai.chat", "ChatGPT"},
      {"com.openai.codex", "ChatGPT (Codex)"},
      {"com.vexilon.murn", "Vendrel"},
      {"ai.perplexity.mac", "Perplexity"},
  });
  return list;
}

}  // namespace tavix::MicDefaults
