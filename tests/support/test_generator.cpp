// The test generator (tests/support/test_generator.h).
#include "tests/support/test_generator.h"

#include <map>
#include <mutex>
#include <thread>

#include "kernel/base/numconv.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnload.h"

namespace kalvo::test {
namespace {

// Stands in for the generator in the loader's neighbour table and acts on per-name settings that
// tests make beforehand. The loader calls generate, which finds the current function's name, takes
// its settings from the maps, writes the chains and then rewrites the FUNCTDEF record. The mutex
// guards all the settings below. Installation clears them, so registrations must follow it.
std::mutex gMutex;
std::map<std::string, GenFunction> gFunctions;
std::map<std::string, bool> gFails;
std::map<std::string, int> gCalls;
std::map<std::string, bool> gNothing;
int gDelay = 0;

std::string currentName() {
    // The loader passes no argument: the name comes from the session's own state. Trailing blanks
    // are cut so that "ABC  " finds the entry registered as "ABC".
    const ZMStr* s = threadContext().pGS->fnl.cfunp;
    std::string n(zmlayout::strText(s), size_t(zmlayout::strLength(s)));
    while (!n.empty() && n.back() == ' ') n.pop_back();
    return n;
}

void generate() {
    const std::string name = currentName();
    GenFunction description;
    bool known = false;
    bool fails = false;
    bool nothing = false;
    int delay = 0;
    {
        // Everything is copied out under the lock, so the sleep and the writes run without it and
        // sessions can overlap there. The count rises first, so failed runs count too.
        std::lock_guard<std::mutex> lock(gMutex);
        ++gCalls[name];
        auto it = gFunctions.find(name);
        known = it != gFunctions.end();
        if (known) description = it->second;
        fails = gFails[name];
        nothing = gNothing[name];
        delay = gDelay;
    }
    if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // An unregistered name fails even when it is set to write nothing.
    if (!known || fails || (!nothing && writeGenfile(description) != 0)) {
        setErrorFlag(true);
        return;
    }
    // FUNCTDEF field 10 becomes the kernel's generator version, written through file 1.
    fnl& f = threadContext().pGS->fnl;
    FCB* fcb = FILGetpFCB(1);
    unsigned char* slot = fcb ? repoFieldSlot(fcb, 10) : nullptr;
    if (!slot) {
        setErrorFlag(true);
        return;
    }
    ZMStrBuffer<16> version;
    ZMStrAssignSz(version.get(), "8.0000000");
    stoN(version.get(), reinterpret_cast<ZMNum*>(slot + 2));
    // setfcb follows each change of curfil, so the caller's file is current again afterwards, also
    // when the write fails.
    const uint8_t saved = f.curfil;
    f.curfil = 1;
    setfcb();
    fileLayer().dio.wrtflag = true;  // a rewrite of the record the loader read
    if (dioWrite() < 0) setErrorFlag(true);
    fileLayer().dio.wrtflag = false;
    f.curfil = saved;
    setfcb();
}

}  // namespace

void installTestGenerator() {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gFunctions.clear();
        gFails.clear();
        gCalls.clear();
        gNothing.clear();
        gDelay = 0;
    }
    // Starts from the present table so that only the generate entry changes.
    LoadNeighbours table = loadNeighbours();
    table.generate = generate;
    setLoadNeighbours(table);
}

void registerGenerated(const std::string& name, GenFunction description) {
    description.name = name;
    std::lock_guard<std::mutex> lock(gMutex);
    gFunctions[name] = description;
}

void setGeneratorFails(const std::string& name, bool fails) {
    std::lock_guard<std::mutex> lock(gMutex);
    gFails[name] = fails;
}

void setGeneratorWritesNothing(const std::string& name, bool nothing) {
    std::lock_guard<std::mutex> lock(gMutex);
    gNothing[name] = nothing;
}

void setGeneratorDelay(int milliseconds) {
    std::lock_guard<std::mutex> lock(gMutex);
    gDelay = milliseconds;
}

int generatorCalls(const std::string& name) {
    std::lock_guard<std::mutex> lock(gMutex);
    // find, unlike [], adds no entry for a name that never ran.
    auto it = gCalls.find(name);
    return it == gCalls.end() ? 0 : it->second;
}

}  // namespace kalvo::test
