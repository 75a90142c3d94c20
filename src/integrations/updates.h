#pragma once
// Self-update.

namespace tavix {

class Updates {
 public:
  static Updates& shared();
  void start();
  void checkForUpdates();

 private:
  Updates() = default;
};

}  // namespace tavix
