#pragma once
// The audio orb: follows the sound of the chosen voice apps (or of all
// sound) and gives the page three levels 60 times a second.

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "audio/orb_bands.h"

namespace tavix {

class OrbAudio {
 public:
  enum class Pause { screens, system, session };

  OrbAudio();
  ~OrbAudio();
  OrbAudio(const OrbAudio&) = delete;
  OrbAudio& operator=(const OrbAudio&) = delete;

  void configure(const nlohmann::json& settings);
  void start();
  void stop();
  void pause(Pause reason, bool wait);
  void resume(const std::set<Pause>& reasons);

  OrbBands bands() const;
  std::string state() const;

  // {"id", "name"} of the built-in voice apps.
  static nlohmann::json defaultVoiceApps();
};

}  // namespace tavix
