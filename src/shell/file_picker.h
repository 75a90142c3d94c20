#pragma once
// Letting the user choose a folder. GtkFilePicker shows the desktop's file
// chooser on the dashboard window; tests choose through FakeFilePicker
// (fake_file_picker.h).

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavix {

class FilePicker {
 public:
  // The chosen path, or none when the user cancelled.
  using Chosen = std::function<void(std::optional<std::string> path)>;

  virtual ~FilePicker() = default;
  // One folder, starting in startFolder; the user may make new folders.
  // Returns at once; the choice comes later, on the main thread.
  virtual void chooseFolder(const std::string& startFolder, Chosen chosen) = 0;
  // One existing file of the MIME type (a pattern such as "image/*"), under
  // a title that says what it is for. Returns at once; the choice comes
  // later, on the main thread.
  virtual void chooseFile(const std::string& title, const std::string& mimeType, Chosen chosen) = 0;
};

}  // namespace tavix
