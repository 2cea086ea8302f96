// A session on the fuzz target's own thread over real ".zan" files in its private tree: the
// message file, the terminal definitions and the repository files every session's preparation
// reads, then those `extraFiles` writes. Made once per process; aborts when it cannot be had.
// Header only: the targets that use it link kernel_srck, test_support_repo and kernel_isam.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/config/config.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/traceutil/traceutil.h"
#include "tests/support/fuzz/fuzz_support.h"
#include "tests/support/repo_writer.h"
#include "tests/support/terminal_defs.h"

namespace kalvo::fuzz {

inline void startSession(const char* traceName, const std::function<void(const std::string& zan)>& extraFiles) {
    using namespace kalvo::test;
    const std::string zan = path("zan");
    const std::string traces = path("trace");
    mkdir(zan.c_str(), 0700);
    mkdir(traces.c_str(), 0700);
    setenv("TZ", "UTC", 1);
    std::vector<TerminalSpec> terminals;
    for (const char* type : {"ANSI", "GUIDEV", "VT100", "VT220", "T1", "X"}) terminals.push_back(ansiTerminal(type));
    writeTerminalDefinitions(zan, terminals);
    writeZanFile(zan, "MSGF", 36, standardLiteralRecords(95));
    writeRepoFile(zan, repoFileTable[RF_TERMMAST], {{"DEFAULT ", {{1, repoText("ANSI")}, {2, repoText("DEF")}}}});
    writeRepoFile(zan, repoFileTable[RF_SYSDEF2], {});
    if (extraFiles) extraFiles(zan);
    const std::string properties = path("session.properties");
    if (!writeFile(properties, "kalvo.virtualMachine.trace.level.misc=0\n"
                               "kalvo.virtualMachine.trace.path=" + traces + "/\n"
                               "kalvo.virtualMachine.database.default.zanpath=" + zan + "\n")) {
        fail("cannot write the session's properties");
    }
    loadConfig(properties.c_str());
    TrThreadInit();
    getLocalHostName();
    TrReset();
    TrConfig(0);
    initGlobalStructure();
    TrConfig(0);
    TrEnv(0, traceName);
    if (prepareSessionData(0, nullptr, nullptr, true) != 0 && !threadContext().pGS) fail("no session");
}

}  // namespace kalvo::fuzz
