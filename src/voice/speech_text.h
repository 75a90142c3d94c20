#pragma once
// Text made ready for a speech voice: Markdown marks dropped, a few names
// and abbreviations spelt out, money in pounds and pence, multipliers,
// temperatures and time ranges put into words.

#include <string>
#include <string_view>

namespace tavix {

std::string sanitizeForSpeech(std::string_view text);

}  // namespace tavix
