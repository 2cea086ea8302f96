// The kernel session a benchmark runs in, on its main thread: the files a full session
// preparation reads, the session's start (configuration pointing at the run's directories,
// trace, global structure, prepared session data, the seams' records off) and its end (memory,
// files and the engine released, the run's directory removed).
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "kernel/config/config.h"
#include "kernel/fsi/fsi.h"
#include "kernel/isam/isam.h"
#include "kernel/isam/zitest_engine.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/traceutil/traceutil.h"
#include "tests/support/repo_writer.h"
#include "tests/support/terminal_defs.h"

namespace kalvo::bench {

// The terminal definitions, MSGF with the standard literals and TERMMAST with a "DEFAULT "
// terminal of type "ANSI" (company "DEF") in `zanpath`.
inline void writeSessionFiles(const std::string& zanpath) {
    using namespace kalvo::test;
    writeTerminalDefinitions(zanpath, {ansiTerminal("ANSI"), ansiTerminal("GUIDEV")});
    writeZanFile(zanpath, "MSGF", 36, standardLiteralRecords());
    writeRepoFile(zanpath, repoFileTable[RF_TERMMAST], {{"DEFAULT ", {{1, repoText("ANSI")}, {2, repoText("DEF")}}}});
}

// The configuration (ZANPATH `zanpath`, the trace in `dir`) read and the thread's trace set up;
// ends the program when the configuration cannot be written or read.
inline void configureSession(const std::string& dir, const std::string& zanpath) {
    const std::string props = dir + "/bench.properties";
    FILE* f = fopen(props.c_str(), "w");
    if (!f) abort();
    fprintf(f, "kalvo.virtualMachine.database.default.zanpath=%s\n", zanpath.c_str());
    fprintf(f, "kalvo.virtualMachine.trace.path=%s/\n", dir.c_str());
    fclose(f);
    if (loadConfig(props.c_str()) != 1) abort();
    TrThreadInit();
    TrReset();
    TrConfig(0);
}

// Starts the session over `zanpath` with its trace in `dir` (configureSession first).
inline void startSession(const std::string& dir, const std::string& zanpath) {
    configureSession(dir, zanpath);
    initGlobalStructure();
    TrConfig(0);
    prepareSessionData(0, "OP1", "X01", true);
    lgcSeamControl().record = false;
    fnSeamControl().record = false;
}

// Ends the session and removes `dir`.
inline void endSession(const std::string& dir) {
    ZANMemFree();
    fs_quit();
    fsSessionEnd();
    ziShutdown();
    zitest::stopEngine();
    std::filesystem::remove_all(dir);
}

}  // namespace kalvo::bench
