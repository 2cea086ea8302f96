// The "C" locale of the base layer. The kernel never calls setlocale, so its decimal point is
// "." and upper-casing is that of the "C" locale, whatever the environment says.
#pragma once

#include <locale.h>

// A process-wide "C" locale object, created on first use.
locale_t cLocale();
// Upper-cases one byte in the "C" locale.
int upperC(int c);
