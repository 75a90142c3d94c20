#pragma once
// Asking the user to confirm a step before it happens (a deletion): a
// warning with a message, a detail text and two buttons. GtkConfirmer shows
// a dialog on the dashboard window; tests answer through FakeConfirmer
// (fake_confirmer.h).

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tavix {

class Confirmer {
 public:
  struct Question {
    std::string message;
    std::string detail;
    std::string confirm;  // the button that goes ahead
    std::string cancel;
  };
  // True only when the user chose the `confirm` button.
  using Answer = std::function<void(bool confirmed)>;

  virtual ~Confirmer() = default;
  // Returns at once; the answer comes later, on the main thread.
  virtual void ask(const Question& question, Answer answer) = 0;
};

}  // namespace tavix
