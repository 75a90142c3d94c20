#include "shell/single_dialogs.h"

#include <utility>

namespace tavix {

void SingleConfirmer::ask(const Question& question, Answer answer) {
  const std::string key = question.message + "\n" + question.detail;
  if (!open_.open(key)) return;
  inner_.ask(question, [this, key, answer = std::move(answer)](bool confirmed) {
    open_.close(key);
    answer(confirmed);
  });
}

void SingleFilePicker::chooseFolder(const std::string& startFolder, Chosen chosen) {
  if (!open_.open("folder")) return;
  inner_.chooseFolder(startFolder, [this, chosen = std::move(chosen)](std::optional<std::string> path) {
    open_.close("folder");
    chosen(std::move(path));
  });
}

void SingleFilePicker::chooseFile(const std::string& title, const std::string& mimeType, Chosen chosen) {
  const std::string key = "file\n" + title + "\n" + mimeType;
  if (!open_.open(key)) return;
  inner_.chooseFile(title, mimeType, [this, key, chosen = std::move(chosen)](std::optional<std::string> path) {
    open_.close(key);
    chosen(std::move(path));
  });
}

void SingleAppPicker::pick(const std::string& message, Done done) {
  if (!open_.open(message)) return;
  inner_.pick(message, [this, message, done = std::move(done)](std::optional<PickedApp> app) {
    open_.close(message);
    done(std::move(app));
  });
}

}  // namespace tavix
