#pragma once
// An absolute address taken apart into its components and put back
// together, for code that rewrites addresses (paths, query items, user
// names) before it sends them.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavix {

struct UrlParts {
  std::string scheme;  // as written
  std::string user;
  std::string password;
  std::string host;  // as written; IPv6 without brackets
  std::string port;  // "" when none
  std::string path;  // "" when none
  // The query's items in order, as written (still percent-encoded); a
  // name without "=" has no value.
  std::vector<std::pair<std::string, std::optional<std::string>>> query;
  bool hasQuery = false;

  // Any absolute "scheme://..." address; none when it cannot be taken apart.
  static std::optional<UrlParts> parse(const std::string& url);
  // The address again; no "?" when the query has no items.
  std::string text() const;
  // The percent-decoded name of a query item.
  static std::string decodedName(const std::string& name);
};

}  // namespace tavix
