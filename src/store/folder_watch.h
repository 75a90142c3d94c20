#pragma once
// Tells its owner, on the main thread, that something under the data folder
// changed, and nothing more.
//
// Every folder of the tree gets its own monitor (hidden folders and links
// are not followed); folders are added and dropped as they come and go, and
// the folder's parent is watched too, so a data folder that is deleted and
// made again, or replaced by a rename, is watched again.
//
// The first change after a quiet spell is reported at once; later ones are
// gathered and reported together `latencySeconds` after the last report.
// The system's own writes (AtomicFile) are not reported.
//
// Main thread only. Destroying the watcher stops it.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/file_watch.h"
#include "platform/scheduler.h"

namespace tavix {

class FolderWatch {
 public:
  static constexpr double latencySeconds = 0.3;

  // Watches through inotify, times on the main context. Starts nothing.
  explicit FolderWatch(std::function<void()> onChange);
  FolderWatch(std::function<void()> onChange, FileWatch& files, Scheduler& timers);
  ~FolderWatch();

  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches path; the same path again changes nothing while it is watched,
  // another path ends the old watch first. A path where nothing exists is
  // remembered and left unwatched, so a later call with it tries again.
  void watch(const std::string& path);

  // Ends the watch; reports not yet delivered are dropped.
  void stop();

  bool isWatching() const { return !folders_.empty() || parent_ != nullptr; }

 private:
  void start();
  bool addTree(const std::string& dir);
  void dropTree(const std::string& dir);
  void onFolderEvent(const FileEvent& event);
  void onParentEvent(const FileEvent& event);
  void changed();
  void deliver();

  std::unique_ptr<FileWatch> ownFiles_;
  std::unique_ptr<Scheduler> ownTimers_;
  FileWatch& files_;
  Scheduler& timers_;

  std::function<void()> onChange_;
  std::string path_;  // as last passed to watch()
  std::string root_;  // path_ in normal form, as monitors report paths
  std::map<std::string, std::unique_ptr<FileWatch::Monitor>> folders_;
  std::unique_ptr<FileWatch::Monitor> parent_;

  Scheduler::TimerId deliveryTimer_ = 0;  // a report on its way
  Scheduler::TimerId quietTimer_ = 0;     // runs for latencySeconds after a report
  bool pending_ = false;                  // changes gathered while quietTimer_ runs
};

}  // namespace tavix
