#pragma once
// A recording stream from another process, for tests against the sound
// server of tests/services.sh: `parecord` on a source, with stream
// properties given as PULSE_PROP text (key=value, separated by blanks).
// It records until the object is destroyed. InProcessRecorder opens the
// same kind of stream from the test process itself (link libpulse-simple).

#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace tavix::testing {

class Recorder {
 public:
  Recorder(const std::string& source, const std::string& properties) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "PULSE_PROP=", 11) != 0) env.emplace_back(*e);
    }
    if (!properties.empty()) env.push_back("PULSE_PROP=" + properties);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string device = "--device=" + source;
    char program[] = "parecord";
    char raw[] = "--raw";
    char out[] = "/dev/null";
    char* argv[] = {program, device.data(), raw, out, nullptr};
    if (::posix_spawnp(&pid_, "parecord", nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }

  ~Recorder() { stop(); }

  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool started() const { return pid_ > 0; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A recording stream opened by this process, with application.id set.
class InProcessRecorder {
 public:
  InProcessRecorder(const std::string& source, const std::string& applicationId) {
    // The stream's client reads its properties when it connects.
    ::setenv("PULSE_PROP", ("application.id=" + applicationId).c_str(), 1);
    const pa_sample_spec format{PA_SAMPLE_S16LE, 44100, 1};
    stream_ = pa_simple_new(nullptr, "tavix-test", PA_STREAM_RECORD, source.c_str(), "own capture", &format, nullptr,
                            nullptr, nullptr);
    ::unsetenv("PULSE_PROP");
  }
  ~InProcessRecorder() {
    if (stream_) pa_simple_free(stream_);
  }
  InProcessRecorder(const InProcessRecorder&) = delete;
  InProcessRecorder& operator=(const InProcessRecorder&) = delete;

  bool started() const { return stream_ != nullptr; }

 private:
  pa_simple* stream_ = nullptr;
};

}  // namespace tavix::testing
