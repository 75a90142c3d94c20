#include "store/seed_documents.h"

namespace tavix::SeedDocuments {

using nlohmann::json;

const std::string_view panelGuide =
    "Add a panel without updating the app: put a small description file in this folder, for example cash.json:\n"
    "\n"
    "  { \"id\": \"cash\", \"title\": \"Cash\", \"type\": \"stats\", \"data\": \"cash\", \"description\": \"Money in the bank\" }\n"
    "\n"
    "Then put its data in a folder of the same name, cash/cash.json. The panel appears in Settings, under Panels.\n"
    "Types and what their data file holds:\n"
    "  list      items: text, tag, note, status (ok, wait, hot), url\n"
    "  stats     stats: label, value, sub, status\n"
    "  rings     groups: label, done, total\n"
    "  table     columns: [names], rows: [[values]]\n"
    "  meters    items: label, percent\n"
    "  projects  same schema as projects/projects.json (projects → categories → tasks). Folder = board.\n"
    "            Example: panels/tavix.json with type \"projects\" and data \"tavix\", plus tavix/tavix.json.\n"
    "            Or use Settings → Panels → Create new project panel.\n"
    "A new panel starts switched off. Switch it on in Settings → Panels, or have your AI ask for it by writing\n"
    "enable-request.json in this folder: { \"enable\": [\"cash\"], \"requestedBy\": \"your AI's name\" }.\n"
    "Tavix switches the panel on and deletes the request file.";

const std::string_view fillGuide =
    "Each panel reads one file from its own folder here. The dashboard picks up changes within a second.\n"
    "Ask your AI to keep these files up to date (it reads TAVIX-README.md first), or edit them yourself.\n"
    "\n"
    "To-do       todos/todos.json          items: id, text, status (open, waiting, done), venture, notes, urgent, "
    "box (do-first, schedule, delegate, park), owner (add new items at the end)\n"
    "Checklist   checklist/kp-checklist.json  title, groups: label, items: heading, status (todo, doing, done), notes\n"
    "Suppliers   suppliers/suppliers.json  suppliers: id, name, for, stages (contact, nda, rfq, quote: state todo "
    "or done), nextAction, notes\n"
    "Projects    projects/projects.json    projects: id, title, pinned, categories: id, title, tasks: id, title, status "
    "(todo, doing, done); or add them with the panel's pencil\n"
    "Inbox       email/email.json          items: kind (inbox), unread, subject, from (name, email), hasDraft; written "
    "by your AI or your e-mail routine\n"
    "Calendar    calendar/calendar.json    events: title, start, end (ISO 8601), allDay, location, link\n"
    "Shopify     shopify/shopify.json      written by your AI from its Shopify connection\n"
    "\n"
    "Files marked \"example\": true are samples. Replace them with real ones.";

namespace {

json welcomeItem(const char* id, const char* text, const char* notes) {
  return {{"id", id}, {"text", text}, {"status", "open"}, {"venture", "Setup"}, {"notes", notes}};
}

// A supplier's "stages": first contact is always made; the rest as given.
json stg(const char* nda, const char* rfq, const char* quote) {
  return {{"contact", {{"state", "done"}}},
          {"nda", {{"state", nda}}},
          {"rfq", {{"state", rfq}}},
          {"quote", {{"state", quote}}}};
}

json exampleSupplier(const char* id, const char* name, json stages, const char* key, const char* text) {
  return {{"id", id}, {"name", name}, {"for", "Example part"}, {"stages", std::move(stages)}, {key, text}};
}

}  // namespace

json welcomeTodos(const std::string& updated) {
  return {
      {"updated", updated},
      {"source", "Tavix"},
      {"items", json::array({
                    welcomeItem("welcome-1", "Say hello to your new dashboard",
                                "Click a job to open it: its notes show, with Urgent and Edit. Tick its circle when it's "
                                "done. The + at the top of this panel adds a job."),
                    welcomeItem("welcome-2", "Ask your AI to keep this list up to date",
                                "Point your AI assistant at TAVIX-README.md in your data folder. It writes to "
                                "todos/todos.json, and the dashboard picks up changes within a second."),
                    welcomeItem("welcome-3", "Arrange your panels",
                                "Open Settings (the gear), choose Arrange panels, then drag and resize. Everything "
                                "snaps to the grid."),
                })},
  };
}

json exampleChecklist(const std::string& updated) {
  return {
      {"updated", updated},
      {"example", true},
      {"title", "Example checklist"},
      {"groups",
       json::array({
           {{"id", "setup"},
            {"label", "Setup"},
            {"items", json::array({
                          {{"heading", "Install the dashboard"}, {"status", "done"}},
                          {{"heading", "Choose your panels"},
                           {"status", "doing"},
                           {"notes", "Example item. Ask your AI to replace this checklist with your own."}},
                          {{"heading", "Connect your AI to the data folder"}, {"status", "todo"}},
                      })}},
           {{"id", "launch"},
            {"label", "Launch"},
            {"items", json::array({
                          {{"heading", "First real checklist"},
                           {"status", "todo"},
                           {"notes", "Your AI writes checklist/kp-checklist.json"}},
                      })}},
       })},
  };
}

json exampleSuppliers(const std::string& updated) {
  return {
      {"updated", updated},
      {"example", true},
      {"suppliers",
       json::array({
           exampleSupplier("example-1", "Example Supplier Ltd", stg("done", "done", "done"), "notes",
                           "Example. Ask your agent to track your real suppliers here (see agent-briefs)."),
           exampleSupplier("example-2", "Sample Works", stg("done", "done", "todo"), "nextAction", "Chase quote"),
           exampleSupplier("example-3", "Demo Components", stg("todo", "todo", "todo"), "nextAction",
                           "Waiting on their signed NDA"),
       })},
  };
}

}  // namespace tavix::SeedDocuments
