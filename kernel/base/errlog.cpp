// The per-thread set of error numbers that are logged as error-detail records.
#include <string.h>

#include "kernel/base/containers.h"

namespace {

constexpr int kErrLogSize = 1000;
// Bit n % 8 of byte n / 8 stands for number n, so 204 is bit 4 of byte 25. Each thread's copy
// starts empty until that thread calls errLogSetInit.
thread_local unsigned char tErrLog[kErrLogSize / 8];

// Both ends belong to the range; {24, 24} is one number.
struct Range {
    short first, last;
};

// The members every session starts with.
constexpr Range kDefaultRanges[] = {
    {3, 6},     {10, 11},   {13, 15},   {17, 19},   {24, 24},   {28, 29},   {35, 40},
    {48, 50},   {54, 54},   {80, 80},   {107, 108}, {124, 124}, {140, 140}, {157, 157},
    {161, 164}, {172, 172}, {176, 176}, {182, 183}, {190, 191}, {200, 200}, {204, 207},
    {210, 211}, {224, 226}, {250, 256}, {300, 301}, {353, 354}, {356, 357}, {360, 399},
    {556, 556}, {603, 603}, {630, 631}, {656, 657}, {660, 669}, {711, 711}, {722, 725},
    {734, 734}, {830, 839}, {899, 912},
};

}  // namespace

bool errLogIsSet(int n) {
    if (n < 0 || n >= kErrLogSize) return false;
    return (tErrLog[n / 8] >> (n % 8)) & 1;
}

void errLogSet(int n) {
    if (n < 0 || n >= kErrLogSize) return;
    tErrLog[n / 8] = static_cast<unsigned char>(tErrLog[n / 8] | 1 << (n % 8));
}

// Clearing first drops whatever errLogSet added earlier in this thread, so the set holds exactly
// the default ranges afterwards.
void errLogSetInit() {
    memset(tErrLog, 0, sizeof tErrLog);
    for (const Range& r : kDefaultRanges)
        for (int n = r.first; n <= r.last; ++n) errLogSet(n);
}
