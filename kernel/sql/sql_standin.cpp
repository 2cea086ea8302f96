// The stand-in behind the SQL interface until the SQL layer exists (see sql.h).
#include "kernel/sql/sql.h"

#include <string.h>

namespace {

bool noNull(int) { return false; }
void ignoreSetNull(int, bool) {}
void ignoreSetNotNull(int) {}
int noOptions() { return 0; }
int cannotLoad(const unsigned char*, ZMNum*) { return -1; }
int cannotStore(const ZMNum*, unsigned char*) { return -1; }
int compareBytes(const unsigned char* a, const unsigned char* b, int length, int) {
    return length > 0 ? memcmp(a, b, size_t(length)) : 0;
}

SqlSeam filled(const SqlSeam& s) {
    SqlSeam t = s;
    if (!t.colIsNull) t.colIsNull = noNull;
    if (!t.colSetNull) t.colSetNull = ignoreSetNull;
    if (!t.colSetNotNull) t.colSetNotNull = ignoreSetNotNull;
    if (!t.connOpt) t.connOpt = noOptions;
    if (!t.native2Zan) t.native2Zan = cannotLoad;
    if (!t.zan2Native) t.zan2Native = cannotStore;
    if (!t.compareText) t.compareText = compareBytes;
    return t;
}

SqlSeam& seam() {
    static SqlSeam s = filled(SqlSeam{});
    return s;
}

}  // namespace

SqlSeam qgSqlBind(const SqlSeam& s) {
    const SqlSeam old = seam();
    seam() = filled(s);
    return old;
}

bool qgSqlColIsNull(int column) { return seam().colIsNull(column); }
void qgSqlColSetNull(int column, bool nullable) { seam().colSetNull(column, nullable); }
void qgSqlColSetNotNull(int column) { seam().colSetNotNull(column); }
int qgSqlConnOpt() { return seam().connOpt(); }
int qgSqlNative2Zan(const unsigned char* native, ZMNum* value) {
    return seam().native2Zan(native, value);
}
int qgSqlZan2Native(const ZMNum* value, unsigned char* native) {
    return seam().zan2Native(value, native);
}
int qgSqlCompareText(const unsigned char* a, const unsigned char* b, int length, int option) {
    return seam().compareText(a, b, length, option);
}
