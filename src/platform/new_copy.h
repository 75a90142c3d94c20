#pragma once
// Handing over to a freshly installed copy of the program. The running copy
// starts the new one with a pipe; the new one says it runs as the first
// thing it does, then waits for the old one to quit before it opens its
// window. The old copy quits only after hearing from the new one.

#include <functional>
#include <optional>
#include <string>

namespace tavix::NewCopy {

// Starts program in a session of its own. done runs once, on the main
// thread: with none once the program said it runs, with a sentence when it
// could not be started, ended first, or stayed silent for timeoutSeconds
// (it is then stopped).
void start(const std::string& program, double timeoutSeconds,
           std::function<void(const std::optional<std::string>& error)> done);

// Called first in main: when this process was started by start(), says so
// and waits (at most 30 s) until the copy that started it has quit.
void answerIfAsked();

}  // namespace tavix::NewCopy
