#pragma once
// Change reports for the items directly inside one folder (inotify through
// GIO). Reports arrive on the main thread; a folder watched this way is not
// watched recursively, callers add one monitor per folder.

#include <functional>
#include <memory>
#include <string>

namespace tavix {

struct FileEvent {
  enum class Kind { changed, created, deleted, attributeChanged, renamed, movedIn, movedOut };

  Kind kind = Kind::changed;
  // The item the report is about: a name inside the folder, or the folder
  // itself when the folder was deleted or moved away.
  std::string path;
  // renamed: the new path; movedOut: where it went; movedIn: where it came
  // from. Empty when not known.
  std::string otherPath;
};

class FileWatch {
 public:
  using Handler = std::function<void(const FileEvent&)>;

  // Reports stop when the monitor is destroyed. A handler may destroy its own
  // monitor (or any other) while it runs.
  class Monitor {
   public:
    virtual ~Monitor() = default;
  };

  virtual ~FileWatch() = default;

  // Starts reporting changes inside folder, from now on. None when the
  // platform refuses; error then says why.
  virtual std::unique_ptr<Monitor> watchFolder(const std::string& folder, Handler onEvent, std::string& error) = 0;
};

// The real one: a GFileMonitor per folder on the default main context. Call
// it on the main thread.
class GioFileWatch final : public FileWatch {
 public:
  std::unique_ptr<Monitor> watchFolder(const std::string& folder, Handler onEvent, std::string& error) override;
};

}  // namespace tavix
