// The SQL seam's defaults: a session without an SQL layer.
#include "kernel/sql/sql.h"

#include <string.h>

#include "kernel/base/thread_state.h"

namespace {

thread_local SqlSeam tSeam;

}  // namespace

bool qgSqlColIsNull(rcb* r, int column) {
    return tSeam.colIsNull ? tSeam.colIsNull(r, column) : false;
}

void qgSqlColSetNull(rcb* r, int column, int mayBeNull) {
    if (tSeam.colSetNull) tSeam.colSetNull(r, column, mayBeNull);
}

void qgSqlColSetNotNull(rcb* r, int column) {
    if (tSeam.colSetNotNull) tSeam.colSetNotNull(r, column);
}

int qgSqlConnOpt(rcb* r) { return tSeam.connOpt ? tSeam.connOpt(r) : 0; }

int qgSqlNative2Zan(const unsigned char* native, ZMNum* value) {
    if (tSeam.native2Zan) return tSeam.native2Zan(native, value);
    setErrorFlag(true);
    return -1;
}

int qgSqlZan2Native(const ZMNum* value, unsigned char* native) {
    if (tSeam.zan2Native) return tSeam.zan2Native(value, native);
    setErrorFlag(true);
    return -1;
}

int qgSqlCompareText(const unsigned char* a, const unsigned char* b, int length, int option) {
    if (tSeam.compareText) return tSeam.compareText(a, b, length, option);
    return length > 0 ? memcmp(a, b, size_t(length)) : 0;
}

SqlSeam setSqlSeam(const SqlSeam* seam) {
    const SqlSeam before = tSeam;
    tSeam = seam ? *seam : SqlSeam{};
    return before;
}
