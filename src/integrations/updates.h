#pragma once
// Self-update.

namespace tavix {

// What the program asks of its updater; the application delegate is handed
// one.
class Updater {
 public:
  virtual ~Updater() = default;
  // The check at launch.
  virtual void start() = 0;
  // The user's "Check for Updates".
  virtual void checkForUpdates() = 0;
};

class Updates final : public Updater {
 public:
  void start() override;
  void checkForUpdates() override;
};

}  // namespace tavix
