// A session for running functions by their type: a prepared session thread over a real FUNCTDEF
// file, with assembled functions whose init, entry and exit blocks record themselves (with the
// execution point they run at) in the function call's seam record, a loader that installs them,
// procfun as the exec hook, and cycles that run the test's actions.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/function/commit.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/procfun.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "tests/support/lgcasm.h"
#include "tests/support/repo_writer.h"

namespace kalvo::test {

// A function of the test. Its blocks record "logic <id> @<execpoint>"; an id of 0 leaves the
// block out.
struct PfFunction {
    bool screen = false;
    bool report = false;     // a report function (else an update function, when screenless)
    bool noReport = false;   // switch bit 249: no report output
    int init = 0, entry = 0, exit = 0;
    std::string entryTail;   // instructions behind the entry block's record (e.g. "fnxit")
    std::string exitTail;
    std::function<void()> cycle;  // the function's cycle (the screen, update or report body)
};

namespace pf {

struct Installed {
    lgcasm::Program program;
    std::vector<unsigned char> area;
    std::vector<uint32_t> offsets;
};

inline thread_local std::map<std::string, PfFunction>* tFunctions = nullptr;
inline thread_local std::deque<Installed>* tInstalled = nullptr;
inline thread_local std::vector<int>* tErrors = nullptr;
inline thread_local std::vector<std::string>* tErrorTexts = nullptr;

inline fnl& level() { return threadContext().pGS->fnl; }

inline std::string trimmed(const ZMStr* s) {
    std::string t(zmlayout::strText(s), size_t(zmlayout::strLength(s)));
    return t.substr(0, t.find_last_not_of(' ') + 1);
}
inline std::string current() { return trimmed(level().cfunp); }

// The built-in the blocks call to record themselves.
constexpr int kRecordBuiltin = 98;
inline void recordBlock(int) {
    const int id = Ntoi(reinterpret_cast<const ZMNum*>(lgcGetArg(1)));
    fnRecordSeam("logic " + std::to_string(id) + " @" + std::to_string(threadContext().logicPoint));
}

inline std::string source(const PfFunction& fn) {
    std::string s;
    const int ids[3] = {fn.init, fn.entry, fn.exit};
    const char* names[3] = {"INIT", "ENTRY", "EXIT"};
    const std::string tails[3] = {"", fn.entryTail, fn.exitTail};
    for (int i = 0; i < 3; ++i) s += ".lit K" + std::to_string(i + 1) + " num 4 " + std::to_string(ids[i]) + "\n";
    for (int i = 0; i < 3; ++i) {
        s += ".block " + std::to_string(i + 1) + " \"" + names[i] + "\"\n  proc 98, K" + std::to_string(i + 1) + "\n";
        if (!tails[i].empty()) s += "  " + tails[i] + "\n";
        s += "  rtn\n";
    }
    return s;
}

// Lays the function's logic into the current level and sets its type.
inline void install(const PfFunction& fn) {
    fnl& f = level();
    Installed& in = tInstalled->emplace_back();
    lgcasm::Options options;
    char* start = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(f.varalcp) + 7) & ~uintptr_t(7));
    options.dataBase = int32_t(start - f.datap);
    options.sysvartab = f.sysvartab;
    std::string error;
    ASSERT_TRUE(lgcasm::assemble(source(fn), options, &in.program, &error)) << error;
    memcpy(start, in.program.data.data(), in.program.data.size());
    f.varalcp = start + in.program.data.size();
    f.nextap = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(f.varalcp) + 7) & ~uintptr_t(7));
    in.area = in.program.logicArea(&in.offsets);
    f.lgcbeg = in.area.data();
    f.lgcoffs = in.offsets.data();
    f.nlgc = in.program.nlgc;
    f.initlogic = int16_t(fn.init ? 1 : 0);
    f.entrylogic = int16_t(fn.entry ? 2 : 0);
    f.exitlogic = int16_t(fn.exit ? 3 : 0);
    fnlSetBit(f, SB_NO_SCREEN, !fn.screen);
    fnlSetBit(f, SB_REPORT, fn.report);
    fnlSetBit(f, SB_NO_PAGE_BREAK, fn.noReport);
}

inline void load() {
    auto it = tFunctions->find(current());
    if (it == tFunctions->end()) {
        fnlSetBit(level(), SB_ERROR, true);
        return;
    }
    install(it->second);
}

