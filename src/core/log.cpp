#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/xdg_paths.h"

namespace tavix {
namespace {

std::mutex& logLock() {
  static std::mutex mu;
  return mu;
}

// Whether standard error has been told why the log file can't be used, since
// the last line that reached the file. Guarded by logLock().
bool toldWhy = false;

// How many bytes from `at` form one character: a UTF-8 lead byte and the
// continuation bytes that follow it (at most four in all); a stray byte alone.
std::size_t characterLength(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  const std::size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::size_t n = 1;
  while (n < want && at + n < s.size() && (static_cast<unsigned char>(s[at + n]) & 0xC0) == 0x80) ++n;
  return n;
}

std::string hexEscape(const char* prefix, unsigned value, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
  return out;
}

// One character as the log shows it: control characters (C0, DEL and C1)
// escaped, so a message can neither break its line nor steer a terminal.
std::string shown(std::string_view ch) {
  const auto c = static_cast<unsigned char>(ch[0]);
  if (ch.size() == 1) {
    if (c == '\n') return "\\n";
    if (c == '\r') return "\\r";
    if (c == '\t') return "\\t";
    if (c < 0x20 || c == 0x7F) return hexEscape("\\x", c, 2);
  } else if (ch.size() == 2 && c == 0xC2 && static_cast<unsigned char>(ch[1]) < 0xA0) {
    return hexEscape("\\u", static_cast<unsigned char>(ch[1]), 4);  // U+0080 to U+009F
  }
  return std::string(ch);
}

// The message escaped, then cut to maxLogLineBytes between whole characters;
// `cut` is how many bytes of the message were left out.
std::string escapedAndBounded(std::string_view message, std::size_t& cut) {
  std::string out;
  out.reserve(std::min(message.size(), maxLogLineBytes));
  std::size_t at = 0;
  while (at < message.size()) {
    const std::size_t n = characterLength(message, at);
    const std::string piece = shown(message.substr(at, n));
    if (out.size() + piece.size() > maxLogLineBytes) break;
    out += piece;
    at += n;
  }
  cut = message.size() - at;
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

std::string whatItIs(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (S_ISFIFO(st.st_mode)) return "it is a FIFO";
  return "it is not a regular file";
}

// Why a path can't be used: what stands there when it is no regular file,
// else the system's reason.
std::string whyNot(const std::string& path, int error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return whatItIs(st);
  return std::strerror(error);
}

struct Opened {
  int fd = -1;
  std::string why;  // when fd < 0
};

// The log file opened for appending, created when missing: never through a
// link, and without waiting on a FIFO or device that stands in its place.
Opened openLog(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return {-1, whyNot(path, errno)};
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = whatItIs(st);
  } else {
    return {fd, ""};
  }
  ::close(fd);
  return {-1, why};
}

// Moves the full log to the older file's place, replacing only an older log
// (a regular file); "" when done, else why not.
std::string moveAside(const std::string& path, const std::string& older) {
  struct stat st {};
  if (::lstat(older.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return whatItIs(st);
  if (::rename(path.c_str(), older.c_str()) != 0) return std::strerror(errno);
  return "";
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

// The line goes to standard error, after one note of why, while the log
// file can't be used.
void toStandardError(const std::string& stamp, const std::string& line, const std::string& why) {
  if (!toldWhy) {
    toldWhy = true;
    writeAll(STDERR_FILENO, stamp + "  log: can't write " + logPath() + " (" + why + "); logging here instead\n");
  }
  writeAll(STDERR_FILENO, line);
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
  const std::string stamp = timestamp();
  std::size_t cut = 0;
  std::string line = stamp + "  " + escapedAndBounded(message, cut);
  if (cut > 0) line += "… (" + std::to_string(cut) + " more bytes not logged)";
  line += "\n";
  std::lock_guard lock(logLock());
  Opened log = openLog(path);
  if (log.fd < 0) return toStandardError(stamp, line, log.why);
  struct stat st {};
  if (::fstat(log.fd, &st) == 0 && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) + line.size() > maxLogBytes) {
    ::close(log.fd);
    const std::string notMoved = moveAside(path, oldLogPath());
    log = openLog(path);
    if (log.fd < 0) return toStandardError(stamp, line, log.why);
    if (!notMoved.empty()) {
      // The log stays within its bound all the same: its older lines go.
      if (::ftruncate(log.fd, 0) != 0) {
        const std::string why = std::strerror(errno);
        ::close(log.fd);
        return toStandardError(stamp, line, why);
      }
      writeAll(log.fd, stamp + "  log: couldn't keep the older lines in " + oldLogPath() + " (" + notMoved +
                           "); started the log afresh\n");
    }
  }
  toldWhy = false;
  writeAll(log.fd, line);
  ::close(log.fd);
}

}  // namespace tavix
