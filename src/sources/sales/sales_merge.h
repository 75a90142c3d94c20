#pragma once

namespace tavix::SalesMerge {

// Folds the old website-sales settings into the E-commerce panel once.
// True when the settings record changed.
bool run();

}  // namespace tavix::SalesMerge
