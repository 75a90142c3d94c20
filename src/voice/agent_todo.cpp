#include "voice/agent_todo.h"

#include "store/copy_name.h"
#include "store/data_store.h"

namespace tavix::AgentTodo {

bool add(DataStore& store, const nlohmann::json& settings, const std::string& text, const std::string& category,
         bool urgent) {
  const bool matrix = DataStore::todoMatrixOn(settings);
  const std::string box = matrix && urgent ? "do-first" : "";
  return !store.addTodo(text, "", category, matrix ? false : urgent, box, "");
}

bool isPrivate(const DataStore& store) {
  const auto file = store.newest("todos");
  return file && CopyName::isEncrypted(*file);
}

}  // namespace tavix::AgentTodo
