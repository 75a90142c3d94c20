#pragma once
// Runs a data edit the page asked for: on the work queue, followed by a
// forced re-read; the page then gets the whole snapshot ("data") and, when
// there is one, a toast with the edit's sentence.

#include <functional>
#include <optional>
#include <string>

#include "core/refusal.h"

namespace tavix {

class AppDelegate;
class DataStore;

using StoreEdit = std::function<Refusal(DataStore&)>;

// `success` is the toast when the edit refused nothing (none: no toast).
void runEdit(AppDelegate& app, StoreEdit edit, std::optional<std::string> success = std::nullopt);

}  // namespace tavix
