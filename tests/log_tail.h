#pragma once
// The log lines written since a point in a test, without their time stamps.

#include <string>
#include <vector>

#include "core/json_text.h"
#include "core/log.h"

namespace tavix::testing {

class LogTail {
 public:
  LogTail() : start_(text().size()) {}

  // Every line since construction (or the last mark()), time stamp removed.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string all = text();
    std::size_t at = std::min(start_, all.size());
    while (at < all.size()) {
      std::size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(at, end - at);
      const auto gap = line.find("  ");  // "yyyy-MM-dd HH:mm:ss  message"
      out.push_back(gap == std::string::npos ? line : line.substr(gap + 2));
      at = end + 1;
    }
    return out;
  }

  // Only the lines that begin with prefix.
  std::vector<std::string> lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.starts_with(prefix)) out.push_back(std::move(line));
    }
    return out;
  }

  void mark() { start_ = text().size(); }

 private:
  static std::string text() { return JsonText::readFile(logPath()).value_or(""); }
  std::size_t start_;
};

}  // namespace tavix::testing
