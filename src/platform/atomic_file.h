#pragma once
// The one way the system writes a file: a hidden temporary file in the same
// folder, flushed to disk, then renamed over the target, so a reader or a
// crash sees the old file or the new one, never half of either. The old
// file's mode is kept.
//
// Every write is recorded (path and stamp of the file it left), so the folder
// watcher can tell the system's own writes from an outside one.
//
// Failures throw std::system_error.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_stamp.h"

namespace tavix::AtomicFile {

// Replaces (or creates) path with bytes.
void write(const std::string& path, std::string_view bytes);

// Creates path with bytes only when nothing exists there, in one step that
// cannot replace a file that appears meanwhile. False when something exists.
bool createNew(const std::string& path, std::string_view bytes);

// The content of a new file given piece by piece: `fill` hands each piece to
// `put` as it comes, so the whole never has to be held. To give up it
// throws std::system_error; the file is then never created.
using Put = std::function<void(std::string_view piece)>;
using Fill = std::function<void(const Put& put)>;
// createNew with the content that fill gives.
bool createNew(const std::string& path, const Fill& fill);

enum class Outcome { written, changed, superseded };

// Replaces path with bytes only while it still holds the content described
// by `expected`. Where the file system can exchange two names atomically the
// check covers the whole write: the file taken out must be the one that was
// read, or it is put back and `changed` is returned. Until it is put back
// the new content stands at path for a moment; an outside writer that wrote
// just before the exchange and reads again in that moment builds on it.
// Linux has no rename that first tests the file it replaces, so that gap
// stays while the other writer takes no lock. When such a writer's newer
// file took the place of ours in that moment, it stays in place and
// `superseded` is returned: only its content can say whether it was built
// on ours. When path is a symbolic link, the file it leads to is replaced
// (in that file's folder) and the link is left as it is.
Outcome replaceIfUnchanged(const std::string& path, std::string_view bytes, const FileStamp& expected);

// Renames from -> to (replacing to) and records the result as our own write.
void move(const std::string& from, const std::string& to);

// True when path still holds exactly what the system itself last wrote there.
bool isOwnWrite(const std::string& path);

// Removals and renames of the system's own (request files, tidying, board
// moves), recorded like writes so the folder watcher stays quiet about them.
// Each returns false (errno set) when the file system refused.
bool remove(const std::string& path);             // a file or an empty folder
bool removeTree(const std::string& path);         // a folder and everything in it
bool rename(const std::string& from, const std::string& to);

// Moves a damaged file out of the way without losing it: renamed to
// "<path>.damaged-<UTC time>", recorded like rename(). The new name, or none
// (errno set) when the file system refused.
std::optional<std::string> keepAside(const std::string& path);

// True when nothing is at path and the system itself removed or renamed it
// (or a folder above it) within the last few seconds.
bool isOwnRemoval(const std::string& path);

// True for the names of our temporary files (".<name>.tavix-XXXXXX").
bool isTemporaryName(std::string_view fileName);

// Removes the temporary files that a killed process left in dir (not in its
// subfolders), those last changed at least `age` seconds ago, so a write in
// progress is never touched. Returns how many went.
int removeLeftovers(const std::string& dir, int age = 60);

}  // namespace tavix::AtomicFile
