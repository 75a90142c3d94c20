#pragma once
// The system's one error type: it carries one sentence, shown to the user
// unchanged wherever the failure reaches them.

#include <stdexcept>
#include <string>

namespace tavix {

class AppError : public std::runtime_error {
 public:
  explicit AppError(const std::string& description) : std::runtime_error(description) {}
  std::string description() const { return what(); }
};

}  // namespace tavix
