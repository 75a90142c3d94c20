#pragma once
// Whether a data file that someone else wrote holds one of the store's edits.
// The edit turned `before` into `edited`; `now` is what the file holds. At
// each place the edit changed (a member by its key; a list entry by its "id"
// when every entry of the list has one of its own, else by its position; the
// order of the entries of such a list), `now` shows the edited value, the
// value from before, or a third one that a later writer put there. The file holds the edit when it shows
// the edited value at more places than the value from before: a writer that
// built on the edit may put its own stamps back ("updatedBy"), while a file
// built beside the edit shows the old value wherever its writer did not
// write. An edit that changed nothing is held by any file.

#include <nlohmann/json.hpp>

namespace tavix {

bool holdsEdit(const nlohmann::json& before, const nlohmann::json& edited, const nlohmann::json& now);

}  // namespace tavix
