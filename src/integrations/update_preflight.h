#pragma once
// Where the running copy lives and whether it can replace itself: outside
// the install place (~/Applications), on a read-only mount, or in a folder
// this user cannot write, an update cannot land; other users running the
// same program may keep it from finishing.

#include <string>
#include <sys/types.h>
#include <vector>

namespace tavix {

struct Preflight {
  std::string bundlePath;  // the folder that holds the program
  std::string owner;       // its owner's name, "?" when unreadable
  std::string me;          // this user's name
  bool writable = true;         // this user can write the folder and the program
  bool parentWritable = true;   // ... and the folder that holds it
  bool inApplications = true;   // inside the install place
  bool translocated = false;    // on a read-only mount
  std::vector<std::string> otherUsers;  // other users running the program, sorted
  std::vector<std::string> problems;    // "notInApplications", "notWritable" or "ownedByOtherUser", "runningForOtherUser"

  // One line for the log.
  std::string summary() const;
  // Fills `problems` from the fields.
  void decide();

  // The running copy's preflight.
  static Preflight run();
  // The install place: ~/Applications.
  static std::string installPlace();
  // The running program's path (/proc/self/exe); "" when unknown.
  static std::string programPath();
  // The folder of the running program; "" when unknown.
  static std::string bundleOfThisProgram();
  // Other users whose processes run a program of this name, read from a
  // proc tree (each process's first argument and owner), never from the
  // shortened command name.
  static std::vector<std::string> otherUsersRunning(const std::string& procRoot, const std::string& programName,
                                                    uid_t me);
};

}  // namespace tavix
