#include "integrations/mail_open.h"

// Mail apps are not connected yet.

namespace tavix::MailOpen {

Refusal open(const std::optional<nlohmann::json>&, const std::string&, const std::string&) {
  return std::string("Opening e-mails isn't available in this version yet.");
}

void openDraft(const nlohmann::json&, const nlohmann::json&, const std::string&) {}

}  // namespace tavix::MailOpen
