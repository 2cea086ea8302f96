// The SQL layer's interface as the file layer sees it: column null indicators, the connection's
// options, the 22-byte numeric structure and the connection's text comparison.
//
// Until the SQL layer is built the calls go to a stand-in: no column is null, setting a column's
// indicator does nothing, the connection has no options, the 22-byte structure cannot be
// converted (-1) and texts compare byte by byte. qgSqlBind replaces any of these (tests bind a
// recording stand-in); it is per process: bind before sessions start.
#pragma once

#include <stdint.h>

struct ZMNum;

struct SqlSeam {
    // The column numbered `column` (0-based, in program order) is null in the current row.
    bool (*colIsNull)(int column) = nullptr;
    // Marks the column null (`nullable`: the field may be null) or not null for the next write.
    void (*colSetNull)(int column, bool nullable) = nullptr;
    void (*colSetNotNull)(int column) = nullptr;
    // The current connection's options (bit 0: texts compare by the driver's collation).
    int (*connOpt)() = nullptr;
    // The 22-byte numeric structure to and from a 4GL number; 0, or -1 on failure.
    int (*native2Zan)(const unsigned char* native, ZMNum* value) = nullptr;
    int (*zan2Native)(const ZMNum* value, unsigned char* native) = nullptr;
    // Compares `length` bytes of two texts with the connection's comparison `option`:
    // negative, 0 or positive.
    int (*compareText)(const unsigned char* a, const unsigned char* b, int length,
                       int option) = nullptr;
};

// Installs `seam` (null members take the stand-in) and answers the one it replaced.
SqlSeam qgSqlBind(const SqlSeam& seam);

bool qgSqlColIsNull(int column);
void qgSqlColSetNull(int column, bool nullable);
void qgSqlColSetNotNull(int column);
int qgSqlConnOpt();
int qgSqlNative2Zan(const unsigned char* native, ZMNum* value);
int qgSqlZan2Native(const ZMNum* value, unsigned char* native);
int qgSqlCompareText(const unsigned char* a, const unsigned char* b, int length, int option);
