#pragma once
// A private world for the program as shipped: a mount and a network
// namespace of their own (the tests run as root), in which the loopback
// device is up and a tap device with a default route makes the desktop's
// network monitor count the world online. Files are bound over the system's
// own inside it only (/etc/hosts naming the services' hosts to loopback, the
// trust bundle with a test authority added), and programs started in it see
// nothing else changed.
//
// A world that can't be made says why (failure()); a test fails with it.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavix::testing {

class LoopbackWorld {
 public:
  LoopbackWorld();
  ~LoopbackWorld();

  LoopbackWorld(const LoopbackWorld&) = delete;
  LoopbackWorld& operator=(const LoopbackWorld&) = delete;

  // "" when the world is ready; else why it could not be made.
  const std::string& failure() const { return failure_; }
  // The world's network namespace, open (for HttpsServer::Listen).
  int netns() const { return netns_; }

  // Binds the file or folder `source` over `target` inside the world; ""
  // when done, else why not.
  std::string bind(const std::string& source, const std::string& target) const;
  // Starts argv inside the world, with the test's environment and `env`
  // ("NAME=value") over it; its pid.
  pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) const;

 private:
  // Runs fn in a child that has entered the world; "" or the child's complaint.
  std::string inside(const std::string& what, int (*fn)(const void*), const void* arg) const;

  pid_t holder_ = -1;
  int release_ = -1;  // closing it ends the holder
  int mountns_ = -1;
  int netns_ = -1;
  std::string failure_;
};

}  // namespace tavix::testing
