#pragma once
// Reading a to-do item the way every reader of the list does: its status and
// whether a name is one of the matrix boxes (DataStore::todoBoxes).

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavix::TodoItem {

// "status" when it is a string, else "open"; lower case (Unicode rules, no
// locale), so "Done" counts as done.
std::string status(const nlohmann::json& item);

// One of the four boxes, compared exactly.
bool isBox(std::string_view name);

}  // namespace tavix::TodoItem
