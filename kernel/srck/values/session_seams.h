// What the value operations need of the session, until the session's own layers provide it:
// the system variables they read and write, the kernel message texts of month and day names,
// the clock and the two-digit-year window switch. Each member can be replaced (tests inject a
// clock and fake variables; the session's system-variable area installs the real ones).
#pragma once

#include <stdint.h>
#include <time.h>

#include "kernel/base/layout.h"

struct SessionSeams {
    ZMStr* sacc = nullptr;   // @SACC home (short, 250)
    ZMStr* input = nullptr;  // $INPUT home (short, 250)
    ZMNum* nacc = nullptr;   // @NACC (20 digits)
    ZMNum* dtfmt = nullptr;  // @DTFMT (separator table index)
    ZMNum* date = nullptr;   // @DATE (20 digits)
    // Seconds the session's clock runs ahead of the system's (a system option); null: none.
    const int32_t* timeOffset = nullptr;
    // Kernel message table entry (0-based); null for the built-in text.
    const char* (*message)(int entry) = nullptr;
    // The clock behind today's date.
    time_t (*now)() = nullptr;
    // The 50-year window for two-digit years; null reads "kalvo.virtualMachine.vm.public.date50".
    bool (*date50)() = nullptr;
};

// The calling thread's seams; every pointer member left null is served by thread-local defaults.
SessionSeams& sessionSeams();

// The served values.
ZMStr* sysSaccHome();
ZMStr* sysInputHome();
ZMNum* sysNacc();
ZMNum* sysDtfmt();
ZMNum* sysDate();
const char* kernelMessage(int entry);
time_t sessionNow();
// The session's clock offset in seconds (0 unless the session installed one).
int32_t sessionTimeOffset();
bool date50Enabled();
