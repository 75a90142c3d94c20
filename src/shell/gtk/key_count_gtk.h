#pragma once
// Counts the key presses a widget is handed, as each reaches it and before
// the widget takes it. The web view hands a key it did not use back to the
// window as the same event, which then passes the widget again: it counts
// once.

#include <cstdint>
#include <deque>
#include <functional>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkEvent GdkEvent;
typedef struct _GtkEventController GtkEventController;

namespace tavix {

class GtkKeyCount {
 public:
  // pressed gets the running count at each new press.
  GtkKeyCount(GtkWidget* widget, std::function<void(std::uint64_t count)> pressed);
  ~GtkKeyCount();
  GtkKeyCount(const GtkKeyCount&) = delete;
  GtkKeyCount& operator=(const GtkKeyCount&) = delete;

 private:
  static int onPressed(GtkEventController* controller, unsigned keyval, unsigned keycode, unsigned state, void* data);

  std::function<void(std::uint64_t)> pressed_;
  GtkEventController* controller_ = nullptr;  // a reference of ours
  std::deque<GdkEvent*> recent_;              // the last presses counted, each a reference of ours
  std::uint64_t count_ = 0;
};

}  // namespace tavix
