#include "assistant/brief_push.h"

#include <openssl/evp.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

#include "core/iso_time.h"
#include "core/json_text.h"
#include "core/log.h"
#include "platform/http.h"
#include "assistant/profile.h"

namespace tavix::BriefPush {
namespace {

// The text as user-perceived characters (grapheme clusters): how many there
// are, and the UTF-8 of the first n.
class Characters {
 public:
  explicit Characters(const std::string& text) : text_(icu::UnicodeString::fromUTF8(text)) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
      // Without the break rules, code points stand in for characters.
      for (int32_t i = 0; i < text_.length(); i = text_.moveIndex32(i, 1)) ends_.push_back(text_.moveIndex32(i, 1));
      return;
    }
    it->setText(text_);
    it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) ends_.push_back(end);
  }

  std::size_t count() const { return ends_.size(); }

  std::string prefix(std::size_t n) const {
    std::string out;
    if (n == 0) return out;
    text_.tempSubString(0, ends_[std::min(n, ends_.size()) - 1]).toUTF8String(out);
    return out;
  }

 private:
  icu::UnicodeString text_;
  std::vector<int32_t> ends_;  // UTF-16 offset where each character ends
};

void addExtra(nlohmann::json& body, const nlohmann::json& extra) {
  if (!extra.is_object()) return;
  for (const auto& [key, value] : extra.items()) {
    if (!body.contains(key)) body[key] = value;
  }
}

}  // namespace

std::string sha256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

std::optional<std::string> body(std::string_view kind, const nlohmann::json& extra, const std::string& md,
                                bool encrypted, const std::string& version) {
  const std::string now = iso8601Now();
  if (encrypted) {
    nlohmann::json b = {{"event", kind}, {"kind", kind}, {"updated", true}, {"generatedAt", now}, {"version", version}};
    addExtra(b, extra);
    return JsonText::compact(b);
  }

  const auto make = [&](const std::string& text) {
    nlohmann::json b = {{"event", kind},    {"kind", kind},           {"version", version}, {"generatedAt", now},
                        {"updatedAt", now}, {"sha256", sha256(text)}, {"encrypted", false}, {"brief", text}};
    addExtra(b, extra);
    return JsonText::compact(b);
  };
  std::string text = md;
  std::string b = make(text);
  // Each pass cuts at least as many bytes as the body is over, so one pass is
  // enough unless extra alone is too large.
  while (b.size() > maxBody && !text.empty()) {
    const std::size_t excess = b.size() - maxBody;
    const std::size_t cut = excess >= 65 ? excess : 64;
    const Characters chars(text);
    text = chars.prefix(chars.count() > cut ? chars.count() - cut : 0);
    b = make(text);
  }
  return b;
}

void send(const std::string& kind, const nlohmann::json& extra, const std::string& md, bool encrypted,
          const nlohmann::json& settings, const std::string& version) {
  const auto urls = Profile::webhookURLs(settings);
  if (urls.empty()) return;
  const auto payload = body(kind, extra, md, encrypted, version);
  if (!payload) return;
  const auto authorization = Profile::authorization();
  for (const auto& url : urls) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeoutSeconds = 20;
    request.followRedirects = false;  // the bearer key goes to the configured webhook only
    request.headers = {{"Content-Type", "application/json"}};
    if (authorization) request.headers.emplace_back("Authorization", *authorization);
    request.body = *payload;
    const auto parsed = HttpRules::parse(url);
    const std::string host = parsed ? parsed->host : "";
    const std::size_t size = payload->size();
    Http::shared().send(std::move(request), [kind, host, size](const HttpResponse& response) {
      log("brief: " + kind + " push " + host + " " + std::to_string(response.status) + " " + std::to_string(size) +
          " bytes " + response.error);
    });
  }
}

}  // namespace tavix::BriefPush
