#pragma once
// Folds the old "Website sales" panel ("websales") into the E-commerce
// panel ("shopify") once: its switch, feed address, period and layout entry
// become the E-commerce panel's website source, and every "websales" key
// goes.

#include <nlohmann/json.hpp>
#include <optional>

namespace tavix::SalesMerge {

// The merged record, or none when the record holds no trace of the old panel.
std::optional<nlohmann::json> migrate(const nlohmann::json& settings);

// Merges the stored settings and saves them; true when they changed, false
// when there was nothing to merge or the merged settings could not be saved.
bool run();

}  // namespace tavix::SalesMerge
