#pragma once
// The system's constant names, folders, intervals and key-derivation values,
// and the rules that turn a chosen data folder and a data name into paths.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix {
class Prefs;
}

namespace tavix::Config {

inline constexpr std::string_view appName = "Vendrel Dideruvod";
inline constexpr std::string_view displayName = "Tavix";
inline constexpr std::string_view folderName = "Tavix";
inline constexpr std::string_view bundleID = "com.orvanesoft.vendrel-dashboard";
inline constexpr std::string_view scheme = "vdb";
inline constexpr std::string_view startURL = "vdb://app/index.html";
// Part of the encrypted-file format: changing either makes existing files unreadable.
inline constexpr std::string_view kdfSalt = "Wq7vTzR2mYcN5hLp0bXa3g==";
inline constexpr std::uint32_t kdfIterations = 600000;
inline constexpr double dataPollSeconds = 180.0;
inline constexpr double weatherRefreshSeconds = 180.0;
inline constexpr double statsSeconds = 3.0;

// Folder names tried under each root when looking for an existing data folder.
inline constexpr std::string_view legacyFolderNames[] = {
    "Tavix", "Tavix-HUD/Data", "Tavix-HUD", "Vendrel Dideruvod", "Vendrel Dideruvod/Data", "Iselva", "Yselva"};

struct PanelFolder {
  std::string_view name;    // data name of a built-in panel
  std::string_view folder;  // its folder in the data folder
};
inline constexpr PanelFolder panelFolders[] = {
    {"todos", "todos"},       {"suppliers", "suppliers"}, {"kp-checklist", "checklist"}, {"projects", "projects"},
    {"shopify", "shopify"},   {"calendar", "calendar"},   {"meta", "meta-ads"},          {"email", "email"},
};

inline constexpr std::string_view alsoWatchPaths[] = {"ecommerce/businesses", "analytics/orvane-soft",
                                                      "analytics/tavix", "sales/tavix"};

inline constexpr std::string_view extraFolders[] = {"analytics", "sales", "ecommerce", "visits"};

// The twelve built-in data names: panel names, then the watched paths.
std::vector<std::string> dataNames();
bool isBuiltInName(std::string_view name);

// TAVIX_PREFS_SUITE when set and not empty (fixed at first use).
const std::optional<std::string>& sandboxSuite();
// The preferences store: the sandbox suite's, else the standard one.
Prefs& prefs();
// The bundle id, with ".sandbox.<suite>" in a sandbox run.
std::string keychainService();

// <documents>/Tavix.
std::string defaultDataFolder();
std::string localFolder();
// <data home>/Vendrel Dideruvod, created (with parents) on every call.
std::string supportDir();

// <cloud root>/GoogleDrive-<account>/My Drive/Tavix for the first account,
// in name order, that has "My Drive".
std::optional<std::string> driveFolder();

// The data folder to use for the chosen one.
std::string resolveFolder(const std::optional<std::string>& chosen);

// The E-commerce panel's business list ("panelOpts" → "shopify" →
// "businesses") when it is a list of objects; a list with anything else in
// it, or none, counts as empty.
std::vector<const nlohmann::json*> businesses(const nlohmann::json& settings);

// "sales/<id>", "visits/<id>", "analytics/<id>" for each business in the settings.
std::vector<std::string> businessDataNames();

// The folder, relative to the data folder, that holds a data name's file.
std::string folder(std::string_view name);

}  // namespace tavix::Config
