#pragma once
// An audio player for unit tests: keeps what it was given to play; the test
// moves the play position and ends the sound.

#include <functional>
#include <string>
#include <utility>

#include "platform/audio_player.h"

namespace tavix {

class FakeAudioPlayer final : public AudioPlayer {
 public:
  std::string play(Sound sound, std::function<void()> finished) override {
    ++plays;
    if (!refusal.empty()) return refusal;
    last = std::move(sound);
    finished_ = std::move(finished);
    playing_ = true;
    position = 0;
    return "";
  }
  void stop() override {
    if (playing_) ++stops;
    playing_ = false;
    finished_ = nullptr;
  }
  bool isPlaying() const override { return playing_; }
  double currentTime() const override { return position; }

  // Plays the sound to its end, as the output would.
  void finish() {
    playing_ = false;
    if (auto f = std::exchange(finished_, nullptr)) f();
  }

  Sound last;
  double position = 0;      // seconds, set by the test
  std::string refusal;      // what play() answers when not ""
  int plays = 0;
  int stops = 0;            // stops of a sound still playing

 private:
  bool playing_ = false;
  std::function<void()> finished_;
};

}  // namespace tavix
