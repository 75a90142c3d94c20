#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <mutex>

#include "platform/xdg_paths.h"

namespace tavix {
namespace {

std::mutex& logLock() {
  static std::mutex mu;
  return mu;
}

std::string escapeBreaks(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (char c : message) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::string timestamp() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

}  // namespace

const std::string& logPath() {
  static const std::string path = [] {
    const std::string dir = XdgPaths::stateHome();
    XdgPaths::makeDirs(dir);
    return XdgPaths::join(dir, "Vendrel Dideruvod.log");
  }();
  return path;
}

void log(std::string_view message) {
  const std::string& path = logPath();
  std::lock_guard lock(logLock());
  const std::string line = timestamp() + "  " + escapeBreaks(message) + "\n";
  // One open that creates or appends: an existing log is never replaced.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace tavix
