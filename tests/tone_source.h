#pragma once
// A microphone that carries sound, on the sound server of tests/services.sh:
// a module-pipe-source of the test's own, fed from its FIFO with a sine
// tone (16-bit, stereo, 48 kHz) by a thread, and made the default input
// while the object lives. The previous default input comes back at the end.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace tavix::testing {

class ToneSource {
 public:
  static constexpr int rate = 48000;

  // `folder` holds the FIFO; amplitude is of full scale (0..1).
  ToneSource(const std::string& folder, double frequency = 440.0, double amplitude = 0.5)
      : name_("tavix_tone_" + std::to_string(::getpid())), fifo_(folder + "/tone.fifo") {
    previousDefault_ = run("pactl get-default-source");
    const std::string index = run("pactl load-module module-pipe-source source_name=" + name_ + " file='" + fifo_ +
                                  "' format=s16le rate=48000 channels=2");
    module_ = index.empty() ? -1 : std::stoi(index);
    if (module_ < 0) return;
    run("pactl set-default-source " + name_);
    feeder_ = std::thread([this, frequency, amplitude] { feed(frequency, amplitude); });
  }

  ~ToneSource() {
    stop_ = true;
    if (feeder_.joinable()) feeder_.join();
    if (!previousDefault_.empty()) run("pactl set-default-source " + previousDefault_);
    if (module_ >= 0) run("pactl unload-module " + std::to_string(module_));
  }

  ToneSource(const ToneSource&) = delete;
  ToneSource& operator=(const ToneSource&) = delete;

  bool ready() const { return module_ >= 0; }
  const std::string& name() const { return name_; }

 private:
  static std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // Writes the tone in 10 ms blocks at about real time.
  void feed(double frequency, double amplitude) {
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    const int block = rate / 100;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(block) * 2);
    long n = 0;
    while (!stop_) {
      for (int i = 0; i < block; ++i, ++n) {
        const auto v = static_cast<std::int16_t>(amplitude * 32767.0 * std::sin(2 * M_PI * frequency * n / rate));
        samples[2 * i] = samples[2 * i + 1] = v;
      }
      [[maybe_unused]] auto written = ::write(fd, samples.data(), samples.size() * sizeof(std::int16_t));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
  }

  std::string name_;
  std::string fifo_;
  std::string previousDefault_;
  int module_ = -1;
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};

}  // namespace tavix::testing
