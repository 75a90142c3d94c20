#include "voice/regex_replace.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace tavix {

struct RegexReplace::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

RegexReplace::RegexReplace(std::string_view pattern) : impl_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse;
  impl_->pattern.reset(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<std::int32_t>(pattern.size()))), parse,
      status));
  if (U_FAILURE(status)) impl_->pattern.reset();
}

RegexReplace::~RegexReplace() = default;
RegexReplace::RegexReplace(RegexReplace&&) noexcept = default;

std::string RegexReplace::apply(std::string_view text, std::string_view replacement) const {
  const auto piece = [](std::string_view s) { return icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())); };
  if (!impl_->pattern) return std::string(text);
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(piece(text));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return std::string(text);
  const icu::UnicodeString out = m->replaceAll(icu::UnicodeString::fromUTF8(piece(replacement)), status);
  if (U_FAILURE(status)) return std::string(text);
  std::string result;
  out.toUTF8String(result);
  return result;
}

}  // namespace tavix
