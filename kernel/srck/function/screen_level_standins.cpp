// Stand-ins of the screen levels' neighbours (screen_level_standins.h).
#include "kernel/srck/function/screen_level_standins.h"

#include "kernel/srck/function/fncall_seams.h"

namespace {
thread_local bool tFlushPending = false;
}

void lsRecord(const std::string& line) { fnRecordSeam(line); }
bool guiFlushPending(int clear) {
    const bool pending = tFlushPending;
    if (clear) tFlushPending = false;
    return pending;
}
void setGuiFlushPending(bool pending) { tFlushPending = pending; }
