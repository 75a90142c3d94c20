#pragma once
// Work that may run in parallel with everything else (folder scans,
// storage checks): a small shared pool of threads.

#include <functional>

namespace tavix::GlobalQueue {

void async(std::function<void()> job);

}  // namespace tavix::GlobalQueue
