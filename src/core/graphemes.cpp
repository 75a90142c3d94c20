#include "core/graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace tavix::Graphemes {

std::string prefix(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);  // never more characters than bytes
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  int32_t end = 0;
  if (U_FAILURE(status) || !it) {
    // Without the break rules, code points stand in for characters.
    for (std::size_t i = 0; i < n && end < u.length(); ++i) end = u.moveIndex32(end, 1);
  } else {
    it->setText(u);
    end = it->first();
    for (std::size_t i = 0; i < n; ++i) {
      const int32_t next = it->next();
      if (next == icu::BreakIterator::DONE) break;
      end = next;
    }
  }
  std::string out;
  u.tempSubString(0, end).toUTF8String(out);
  return out;
}

std::size_t count(std::string_view text) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) return static_cast<std::size_t>(u.countChar32());
  it->setText(u);
  std::size_t n = 0;
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++n;
  return n;
}

std::string clipped(std::string_view text, std::size_t n) {
  std::string out = prefix(text, n);
  if (out.size() < text.size()) out += "…";
  return out;
}

}  // namespace tavix::Graphemes
