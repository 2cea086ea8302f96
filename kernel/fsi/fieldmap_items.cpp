// The packed items' lengths (see fieldmap.h), apart from the engine so that readers of stored
// records (the ISAM utilities' record codec) take the one reading without the rest of the map.
#include "kernel/fsi/fieldmap.h"

int itemLength(const unsigned char* p, const unsigned char* end, int* items) {
    *items = 1;
    const unsigned char b = *p;
    int n = 0;
    if (b < 0x40) n = 1 + b;
    else if (b == 0x80 || b == 0x81) n = p + 1 < end ? 2 + p[1] : -1;
    else if ((b & 0x60) == 0x40) n = p + 1 < end ? 2 + (b & 0x3F) + 1 : -1;
    else if ((b & 0xE0) == 0x60 && (b & 0x1F) != 0) {
        *items = b & 0x1F;
        n = 1;
    } else {
        return -1;
    }
    return n < 0 || p + n > end ? -1 : n;
}
