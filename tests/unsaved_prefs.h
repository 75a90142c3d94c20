#pragma once
// A folder where the preferences file belongs, while this lives (or until
// lift()): every save of the preferences fails.

#include <filesystem>
#include <string>

#include "core/config.h"
#include "platform/prefs.h"

namespace tavix::testing {

class PrefsThatCannotBeSaved {
 public:
  PrefsThatCannotBeSaved() : file_(Config::prefs().path()) {
    std::filesystem::remove(file_);
    std::filesystem::create_directories(file_ + "/in-the-way");
  }
  ~PrefsThatCannotBeSaved() {
    if (!lifted_) lift();
  }
  PrefsThatCannotBeSaved(const PrefsThatCannotBeSaved&) = delete;
  PrefsThatCannotBeSaved& operator=(const PrefsThatCannotBeSaved&) = delete;

  const std::string& file() const { return file_; }
  // Saves work again from here on.
  void lift() {
    std::filesystem::remove_all(file_);
    lifted_ = true;
  }

 private:
  std::string file_;
  bool lifted_ = false;
};

}  // namespace tavix::testing
