#pragma once
// Runs the dashboard as a GTK application: one instance per user (a second
// launch brings the window to the front), menus with their shortcuts, and
// the delegate's lifecycle events.

#include <functional>

#include "platform/web_socket_soup.h"

namespace tavix {

class AppDelegate;

// Runs until the window closes. connect() is called once the delegate
// exists, before launch, so the page bridge can hook into it. sockets: how
// the voice agent's socket trusts and connects (the system's by default).
int runApplication(int argc, char** argv, const std::function<void(AppDelegate&)>& connect,
                   SoupWebSocketClient::Options sockets = {});

}  // namespace tavix
