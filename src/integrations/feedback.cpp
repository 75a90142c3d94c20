#include "integrations/feedback.h"

// The feedback service is not connected yet: nothing is queued or sent.

namespace tavix::Feedback {

void drain(const Send&) {}

void send(const nlohmann::json& message, const Send& reply) {
  auto text = message.find("text");
  const bool empty = text == message.end() || !text->is_string() ||
                     text->get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos;
  if (empty) {
    reply("feedback", {{"ok", false}, {"error", "empty"}});
    reply("toast", {{"text", "Please describe the bug or suggestion."}});
    return;
  }
  reply("feedback", {{"ok", false}, {"error", "unavailable"}});
  reply("toast", {{"text", "Feedback can't be sent from this version yet."}});
}

}  // namespace tavix::Feedback
