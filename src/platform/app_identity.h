#pragma once
// How an application is known: a reverse-DNS style id, as Flatpak and
// desktop files name applications. First match wins: the Flatpak id, the
// sound client's application.id, the desktop-file id (without ".desktop")
// whose program is the process's executable, else the executable's name.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tavix::AppIdentity {

struct Process {
  std::string flatpakId;      // pipewire.access.portal.app_id
  std::string applicationId;  // application.id
  std::string executable;     // application.process.binary (a name or a path)

  bool operator==(const Process&) const = default;
};

// The id of the installed desktop file that runs this executable (compared
// by file name), without ".desktop"; none when no desktop file does.
std::optional<std::string> desktopIdOf(const std::string& executable);

using DesktopLookup = std::function<std::optional<std::string>(const std::string& executable)>;

// desktopIdOf, each executable looked up once; any thread.
class CachedDesktopLookup {
 public:
  std::optional<std::string> operator()(const std::string& executable) const;

 private:
  mutable std::mutex mu_;
  mutable std::map<std::string, std::optional<std::string>> ids_;
};

// The id, or "" when nothing names the process.
std::string of(const Process& process, const DesktopLookup& lookup = desktopIdOf);

// The file name of the program that the installed application with this id
// runs; none when no such application is installed.
std::optional<std::string> programOf(const std::string& id);

// The display name of the installed application with this id; the id itself
// when none is installed.
std::string displayName(const std::string& id);

}  // namespace tavix::AppIdentity
