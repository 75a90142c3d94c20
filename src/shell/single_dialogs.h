#pragma once
// One dialog of a kind on screen at a time. A page that asks for the same
// confirmation, chooser or app list again while it is open (a double click,
// a page gone wrong asking twenty times) gets nothing more: the open dialog
// answers the first request, and later ones are dropped.

#include <set>
#include <string>

#include "shell/app_picker.h"
#include "shell/confirmer.h"
#include "shell/file_picker.h"

namespace tavix {

class OpenDialogs {
 public:
  // True when no dialog of this key is open; it then counts as open until
  // close(key).
  bool open(const std::string& key) { return keys_.insert(key).second; }
  void close(const std::string& key) { keys_.erase(key); }

 private:
  std::set<std::string> keys_;
};

// The same question (message and detail) is asked once at a time.
class SingleConfirmer final : public Confirmer {
 public:
  explicit SingleConfirmer(Confirmer& inner) : inner_(inner) {}
  void ask(const Question& question, Answer answer) override;

 private:
  Confirmer& inner_;
  OpenDialogs open_;
};

// One folder chooser, and one file chooser per title and type, at a time.
class SingleFilePicker final : public FilePicker {
 public:
  explicit SingleFilePicker(FilePicker& inner) : inner_(inner) {}
  void chooseFolder(const std::string& startFolder, Chosen chosen) override;
  void chooseFile(const std::string& title, const std::string& mimeType, Chosen chosen) override;

 private:
  FilePicker& inner_;
  OpenDialogs open_;
};

// One app list per message at a time.
class SingleAppPicker final : public AppPicker {
 public:
  explicit SingleAppPicker(AppPicker& inner) : inner_(inner) {}
  void pick(const std::string& message, Done done) override;

 private:
  AppPicker& inner_;
  OpenDialogs open_;
};

}  // namespace tavix
