#pragma once
// FileWatch for tests: nothing happens on disk; a test says which folder
// reports which event, and sees which folders are watched.

#include <map>
#include <set>
#include <vector>

#include "platform/file_watch.h"

namespace tavix {

class FakeFileWatch final : public FileWatch {
 public:
  std::unique_ptr<Monitor> watchFolder(const std::string& folder, Handler onEvent, std::string& error) override;

  // Runs the handler of every live monitor on folder.
  void emit(const std::string& folder, const FileEvent& event);

  // The folders with a live monitor, in name order (a folder watched twice
  // appears twice).
  std::vector<std::string> watched() const;

  // Folders whose watch is refused.
  std::set<std::string> refuse;

 private:
  class FakeMonitor;
  struct Entry {
    std::string folder;
    std::shared_ptr<Handler> onEvent;
  };
  int nextId_ = 1;
  std::map<int, Entry> live_;
};

}  // namespace tavix
