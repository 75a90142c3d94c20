#pragma once
// Where the host's scripts for the page go: the web view (the dashboard
// window), or a recorder in tests.

#include <string>

namespace tavix {

class PageSink {
 public:
  virtual ~PageSink() = default;
  // Evaluates a script in the page without waiting for a result.
  virtual void evaluate(const std::string& script) = 0;
};

}  // namespace tavix
