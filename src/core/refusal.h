#pragma once
// What an edit or a command answers: nothing when it succeeded, else one
// sentence for the user saying why not.

#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace tavix {

class Refusal {
 public:
  Refusal() = default;  // success
  Refusal(std::nullopt_t) {}
  Refusal(std::string sentence) : sentence_(std::move(sentence)) {}
  Refusal(const char* sentence) : sentence_(sentence) {}
  Refusal(std::optional<std::string> sentence) : sentence_(std::move(sentence)) {}

  // True when refused.
  explicit operator bool() const { return sentence_.has_value(); }
  bool has_value() const { return sentence_.has_value(); }
  const std::string& operator*() const { return *sentence_; }
  const std::string* operator->() const { return &*sentence_; }
  // The sentence, or `otherwise` on success.
  std::string value_or(std::string otherwise) const { return sentence_.value_or(std::move(otherwise)); }
  const std::optional<std::string>& sentence() const { return sentence_; }

  bool operator==(const Refusal&) const = default;

  friend std::ostream& operator<<(std::ostream& out, const Refusal& r) {
    return r ? out << '"' << *r << '"' : out << "(none)";
  }

 private:
  std::optional<std::string> sentence_;
};

}  // namespace tavix
