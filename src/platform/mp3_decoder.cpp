#include "platform/mp3_decoder.h"

#include <mpg123.h>

#include <memory>
#include <mutex>

namespace tavix {
namespace {

struct HandleDeleter {
  void operator()(mpg123_handle* h) const {
    mpg123_close(h);
    mpg123_delete(h);
  }
};

}  // namespace

std::optional<Sound> decodeMp3(std::string_view bytes) {
  static std::once_flag init;
  std::call_once(init, [] { mpg123_init(); });
  if (bytes.empty()) return std::nullopt;
  std::unique_ptr<mpg123_handle, HandleDeleter> h(mpg123_new(nullptr, nullptr));
  if (!h) return std::nullopt;
  mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // Float output at whatever rate and channel count the file has.
  mpg123_format_none(h.get());
  const long* rates = nullptr;
  std::size_t count = 0;
  mpg123_rates(&rates, &count);
  for (std::size_t i = 0; i < count; ++i) {
    mpg123_format(h.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  if (mpg123_open_feed(h.get()) != MPG123_OK) return std::nullopt;
  if (mpg123_feed(h.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != MPG123_OK) {
    return std::nullopt;
  }

  Sound sound;
  bool haveFormat = false;
  unsigned char buf[16384];
  for (;;) {
    std::size_t done = 0;
    const int rc = mpg123_read(h.get(), buf, sizeof buf, &done);
    if (rc == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(h.get(), &rate, &channels, &encoding);
      if (haveFormat && (rate != static_cast<long>(sound.sampleRate) || channels != static_cast<int>(sound.channels))) {
        break;  // a second stream of another shape: keep the first
      }
      sound.sampleRate = static_cast<double>(rate);
      sound.channels = static_cast<std::uint32_t>(channels);
      haveFormat = true;
    }
    if (done > 0 && haveFormat) {
      const auto* f = reinterpret_cast<const float*>(buf);
      sound.samples.insert(sound.samples.end(), f, f + done / sizeof(float));
    }
    if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT) continue;
    break;  // MPG123_NEED_MORE (all bytes used), MPG123_DONE or an error
  }
  if (!haveFormat || sound.channels == 0 || sound.frames() == 0) return std::nullopt;
  sound.samples.resize(sound.frames() * sound.channels);
  return sound;
}

}  // namespace tavix
