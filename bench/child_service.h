#pragma once
// A loopback service run in a child process, so that its memory and its
// processor time are never counted as the bench's. Made first thing in
// main(), before the bench starts any thread: the child runs `serve`, which
// starts its servers, announces where they are and waits to be released;
// the bench reads the address and releases the child when it is done with
// it (at the latest when this object goes).

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tavix::bench {

// How the bench reaches the child's service.
struct ServiceAddress {
  std::string caFile;  // "" when the service did not start
  std::vector<std::string> connectTo;
};

class ChildService {
 public:
  explicit ChildService(const std::function<int(ChildService& child)>& serve) {
    int up[2], release[2];
    if (::pipe(up) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(release[1]);
      up_ = up[1];
      release_ = release[0];
      std::exit(serve(*this));
    }
    ::close(up[1]);
    ::close(release[0]);
    release_ = release[1];
    if (pid_ < 0) return;
    std::vector<std::string> lines;
    std::string line;
    char c;
    while (::read(up[0], &c, 1) == 1) {
      if (c != '\n') {
        line += c;
      } else if (line.empty()) {
        break;
      } else {
        lines.push_back(std::move(line));
        line.clear();
      }
    }
    ::close(up[0]);
    if (lines.empty()) return;
    address_.caFile = lines.front();
    address_.connectTo.assign(lines.begin() + 1, lines.end());
  }

  ~ChildService() { stop(); }

  ChildService(const ChildService&) = delete;
  ChildService& operator=(const ChildService&) = delete;

  // The bench's side: where the service is; its caFile is "" when it did not start.
  const ServiceAddress& address() const { return address_; }

  // The bench's side: releases the child and waits for it to end.
  void stop() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // The child's side: tells the bench where the service is (an empty
  // caFile: it did not start).
  void announce(const ServiceAddress& address) {
    std::string out = address.caFile + "\n";
    for (const auto& entry : address.connectTo) out += entry + "\n";
    out += "\n";
    if (::write(up_, out.data(), out.size()) < 0) std::perror("write");
    ::close(up_);
    up_ = -1;
  }

  // The child's side: waits until the bench releases it.
  void awaitRelease() {
    char byte;
    while (::read(release_, &byte, 1) > 0) {
    }
  }

 private:
  pid_t pid_ = -1;
  int up_ = -1;
  int release_ = -1;
  ServiceAddress address_;
};

}  // namespace tavix::bench
