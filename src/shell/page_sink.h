#pragma once
// Where the host's scripts for the page go: the web view, or a recorder in
// tests.

#include <string>
#include <vector>

namespace tavix {

class PageSink {
 public:
  virtual ~PageSink() = default;
  // Evaluates a script in the page without waiting for a result.
  virtual void evaluate(const std::string& script) = 0;
};

// Records every script, in order.
class FakePageSink final : public PageSink {
 public:
  void evaluate(const std::string& script) override { scripts.push_back(script); }
  std::vector<std::string> scripts;
};

}  // namespace tavix
