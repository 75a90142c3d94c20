#pragma once
// The main thread is the one that runs the default GLib main context.

#include <chrono>
#include <functional>

namespace tavix::MainThread {

// Marks the calling thread as the main thread. The program entry and the test
// main call it first thing.
void adoptCurrentThread();

// True on the main thread.
bool isCurrent();

// Runs fn on the main thread later (never inline), in posting order.
void post(std::function<void()> fn);

// Runs the default main context until pred() is true or the time is up.
// For tests and for the program's own start-up waits.
bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

}  // namespace tavix::MainThread
