#pragma once
// The page's commands: one table from command name to handler. Every
// message the page posts to "host" comes through handle() on the main
// thread; unknown names, bodies that are not objects and a missing "cmd"
// are dropped without a word.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

#include "core/payload.h"

namespace tavix {

class AppDelegate;

class Dispatcher {
 public:
  using Handler = std::function<void(AppDelegate&, const Payload&)>;
  using Table = std::unordered_map<std::string, Handler>;

  explicit Dispatcher(AppDelegate& app);

  void handle(const nlohmann::json& body);

  bool knows(const std::string& command) const { return table_.contains(command); }

 private:
  AppDelegate& app_;
  Table table_;
};

// Each family of commands adds its handlers to the table.
void addShellCommands(Dispatcher::Table& table);      // handshake, settings, keys, shell
void addFolderCommands(Dispatcher::Table& table);     // data-folder choice and copy
void addEditCommands(Dispatcher::Table& table);       // to-dos, suppliers, boards, panels
void addTodoCommands(Dispatcher::Table& table);       // to-do list edits
void addServiceCommands(Dispatcher::Table& table);    // other subsystems' commands

}  // namespace tavix
