#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <mutex>

#include "platform/xdg_paths.h"

namespace tavix {
namespace {

std::mutex& logLock() {
  static std::mutex mu;
  return mu;
}

// The message within maxLogLineBytes, cut before a UTF-8 continuation byte.
std::string_view bounded(std::string_view message, std::size_t& cut) {
  cut = 0;
  if (message.size() <= maxLogLineBytes) return message;
  std::size_t end = maxLogLineBytes;
  while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
  cut = message.size() - end;
  return message.substr(0, end);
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

const std::string& oldLogPath() {
  static const std::string path = logPath() + ".1";
  return path;
}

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
  std::size_t cut = 0;
  std::string line = timestamp() + "  " + escapeBreaks(bounded(message, cut));
  if (cut > 0) line += "… (" + std::to_string(cut) + " more bytes not logged)";
  line += "\n";
  std::lock_guard lock(logLock());
  // One open that creates or appends: an existing log is never replaced.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) + line.size() > maxLogBytes) {
    ::close(fd);
    ::rename(path.c_str(), oldLogPath().c_str());
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
  }
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace tavix
