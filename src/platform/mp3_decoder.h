#pragma once
// Decoding a whole MP3 file held in memory (libmpg123).

#include <optional>
#include <string_view>

#include "platform/audio_player.h"

namespace tavix {

// The file's frames as interleaved floats at its own rate; none when the
// bytes hold no MP3 audio.
std::optional<Sound> decodeMp3(std::string_view bytes);

}  // namespace tavix
