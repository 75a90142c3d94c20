#pragma once
// Compact JSON text as the system writes it (JsonText::compact, and the
// checked parser's compactText: one line, keys sorted, no white space
// outside strings), read and edited without building its tree. The tree of
// a large document takes several times its text.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::CompactJson {

// Where a value lies in the text: [begin, end).
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The value that starts at `at`.
Span valueAt(std::string_view compact, std::size_t at);

// The members of the object the text holds, in their order (by key): each
// key as it reads, where its quoted key starts, and its value. Empty for an
// empty object or for text that is not an object.
struct Member {
  std::string key;
  std::size_t begin = 0;
  Span value;
};
std::vector<Member> members(std::string_view compact);

// The elements of the array at `array`, in their order.
std::vector<Span> elements(std::string_view compact, Span array);

// An edit of the text, at an offset of the text as it was read: `removed`
// characters there give way to `inserted`.
struct Splice {
  std::size_t at = 0;
  std::size_t removed = 0;
  std::string inserted;
};
using Splices = std::vector<Splice>;

// The splices that give the object's members these compact values, each
// member in the place its key sorts to. The text must be an object.
Splices set(std::string_view compact, const std::map<std::string, std::string>& values);

// What JsonText::pretty writes for the value the text holds once `edits`
// (at distinct places; those at one offset in their order) are made: the
// edited text is never made whole. `expected`: room made at once.
std::string pretty(std::string_view compact, const Splices& edits = {}, std::size_t expected = 0);

}  // namespace tavix::CompactJson
