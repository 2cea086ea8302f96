// A benchmark's session over a function generated from repository records: the repository built
// in a temporary directory of the run's own (the sample's terminals and operators, then the
// description), the configuration pointing at it, the session prepared for operator DEMO and the
// function loaded as a link level. Used with bench_session.h's endSession, which removes the
// directory. Every failure ends the program with a line naming the benchmark.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "bench/bench_session.h"
#include "tests/support/load_session.h"
#include "tests/support/repobuild.h"

namespace kalvo::bench {

// Starts the session of benchmark `program` ("bench_sort") over `description` (in
// `sourceDir`/etc/sample/app.repo's terminals and operators) with `function` loaded; `tempDir`
// also names a private temporary directory for the session; `extraProperties` are lines added to
// the session's configuration. Answers the run's directory.
inline std::string startFunctionSession(const char* program, const char* sourceDir, const std::string& description,
                                        const char* function, bool tempDir = false,
                                        const std::string& extraProperties = "") {
    const auto fail = [program](const std::string& why) {
        fprintf(stderr, "%s: %s\n", program, why.c_str());
        exit(1);
    };
    char pattern[] = "/tmp/bench-function-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) fail("no temporary directory");
    const std::string dir = made;
    const std::string zanpath = dir + "/zan";
    setenv("KALVO_RUN_DIR", (dir + "/run").c_str(), 1);
    setenv("KALVO_STATE_DIR", (dir + "/state").c_str(), 1);
    std::string sample;
    if (FILE* in = fopen((std::string(sourceDir) + "/etc/sample/app.repo").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) sample.append(buffer, n);
        fclose(in);
    }
    const size_t from = sample.find("# ---- terminals"), to = sample.find("# ---- messages");
    if (from == std::string::npos || to == std::string::npos) fail("the sample repository is not there");
    kalvo::test::Description d;
    std::string error;
    if (!kalvo::test::parseDescription(sample.substr(from, to - from) + description, "bench.repo", &d, &error) ||
        kalvo::test::buildRepository(d, zanpath, true, &error) != kalvo::test::kBuildOk)
        fail(error);
    const std::string props = dir + "/bench.properties";
    FILE* f = fopen(props.c_str(), "w");
    if (!f) fail("no configuration file");
    fprintf(f, "kalvo.virtualMachine.database.default.zanpath=%s\n", zanpath.c_str());
    fprintf(f, "kalvo.virtualMachine.database.default.zandata=%s\n", zanpath.c_str());
    if (tempDir) {
        const std::string tmp = dir + "/tmp";
        if (mkdir(tmp.c_str(), 0700) != 0) fail("no private temporary directory");
        fprintf(f, "kalvo.virtualMachine.vm.public.tempDir=%s\n", tmp.c_str());
    }
    fprintf(f, "kalvo.virtualMachine.trace.path=%s/\n", dir.c_str());
    fprintf(f, "kalvo.virtualMachine.vm.public.terminal.type=VT220\n");
    fprintf(f, "kalvo.virtualMachine.trace.level.misc=1\n");
    fputs(extraProperties.c_str(), f);
    fclose(f);
    if (loadConfig(props.c_str()) != 1) fail("the configuration does not load");
    TrThreadInit();
    TrReset();
    TrConfig(0);
    initGlobalStructure();
    TrConfig(0);
    if (prepareSessionData(0, "DEMO", "001", true) != 0) fail("the session does not start");
    lgcSeamControl().record = false;
    fnSeamControl().record = false;
    if (kalvo::test::openLoadLevels() != 0 || kalvo::test::loadAsLink(function) != 0)
        fail(std::string(function) + " does not load (trace in " + dir + ")");
    return dir;
}

}  // namespace kalvo::bench
