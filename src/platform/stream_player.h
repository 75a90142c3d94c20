#pragma once
// Playing a stream of mono chunks that arrive one after the other (the voice
// agent's speech): PulseStreamPlayer (pulse_stream_player.h) on the sound
// server, FakeStreamPlayer (fake_stream_player.h) for unit tests. Called on
// the main thread.

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tavix {

class StreamPlayer {
 public:
  // What is handed to the output, as it is handed, on the output's thread;
  // it must not wait on the main thread.
  using Tap = std::function<void(std::span<const float>)>;

  virtual ~StreamPlayer() = default;

  // Opens the output for mono samples at `sampleRate`; the tap sees every
  // sample played. Answers "" when ready, else why not (one sentence).
  virtual std::string open(double sampleRate, Tap tap) = 0;
  // Queues one chunk behind the others; `done` runs once on the main thread
  // when it has been played out, never for a chunk dropped by flush() or close().
  virtual void enqueue(std::vector<float> samples, std::function<void()> done) = 0;
  // Drops every queued chunk at once; the output stays open.
  virtual void flush() = 0;
  // Drops everything and closes the output.
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
};

}  // namespace tavix
