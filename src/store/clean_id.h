#pragma once
// Ids and data names that come from the page or from a data-folder file
// (board ids, panel data names, tick sources) are cleaned before they form a
// path, so they can never name anything outside the data folder.

#include <string>
#include <string_view>

namespace tavix {

// Removes every "/", then every "..", then trims white space and line breaks
// at both ends. An empty result means the id is refused.
std::string cleanId(std::string_view id);

}  // namespace tavix
