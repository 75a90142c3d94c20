// Data-folder commands: listing, inspecting, suggesting, choosing and
// filling data folders.

#include "bridge/dispatcher.h"

namespace tavix {

void addFolderCommands(Dispatcher::Table& table) {
  // Accepted now; their work arrives with the data-folder commands.
  for (const char* name : {"scanFolders", "inspectFolder", "copyData", "suggestFolder", "chooseFolder"}) {
    table[name] = [](AppDelegate&, const Payload&) {};
  }
}

}  // namespace tavix
