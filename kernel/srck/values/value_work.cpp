// Where the thread's value work state lives (kernel/srck/values/value_work.h).
#include "kernel/srck/values/value_work.h"

namespace {

ValueWork& (*gSource)() = nullptr;
thread_local ValueWork tFallback;

}  // namespace

ValueWork& valueWork() { return gSource ? gSource() : tFallback; }
void setValueWorkSource(ValueWork& (*source)()) { gSource = source; }
