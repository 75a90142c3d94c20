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

  // One comparison for each form a refusal is written in, so that none needs
  // a conversion (and std::optional's own, which would take a Refusal for a
  // value, is never chosen).
  friend bool operator==(const Refusal& a, const Refusal& b) { return a.sentence_ == b.sentence_; }
  friend bool operator==(const Refusal& a, const std::optional<std::string>& b) { return a.sentence_ == b; }
  friend bool operator==(const Refusal& a, const std::string& b) { return a.sentence_ == b; }
  friend bool operator==(const Refusal& a, const char* b) { return a.sentence_ && *a.sentence_ == b; }
  friend bool operator==(const Refusal& a, std::nullopt_t) { return !a.sentence_; }

  friend std::ostream& operator<<(std::ostream& out, const Refusal& r) {
    return r ? out << '"' << *r << '"' : out << "(none)";
  }

 private:
  std::optional<std::string> sentence_;
};

}  // namespace tavix
