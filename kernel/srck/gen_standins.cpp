// What a function gets from the generators that are not built yet (genspc.h): no field specs,
// empty action tables, a format chain holding 255 per header code, no SQL, no single sign-on
// objects and no OpenAjax events. Each generator's own file replaces its stand-in here.
#include "kernel/srck/genspc.h"
#include "kernel/srck/gfs_stream.h"

int32_t genfld(int32_t* eventTableSize, GenStruct*) {
    if (eventTableSize) *eventTableSize = 0;
    return 0;
}

int genSortKeyLength(const GenStruct*) { return 0; }

int32_t genfh(int32_t* eventTableSize) {
    if (eventTableSize) *eventTableSize = 0;
    // An empty format: its end byte alone, which adds no format data.
    for (char code : genState().headerCodes)
        if (GfsOpen('H', code, 'w') != 0 || GfsPutByte(255) < 0 || GfsClose() != 0) return -1;
    return 0;
}

int genActionTables() {
    static const unsigned char kEmpty[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return GfsPutBytes(kEmpty, 8) < 0 ? -1 : 0;
}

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
