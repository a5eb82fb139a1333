// Set-up that runs once, when libsuiteruntime.so (or a test program linking the data layer's
// objects) is loaded: before the host's, a module's or a test's own code, so that none of them
// has to remember it.

#include "runtime/data/sqlite/SqliteLocks.h"

namespace {

// Every SQLite connection of the process, the runtime's or anyone's, locks through SqliteLocks
// (see SqliteLocks.h); installed before anything can open a database file.
[[gnu::constructor]] void setUpRuntime()
{
    SqliteLocks::install();
}

} // namespace
