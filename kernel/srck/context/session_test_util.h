// A session as the tests of the session's data areas run it: a thread of its own with its
// configuration, trace and global structure, a temporary ZANPATH holding real ".zan" files made
// by the record writer, and the ISAM engine of the test's own state and run directories.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/sysvars.h"
#include "kernel/config/config.h"
#include "kernel/fsi/fsi.h"
#include "kernel/isam/isam.h"
#include "kernel/isam/zitest_engine.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/traceutil/trace_test_util.h"
#include "platform/shm/shm.h"
#include "tests/support/isamcheck.h"
#include "tests/support/repo_writer.h"
#include "tests/support/terminal_defs.h"

namespace kalvo::test {

// How a session body ended.
struct SessionEnd {
    std::optional<int> exitStatus;   // the session ended (sysexit) with this status
    std::optional<int> restart;      // a restart point was reached with this status
    std::optional<LevelJump> jump;   // a level jump reached the top
    std::string trace;               // the session's trace file
};

class SessionTest : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        zanpath = path("zan");
        ASSERT_EQ(mkdir(zanpath.c_str(), 0700), 0);
        clearNeighbourCalls();
        // Every terminal type the tests name has the ANSI definition.
        std::vector<TerminalSpec> terminals;
        for (const char* type : {"ANSI", "GUIDEV", "VT100", "VT220", "T1", "X"}) terminals.push_back(ansiTerminal(type));
        writeTerminalDefinitions(zanpath, terminals);
        setenv("TZ", "UTC", 1);
        tzset();
        for (const char* name : {ZI_MAIN_SEGMENT, ZI_PAGE_SEGMENT, ziLockSegmentName()}) {
            segments_.push_back(platform::shm::segmentPath(name));
        }
    }
    void TearDown() override {
        ziShutdown();
        zitest::stopEngine();
        EXPECT_EQ(checkIsamFilesBelow(zanpath), "");
        for (const auto& p : segments_) shm_unlink(p.c_str());
        setSqlSessionStartFails(false);
        TraceTest::TearDown();
    }

    // The properties of a session: the trace into the trace directory, ZANPATH, and `extra`.
    std::string properties(const std::string& extra) const {
        return "kalvo.virtualMachine.trace.level.misc=1\n"
               "kalvo.virtualMachine.trace.path=" + traceDir + "\n"
               "kalvo.virtualMachine.database.default.zanpath=" + zanpath + "\n" + extra;
    }

    // Runs `body` as a session on the calling thread (the configuration `file`): the thread's
    // trace and global structure are set up before, and released after a body that returns.
    static SessionEnd sessionOnThisThread(const std::string& file, const std::function<void()>& body) {
        SessionEnd end;
        loadConfig(file.c_str());
        TrThreadInit();
        getLocalHostName();
        TrReset();
        TrConfig(0);
        // As a session thread: the structure's trace reset comes before the levels are read.
        initGlobalStructure();
        TrConfig(0);
        TrEnv(0, "session test");
        bool ended = false;
        try {
            body();
        } catch (const ThreadEndException& e) {
            end.exitStatus = e.exitCode;
            ended = true;
        } catch (const RestartException& r) {
            end.restart = r.status;
        } catch (const LevelJump& j) {
            end.jump = j;
        }
        if (!ended) {
            if (threadContext().pGS) ZANMemFree();
            freeGlobalStructure();
            releaseConfigManager();
            thTermThreadLocals();
        }
        fs_quit();
        fsSessionEnd();
        return end;
    }

    // Runs `body` on a session thread of its own. The session's memory is released after a
    // body that returns (ZANMemFree); a session that ended released its own.
    SessionEnd runSession(const std::string& extraProperties, const std::function<void()>& body) {
        const std::string file = makeFile("session.properties", properties(extraProperties));
        SessionEnd end;
        std::thread session([&] { end = sessionOnThisThread(file, body); });
        session.join();
        // The session thread's trace file is the only one in the directory.
        for (const std::string& name : traceFiles()) {
            end.trace += readFile(traceDir + name);
            unlink((traceDir + name).c_str());
        }
        return end;
    }

    // The event file of the kernel's event source.
    std::string events() const { return readFile(path("state") + "/eventlog/" + kEventSource + ".log"); }

    // Writes the standard literals (the first `count`) and `extra` records into MSGF.
    void writeMessageFile(int count = 95, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> records = standardLiteralRecords(count);
        records.insert(records.end(), extra.begin(), extra.end());
        writeZanFile(zanpath, "MSGF", 36, records);
    }

    // The files a full preparation reads: MSGF with the standard literals, TERMMAST with a
    // "DEFAULT " terminal of type "ANSI" and company "DEF", and an empty SYSDEF2 (CRTCTL is
    // written by SetUp).
    void writeSessionFiles() {
        writeMessageFile();
        writeRepoFile(zanpath, repoFileTable[RF_TERMMAST],
                      {{"DEFAULT ", {{1, repoText("ANSI")}, {2, repoText("DEF")}}}});
        writeRepoFile(zanpath, repoFileTable[RF_SYSDEF2], {});
    }

    std::string zanpath;

private:
    std::vector<std::string> segments_;
};

// The text of a 4GL string.
inline std::string textOf(const ZMStr* s) {
    return s ? std::string(zmlayout::strText(s), size_t(zmlayout::strLength(s))) : std::string("<none>");
}

}  // namespace kalvo::test
