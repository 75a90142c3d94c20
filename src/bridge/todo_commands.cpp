// To-do commands: adding, ticking, editing and arranging items of the to-do
// list. Each edit runs on the work queue, then the store is re-read and the
// page gets the whole snapshot ("data") and, where there is one, a toast.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "core/text.h"
#include "shell/app_delegate.h"

namespace tavix {
namespace {

using Operation = std::function<std::optional<std::string>(DataStore&)>;

// Runs op on the work queue and answers with the snapshot taken after it,
// then a toast with op's sentence, or with `success` when op had none.
void runEdit(AppDelegate& app, Operation op, std::optional<std::string> success = std::nullopt) {
  app.work().async([weak = app.weak_from_this(), op = std::move(op), success = std::move(success)] {
    auto self = weak.lock();
    if (!self) return;
    DataStore& store = self->store();
    std::optional<std::string> toast = op(store);
    if (!toast) toast = success;
    store.refresh(true);
    nlohmann::json snapshot = store.snapshot();
    self->postMain([snapshot = std::move(snapshot), toast = std::move(toast)](AppDelegate& a) {
      a.send("data", snapshot);
      if (toast) a.send("toast", {{"text", *toast}});
    });
  });
}

// A required key: present as text and not blank. Its value is passed on as
// it came.
std::optional<std::string> required(const Payload& p, const char* key) {
  auto value = p.string(key);
  if (!value || Text::trim(*value).empty()) return std::nullopt;
  return value;
}

std::string trimmedText(const Payload& p, const char* key) { return Text::trim(p.text(key)); }

// Trimmed, or absent when the key is not text.
std::optional<std::string> optionalTrimmed(const Payload& p, const char* key) {
  auto value = p.string(key);
  if (!value) return std::nullopt;
  return Text::trim(*value);
}

void todoAction(AppDelegate& app, const Payload& p) {
  auto id = required(p, "id");
  auto act = required(p, "act");
  if (!id || !act) return;
  runEdit(app, [id = *id, act = *act](DataStore& s) { return s.applyTodo(id, act); });
}

void todoAdd(AppDelegate& app, const Payload& p) {
  auto text = p.trimmed("text");
  if (!text) return;
  runEdit(
      app,
      [text = *text, notes = trimmedText(p, "notes"), venture = trimmedText(p, "venture"), urgent = p.flag("urgent"),
       box = trimmedText(p, "box"), owner = trimmedText(p, "owner")](DataStore& s) {
        return s.addTodo(text, notes, venture, urgent, box, owner);
      },
      "Added to your to-do list.");
}

void todoEdit(AppDelegate& app, const Payload& p) {
  auto id = required(p, "id");
  auto text = p.trimmed("text");
  if (!id || !text) return;
  runEdit(
      app,
      [id = *id, text = *text, notes = trimmedText(p, "notes"), venture = trimmedText(p, "venture"),
       box = optionalTrimmed(p, "box"), owner = optionalTrimmed(p, "owner")](DataStore& s) {
        return s.editTodo(id, text, notes, venture, box, owner);
      },
      "To-do updated.");
}

// "todoMove" and "todoSwap" share one branch that reads all four keys.
void moveOrSwap(AppDelegate& app, const Payload& p, bool move) {
  runEdit(app, [move, id = p.text("id"), box = p.text("box"), a = p.text("a"), b = p.text("b")](DataStore& s) {
    return move ? s.moveTodo(id, box) : s.swapTodos(a, b);
  });
}

void todoPlace(AppDelegate& app, const Payload& p) {
  runEdit(app, [id = p.text("id"), box = p.text("box"), ids = p.ids("ids")](DataStore& s) {
    return s.placeTodo(id, box, ids);
  });
}

void todoReorder(AppDelegate& app, const Payload& p) {
  runEdit(app, [ids = p.ids("ids")](DataStore& s) { return s.reorderTodos(ids); });
}

}  // namespace

void addTodoCommands(Dispatcher::Table& table) {
  table["todoAction"] = todoAction;
  table["todoAdd"] = todoAdd;
  table["todoEdit"] = todoEdit;
  table["todoMove"] = [](AppDelegate& app, const Payload& p) { moveOrSwap(app, p, true); };
  table["todoSwap"] = [](AppDelegate& app, const Payload& p) { moveOrSwap(app, p, false); };
  table["todoPlace"] = todoPlace;
  table["todoReorder"] = todoReorder;
}

}  // namespace tavix
