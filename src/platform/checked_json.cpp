#include "platform/checked_json.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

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

// Appends what json::dump() writes for a value to whichever string it is
// pointed at.
class AppendTo final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  std::string* target = nullptr;
  void write_character(char c) override { target->push_back(c); }
  void write_characters(const char* s, std::size_t length) override { target->append(s, length); }
};

// Writes the compact text of each value as the parser meets it. An array's
// text grows in place; an object keeps its members' texts until it closes,
// then writes them in key order, as the sorted object of a parsed document
// would be dumped.
class CompactWriter final : public nlohmann::json_sax<json> {
 public:
  CompactWriter() : out_(std::make_shared<AppendTo>()), dump_(out_, ' ', json::error_handler_t::replace) {}

  std::string result;

  bool null() override { return put("null"); }
  bool boolean(bool value) override { return put(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return scalar(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(json(value)); }
  bool string(string_t& value) override { return scalar(json(std::move(value))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    open(true);
    return true;
  }
  bool key(string_t& key) override {
    frames_[depth_ - 1].key = std::move(key);
    return true;
  }
  bool end_object() override {
    auto& members = frames_[depth_ - 1].members;
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t size = 2;
    for (const auto& [key, text] : members) size += key.size() + text.size() + 4;
    std::string out;
    out.reserve(size);
    out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;  // the later one stands
      if (out.size() > 1) out += ',';
      write(out, json(std::move(members[i].first)));
      out += ':';
      out += members[i].second;
      std::string().swap(members[i].second);
    }
    out += '}';
    --depth_;
    return put(std::move(out));
  }
  bool start_array(std::size_t) override {
    open(false);
    frames_[depth_ - 1].text = "[";
    return true;
  }
  bool end_array() override {
    std::string text = std::move(frames_[depth_ - 1].text);
    text += ']';
    --depth_;
    return put(std::move(text));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    throw Refused(e.what());
  }

 private:
  struct Frame {
    bool object = false;
    std::string key;                                          // of the member being read
    std::vector<std::pair<std::string, std::string>> members;  // an object's (key, text)
    std::string text;                                         // an array's text so far
  };

  // Frames are kept for reuse as the nesting goes up and down.
  void open(bool object) {
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& frame = frames_[depth_++];
    frame.object = object;
    frame.members.clear();
    frame.text.clear();
  }
  void write(std::string& into, const json& value) {
    out_->target = &into;
    dump_.dump(value, false, false, 0);
  }
  bool scalar(const json& value) {
    if (depth_ > 0 && !frames_[depth_ - 1].object) {  // straight into the array's text
      std::string& text = frames_[depth_ - 1].text;
      if (text.size() > 1) text += ',';
      write(text, value);
      return true;
    }
    std::string text;
    write(text, value);
    return put(std::move(text));
  }
  bool put(std::string text) {
    if (depth_ == 0) {
      result = std::move(text);
      return true;
    }
    Frame& frame = frames_[depth_ - 1];
    if (frame.object) {
      frame.members.emplace_back(std::move(frame.key), std::move(text));
    } else {
      if (frame.text.size() > 1) frame.text += ',';
      frame.text += text;
    }
    return true;
  }

  std::shared_ptr<AppendTo> out_;
  nlohmann::detail::serializer<json> dump_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
};

}  // namespace

json parse(std::string_view text) { return checkedParse<json>(text); }

std::string compactText(std::string_view text) {
  if (deeperThanLimit(text)) throw OverLimit("nested deeper than " + std::to_string(maxDepth) + " levels");
  CompactWriter writer;
  try {
    json::sax_parse(text.begin(), text.end(), &writer);
  } catch (const nlohmann::json::exception& e) {
    throw Refused(e.what());
  }
  return std::move(writer.result);
}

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
