#pragma once
// The page's own files, served under the "vdb" scheme from the web folder.
// This part knows paths and types; the web view glue hands it requests.

#include <optional>
#include <string>
#include <string_view>

namespace tavix {

class WebAssets {
 public:
  // root: the web folder; kept in its canonical form. "" (no web folder)
  // serves nothing.
  explicit WebAssets(const std::string& root);

  const std::string& root() const { return root_; }

  struct File {
    std::string bytes;
    std::string contentType;
  };
  // The file for a URL path (already percent-decoded, no query or fragment).
  // "" and "/" mean "/index.html". None for anything outside the web folder
  // (after resolving "." , ".." and links), a NUL, or a file that cannot be
  // read.
  std::optional<File> load(std::string_view path) const;

  static std::string contentType(std::string_view fileName);

 private:
  std::string root_;
};

}  // namespace tavix
