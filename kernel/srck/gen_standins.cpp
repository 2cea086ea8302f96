// What a function gets from the generators that are not built yet (genspc.h): no SQL, no single
// sign-on objects and no OpenAjax events. Each generator's own file replaces its stand-in here.
#include "kernel/srck/genspc.h"
#include "kernel/srck/gfs_stream.h"

int qgGnStart(const char*) { return 0; }
int qgGnEnd(int32_t, int32_t) { return 0; }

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
