// Stand-ins for the terminal's field input (field_read.h): each records its call and answers
// what fieldReadControl() holds. crtin runs the scripted input when a test installed one.
#include "kernel/srck/terminal/field_read.h"

#include <mutex>

namespace {
std::mutex gLock;
std::vector<std::string> gCalls;
FieldReadControl gControl;
CrtinScript gScript = nullptr;

void record(const std::string& line) {
    std::lock_guard<std::mutex> hold(gLock);
    gCalls.push_back(line);
}
}  // namespace

FieldReadControl& fieldReadControl() { return gControl; }

std::vector<std::string> fieldReadCalls() {
    std::lock_guard<std::mutex> hold(gLock);
    return gCalls;
}

void clearFieldReadCalls() {
    std::lock_guard<std::mutex> hold(gLock);
    gCalls.clear();
}

CrtinScript setCrtinScript(CrtinScript script) {
    CrtinScript previous = gScript;
    gScript = script;
    return previous;
}

void crtin(int withField) {
    if (gScript != nullptr) {
        gScript(withField);
        return;
    }
    record("crtin " + std::to_string(withField));
}

void inprompt(const ZMStr&, int maxLength, int column) {
    record("inprompt " + std::to_string(maxLength) + " " + std::to_string(column));
    // The prompt's answer is read as a plain prompt (crtin 0).
    if (gScript != nullptr) gScript(0);
}

int getInputMode(int forKey) {
    record("getInputMode " + std::to_string(forKey));
    return gControl.inputMode;
}

int procfky(int dataInput) {
    record("procfky " + std::to_string(dataInput));
    return gControl.procfkyResult;
}

int pcmdfky() {
    record("pcmdfky");
    return gControl.pcmdfkyResult;
}

int proc_mouse_click(int dataInput) {
    record("proc_mouse_click " + std::to_string(dataInput));
    return gControl.mouseResult;
}

int doWindowMove() {
    record("doWindowMove");
    return gControl.windowMoveResult;
}

void modeRequest() { record("modeRequest"); }

void modePrompt(int atStart) { record("modePrompt " + std::to_string(atStart)); }

int modeHandler(int starting) {
    record("modeHandler " + std::to_string(starting));
    return gControl.modeHandlerResult;
}
