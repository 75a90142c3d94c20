#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavix {

// Appends "yyyy-MM-dd HH:mm:ss  <message>\n" to the log file. Line breaks
// inside the message are escaped, so one call is always one line. Never
// fails; callable from any thread.
//
// The log is bounded: a message past maxLogLineBytes is cut (whole UTF-8
// characters, with a note of how much went), and a line that would take the
// file past maxLogBytes first moves it to oldLogPath(), replacing the one
// kept there before.
void log(std::string_view message);

inline constexpr std::size_t maxLogLineBytes = 16 * 1024;
inline constexpr std::size_t maxLogBytes = 8u << 20;

// The log file's path (fixed at first use), and the older file kept.
const std::string& logPath();
const std::string& oldLogPath();

}  // namespace tavix
