#include "tests/loopback_world.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavix::testing {
namespace {

constexpr const char* kTap = "tavixworld0";
constexpr const char* kTapAddress = "10.213.0.2";
constexpr const char* kGateway = "10.213.0.1";

// Writes "<what>: <errno text>" to fd and ends the child.
[[noreturn]] void die(int fd, const char* what) {
  const std::string text = std::string(what) + ": " + std::strerror(errno);
  if (write(fd, text.data(), text.size()) < 0) _exit(2);
  _exit(1);
}

sockaddr_in ipv4(const char* address) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

bool up(int sock, const char* name) {
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  if (ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) return false;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  return ioctl(sock, SIOCSIFFLAGS, &ifr) == 0;
}

// The holder: makes the namespaces and the devices, reports on `report`
// ("" when ready), then keeps the world alive until `release` closes.
[[noreturn]] void hold(int report, int release) {
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) die(report, "unshare(mount and network namespaces; needs root)");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die(report, "making / private");
  // The world's display keeps its socket here: an X server that binds a
  // display's socket file replaces one of the same name, and the host's
  // display must keep its own.
  if (mount("tmpfs", "/tmp/.X11-unix", "tmpfs", 0, "mode=1777") != 0) die(report, "a private /tmp/.X11-unix");
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) die(report, "socket");
  if (!up(sock, "lo")) die(report, "bringing lo up");
  const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (tun < 0) die(report, "opening /dev/net/tun");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, kTap, IFNAMSIZ - 1);
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  if (ioctl(tun, TUNSETIFF, &ifr) != 0) die(report, "making the tap device");
  sockaddr_in address = ipv4(kTapAddress);
  std::memcpy(&ifr.ifr_addr, &address, sizeof address);
  if (ioctl(sock, SIOCSIFADDR, &ifr) != 0) die(report, "addressing the tap device");
  sockaddr_in mask = ipv4("255.255.255.0");
  std::memcpy(&ifr.ifr_netmask, &mask, sizeof mask);
  if (ioctl(sock, SIOCSIFNETMASK, &ifr) != 0) die(report, "the tap device's netmask");
  if (!up(sock, kTap)) die(report, "bringing the tap device up");
  rtentry route{};
  sockaddr_in any = ipv4("0.0.0.0"), gateway = ipv4(kGateway);
  std::memcpy(&route.rt_dst, &any, sizeof any);
  std::memcpy(&route.rt_genmask, &any, sizeof any);
  std::memcpy(&route.rt_gateway, &gateway, sizeof gateway);
  route.rt_flags = RTF_UP | RTF_GATEWAY;
  route.rt_dev = const_cast<char*>(kTap);
  if (ioctl(sock, SIOCADDRT, &route) != 0) die(report, "adding the default route");
  close(report);
  char byte;
  while (read(release, &byte, 1) > 0) {
  }
  _exit(0);
}

}  // namespace

LoopbackWorld::LoopbackWorld() {
  int report[2], release[2];
  if (pipe2(report, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) {
    failure_ = "pipe: " + std::string(std::strerror(errno));
    return;
  }
  holder_ = fork();
  if (holder_ == 0) {
    close(report[0]);
    close(release[1]);
    hold(report[1], release[0]);
  }
  close(report[1]);
  close(release[0]);
  release_ = release[1];
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  close(report[0]);
  if (holder_ < 0 || !said.empty()) {
    failure_ = holder_ < 0 ? "fork: " + std::string(std::strerror(errno)) : said;
    return;
  }
  const std::string ns = "/proc/" + std::to_string(holder_) + "/ns/";
  mountns_ = open((ns + "mnt").c_str(), O_RDONLY | O_CLOEXEC);
  netns_ = open((ns + "net").c_str(), O_RDONLY | O_CLOEXEC);
  if (mountns_ < 0 || netns_ < 0) failure_ = "opening the world's namespaces: " + std::string(std::strerror(errno));
}

LoopbackWorld::~LoopbackWorld() {
  if (mountns_ >= 0) close(mountns_);
  if (netns_ >= 0) close(netns_);
  if (release_ >= 0) close(release_);
  if (holder_ > 0) waitpid(holder_, nullptr, 0);
}

std::string LoopbackWorld::inside(const std::string& what, int (*fn)(const void*), const void* arg) const {
  if (!failure_.empty()) return failure_;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return "pipe: " + std::string(std::strerror(errno));
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    if (setns(mountns_, CLONE_NEWNS) != 0) die(report[1], "entering the world's mounts");
    if (setns(netns_, CLONE_NEWNET) != 0) die(report[1], "entering the world's network");
    if (fn(arg) != 0) die(report[1], what.c_str());
    _exit(0);
  }
  close(report[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  close(report[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  if (child < 0) return "fork: " + std::string(std::strerror(errno));
  if (!said.empty()) return said;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : what + ": the child failed";
}

std::string LoopbackWorld::bind(const std::string& source, const std::string& target) const {
  struct Paths {
    const char* source;
    const char* target;
  } paths{source.c_str(), target.c_str()};
  return inside(
      "binding " + source + " over " + target,
      [](const void* p) {
        const auto* bound = static_cast<const Paths*>(p);
        return mount(bound->source, bound->target, nullptr, MS_BIND, nullptr);
      },
      &paths);
}

pid_t LoopbackWorld::start(const std::vector<std::string>& argv, const std::vector<std::string>& env) const {
  if (!failure_.empty()) return -1;
  const pid_t child = fork();
  if (child == 0) {
    for (const auto& e : env) {
      const auto eq = e.find('=');
      if (eq != std::string::npos) setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
    if (setns(mountns_, CLONE_NEWNS) != 0 || setns(netns_, CLONE_NEWNET) != 0) _exit(126);
    if (chdir("/") != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return child;
}

}  // namespace tavix::testing
