#include "platform/silence_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavix {
namespace {

// Feeds `pieces` of 10 ms at one value; true when any of them changed the size.
bool feed(SilenceWatch& w, float value, int pieces) {
  std::vector<float> piece(960, value);
  bool changed = false;
  for (int i = 0; i < pieces; ++i) changed = w.heard(piece.data(), piece.size(), 0.01) || changed;
  return changed;
}

TEST(SilenceWatch, SilenceTurnsToLargePiecesAfterASecondAndSoundBackAtOnce) {
  SilenceWatch w;
  EXPECT_EQ(w.pieceMs(), SilenceWatch::smallPieceMs);
  EXPECT_FALSE(feed(w, 0, 99));
  EXPECT_FALSE(w.quiet());
  EXPECT_TRUE(feed(w, 0, 1));
  EXPECT_EQ(w.pieceMs(), SilenceWatch::largePieceMs);
  EXPECT_FALSE(feed(w, 0, 50)) << "already large";

  // One sample of sound in a large piece is enough.
  std::vector<float> piece(5760, 0);
  piece[4000] = -0.01f;
  EXPECT_TRUE(w.heard(piece.data(), piece.size(), 0.06));
  EXPECT_EQ(w.pieceMs(), SilenceWatch::smallPieceMs);
  // Silence is counted again from the sound on.
  EXPECT_FALSE(feed(w, 0, 99));
  EXPECT_TRUE(feed(w, 0, 1));
}

TEST(SilenceWatch, WhatCountsAsSilence) {
  struct Case {
    float value;
    bool silent;
  } cases[] = {{0.0f, true}, {-0.0f, true}, {5e-5f, true}, {-9e-5f, true}, {1e-4f, false}, {-0.5f, false}, {1.0f, false}};
  for (const Case& c : cases) {
    SilenceWatch w;
    feed(w, c.value, 200);
    EXPECT_EQ(w.quiet(), c.silent) << c.value;
  }
}

TEST(SilenceWatch, SoundKeepsSmallPiecesAndResetStartsOver) {
  SilenceWatch w;
  for (int i = 0; i < 10; ++i) {
    feed(w, 0, 90);
    feed(w, 0.2f, 1);
  }
  EXPECT_FALSE(w.quiet()) << "silence between sounds is not added up";
  feed(w, 0, 100);
  ASSERT_TRUE(w.quiet());
  w.reset();
  EXPECT_FALSE(w.quiet());
  EXPECT_FALSE(feed(w, 0, 99));
  // An empty piece, or one without samples, is silence of its length.
  EXPECT_TRUE(w.heard(nullptr, 0, 0.01));
}

}  // namespace
}  // namespace tavix
