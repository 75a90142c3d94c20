#pragma once
// A temporary folder for one test, removed with everything in it.

#include <string>

namespace tavix::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes a file (creating parent folders) and returns its path.
  std::string write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;

 private:
  std::string path_;
};

// Sets a file's modification time (seconds since 1970, plus nanoseconds).
void setMtime(const std::string& path, long long seconds, long nanos = 0);

}  // namespace tavix::testing
