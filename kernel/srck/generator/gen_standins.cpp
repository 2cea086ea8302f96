// What a function gets from the generators that are not built yet (genspc.h): no single sign-on
// objects and no OpenAjax events. Each generator's own file replaces its stand-in here. The SQL
// generation's start binds the SQL layer's neighbours first.
#include <string.h>

#include "kernel/srck/generator/genspc.h"
#include "kernel/sql/qggen.h"
#include "kernel/srck/generator/lgc_lex.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/spec_sql.h"

int qgGnStart(const char* function) {
    specBindSqlGen();
    lgcBindSqlScanner();
    return qgGnStart(function, int(strlen(function)));
}

int ssoBootstrapRead(int, int* entries) {
    *entries = 0;
    return 1;
}
int genOAES(int* count) {
    *count = 0;
    return 1;
}
int genSSOTagsnParms(int* entries) {
    *entries = 0;
    return 1;
}
int genInterfaceMaps(int* entries) {
    *entries = 0;
    return 1;
}
void ssoBootstrapFree() {}
