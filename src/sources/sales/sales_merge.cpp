#include "sources/sales/sales_merge.h"

namespace tavix::SalesMerge {

// No old website-sales settings exist on this platform yet; the sales
// sources bring the migration.
bool run() { return false; }

}  // namespace tavix::SalesMerge
