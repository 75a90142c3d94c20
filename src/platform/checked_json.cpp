#include "platform/checked_json.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tavix::CheckedJson {
namespace {

using json = nlohmann::json;

// Whether the text nests arrays and objects deeper than the limit, found by
// one pass over its brackets (those inside strings do not count), before
// anything is built. Where the text stops being JSON the parser stops too,
// at the latest, so it never goes deeper than this pass has seen.
bool deeperThanLimit(std::string_view text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        // To the string's end: its first quote not escaped.
        for (i = text.find_first_of("\\\"", i + 1); i < text.size() && text[i] == '\\';
             i = text.find_first_of("\\\"", i + 2)) {
        }
        if (i >= text.size()) return false;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return true;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

template <typename Json>
Json checkedParse(std::string_view text) {
  if (deeperThanLimit(text)) throw OverLimit("nested deeper than " + std::to_string(maxDepth) + " levels");
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw Refused(e.what());
  }
}

}  // namespace

json parse(std::string_view text) { return checkedParse<json>(text); }

nlohmann::ordered_json parseOrdered(std::string_view text) { return checkedParse<nlohmann::ordered_json>(text); }

std::string tooLargePhrase(std::size_t maxBytes) {
  if (maxBytes < (1u << 20)) return "too large (over " + std::to_string(maxBytes >> 10) + " KiB)";
  return "too large (over " + std::to_string(maxBytes >> 20) + " MiB)";
}

namespace {

std::string readChecked(const std::string& path, std::size_t maxBytes, struct stat* info, int extraFlags) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags)};  // a FIFO must not block the read
  if (file.fd < 0) {
    if (errno == ELOOP && (extraFlags & O_NOFOLLOW)) throw Refused("not a regular file");
    throw Refused(std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) throw Refused(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw Refused("not a regular file");
  if (info) *info = st;
  // The size is checked before reading, so a huge or sparse file costs nothing.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) throw OverLimit(tooLargePhrase(maxBytes));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Refused(std::strerror(errno));
    }
    if (n == 0) break;
    // A file that grew while being read is held to the same limit.
    if (out.size() + static_cast<std::size_t>(n) > maxBytes) throw OverLimit(tooLargePhrase(maxBytes));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::string readFileOrThrow(const std::string& path, std::size_t maxBytes, struct stat* info) {
  return readChecked(path, maxBytes, info, 0);
}

std::optional<std::string> readFile(const std::string& path, std::size_t maxBytes) {
  try {
    return readFileOrThrow(path, maxBytes);
  } catch (const Refused&) {
    return std::nullopt;
  }
}

std::string readOwnFileOrThrow(const std::string& path, std::size_t maxBytes, struct stat* info) {
  return readChecked(path, maxBytes, info, O_NOFOLLOW);
}

std::optional<std::string> readOwnFile(const std::string& path, std::size_t maxBytes) {
  try {
    return readOwnFileOrThrow(path, maxBytes);
  } catch (const Refused&) {
    return std::nullopt;
  }
}

}  // namespace tavix::CheckedJson
