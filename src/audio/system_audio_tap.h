#pragma once
// The orb's ears: listens to all sound or to the streams of chosen apps
// through the platform's AudioTap and feeds what it hears to its own
// BandMeter. Started and stopped by the orb controller on its queue, one
// call at a time; isRunning, meter and alive may be read from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/band_meter.h"
#include "platform/audio_tap.h"

namespace tavix {

class SystemAudioTap {
 public:
  using Streams = std::optional<std::vector<std::uint32_t>>;  // none: all sound

  // onLevels, if any, runs on the tap's thread after each piece of sound
  // has reached the meter.
  explicit SystemAudioTap(AudioTap& capture, std::function<void()> onLevels = {})
      : capture_(capture), onLevels_(std::move(onLevels)) {}
  ~SystemAudioTap() { stop(); }
  SystemAudioTap(const SystemAudioTap&) = delete;
  SystemAudioTap& operator=(const SystemAudioTap&) = delete;

  // Stops, remembers `streams`, resets the meter and listens. Throws
  // AppError with the reason when it cannot listen, leaving nothing running.
  void start(const Streams& streams);
  // Stops listening; `processes` keeps its value. Any time, also twice.
  void stop();

  bool isRunning() const { return running_; }
  const Streams& processes() const { return processes_; }
  BandMeter& meter() { return meter_; }
  const BandMeter& meter() const { return meter_; }

  // Running, and every stream still connected. Whether sound arrives lately
  // says nothing: an app that sends nothing while it is silent keeps the tap
  // alive, a stream whose app or output or server went away ends it, even
  // right after a sound.
  bool alive() const;

  // The playing streams of the apps whose id equals one of the prefixes or
  // continues one after a dot (letter case ignored; empty prefixes match
  // nothing), in ascending order so that two looks at the same streams
  // compare equal.
  std::vector<std::uint32_t> voiceProcessObjects(const std::vector<std::string>& prefixes) const;

 private:
  AudioTap& capture_;
  std::function<void()> onLevels_;
  BandMeter meter_;
  Streams processes_;
  std::atomic<bool> running_{false};
};

}  // namespace tavix
