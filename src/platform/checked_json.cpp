#include "platform/checked_json.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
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
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string depthPhrase() { return "nested deeper than " + std::to_string(maxDepth) + " levels"; }

template <typename Json>
Json checkedParse(std::string_view text) {
  if (deeperThanLimit(text)) throw OverLimit(depthPhrase());
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw Refused(e.what());
  }
}

// Appends what json::dump() writes for a value to the text being written.
class AppendTo final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit AppendTo(std::string& out) : out_(out) {}
  void write_character(char c) override { out_.push_back(c); }
  void write_characters(const char* s, std::size_t length) override { out_.append(s, length); }

 private:
  std::string& out_;
};

// Writes the compact text of each value into one string as the parser meets
// it. An object's members are written as they come; when it closes, members
// that came out of key order (or twice) are put in order within the text,
// as the sorted object of a parsed document would be dumped: a document
// whose keys are in order is never copied.
class CompactWriter final : public nlohmann::json_sax<json> {
 public:
  explicit CompactWriter(std::size_t expected) : dump_(std::make_shared<AppendTo>(out), ' ', json::error_handler_t::replace) {
    out.reserve(expected);
  }

  std::string out;

  bool null() override { return scalar("null"); }
  bool boolean(bool value) override { return scalar(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return scalar(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(json(value)); }
  bool string(string_t& value) override { return scalar(json(std::move(value))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    beforeValue();
    out += '{';
    open(true);
    return true;
  }
  bool key(string_t& key) override {
    Frame& frame = frames_[depth_ - 1];
    if (!frame.members.empty()) out += ',';
    const std::size_t from = out.size();
    dump_.dump(json(key), false, false, 0);
    out += ':';
    frame.members.push_back({std::move(key), from, 0});
    return true;
  }
  bool end_object() override {
    Frame& frame = frames_[depth_ - 1];
    auto& members = frame.members;
    bool ordered = true;
    for (std::size_t i = 1; i < members.size() && ordered; ++i) ordered = members[i - 1].key < members[i].key;
    if (!ordered) {
      // The members' texts, then back in key order; of a key given twice
      // the later stands.
      const std::string texts = out.substr(frame.start);
      std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
      out.resize(frame.start);
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
        if (out.size() > frame.start) out += ',';
        out.append(texts, members[i].from - frame.start, members[i].to - members[i].from);
      }
    }
    out += '}';
    --depth_;
    afterValue();
    return true;
  }
  bool start_array(std::size_t) override {
    beforeValue();
    out += '[';
    open(false);
    return true;
  }
  bool end_array() override {
    out += ']';
    --depth_;
    afterValue();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    throw Refused(e.what());
  }

 private:
  struct Member {
    std::string key;
    std::size_t from, to;  // the member's `"key":value` in the text
  };
  struct Frame {
    bool object = false;
    bool any = false;      // an array has an element
    std::size_t start = 0;  // where its first member or element begins in the text
    std::vector<Member> members;
  };

  // Frames are kept for reuse as the nesting goes up and down, never deeper
  // than the limit.
  void open(bool object) {
    if (depth_ >= static_cast<std::size_t>(maxDepth)) throw OverLimit(depthPhrase());
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& frame = frames_[depth_++];
    frame.object = object;
    frame.any = false;
    frame.start = out.size();
    frame.members.clear();
  }
  // An array's elements are separated here; an object's member got its
  // comma with its key.
  void beforeValue() {
    if (depth_ == 0 || frames_[depth_ - 1].object) return;
    Frame& frame = frames_[depth_ - 1];
    if (frame.any) out += ',';
    frame.any = true;
  }
  void afterValue() {
    if (depth_ > 0 && frames_[depth_ - 1].object) frames_[depth_ - 1].members.back().to = out.size();
  }
  bool scalar(const char* literal) {
    beforeValue();
    out += literal;
    afterValue();
    return true;
  }
  bool scalar(const json& value) {
    beforeValue();
    dump_.dump(value, false, false, 0);
    afterValue();
    return true;
  }

  nlohmann::detail::serializer<json> dump_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
};

}  // namespace

json parse(std::string_view text) { return checkedParse<json>(text); }

namespace {

// Compact text is seldom longer than the text it comes from: `size`.
template <typename Iterator>
std::string compact(Iterator first, Iterator last, std::size_t size) {
  CompactWriter writer(size);
  try {
    json::sax_parse(std::move(first), std::move(last), &writer);
  } catch (const nlohmann::json::exception& e) {
    throw Refused(e.what());
  }
  return std::move(writer.out);
}

}  // namespace

std::string compactText(std::string_view text) {
  // Refused for its depth as parse() refuses it, whatever comes first.
  if (deeperThanLimit(text)) throw OverLimit(depthPhrase());
  return compact(text.begin(), text.end(), text.size());
}

nlohmann::ordered_json parseOrdered(std::string_view text) { return checkedParse<nlohmann::ordered_json>(text); }

std::string tooLargePhrase(std::size_t maxBytes) {
  if (maxBytes < (1u << 20)) return "too large (over " + std::to_string(maxBytes >> 10) + " KiB)";
  return "too large (over " + std::to_string(maxBytes >> 20) + " MiB)";
}

namespace {

// A regular file of at most maxBytes, read a piece at a time; a file that
// grows while it is read is held to the same limit.
class Pieces {
 public:
  Pieces(const std::string& path, std::size_t maxBytes, struct stat* info, int extraFlags)
      : file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags)),  // a FIFO must not block
        maxBytes_(maxBytes) {
    if (file_.fd < 0) {
      if (errno == ELOOP && (extraFlags & O_NOFOLLOW)) throw Refused("not a regular file");
      throw Refused(std::strerror(errno));
    }
    if (::fstat(file_.fd, &stat_) != 0) throw Refused(std::strerror(errno));
    if (!S_ISREG(stat_.st_mode)) throw Refused("not a regular file");
    if (info) *info = stat_;
    // The size is checked before reading, so a huge or sparse file costs nothing.
    if (static_cast<std::uint64_t>(stat_.st_size) > maxBytes) throw OverLimit(tooLargePhrase(maxBytes));
  }

