#pragma once
// The companion app's voice-call buttons in its accessibility tree: which
// elements are voice buttons, and the bounded depth-first walk that finds
// them. Everything here runs on the accessibility thread (inside a job of
// Accessibility::run).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"

namespace tavix {

// A button found: the element and the label it matched by, trimmed, case kept.
struct VoiceButton {
  AxRef element;
  std::string label;
};

// One walk of the companion app's tree.
struct VelkWalk {
  std::vector<VoiceButton> buttons;  // in the order found
  double seconds = 0;
  bool fullScreen = false;  // only computed on request
  bool offScreen = false;   // only computed on request
  bool running = false;     // the app was running when the walk began

  // The first button with a live label, or none.
  const VoiceButton* live() const;
  std::vector<std::string> labels() const;
};

struct WalkOptions {
  bool forceFlags = false;
  bool stopOnLive = false;
  bool stopOnStart = false;
  bool checkFullScreen = false;
  double budget = 1.0;  // seconds
};

namespace VoiceButtons {

inline constexpr std::string_view startLabel = "start voice chat";
inline constexpr int maxDepth = 32;

// Trimmed of white space at both ends and lower-cased.
std::string normalForm(std::string_view text);
// "hang up", "end voice chat" or "end call", in normal form.
bool labelIsLive(std::string_view label);

// The element as a voice button: a push button, or an element whose class
// list has a class containing "murn-prompt-send", labelled (description,
// then title, then help) "Start voice chat" or a live label.
std::optional<VoiceButton> match(AxTree& tree, const AxRef& element);

// Seconds on a monotonic clock.
using Seconds = std::function<double()>;

// Appends the voice buttons under element (depth 0: the application, never
// matched itself) to found, depth first, not below maxDepth, not past the
// deadline, and stopping early at the first live button (stopOnLive) or at
// the first button of any kind (stopOnStart). A matched button's children
// are not visited; an element already in the list is not added again.
void collect(AxTree& tree, const AxRef& element, int depth, double deadline, bool stopOnLive, bool stopOnStart,
             const Seconds& now, std::vector<VoiceButton>& found);

// Any of the application's windows is in full screen.
bool isFullScreen(AxTree& tree, const AxRef& application);
// The application has no window more than 200 high on screen.
bool windowOffScreen(AxTree& tree, const AxRef& application);
// The application has a window more than 200 high, on screen or not
// (minimised or hidden windows count).
bool hasWindow(AxTree& tree, const AxRef& application);

// One walk of the application of process pid. A process without an
// application on the accessibility bus walks as running with no buttons.
VelkWalk walk(AxTree& tree, int pid, const WalkOptions& options, const Seconds& now);

}  // namespace VoiceButtons
}  // namespace tavix
