#pragma once
// Reading JSON that comes from outside: files of the data folder, the
// preferences, the page's commands. parse() refuses a document nested deeper
// than maxDepth before building any of it, so no input can drive a recursion
// (copying, dumping, comparing) deep enough to end the process; readFile()
// refuses a file over a size limit before reading it. Every JSON reader of
// the system goes through these two (core code through JsonText).

#include <sys/stat.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavix::CheckedJson {

// The deepest nesting of arrays and objects any reader accepts.
inline constexpr int maxDepth = 256;
// The largest file the readers take in whole.
inline constexpr std::size_t maxFileBytes = 16u << 20;

// Why a text or a file was refused; what() is a short phrase ("not a regular
// file", the parser's or the system's error).
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Refused for going past a limit: "nested deeper than 256 levels",
// "too large (over 16 MiB)". Readers name this reason to the user.
class OverLimit : public Refused {
 public:
  using Refused::Refused;
};

// Any JSON value, scalars included. Throws Refused for text that is not JSON
// (bad UTF-8 included), OverLimit for text nested deeper than maxDepth.
nlohmann::json parse(std::string_view text);
// The same, keeping the keys in the order the text gives them.
nlohmann::ordered_json parseOrdered(std::string_view text);
// What parse() then a compact dump with sorted keys gives, written straight
// from the text without building the document (which takes several times
// the text's size): duplicate keys keep their last value, numbers and
// strings are written as the dump writes them. The same limits and errors
// as parse().
std::string compactText(std::string_view text);

// Reads a whole regular file of at most maxBytes; throws Refused naming the
// reason otherwise (OverLimit for a file over the limit). Opening never
// blocks on a FIFO. `info`, when given, receives the file's status.
std::string readFileOrThrow(const std::string& path, std::size_t maxBytes = maxFileBytes,
                            struct stat* info = nullptr);
// The same, giving none on any failure.
std::optional<std::string> readFile(const std::string& path, std::size_t maxBytes = maxFileBytes);

// The same for a file of the program's own that is read and then sent
// somewhere (a reply file, an image): a symbolic link in its place is
// refused ("not a regular file"), never followed.
std::string readOwnFileOrThrow(const std::string& path, std::size_t maxBytes, struct stat* info = nullptr);
std::optional<std::string> readOwnFile(const std::string& path, std::size_t maxBytes);

// compactText() of a regular file of at most maxBytes, read in pieces as it
// is parsed, so the file's text is never held whole; the same errors as
// readFileOrThrow() and compactText().
std::string compactFile(const std::string& path, std::size_t maxBytes = maxFileBytes, struct stat* info = nullptr);

// parse() of a regular file of at most maxBytes, read in pieces as it is
// parsed; `keep` (the parser's callback) sees each value as it is met and may
// drop it, so a reader that wants part of a large document never holds the
// rest. The same errors as readFileOrThrow() and parse().
nlohmann::json parseFile(const std::string& path, const nlohmann::json::parser_callback_t& keep,
                         std::size_t maxBytes = maxFileBytes);

// "too large (over 16 MiB)" for a limit of 16 MiB.
std::string tooLargePhrase(std::size_t maxBytes);

}  // namespace tavix::CheckedJson
