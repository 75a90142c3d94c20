#pragma once
// What a new data folder is seeded with: the two guide texts and the
// welcome to-do list, example checklist and example suppliers.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavix::SeedDocuments {

// panels/"How to add a panel.txt". A copy without "enable-request" is an
// older edition.
extern const std::string_view panelGuide;
inline constexpr std::string_view panelGuideName = "How to add a panel.txt";
inline constexpr std::string_view panelGuideMark = "enable-request";

// "How to fill your panels.txt" in the data folder's root.
extern const std::string_view fillGuide;
inline constexpr std::string_view fillGuideName = "How to fill your panels.txt";

// The documents, each stamped "updated" with the given ISO 8601 time.
nlohmann::json welcomeTodos(const std::string& updated);
nlohmann::json exampleChecklist(const std::string& updated);
nlohmann::json exampleSuppliers(const std::string& updated);

}  // namespace tavix::SeedDocuments
