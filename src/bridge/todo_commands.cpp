// To-do commands: adding, ticking, editing and arranging items of the to-do
// list. Each edit runs on the work queue, then the store is re-read and the
// page gets the whole snapshot ("data") and, where there is one, a toast.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/edit_runner.h"
#include "core/text.h"
#include "shell/app_delegate.h"

namespace tavix {
namespace {

std::string trimmedText(const Payload& p, const char* key) { return Text::trim(p.text(key)); }

// Trimmed, or absent when the key is not text.
std::optional<std::string> optionalTrimmed(const Payload& p, const char* key) {
  auto value = p.string(key);
  if (!value) return std::nullopt;
  return Text::trim(*value);
}

void todoAction(AppDelegate& app, const Payload& p) {
  auto id = p.required("id");
  auto act = p.required("act");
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
  auto id = p.required("id");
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
