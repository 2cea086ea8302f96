// Stand-ins of the screen levels' neighbours (screen_level_standins.h).
#include "kernel/srck/function/screen_level_standins.h"

#include "kernel/srck/function/fncall_seams.h"

void lsRecord(const std::string& line) { fnRecordSeam(line); }
void setGuiFlushPending(bool pending) { guiFlushPending(pending ? 1 : -1); }
