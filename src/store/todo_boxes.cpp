/*
 * Works out from loosely typed JSON which matrix box a to-do item belongs to, whether it counts as
 * urgent and whether the matrix layout is on. Missing values and values of another type fall back
 * to a default. Urgency follows the box in the matrix and the flag in the plain list, and both
 * depend on the lower-case status.
 */
#include "store/todo_boxes.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "core/settings.h"
#include "store/data_store.h"

namespace tavix {
namespace {

using nlohmann::json;

// Null for a missing key and for a parent that isn't an object. The result points into object and
// is valid only while that stays unchanged.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool isTrue(const json* value) { return value && value->is_boolean() && value->get<bool>(); }

}  // namespace

std::string TodoItem::status(const json& item) {
  const json* value = member(item, "status");
  if (!value || !value->is_string()) return "open";
  const auto& text = value->get_ref<const std::string&>();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string lower;
  u.toUTF8String(lower);
  return lower;
}

bool TodoItem::isBox(std::string_view name) {
  return std::find(DataStore::todoBoxes.begin(), DataStore::todoBoxes.end(), name) != DataStore::todoBoxes.end();
}

bool DataStore::todoMatrixOn(const json& settings) {
  const json* opts = member(settings, "panelOpts");
  const json* todos = opts ? member(*opts, "todos") : nullptr;
  const json* layout = todos ? member(*todos, "layout") : nullptr;
  return layout && layout->is_string() && layout->get_ref<const std::string&>() == "matrix";
}

bool DataStore::todoMatrixOn() { return todoMatrixOn(Settings::current()); }

// A valid box wins over the urgent flag. Without one, an urgent item that is done goes to
// "schedule".
std::string DataStore::todoBoxOf(const json& item) {
  const json* box = member(item, "box");
  if (box && box->is_string() && TodoItem::isBox(box->get_ref<const std::string&>())) {
    return box->get<std::string>();
  }
  return isTrue(member(item, "urgent")) && TodoItem::status(item) != "done" ? "do-first" : "schedule";
}

// The matrix is stricter about status: a flagged "waiting" item is urgent in the list only.
bool DataStore::todoIsUrgent(const json& item, bool matrix) {
  if (matrix) return TodoItem::status(item) == "open" && todoBoxOf(item) == "do-first";
  return isTrue(member(item, "urgent")) && TodoItem::status(item) != "done";
}

}  // namespace tavix
