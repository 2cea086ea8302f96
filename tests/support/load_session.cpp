// Loading functions in a test session (tests/support/load_session.h).
#include "tests/support/load_session.h"

#include "kernel/base/thread_state.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/gfs_stream.h"

namespace kalvo::test {

// The flag is cleared last, so nothing the set-up left in it reaches the first load.
int openLoadLevels() {
    fnLevel('I');
    fnLevel('N');
    const int result = GfsInit();
    setErrorFlag(false);
    return result;
}

// The name and the pending mark must both be set before inpfun runs, which is given no argument.
int loadAsLink(const std::string& name) {
    LoadState& ls = loadState();
    ls.linkName = name;
    ls.linkPending = true;
    return inpfun();
}

}  // namespace kalvo::test
