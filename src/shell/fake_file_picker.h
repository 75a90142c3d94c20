#pragma once
// The file picker of the tests.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/file_picker.h"

namespace tavix {

// Keeps the requests; a test makes the choices in order.
class FakeFilePicker final : public FilePicker {
 public:
  void chooseFolder(const std::string& startFolder, Chosen chosen) override {
    starts.push_back(startFolder);
    open.push_back(std::move(chosen));
  }
  void chooseFile(const std::string& title, const std::string& mimeType, Chosen chosen) override {
    fileRequests.emplace_back(title, mimeType);
    open.push_back(std::move(chosen));
  }
  void choose(std::optional<std::string> path) {
    Chosen next = std::move(open.front());
    open.erase(open.begin());
    next(std::move(path));
  }

  std::vector<std::string> starts;
  std::vector<std::pair<std::string, std::string>> fileRequests;  // (title, MIME type)
  std::vector<Chosen> open;
};

}  // namespace tavix
