#include "audio/orb_audio.h"

#include "audio/bench_levels.h"

// Until the system audio tap is built the orb stays silent: every level is 0.

namespace tavix {

OrbAudio::OrbAudio() = default;
OrbAudio::~OrbAudio() = default;

void OrbAudio::configure(const nlohmann::json&) {}
void OrbAudio::start() {}
void OrbAudio::stop() {}
void OrbAudio::pause(Pause, bool) {}
void OrbAudio::resume(const std::set<Pause>&) {}

OrbBands OrbAudio::bands() const {
  if (BenchLevels::enabled()) return BenchLevels::at(std::chrono::steady_clock::now());
  return {};
}

std::string OrbAudio::state() const { return "system audio capture is not available"; }

nlohmann::json OrbAudio::defaultVoiceApps() {
  return nlohmann::json::array({{{"id", "com.vexilon.murn"}, {"name", "Vendrel"}},
                                {{"id", "com.orvanesoft.vendrel-dashboard"}, {"name", "Tavix"}}});
}

}  // namespace tavix
