#pragma once
// What an updater engine reports while it checks, downloads, verifies,
// unpacks, installs and restarts the program, and the interface through
// which Updates drives it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavix {

struct UpdateError {
  std::string description;
  std::string domain;
  int code = 0;
};

struct UpdateEvent {
  enum class Kind {
    feedRead,        // items
    found,           // version, displayVersion
    noUpdate,
    willDownload,    // version
    downloaded,      // version
    downloadFailed,  // version, error
    willExtract,
    extracted,
    willInstall,     // version
    willRelaunch,
    aborted,         // error
    cycleFinished,   // error, when the cycle did not end well
  };
  Kind kind;
  int items = 0;
  std::string version;
  std::string displayVersion;
  std::optional<UpdateError> error;
};

class Updater {
 public:
  // The engine's own error domain, and its code for "no newer release".
  static constexpr const char* errorDomain = "TavixUpdater";
  static constexpr int noUpdateCode = 1001;

  virtual ~Updater() = default;
  // Runs one cycle; reports go to `report` on the main thread. A check
  // while a cycle runs is ignored.
  virtual void check() = 0;
  // False when this build can never update itself (it has no release key):
  // a check then says so at once, with no question about where it runs.
  virtual bool canUpdate() const { return true; }

  std::function<void(const UpdateEvent&)> report;
};

// Questions the update flow asks the user: a warning with a message, a
// detail text and buttons. The answer is the chosen button's index, or -1
// when the user closed the question.
class UpdateAlerts {
 public:
  struct Alert {
    std::string message;
    std::string detail;
    std::vector<std::string> buttons;
    std::string title = "Tavix Updates";  // the window's
  };
  virtual ~UpdateAlerts() = default;
  virtual void ask(const Alert& alert, std::function<void(int button)> answer) = 0;
};

// Keeps the questions; a test answers them in order.
class FakeUpdateAlerts final : public UpdateAlerts {
 public:
  void ask(const Alert& alert, std::function<void(int)> answer) override {
    asked.push_back(alert);
    open.push_back(std::move(answer));
  }
  void answer(int button) {
    auto next = std::move(open.front());
    open.erase(open.begin());
    next(button);
  }
  std::vector<Alert> asked;
  std::vector<std::function<void(int)>> open;
};

}  // namespace tavix
