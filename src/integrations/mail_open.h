#pragma once
// Opening e-mails and reply drafts in the user's mail app.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/refusal.h"

namespace tavix::MailOpen {

// A sentence for the user when the message cannot be opened.
Refusal open(const std::optional<nlohmann::json>& item, const std::string& client, const std::string& gmailAccount);
void openDraft(const nlohmann::json& item, const nlohmann::json& draft, const std::string& client);

}  // namespace tavix::MailOpen
