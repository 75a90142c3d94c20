#pragma once
// One regular expression (ICU syntax), compiled once, replacing every match
// in UTF-8 text; $1, $2 in the replacement stand for the captured groups.

#include <memory>
#include <string>
#include <string_view>

namespace tavix {

class RegexReplace {
 public:
  explicit RegexReplace(std::string_view pattern);
  ~RegexReplace();
  RegexReplace(RegexReplace&&) noexcept;
  RegexReplace(const RegexReplace&) = delete;
  RegexReplace& operator=(const RegexReplace&) = delete;

  // The text with every match replaced; unchanged when the pattern is bad.
  std::string apply(std::string_view text, std::string_view replacement) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavix
