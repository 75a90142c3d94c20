#include "platform/checked_json.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tavix::CheckedJson {
namespace {

using json = nlohmann::json;

// Walks the text without building anything, stopping at the first level
// deeper than the limit or at the first syntax error. The parser itself keeps
// its own stack of states, so the walk is flat whatever the depth.
class DepthCheck : public nlohmann::json_sax<json> {
 public:
  std::string problem;
  bool tooDeep = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    problem = e.what();
    return false;
  }

 private:
  bool enter() {
    if (++depth_ <= maxDepth) return true;
    problem = "nested deeper than " + std::to_string(maxDepth) + " levels";
    tooDeep = true;
    return false;
  }
  bool leave() {
    --depth_;
    return true;
  }
  int depth_ = 0;
};

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void checkText(std::string_view text) {
  DepthCheck check;
  if (!json::sax_parse(text.begin(), text.end(), &check)) {
    if (check.tooDeep) throw OverLimit(check.problem);
    throw Refused(check.problem.empty() ? "not JSON" : check.problem);
  }
}

}  // namespace

json parse(std::string_view text) {
  checkText(text);
  return json::parse(text.begin(), text.end());
}

nlohmann::ordered_json parseOrdered(std::string_view text) {
  checkText(text);
  return nlohmann::ordered_json::parse(text.begin(), text.end());
}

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
