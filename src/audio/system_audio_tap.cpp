#include "audio/system_audio_tap.h"

#include <algorithm>
#include <cmath>

#include "core/app_error.h"
#include "core/log.h"

namespace tavix {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

void SystemAudioTap::start(const Streams& streams) {
  stop();
  processes_ = streams;
  meter_.reset(capture_.sampleRate());
  const std::string failure =
      capture_.start(streams, [this](const float* samples, std::size_t frames, std::uint32_t channels) {
        const AudioBuffer buffer{samples, frames * channels * sizeof(float), channels};
        meter_.process({&buffer, 1});
        if (onLevels_) onLevels_();
      });
  if (!failure.empty()) {
    capture_.stop();
    throw AppError(failure);
  }
  running_ = true;
  const std::string what = streams ? std::to_string(streams->size()) + " voice process(es)" : "all sound";
  log("audio: tap running (" + what + "), clock " + capture_.outputName() + ", " +
      std::to_string(std::lround(capture_.sampleRate())) + " Hz");
}

void SystemAudioTap::stop() {
  capture_.stop();
  running_ = false;
}

bool SystemAudioTap::alive() const { return running_ && capture_.healthy(); }

std::vector<std::uint32_t> SystemAudioTap::voiceProcessObjects(const std::vector<std::string>& prefixes) const {
  std::vector<std::string> wanted;
  for (const auto& p : prefixes) {
    if (!p.empty()) wanted.push_back(lower(p));
  }
  std::vector<std::uint32_t> ids;
  for (const auto& player : capture_.players()) {
    const std::string id = lower(player.appId);
    if (id.empty()) continue;
    const bool match = std::any_of(wanted.begin(), wanted.end(), [&id](const std::string& p) {
      return id == p || (id.size() > p.size() && id.starts_with(p) && id[p.size()] == '.');
    });
    if (match) ids.push_back(player.stream);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace tavix
