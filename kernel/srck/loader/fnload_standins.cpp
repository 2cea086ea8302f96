// Function loading's session state and the stand-ins of the layers it calls until they land
// (kernel/srck/loader/fnload.h).
#include <string.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/upcalls.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/traceutil/traceutil.h"
#include "platform/apc/apc.h"

namespace {

struct OwnedState {
    const GlobalStructure* owner = nullptr;
    LoadState state;
};
thread_local OwnedState tState;
thread_local std::vector<std::string> tLog;
thread_local std::deque<PromptAnswer> tScript;
thread_local bool tScripted = false;

void record(const std::string& line) { tLog.push_back(line); }

// The kernel's generator; tests bind their own.
void generateKernel() {
    record("genspc");
    genspcRun();
}

// The older-layout loader until it lands: the genfile counts as unreadable.
void gtspec55Standin(int) {
    record("gtspec55");
    if (GlobalStructure* gs = threadContext().pGS) gs->genfileReadFailed = 1;
    setErrorFlag(true);
}

int promptStandin(const char* text, char* out, int capacity, bool password) {
    if (tScripted) {
        if (tScript.empty()) return -2;
        const PromptAnswer a = tScript.front();
        tScript.pop_front();
        record(std::string("prompt ") + text);
        if (a.interrupted) return -1;
        const int n = int(a.text.size()) < capacity ? int(a.text.size()) : capacity;
        memcpy(out, a.text.data(), size_t(n));
        return n;
    }
    // A GUI client answers a prompt through the prompt hints, which are not here yet: wait for an
    // interrupt, a stop or the client's going (intchk ends the wait through the restart point or
    // the session's end).
    const GlobalStructure* gs = threadContext().pGS;
    if (gs && gs->terminal.guiSession) {
        if (password) return -1;
        for (;;) {
            platform::apc::alertableWait(1000);
            intchk();
        }
    }
    // The message-line prompt of the field input; a password is read as secret input.
    ZMStrBuffer<250> prompt;
    ZMStrAssignSz(prompt.get(), text);
    FieldInputState& input = fieldInput();
    const bool secret = input.secretInput;
    input.secretInput = password;
    inprompt(*prompt.get(), capacity, 0);
    input.secretInput = secret;
    const fnl* f = currentFnl();
    if (!f || fnlBit(*f, SB_CANCEL)) return -1;
    const int length = std::min<int>(f->inplen, capacity);
    memcpy(out, f->inptxt, size_t(length));
    return length;
}

bool reportDeviceIsOpen() { return repIsOpen() != 0; }
void removeQueueEntryStandin() { record("removeQueueEntry"); }

LoadNeighbours fill(LoadNeighbours t) {
    if (!t.generate) t.generate = generateKernel;
    if (!t.gtspec55) t.gtspec55 = gtspec55Standin;
    if (!t.prompt) t.prompt = promptStandin;
    if (!t.reportDevice) t.reportDevice = repTakeDefinition;
    if (!t.reportDeviceOpen) t.reportDeviceOpen = reportDeviceIsOpen;
    if (!t.clearScreen) t.clearScreen = clrcrt;
    if (!t.removeQueueEntry) t.removeQueueEntry = removeQueueEntryStandin;
    return t;
}

std::mutex gMutex;
LoadNeighbours gTable = fill({});

}  // namespace

LoadState& loadState() {
    const GlobalStructure* gs = threadContext().pGS;
    if (tState.owner != gs) {
        tState.owner = gs;
        tState.state = LoadState{};
    }
    return tState.state;
}

LoadNeighbours setLoadNeighbours(const LoadNeighbours& table) {
    std::lock_guard<std::mutex> lock(gMutex);
    const LoadNeighbours old = gTable;
    gTable = fill(table);
    return old;
}

const LoadNeighbours& loadNeighbours() { return gTable; }

void scriptPrompt(const std::vector<PromptAnswer>& answers) {
    tScript.assign(answers.begin(), answers.end());
    tScripted = true;
}

std::vector<std::string>& loadStandinLog() { return tLog; }

void genspc() { loadNeighbours().generate(); }
void gtspec55(int loadType) { loadNeighbours().gtspec55(loadType); }