inline void runCycle() {
    auto it = tFunctions->find(current());
    fnRecordSeam("cycle " + current() + " @" + std::to_string(threadContext().logicPoint));
    if (it != tFunctions->end() && it->second.cycle) it->second.cycle();
}

inline void recordError(int number, const char* const* args, int count) {
    tErrors->push_back(number);
    std::string t = std::to_string(number);
    for (int i = 0; i < count; ++i) t += std::string(" ") + (args[i] ? args[i] : "");
    tErrorTexts->push_back(t);
}

inline int call(const char* name) {
    ZMStrBuffer<32> s;
    ZMStrAssignSz(s.get(), name);
    return fncall(s.get(), 0, 0);
}

// The lines of the record that start with one of `prefixes`.
inline std::vector<std::string> steps(const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    for (const std::string& line : fnSeamCalls())
        for (const std::string& p : prefixes)
            if (line.compare(0, p.size(), p) == 0) {
                out.push_back(line);
                break;
            }
    return out;
}
inline int count(const std::string& line) {
    int n = 0;
    for (const std::string& l : fnSeamCalls()) n += l == line;
    return n;
}

}  // namespace pf

class ProcfunTest : public SessionTest {
protected:
    // Runs `body` at level 0 of a prepared session with the functions (FUNCTDEF records for all
    // but "TOP", which is installed at level 0 as the current function).
    SessionEnd session(std::map<std::string, PfFunction> functions, const std::function<void()>& body,
                       const std::string& extra = "") {
        writeSessionFiles();
        std::vector<RepoRecord> defs;
        for (const auto& [n, fn] : functions)
            if (n != "TOP") defs.push_back(RepoRecord{n, {{15, repoText("06")}}});
        writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], defs);
        return runSession(
            "kalvo.virtualMachine.trace.level.misc=3\nkalvo.virtualMachine.trace.level.gui=15\n"
            "kalvo.virtualMachine.trace.level.recovery=3\nkalvo.virtualMachine.trace.level.sqlFileInterface=15\n" +
                extra,
            [&] {
                prepareSessionData(0, "OP1", "X01", true);
                std::deque<pf::Installed> installed;
                std::vector<int> errors;
                std::vector<std::string> texts;
                pf::tFunctions = &functions;
                pf::tInstalled = &installed;
                pf::tErrors = &errors;
                pf::tErrorTexts = &texts;
                errors_ = &errors;
                errorTexts_ = &texts;
                const BaseNeighbours saved = baseNeighbours();
                BaseNeighbours t = saved;
                t.sysError = pf::recordError;
                setBaseNeighbours(t);
                const LgcBuiltinHandler savedBuiltin = lgcBuiltinHandler(pf::kRecordBuiltin);
                lgcSetBuiltin(pf::kRecordBuiltin, pf::recordBlock);
                fnSeamControl() = FnSeamControl{};
                procfunControl() = ProcfunControl{};
                procfunControl().recordedReportOpen = true;
                procfunControl().screenCycle = procfunControl().updateCycle = procfunControl().reportCycle =
                    pf::runCycle;
                fnClearSeamCalls();
                fnLoader() = FnLoader{};
                fnLoader().gtspecProf = pf::load;
                setFnExecHook(procfun);
                fnLevel('I');
                fnLevel('N');
                ZMStrAssignSz(pf::level().cfunp, "TOP");
                if (functions.count("TOP")) pf::install(functions.at("TOP"));
                struct Restore {
                    BaseNeighbours saved;
                    LgcBuiltinHandler savedBuiltin;
                    ~Restore() {
                        setBaseNeighbours(saved);
                        lgcSetBuiltin(pf::kRecordBuiltin, savedBuiltin);
                        setFnExecHook(nullptr);
                        fnLoader() = FnLoader{};
                        procfunControl() = ProcfunControl{};
                        pf::tFunctions = nullptr;
                    }
                } restore{saved, savedBuiltin};
                body();
            });
    }
    std::vector<int>& errors() { return *errors_; }
    std::vector<std::string>& errorTexts() { return *errorTexts_; }

private:
    std::vector<int>* errors_ = nullptr;
    std::vector<std::string>* errorTexts_ = nullptr;
};

}  // namespace kalvo::test