  std::size_t size() const { return static_cast<std::size_t>(stat_.st_size); }

  // The next piece; empty at the end.
  std::string_view next() {
    for (;;) {
      const ssize_t n = ::read(file_.fd, buf_, sizeof buf_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Refused(std::strerror(errno));
      read_ += static_cast<std::size_t>(n);
      if (read_ > maxBytes_) throw OverLimit(tooLargePhrase(maxBytes_));
      return {buf_, static_cast<std::size_t>(n)};
    }
  }

  // The file's characters, one by one, for the parser.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Iterator() = default;  // the end
    explicit Iterator(Pieces& pieces) : pieces_(&pieces), piece_(pieces.next()) {}
    const char& operator*() const { return piece_[at_]; }
    Iterator& operator++() {
      if (++at_ == piece_.size()) {
        piece_ = pieces_->next();
        at_ = 0;
      }
      return *this;
    }
    // Only ever compared with the end.
    bool operator==(const Iterator& other) const { return ended() == other.ended(); }
    bool operator!=(const Iterator& other) const { return !(*this == other); }

   private:
    bool ended() const { return piece_.empty(); }
    Pieces* pieces_ = nullptr;
    std::string_view piece_;
    std::size_t at_ = 0;
  };

 private:
  Fd file_;
  std::size_t maxBytes_;
  struct stat stat_ {};
  std::size_t read_ = 0;
  char buf_[65536];
};

std::string readChecked(const std::string& path, std::size_t maxBytes, struct stat* info, int extraFlags) {
  Pieces pieces(path, maxBytes, info, extraFlags);
  std::string out;
  out.reserve(pieces.size());
  for (auto piece = pieces.next(); !piece.empty(); piece = pieces.next()) out.append(piece);
  return out;
}

}  // namespace

std::string compactFile(const std::string& path, std::size_t maxBytes, struct stat* info) {
  auto pieces = std::make_unique<Pieces>(path, maxBytes, info, 0);
  return compact(Pieces::Iterator(*pieces), Pieces::Iterator(), pieces->size());
}

json parseFile(const std::string& path, const json::parser_callback_t& keep, std::size_t maxBytes) {
  auto pieces = std::make_unique<Pieces>(path, maxBytes, nullptr, 0);
  // The file is not held whole, so its depth is checked as it opens.
  auto checked = [&keep](int depth, json::parse_event_t event, json& parsed) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= maxDepth) {
      throw OverLimit(depthPhrase());
    }
    return keep(depth, event, parsed);
  };
  try {
    return json::parse(Pieces::Iterator(*pieces), Pieces::Iterator(), checked);
  } catch (const nlohmann::json::exception& e) {
    throw Refused(e.what());
  }
}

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
