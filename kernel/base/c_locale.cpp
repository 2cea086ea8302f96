/*
 * Upper-cases single bytes through a "C" locale object that is created once, on first use, and
 * kept for the life of the process.
 */
#include "kernel/base/c_locale.h"

#include <ctype.h>

locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

int upperC(int c) { return toupper_l(c & 0xFF, cLocale()); }
