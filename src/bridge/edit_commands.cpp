// To-do, supplier, board and panel commands.

#include "bridge/dispatcher.h"

namespace tavix {

void addEditCommands(Dispatcher::Table& table) {
  // Accepted now; their work arrives with the editing operations.
  for (const char* name : {"supplierDelete", "supplierRestore", "todoAction", "projectTick", "createProjectsBoard",
                           "saveProjectsBoard", "todoAdd", "todoEdit", "todoMove", "todoSwap", "todoPlace",
                           "todoReorder", "deleteProjectsBoard", "getDeletedPanel", "restoreDeletedPanel"}) {
    table[name] = [](AppDelegate&, const Payload&) {};
  }
}

}  // namespace tavix
