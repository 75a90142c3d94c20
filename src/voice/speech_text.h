#pragma once
// Text made ready for a speech voice: Markdown marks dropped, a few names
// and abbreviations spelt out, money in pounds and pence, multipliers,
// temperatures and time ranges put into words.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavix {

std::string sanitizeForSpeech(std::string_view text);

// The most characters one speech request carries; the voice service refuses
// longer texts.
inline constexpr std::size_t maxSpokenChars = 5000;

// A text longer than maxChars characters cut at the last sentence end that
// keeps it within them (at the limit itself when no sentence ends before
// it); none when the text fits.
std::optional<std::string> cutForSpeech(std::string_view text, std::size_t maxChars = maxSpokenChars);

// What a speech request carries for a trimmed reply: the reply sanitised
// (the reply itself when that leaves nothing), cut to maxSpokenChars; a cut
// is logged.
std::string speechRequestText(const std::string& trimmed);

}  // namespace tavix
