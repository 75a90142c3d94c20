#pragma once
// Sound for tests against a PulseAudio server: a null sink of the test's
// own, a tone played into it by a stream with an application id of the
// test's choosing, and a PulseAudio server of the test's own that the test
// may kill and start again. Link libpulse-simple.

#include <pulse/simple.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Skips a test outside tests/services.sh, which provides the sound server.
#define TAVIX_SKIP_WITHOUT_PULSE()                                        \
  if (!std::getenv("TAVIX_SERVICES_DIR") || !std::getenv("PULSE_SERVER")) \
  GTEST_SKIP() << "no test sound server: run under tests/services.sh"

namespace tavix::testing {

// An application id (or name) no other test process uses.
inline std::string uniqueId(const std::string& name) { return "zz.test" + std::to_string(::getpid()) + "." + name; }

// Polls pred until it holds; false when it still does not after `limit`.
inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// Runs a shell command line built by the test itself; its first output line.
inline std::string firstLine(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    if (std::fgets(buf, sizeof buf, p)) out = buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A null sink loaded for one test ("" server: the usual one).
class NullSink {
 public:
  NullSink(std::string name, std::string server = "") : name_(std::move(name)), server_(std::move(server)) {
    module_ = firstLine(pactl() + " load-module module-null-sink sink_name=" + name_);
  }
  ~NullSink() {
    if (!module_.empty()) firstLine(pactl() + " unload-module " + module_);
  }
  NullSink(const NullSink&) = delete;
  NullSink& operator=(const NullSink&) = delete;

  bool loaded() const { return !module_.empty(); }
  const std::string& name() const { return name_; }

 private:
  std::string pactl() const { return server_.empty() ? "pactl" : "pactl -s " + server_; }

  std::string name_, server_, module_;
};

// A sine tone played into a sink until stopped; pause() stops sending
// while the stream stays, as an app that sends nothing while silent.
class TonePlayer {
 public:
  TonePlayer(const std::string& sink, const std::string& applicationId, double hz, float amplitude,
             const std::string& server = "")
      : hz_(hz), amplitude_(amplitude) {
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, 48000, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = 48000 * 4 * 40 / 1000;  // 40 ms
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    ::setenv("PULSE_PROP", ("application.id=" + applicationId).c_str(), 1);
    stream_ = pa_simple_new(server.empty() ? nullptr : server.c_str(), "tavix-test-player", PA_STREAM_PLAYBACK,
                            sink.c_str(), "tone", &sampleFormat, nullptr, &attr, nullptr);
    ::unsetenv("PULSE_PROP");
    if (stream_) thread_ = std::thread([this] { run(); });
  }
  ~TonePlayer() { stop(); }
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  bool started() const { return stream_ != nullptr; }
  void pause(bool paused) { paused_ = paused; }
  // From the next 10 ms on (0: the stream plays silence).
  void setAmplitude(float amplitude) { amplitude_ = amplitude; }

  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (stream_) pa_simple_free(stream_);
    stream_ = nullptr;
  }

 private:
  void run() {
    std::vector<float> chunk(480);  // 10 ms
    long n = 0;
    while (!stopping_) {
      if (paused_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      for (float& s : chunk) s = amplitude_ * static_cast<float>(std::sin(2 * M_PI * hz_ * static_cast<double>(n++) / 48000));
      if (pa_simple_write(stream_, chunk.data(), chunk.size() * sizeof(float), nullptr) < 0) break;
    }
  }

  double hz_;
  std::atomic<float> amplitude_;
  pa_simple* stream_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> paused_{false};
  std::thread thread_;
};

// Listens to a sink's monitor on a thread of its own and keeps the
// loudness (RMS) of each 10 ms.
class MonitorLevel {
 public:
  explicit MonitorLevel(const std::string& sink) {
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, 48000, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = 48000 * 4 / 100;  // 10 ms
    stream_ = pa_simple_new(nullptr, "tavix-test-monitor", PA_STREAM_RECORD, (sink + ".monitor").c_str(), "monitor",
                            &sampleFormat, nullptr, &attr, nullptr);
    if (stream_) thread_ = std::thread([this] { run(); });
  }
  ~MonitorLevel() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (stream_) pa_simple_free(stream_);
  }
  MonitorLevel(const MonitorLevel&) = delete;
  MonitorLevel& operator=(const MonitorLevel&) = delete;

  // True once the monitor delivers: a fresh null sink renders in long blocks
  // until the monitor's short latency takes hold, so the first block can take
  // about two seconds, and nothing played before it is heard.
  bool started() {
    std::unique_lock lock(mu_);
    return stream_ && delivering_.wait_for(lock, std::chrono::seconds(5), [this] { return blocks_ > 0; });
  }
  // The loudest 10 ms heard since the last reset().
  float peak() const { return peak_; }
  // The loudness of the last 10 ms.
  float last() const { return last_; }
  void reset() { peak_ = 0; }

 private:
  void run() {
    std::vector<float> chunk(480);
    while (!stopping_) {
      if (pa_simple_read(stream_, chunk.data(), chunk.size() * sizeof(float), nullptr) < 0) break;
      double sum = 0;
      for (float s : chunk) sum += static_cast<double>(s) * s;
      const float rms = static_cast<float>(std::sqrt(sum / static_cast<double>(chunk.size())));
      last_ = rms;
      if (rms > peak_) peak_ = rms;
      if (blocks_ == 0) {
        std::lock_guard lock(mu_);
        blocks_ = 1;
        delivering_.notify_all();
      }
    }
  }

  pa_simple* stream_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<float> peak_{0};
  std::atomic<float> last_{0};
  std::mutex mu_;
  std::condition_variable delivering_;
  int blocks_ = 0;  // 0 until the first block, then 1; under mu_
  std::thread thread_;
};

// A PulseAudio server of the test's own with one null sink, "own", as its
// only (so default) output; start() starts it.
class PrivatePulse {
 public:
  explicit PrivatePulse(const std::string& dir) : dir_(dir) {
    ::mkdir((dir_ + "/rt").c_str(), 0700);
  }
  ~PrivatePulse() { kill(); }
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  std::string server() const { return "unix:" + dir_ + "/native"; }

  // Starts the daemon; true once it answers.
  bool start() {
    const std::string command = "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY XDG_RUNTIME_DIR=" + dir_ +
                                "/rt pulseaudio -D -n --exit-idle-time=-1 --realtime=no --high-priority=no"
                                " --use-pid-file=yes --log-target=newfile:" + dir_ +
                                "/pulse.log --load='module-native-protocol-unix auth-anonymous=1 socket=" + dir_ +
                                "/native' --load='module-null-sink sink_name=own' </dev/null >/dev/null 2>&1; echo $?";
    if (firstLine(command) != "0") return false;
    for (int i = 0; i < 200; ++i) {
      if (firstLine("pactl -s " + server() + " list short sinks 2>/dev/null | grep -c own") == "1") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  // Ends the daemon and waits until it is gone.
  void kill() {
    std::ifstream in(dir_ + "/rt/pulse/pid");
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::remove((dir_ + "/rt/pulse/pid").c_str());
  }

 private:
  std::string dir_;
};

}  // namespace tavix::testing
