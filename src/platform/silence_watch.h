#pragma once
// How large the pieces of a sound capture should be. Every piece wakes the
// capturing thread, so while a stream carries only silence it is captured
// in large pieces; the first piece with sound in it brings the small ones
// back at once. Fed on the capture's thread.

#include <cstddef>

namespace tavix {

class SilenceWatch {
 public:
  // Samples below this magnitude (about -80 dBFS) count as silence.
  static constexpr float floor = 1e-4f;
  // Silence lasting this long turns to large pieces.
  static constexpr double quietAfterSeconds = 1.0;
  static constexpr int smallPieceMs = 10;
  // Small enough that sound after silence still shows within a tenth of a
  // second.
  static constexpr int largePieceMs = 60;

  // Takes one piece of `seconds` of sound (`count` samples, any layout);
  // answers true when the piece size changed with it.
  bool heard(const float* samples, std::size_t count, double seconds);
  // Back to small pieces, as for a new stream.
  void reset();
  bool quiet() const { return quiet_; }
  int pieceMs() const { return quiet_ ? largePieceMs : smallPieceMs; }

 private:
  double silentFor_ = 0;
  bool quiet_ = false;
};

}  // namespace tavix
