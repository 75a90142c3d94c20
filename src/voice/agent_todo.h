#pragma once
// The agent's add_todo tool on the app's data store.

#include <nlohmann/json.hpp>
#include <string>

namespace tavix {

class DataStore;

namespace AgentTodo {

// Adds the to-do; true when it was written. With the to-do matrix on, an
// urgent item goes into the "do-first" box instead of being marked urgent.
bool add(DataStore& store, const nlohmann::json& settings, const std::string& text, const std::string& category,
         bool urgent);
// True when the to-do list is kept encrypted.
bool isPrivate(const DataStore& store);

}  // namespace AgentTodo
}  // namespace tavix
