#include "integrations/mail_open.h"

#include <algorithm>
#include <cctype>

#include "core/log.h"
#include "core/payload.h"
#include "core/text.h"
#include "platform/desktop_apps.h"
#include "platform/http.h"

namespace tavix::MailOpen {

using nlohmann::json;

namespace {

constexpr const char* kMailto = "x-scheme-handler/mailto";

// Schemes compare without case ("HTTPS://..." is a web link too).
bool isHttp(const std::string& url) {
  const auto parsed = HttpRules::parse(url);
  return parsed && (parsed->scheme == "https" || parsed->scheme == "http");
}

std::string strip(std::string id, std::string_view chars) {
  const auto first = id.find_first_not_of(chars);
  if (first == std::string::npos) return "";
  return id.substr(first, id.find_last_not_of(chars) - first + 1);
}

std::optional<std::string> mailApp() { return DesktopApps::defaultFor(kMailto); }

std::string appName(const std::string& desktopId) {
  const std::string name = DesktopApps::name(desktopId);
  return name.empty() ? "Your mail app" : name;
}

void openLink(const std::string& url) {
  if (!DesktopApps::openURI(url)) log("mail: no app opens " + url.substr(0, url.find(':')) + " links");
}

// The desktop mail app at the message, else at its inbox.
Refusal openInMailApp(const std::optional<json>& item) {
  const auto app = mailApp();
  if (!app) return std::string("No mail app is set on this computer.");
  if (!item) {
    DesktopApps::launch(*app);
    return std::nullopt;
  }
  const auto mid = messageURL(Payload(*item).text("messageId"));
  if (mid && takesMessageId(*app)) {
    log("mail: open in " + *app + " (message id)");
    DesktopApps::launch(*app, {*mid});
    return std::nullopt;
  }
  DesktopApps::launch(*app);
  if (!mid) return "This email has no message id, so " + appName(*app) + " opened at the inbox.";
  return appName(*app) + " can't open one email by its id, so it opened at the inbox.";
}

}  // namespace

bool takesMessageId(const std::string& desktopId) {
  static constexpr std::string_view apps[] = {"thunderbird.desktop", "org.mozilla.Thunderbird.desktop",
                                              "net.thunderbird.Thunderbird.desktop", "mozilla-thunderbird.desktop"};
  return std::find(std::begin(apps), std::end(apps), desktopId) != std::end(apps);
}

std::optional<std::string> messageURL(const std::string& messageId) {
  std::string id = Text::trim(messageId);
  if (!id.empty() && id.front() == '<') id.erase(0, 1);
  if (!id.empty() && id.back() == '>') id.pop_back();
  if (id.empty()) return std::nullopt;
  return "mid:" + Text::percentEncode(id, "!$&'()*+,-.:;=@_~");
}

std::string gmailURL(const std::optional<json>& item, const std::string& account) {
  const std::string segment = account.empty() ? "0" : Text::percentEncode(account, "@._-");
  const std::string base = std::string(gmailBase) + "mail/u/" + segment + "/";
  if (item && item->is_object() && !item->empty()) {
    if (auto link = Payload(*item).string("link"); link && link->rfind(gmailBase, 0) == 0) {
      return HttpRules::parse(*link) ? *link : base + "#inbox";
    }
    if (auto thread = Payload(*item).string("threadId"); thread && !thread->empty()) {
      const std::string url = base + "#all/" + *thread;
      if (HttpRules::parse(url)) return url;
    }
    if (auto id = Payload(*item).string("messageId"); id && !id->empty()) {
      const std::string bare = strip(*id, "<> ");
      const std::string url = base + "#search/" + Text::percentEncode("rfc822msgid:" + bare, "");
      if (HttpRules::parse(url)) return url;
    }
  }
  return base + "#inbox";
}

std::optional<std::string> webLink(const std::optional<json>& item) {
  if (!item) return std::nullopt;
  auto link = Payload(*item).string("link");
  if (!link || !isHttp(*link)) return std::nullopt;
  return link;
}

Refusal open(const std::optional<json>& item, const std::string& client, const std::string& gmailAccount) {
  if (client == "mail") return openInMailApp(item);
  if (client == "gmail") {
    if (!DesktopApps::openURI(gmailURL(item, gmailAccount))) return std::string("No web browser is set on this computer.");
    return std::nullopt;
  }
  const auto link = webLink(item);
  if (client == "outlook") {
    const auto host = link ? HttpRules::parse(*link) : std::nullopt;
    if (link && host && host->host.find(gmailHost) == std::string::npos) {
      openLink(*link);
    } else if (!DesktopApps::openURI(std::string(outlookWeb))) {
      return std::string("No web browser is set on this computer.");
    }
    return std::nullopt;
  }
  // Whatever opens mailto: links.
  const auto app = mailApp();
  if (!app) {
    if (link) {
      openLink(*link);
      return std::nullopt;
    }
    return std::string("No mail app is set on this computer.");
  }
  if (takesMessageId(*app)) return openInMailApp(item);
  if (link) {
    openLink(*link);
  } else {
    DesktopApps::launch(*app);
  }
  return std::nullopt;
}

void openDraft(const json& item, const json& draft, const std::string& clientName) {
  std::string client = clientName;
  std::transform(client.begin(), client.end(), client.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto app = mailApp();
  std::string resolved = client;
  if (client == "default" && app && takesMessageId(*app)) resolved = "mail";

  std::string link = Payload(draft).trimmed("url").value_or("");
  if (!Payload(draft).string("url")) link = Payload(item).trimmed("draftUrl").value_or("");
  std::string id;
  for (const auto& [from, key] : {std::pair{&draft, "draftMessageId"}, std::pair{&draft, "messageId"},
                                  std::pair{&item, "draftMessageId"}}) {
    if (auto v = Payload(*from).string(key)) {
      id = Text::trim(*v);
      break;
    }
  }
  const bool webDraft = isHttp(link);

  if (resolved == "gmail") {
    if (webDraft) {
      openLink(link);
    } else {
      open(item, "gmail", "");
    }
  } else if (resolved == "mail") {
    const auto mid = messageURL(id);
    if (mid && app && takesMessageId(*app)) {
      log("mail: openDraft in " + *app + " via draft message id");
      DesktopApps::launch(*app, {*mid});
    } else if (app) {
      DesktopApps::launch(*app);
    }
  } else if (resolved == "outlook") {
    openLink(webDraft ? link : std::string(outlookWeb));
  } else if (webDraft) {
    openLink(link);
  } else {
    open(std::nullopt, client, "");
  }
}

}  // namespace tavix::MailOpen
