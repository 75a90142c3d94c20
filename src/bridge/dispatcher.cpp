#include "bridge/dispatcher.h"

#include "core/text_limits.h"
#include "shell/app_delegate.h"

namespace tavix {

Dispatcher::Dispatcher(AppDelegate& app) : app_(app) {
  addShellCommands(table_);
  addFolderCommands(table_);
  addEditCommands(table_);
  addTodoCommands(table_);
  addServiceCommands(table_);
}

void Dispatcher::handle(const nlohmann::json& body) {
  if (!body.is_object()) return;
  auto cmd = body.find("cmd");
  if (cmd == body.end() || !cmd->is_string()) return;
  auto it = table_.find(cmd->get<std::string>());
  if (it == table_.end()) return;
  if (!TextLimits::fits(body)) {
    app_.send("toast", {{"text", TextLimits::tooLongToast}});
    return;
  }
  it->second(app_, Payload(body));
}

}  // namespace tavix
