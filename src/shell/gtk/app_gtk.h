#pragma once
// Runs the dashboard as a GTK application: one instance per user (a second
// launch brings the window to the front), menus with their shortcuts, and
// the delegate's lifecycle events.

#include <functional>

namespace tavix {

class AppDelegate;

// Runs until the window closes. connect() is called once the delegate
// exists, before launch, so the page bridge can hook into it.
int runApplication(int argc, char** argv, const std::function<void(AppDelegate&)>& connect);

}  // namespace tavix
