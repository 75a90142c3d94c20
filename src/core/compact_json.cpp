#include "core/compact_json.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tavix::CompactJson {

namespace {

// One past the closing quote of the string whose opening quote is at `at`.
std::size_t stringEnd(std::string_view text, std::size_t at) {
  for (std::size_t i = text.find_first_of("\\\"", at + 1); i != std::string_view::npos;
       i = text.find_first_of("\\\"", i + 2)) {
    if (text[i] == '"') return i + 1;
  }
  return text.size();
}

std::string keyOf(std::string_view token) {
  if (token.find('\\') == std::string_view::npos) return std::string(token.substr(1, token.size() - 2));
  return nlohmann::json::parse(token).get<std::string>();
}

std::string quoted(const std::string& key) {
  return nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Indents compact text fed to it in pieces, as the tree's dump indents it.
class Indenter {
 public:
  explicit Indenter(std::size_t expected) { out_.reserve(expected); }

  void feed(std::string_view piece) {
    for (const char c : piece) put(c);
  }

  std::string done() {
    if (open_) out_ += open_;
    return std::move(out_);
  }

 private:
  void put(char c) {
    if (inString_) {
      out_ += c;
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
      }
      return;
    }
    if (open_) {
      const char opened = open_;
      open_ = 0;
      out_ += opened;
      if (c == (opened == '{' ? '}' : ']')) {  // empty: "{}" and "[]" on one line
        out_ += c;
        return;
      }
      indent_ += 2;
      newLine();
    }
    switch (c) {
      case '"':
        inString_ = true;
        out_ += c;
        break;
      case '{':
      case '[':
        open_ = c;
        break;
      case '}':
      case ']':
        indent_ -= 2;
        newLine();
        out_ += c;
        break;
      case ',':
        out_ += c;
        newLine();
        break;
      case ':':
        out_ += ": ";
        break;
      default:
        out_ += c;
    }
  }

  void newLine() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(std::max(indent_, 0)), ' ');
  }

  std::string out_;
  int indent_ = 0;
  char open_ = 0;  // a bracket not yet written: it may be closed at once
  bool inString_ = false;
  bool escaped_ = false;
};

}  // namespace

Span valueAt(std::string_view compact, std::size_t at) {
  int depth = 0;
  for (std::size_t i = at; i < compact.size(); ++i) {
    switch (compact[i]) {
      case '"':
        i = stringEnd(compact, i) - 1;
        if (depth == 0) return {at, i + 1};
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (depth == 0) return {at, i};  // a scalar that ends its container
        if (--depth == 0) return {at, i + 1};
        break;
      case ',':
        if (depth == 0) return {at, i};
        break;
      default:
        break;
    }
  }
  return {at, compact.size()};
}

std::vector<Member> members(std::string_view compact) {
  std::vector<Member> out;
  if (compact.size() < 2 || compact.front() != '{') return out;
  for (std::size_t i = 1; i < compact.size() && compact[i] == '"';) {
    const std::size_t keyEnd = stringEnd(compact, i);
    if (keyEnd >= compact.size() || compact[keyEnd] != ':') break;
    Member m{keyOf(compact.substr(i, keyEnd - i)), i, valueAt(compact, keyEnd + 1)};
    i = m.value.end + 1;  // past the comma, or onto the close
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<Span> elements(std::string_view compact, Span array) {
  std::vector<Span> out;
  if (array.end - array.begin < 2 || compact[array.begin] != '[') return out;
  for (std::size_t i = array.begin + 1; i + 1 < array.end;) {
    const Span element = valueAt(compact, i);
    out.push_back(element);
    i = element.end + 1;
  }
  return out;
}

Splices set(std::string_view compact, const std::map<std::string, std::string>& values) {
  const std::vector<Member> all = members(compact);
  Splices out;
  // New members go before the first member whose key sorts after theirs, or
  // last: those bound for one place in one splice, commas between.
  std::map<std::size_t, std::vector<std::string>> added;  // by place: 0 for last
  for (const auto& [key, value] : values) {
    auto same = std::find_if(all.begin(), all.end(), [&](const Member& m) { return m.key == key; });
    if (same != all.end()) {
      out.push_back({same->value.begin, same->value.end - same->value.begin, value});
      continue;
    }
    auto after = std::find_if(all.begin(), all.end(), [&](const Member& m) { return key < m.key; });
    added[after == all.end() ? 0 : after->begin].push_back(quoted(key) + ":" + value);
  }
  for (const auto& [place, texts] : added) {
    std::string joined;
    for (const auto& text : texts) joined += (joined.empty() ? "" : ",") + text;
    if (place) {
      out.push_back({place, 0, joined + ","});
    } else {
      out.push_back({compact.size() - 1, 0, all.empty() ? joined : "," + joined});
    }
  }
  return out;
}

std::string pretty(std::string_view compact, const Splices& edits, std::size_t expected) {
  std::vector<const Splice*> order;
  for (const Splice& edit : edits) order.push_back(&edit);
  std::stable_sort(order.begin(), order.end(), [](const Splice* a, const Splice* b) { return a->at < b->at; });
  Indenter out(expected);
  std::size_t from = 0;
  for (const Splice* edit : order) {
    out.feed(compact.substr(from, edit->at - from));
    out.feed(edit->inserted);
    from = edit->at + edit->removed;
  }
  out.feed(compact.substr(from));
  return out.done();
}

}  // namespace tavix::CompactJson
