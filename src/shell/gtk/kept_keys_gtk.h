#pragma once
// The keys a window keeps from the web view inside it. The web view runs
// every key press past a hidden text view of the toolkit's, to learn the
// editing command it stands for. A few of that text view's own key bindings
// act on the hidden view itself instead: F7 shows its caret, and the caret's
// blinking then aborts the program (GTK 4.8); Menu and Shift+F10 open its
// menu of greyed-out editing items; Ctrl+. and Ctrl+; open its emoji
// chooser, whose pick goes nowhere. Either pop-up takes the keyboard, and
// leaves the window's focus on the hidden view once it closes, so later
// typing is lost. The page uses none of these keys.
//
// They are stopped at the window, before any widget inside it sees them: the
// web view never receives them, and so never counts them as handed to it.

typedef struct _GtkWidget GtkWidget;

namespace tavix {

// Keeps the keys from every widget inside the window, for the window's life.
void keepToolkitKeysFromWebView(GtkWidget* window);

// Tab from the page's last control (Shift+Tab from its first) hands the
// focus on out of the page, and the toolkit passes it to the hidden text
// view, which keeps every later key from the page until a click. The focus
// goes back to the web view the moment it lands there, for as long as both
// live; the page then has no control focused, and the next Tab starts it
// over. Focus moved to the window's title bar stays there.
void keepFocusFromHiddenTextView(GtkWidget* window, GtkWidget* view);

}  // namespace tavix
