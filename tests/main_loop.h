#pragma once
// Lets the main loop run what it has been given so far (answers posted by
// fakes, timers already due), for tests that own the main thread.

#include <chrono>

#include "platform/main_thread.h"

namespace tavix::testing {

inline void pumpMain() {
  bool done = false;
  MainThread::post([&done] { done = true; });
  MainThread::runUntil([&done] { return done; }, std::chrono::seconds(5));
}

}  // namespace tavix::testing
