/*
 * Each watch is an entry in live_ under its own id, and destroying the monitor erases that entry.
 * The monitor refers back to its owner, so the FakeFileWatch must outlive it. emit() looks entries
 * up by id for each call.
 */
#include "platform/fake_file_watch.h"

#include <algorithm>

namespace tavix {

class FakeFileWatch::FakeMonitor final : public FileWatch::Monitor {
 public:
  FakeMonitor(FakeFileWatch& owner, int id) : owner_(owner), id_(id) {}
  ~FakeMonitor() override { owner_.live_.erase(id_); }

 private:
  FakeFileWatch& owner_;
  int id_;
};

std::unique_ptr<FileWatch::Monitor> FakeFileWatch::watchFolder(const std::string& folder, Handler onEvent,
                                                               std::string& error) {
  if (refuse.contains(folder)) {
    error = "refused by the test";
    return nullptr;
  }
  const int id = nextId_++;
  live_[id] = Entry{folder, std::make_shared<Handler>(std::move(onEvent))};
  return std::make_unique<FakeMonitor>(*this, id);
}

void FakeFileWatch::emit(const std::string& folder, const FileEvent& event) {
  // Ids are collected first, since a handler that adds or drops watches changes live_; a watch
  // added meanwhile misses this event.
  std::vector<int> ids;
  for (const auto& [id, entry] : live_) {
    if (entry.folder == folder) ids.push_back(id);
  }
  for (int id : ids) {
    // A handler may have destroyed a monitor that was due after it.
    auto it = live_.find(id);
    if (it == live_.end()) continue;
    // Sharing ownership keeps the handler alive while it runs, even if it destroys its own
    // monitor.
    const auto onEvent = it->second.onEvent;
    (*onEvent)(event);
  }
}

std::vector<std::string> FakeFileWatch::watched() const {
  std::vector<std::string> out;
  for (const auto& [id, entry] : live_) out.push_back(entry.folder);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tavix
