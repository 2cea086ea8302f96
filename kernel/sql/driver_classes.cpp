// Stand-ins of the SQL drivers' class and exit functions until the drivers are built
// (driver_classes.h).
#include "kernel/sql/driver_classes.h"

#include "kernel/sql/zemo_trace.h"

namespace {

ZemoClass notBuilt(const char* name) {
    zemoTraceAt(1, "%s: driver not built", name);
    return nullptr;
}

}  // namespace

ZemoClass SQLSRVClass() { return notBuilt("SQLSRVClass"); }

void SQLSRVExitClass() {}
