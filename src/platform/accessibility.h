#pragma once
// Other applications' accessibility trees (AT-SPI on Linux): elements read
// and pressed on a thread of their own, so the main thread never waits for
// another application. AtspiAccessibility (atspi_accessibility.h) is the real
// one; FakeAccessibility (fake_accessibility.h) serves unit tests.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavix {

// One element of another application's tree. Opaque; two handles to one
// element compare equal through same().
class AxElement {
 public:
  virtual ~AxElement() = default;
  virtual bool same(const AxElement& other) const = 0;
};
using AxRef = std::shared_ptr<const AxElement>;

// What tells an element's kind: its role ("push button", "frame", ... as
// AT-SPI names roles) and the classes a web view reports for it.
struct AxKind {
  std::string role;
  std::vector<std::string> classes;
};

// The texts that may label an element.
struct AxTexts {
  std::string name;  // the title
  std::string description;
  std::string help;  // empty where the toolkit has no help text
};

// A top-level window of an application.
struct AxFrame {
  int width = 0, height = 0;
  bool showing = false;     // mapped and visible on screen
  bool fullScreen = false;  // as far as the window system tells
};

// Press results. 0 is success; the others follow the codes of other
// platforms' accessibility interfaces, so logs read alike everywhere.
namespace AxError {
constexpr int success = 0;
constexpr int failure = -25200;         // the application answered with an error or not at all
constexpr int invalidElement = -25202;  // the element is gone
constexpr int actionUnsupported = -25206;
}  // namespace AxError

// Calls on the trees. Only ever used on the accessibility thread (inside a
// job of Accessibility::run); every call waits at most the per-call timeout.
class AxTree {
 public:
  virtual ~AxTree() = default;
  // The application element of the process; null when it has none on the bus.
  virtual AxRef application(int pid) = 0;
  // The element's children, in order (an application's are its windows).
  virtual std::vector<AxRef> children(const AxRef& element) = 0;
  virtual AxKind kind(const AxRef& element) = 0;
  virtual AxTexts texts(const AxRef& element) = 0;
  // Runs the element's "click" action (else its first action).
  virtual int press(const AxRef& element) = 0;
  // The application's top-level windows.
  virtual std::vector<AxFrame> frames(const AxRef& application) = 0;
  // Forgets what is known of the application's tree, so the next reads ask
  // the application again. Best effort: no bus makes an application rebuild
  // its tree.
  virtual void refresh(const AxRef& application) = 0;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Runs job on the accessibility thread, in posting order.
  virtual void run(std::function<void(AxTree&)> job) = 0;
  // The accessibility bus is reachable and answers: without it no other
  // application's tree can be read.
  virtual bool trusted() = 0;
  // Calls fn on the main thread with the process id of each application
  // whose window becomes the active one; an empty fn stops the calls.
  virtual void onWindowActivated(std::function<void(int pid)> fn) = 0;
};

}  // namespace tavix
