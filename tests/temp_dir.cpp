/*
 * Makes a uniquely named folder under TMPDIR, or /tmp when that is unset or empty, resolves the
 * relative paths of reads and writes against it, and deletes the tree with the object.
 */
#include "tests/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavix::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tavix-XXXXXX";
  // mkdtemp replaces the X's in place, so path_ is taken from tmpl only afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& rel, const std::string& content) const {
  const std::filesystem::path p = std::filesystem::path(path_) / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  return p.string();
}

std::string TempDir::read(const std::string& rel) const {
  // A missing file reads as empty.
  std::ifstream in(std::filesystem::path(path_) / rel, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

bool TempDir::exists(const std::string& rel) const {
  // symlink_status doesn't follow links, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(path_) / rel));
}

void setMtime(const std::string& path, long long seconds, long nanos) {
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = nanos;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace tavix::testing
