#pragma once
// A regular file's bytes read through the page cache, never copied into the
// process's own memory: large files (a downloaded release) are checked
// without holding them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavix {

class MappedFile {
 public:
  // The file at path, when it is a regular file (not followed through a
  // link) of at most maxBytes; none otherwise, with why in *error.
  static std::optional<MappedFile> open(const std::string& path, std::uint64_t maxBytes, std::string* error = nullptr);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tavix
