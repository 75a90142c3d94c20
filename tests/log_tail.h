#pragma once
// The log as a test reads it: the whole text, or the lines written since a
// point in the test without their time stamps.

#include <string>
#include <vector>

#include "core/json_text.h"
#include "core/log.h"

namespace tavix::testing {

// Everything the log file holds ("" before the first line).
inline std::string logText() { return JsonText::readFile(logPath()).value_or(""); }

class LogTail {
 public:
  LogTail() : start_(logText().size()) {}

  // Every line since construction (or the last mark()), time stamp removed.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string all = logText();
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

  void mark() { start_ = logText().size(); }

 private:
  std::size_t start_;
};

}  // namespace tavix::testing
