#pragma once
// Lenient reading of a JSON record's keys (a page command, the settings, a
// file's object): a key that is absent, null or of another type counts as
// absent, and a record that is not an object has no keys; nothing here
// reports a type error.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavix {

class Payload {
 public:
  explicit Payload(const nlohmann::json& message) : message_(message) {}

  const nlohmann::json& message() const { return message_; }

  std::optional<std::string> string(const char* key) const;
  // The string, or "" when absent.
  std::string text(const char* key) const { return string(key).value_or(""); }
  // The string trimmed of white space and line breaks at both ends; none
  // when absent or empty after trimming.
  std::optional<std::string> trimmed(const char* key) const;
  // The string when it is not blank, as it came (untrimmed); else none.
  std::optional<std::string> required(const char* key) const;
  std::optional<bool> boolean(const char* key) const;
  // The boolean, or false when absent.
  bool flag(const char* key) const { return boolean(key).value_or(false); }
  // A whole number from a JSON number; non-finite or out-of-range: absent.
  std::optional<std::int64_t> integer(const char* key) const;
  std::optional<nlohmann::json> object(const char* key) const;
  // The object, or an empty one when absent.
  nlohmann::json objectOrEmpty(const char* key) const { return object(key).value_or(nlohmann::json::object()); }
  std::optional<nlohmann::json> array(const char* key) const;
  // An array whose every element is an object.
  std::optional<nlohmann::json> objects(const char* key) const;
  // The string elements of an array, in order; others are dropped.
  std::vector<std::string> ids(const char* key) const;

 private:
  const nlohmann::json* find(const char* key) const;
  const nlohmann::json& message_;
};

}  // namespace tavix
