#pragma once
// The confirmer of the tests.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/confirmer.h"

namespace tavix {

// Keeps the questions; a test answers them in order.
class FakeConfirmer final : public Confirmer {
 public:
  void ask(const Question& question, Answer answer) override {
    asked.push_back(question);
    open.push_back(std::move(answer));
  }
  // Answers the oldest open question.
  void answer(bool confirmed) {
    Answer next = std::move(open.front());
    open.erase(open.begin());
    next(confirmed);
  }

  std::vector<Question> asked;
  std::vector<Answer> open;
};

}  // namespace tavix
