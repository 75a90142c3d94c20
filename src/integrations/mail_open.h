#pragma once
// Opening e-mails and reply drafts of the inbox panel in the user's mail
// client: the desktop mail app (the mailto: handler; Thunderbird opens one
// message by its Message-ID), Gmail or Outlook on the web. Every launch is
// handed to the desktop without waiting (platform/desktop_apps.h).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/refusal.h"

namespace tavix::MailOpen {

inline constexpr std::string_view gmailBase = "https://mail.google.com/";
inline constexpr std::string_view gmailHost = "mail.google.com";
inline constexpr std::string_view outlookWeb = "https://outlook.office.com/mail/";

// A sentence for the user when the message cannot be opened as asked.
Refusal open(const std::optional<nlohmann::json>& item, const std::string& client, const std::string& gmailAccount);
void openDraft(const nlohmann::json& item, const nlohmann::json& draft, const std::string& client);

// "mid:" address of a Message-ID (with or without angle brackets); none when empty.
std::optional<std::string> messageURL(const std::string& messageId);
// The Gmail web app at the item's link, thread or message, else the inbox.
std::string gmailURL(const std::optional<nlohmann::json>& item, const std::string& account);
// The item's "link" when it is an http or https address.
std::optional<std::string> webLink(const std::optional<nlohmann::json>& item);
// Desktop mail apps that open a "mid:" address given to them.
bool takesMessageId(const std::string& desktopId);

}  // namespace tavix::MailOpen
