#pragma once
// MicUsers for tests: the test says who is recording.

#include "platform/mic_users.h"

namespace tavix {

class FakeMicUsers final : public MicUsers {
 public:
  std::set<std::string> current() const override { return users; }

  std::set<std::string> users;
};

}  // namespace tavix
