#pragma once
// MicUsers for tests: the test says who is recording.

#include <utility>

#include "platform/mic_users.h"

namespace tavix {

class FakeMicUsers final : public MicUsers {
 public:
  std::set<std::string> current() const override { return users_; }
  void onChange(std::function<void()> changed) override { changed_ = std::move(changed); }

  // Who records now; the change is told at once (tests run on the main thread).
  void set(std::set<std::string> users) {
    users_ = std::move(users);
    if (changed_) changed_();
  }
  void add(const std::string& user) {
    auto users = users_;
    users.insert(user);
    set(std::move(users));
  }

 private:
  std::set<std::string> users_;
  std::function<void()> changed_;
};

}  // namespace tavix
