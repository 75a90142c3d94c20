#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavix {

// Appends "yyyy-MM-dd HH:mm:ss  <message>\n" to the log file. Control
// characters inside the message are escaped (line breaks as \n and \r), so
// one call is always one line. Never fails; callable from any thread.
//
// The log is bounded: a message whose escaped form passes maxLogLineBytes is
// cut (whole characters, with a note of how much went), and a line that would
// take the file past maxLogBytes first moves it to oldLogPath(), replacing the
// older log kept there. When something else stands at oldLogPath(), it is
// left alone and the log starts afresh instead, saying so.
//
// The file is only ever a regular file opened without following links or
// waiting on a FIFO. While it can't be used, lines go to standard error,
// after one note of why.
void log(std::string_view message);

inline constexpr std::size_t maxLogLineBytes = 16 * 1024;
inline constexpr std::size_t maxLogBytes = 8u << 20;

// The log file's path (fixed at first use), and the older file kept.
const std::string& logPath();
const std::string& oldLogPath();

}  // namespace tavix
