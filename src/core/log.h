#pragma once

#include <string>
#include <string_view>

namespace tavix {

// Appends "yyyy-MM-dd HH:mm:ss  <message>\n" to the log file. Line breaks
// inside the message are escaped, so one call is always one line. Never
// fails; callable from any thread.
void log(std::string_view message);

// The log file's path (fixed at first use).
const std::string& logPath();

}  // namespace tavix
