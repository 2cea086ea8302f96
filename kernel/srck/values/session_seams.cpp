/*
 * Serves the value operations with system variables, message texts, the clock and a date switch,
 * taking each from the calling thread's SessionSeams when it is set there and from a fallback
 * otherwise. The seams and the fallback buffers are thread_local, so a member set through
 * sessionSeams() affects that thread alone. The choice is made anew on each call: a replaced
 * member counts from the next call, while a pointer fetched earlier still leads to the earlier
 * home.
 */
#include "kernel/srck/values/session_seams.h"

#include "kernel/config/config.h"

namespace {

struct Defaults {
    ZMStrBuffer<250> sacc, input;
    ZMNumBuffer<20> nacc, dtfmt, date;
};

thread_local SessionSeams tSeams;
thread_local Defaults tDefaults;

// Entries 40 to 70: month names, day names (Tuesday first) and three-letter month names.
const char* const kDateNames[] = {
    "JANUARY", "FEBRUARY", "MARCH",    "APRIL",   "MAY",      "JUNE",     "JULY",
    "AUGUST",  "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER", "TUESDAY", "WEDNESDAY",
    "THURSDAY", "FRIDAY",  "SATURDAY", "SUNDAY",  "MONDAY",   "JAN",      "FEB",
    "MAR",     "APR",      "MAY",      "JUN",     "JUL",      "AUG",      "SEP",
    "OCT",     "NOV",      "DEC",
};
constexpr int kFirstDateName = 40;

}  // namespace

SessionSeams& sessionSeams() { return tSeams; }

ZMStr* sysSaccHome() { return tSeams.sacc ? tSeams.sacc : tDefaults.sacc.get(); }
ZMStr* sysInputHome() { return tSeams.input ? tSeams.input : tDefaults.input.get(); }
ZMNum* sysNacc() { return tSeams.nacc ? tSeams.nacc : tDefaults.nacc.get(); }
ZMNum* sysDtfmt() { return tSeams.dtfmt ? tSeams.dtfmt : tDefaults.dtfmt.get(); }
ZMNum* sysDate() { return tSeams.date ? tSeams.date : tDefaults.date.get(); }

const char* kernelMessage(int entry) {
    // A hook may answer null for an entry it does not cover; the built-in names then serve it.
    // Entry 52 gives index 12, TUESDAY.
    if (tSeams.message) {
        if (const char* text = tSeams.message(entry)) return text;
    }
    const int i = entry - kFirstDateName;
    if (i >= 0 && i < int(sizeof kDateNames / sizeof kDateNames[0])) return kDateNames[i];
    return "";
}

int32_t sessionTimeOffset() { return tSeams.timeOffset ? *tSeams.timeOffset : 0; }

time_t sessionNow() { return tSeams.now ? tSeams.now() : time(nullptr); }

bool date50Enabled() {
    if (tSeams.date50) return tSeams.date50();
    return getConfigBool("kalvo.virtualMachine.vm.public.date50") == 1;
}
