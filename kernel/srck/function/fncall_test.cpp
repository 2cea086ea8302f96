// Function calls on a session thread over a real FUNCTDEF file: the level's block, the
// definition's refusals, jumps passed on from level to level, the caller's state after a call,
// and the parameters copied in and out. Functions are assembled logic that a test loader installs
// in place of the specification loader; the exec hook runs their entry block and a test action.
#include "kernel/srck/function/fncall.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/zmstr.h"
#include "kernel/isam/ziengine.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/values/lstr.h"
#include "tests/support/lgcasm.h"
#include "tests/support/repo_writer.h"

// The GUI layer's header groups (gui/gui_hints.h), which a call empties.
int guiHeaderGroupStore(std::string* name, std::string* third, std::string* second);
int guiHeaderGroupCount();

namespace kalvo::test {
namespace {

// The user function key rows, one text each (type, number, name, label).
std::vector<std::string> keyRows() {
    // Each row becomes one text, so a comparison of two snapshots prints the rows that differ.
    std::vector<std::string> rows;
    for (int i = 0; i < kUfkeyRows; ++i) {
        const UfkeyDef& r = ufkeyTable()[i];
        rows.push_back(std::to_string(r.type) + " " + std::to_string(r.number) + " " + std::to_string(r.group) +
                       " " + r.name + " " + reinterpret_cast<const char*>(r.label));
    }
    return rows;
}

using namespace zmlayout;

constexpr uint32_t kWhole = kLgcRef;  // a subscript reference meaning the whole array

// A parameter of the callee, or an argument of the caller, by variable name: `sub` names the
// subscript variable, "*" the whole array, "" a plain variable.
struct Ref {
    // The default flags 3 mean in and out. They matter for parameters; for a caller's argument
    // install() writes no flags, since the direction is the callee's to decide.
    Ref(const char* n, const char* s = "", uint32_t f = 3, const char* i = "") : name(n), sub(s), flags(f), interface(i) {}
    std::string name;
    std::string sub;
    uint32_t flags;  // parameters: bit 0 in, bit 1 out
    std::string interface;  // parameters: the interface name a generated function carries (bit 15)
};

struct TestFn {
    std::string source;                   // lgcasm source of its variables and blocks
    std::vector<std::string> longStrings; // long-form string variables of 300 characters
    std::vector<Ref> parms;
    std::vector<std::vector<Ref>> calls;  // call-table entries 1..n
    std::function<int()> action;          // run by the exec hook after block 1
    bool loadFails = false;
};

// Owns what the fnl of a level points at: the logic area, its offsets, the parameter list and the
// call table. An entry must stay in place while its level can run, which is why the entries live
// in a deque: adding one at the end does not move the others, as a growing vector would.
struct Installed {
    lgcasm::Program program;
    std::map<std::string, uint32_t> longWords;
    std::vector<unsigned char> area;
    std::vector<uint32_t> offsets, parmlist, calltab;
};

// The loader and the exec hook are plain function pointers without a context argument, so they
// reach the test's data through these per-thread pointers. They point at locals of the session
// body and are valid while that body runs.
thread_local std::map<std::string, TestFn>* tFunctions = nullptr;
thread_local std::deque<Installed>* tInstalled = nullptr;
thread_local std::vector<Installed*>* tByLevel = nullptr;
thread_local std::vector<int>* tErrors = nullptr;
thread_local int tMaxLevel = 0;
thread_local int tHookRuns = 0;

std::string name(const ZMStr* s) {
    std::string t(strText(s), size_t(strLength(s)));
    // A text of blanks alone gives npos, and npos + 1 wraps to 0, so the result is empty.
    return t.substr(0, t.find_last_not_of(' ') + 1);
}

fnl& level() { return threadContext().pGS->fnl; }

// Gives the word where the variable's value starts, counted from datap in units of two bytes. Long
// strings are looked up first because the assembler does not know them. An unknown name records a
// failure and gives word 0 so the test can go on.
uint32_t wordOf(const Installed& in, const std::string& var) {
    if (auto it = in.longWords.find(var); it != in.longWords.end()) return it->second;
    for (const lgcasm::Var& v : in.program.vars)
        if (v.name == var) return uint32_t(v.word);
    ADD_FAILURE() << "no variable " << var;
    return 0;
}

// The word of the variable's slot header: what the loader's reference lists hold.
uint32_t slotOf(const Installed& in, const std::string& var) { return wordOf(in, var) - 1; }

bool isArray(const Installed& in, const std::string& var) {
    for (const lgcasm::Var& v : in.program.vars)
        if (v.name == var) return v.count > 0;
    return false;
}

// Lays the function's variables, logic, parameter list and call table into the current level.
void install(const TestFn& fn) {
    fnl& f = level();
    Installed& in = tInstalled->emplace_back();
    lgcasm::Options options;
    // The variables start at the next multiple of 8 behind what the level has already taken: an
    // address ending in 3 moves up by 5, one already on the boundary stays. The assembler gets
    // that place as a displacement from datap, so the references it generates fit the copy made
    // below.
    char* start = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(f.varalcp) + 7) & ~uintptr_t(7));
    options.dataBase = int32_t(start - f.datap);
    options.sysvartab = f.sysvartab;
    std::string error;
    ASSERT_TRUE(lgcasm::assemble(fn.source, options, &in.program, &error)) << error;
    memcpy(start, in.program.data.data(), in.program.data.size());
    auto* cursor = reinterpret_cast<unsigned char*>(start + in.program.data.size());
    for (const std::string& s : fn.longStrings) {
        cursor = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(cursor) + 7) & ~uintptr_t(7));
        unsigned char* slot = cursor;
        ZMStrLayoutSlot(&cursor, 300, 0);
        // The value follows the slot's two-byte header. A slot 800 bytes into the data area gives
        // (800 + 2) / 2 = 401 here, and slotOf() answers 400, the word of the header, which the
        // reference lists need.
        in.longWords[s] = uint32_t((slot + 2 - reinterpret_cast<unsigned char*>(f.datap)) / 2);
    }
    // Both ends have to move past the variables just laid out, or later allocations of the level
    // would overlap them. varalcp keeps the exact end, nextap is raised to a multiple of 8.
    f.varalcp = reinterpret_cast<char*>(cursor);
    f.nextap = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(cursor) + 7) & ~uintptr_t(7));
    // The offsets are filled by the same call that builds the area, so this has to come before
    // f.lgcoffs is set. The level then borrows both from the Installed entry.
    in.area = in.program.logicArea(&in.offsets);
    f.lgcbeg = in.area.data();
    f.lgcoffs = in.offsets.data();
    f.nlgc = in.program.nlgc;
    // The parameter list starts with the count. Each parameter follows as its flags and its
    // reference, then a subscript word for an array, then the padded interface name when there is
    // one. The entries differ in length, so a reader can find one only by stepping through those
    // before it.
    in.parmlist.push_back(uint32_t(fn.parms.size()));
    for (const Ref& p : fn.parms) {
        in.parmlist.push_back(p.flags | (p.interface.empty() ? 0 : 0x8000));
        if (isArray(in, p.name)) {
            // The reference bit on the slot word tells the reader that a subscript word follows.
            // Leaving out either would shift every later entry. A subscript left empty counts as
            // the whole array, just as "*" does.
            in.parmlist.push_back(kLgcRef | slotOf(in, p.name));
            in.parmlist.push_back(p.sub == "*" || p.sub.empty() ? kWhole : slotOf(in, p.sub));
        } else {
            in.parmlist.push_back(slotOf(in, p.name));
        }
        if (!p.interface.empty()) {
            // As the loader lays it out: a 16-bit length in memory order, the bytes, padded to 4.
            std::vector<unsigned char> name((2 + ((p.interface.size() + 1) & ~size_t(1)) + 3) & ~size_t(3), 0);
            const uint16_t n = uint16_t(p.interface.size());
            memcpy(name.data(), &n, 2);
            memcpy(name.data() + 2, p.interface.data(), p.interface.size());
            // The name goes into the list as whole words. AMOUNT needs 2 + 6 = 8 bytes, so two
            // words; COUNTER has 7 bytes, raised to 8, which makes 10 with the length and 12 after
            // padding, so three words.
            for (size_t k = 0; k < name.size(); k += 4) {
                uint32_t word;
                memcpy(&word, name.data() + k, 4);
                in.parmlist.push_back(word);
            }
        }
    }
    f.parmlist = in.parmlist.data();
    // The first words form an index by gfunid, with word 0 unused because gfunid 0 means no entry.
    // With four calls the index takes words 0 to 4. A first entry with one whole array fills words
    // 5 to 7 (count, reference, subscript), so the second starts at word 8, and the index holds 5
    // and 8 for them.
    in.calltab.assign(fn.calls.size() + 1, 0);
    for (size_t i = 0; i < fn.calls.size(); ++i) {
        in.calltab[i + 1] = uint32_t(in.calltab.size());
        in.calltab.push_back(uint32_t(fn.calls[i].size()));
        for (const Ref& a : fn.calls[i]) {
            if (isArray(in, a.name)) {
                in.calltab.push_back(kLgcRef | slotOf(in, a.name));
                in.calltab.push_back(a.sub == "*" || a.sub.empty() ? kWhole : slotOf(in, a.sub));
            } else {
                in.calltab.push_back(slotOf(in, a.name));
            }
        }
    }
    f.calltab = in.calltab.data();
    // A negative level counts as 0. The entry of a level is overwritten by the next function
    // loaded there, while the entries of lower levels stay, so after a return value() finds the
    // caller's variables again.
    const int lvl = fnLevel(0) < 0 ? 0 : fnLevel(0);
    if (int(tByLevel->size()) <= lvl) tByLevel->resize(size_t(lvl) + 1);
    (*tByLevel)[size_t(lvl)] = &in;
}

// Stands in for the specification loader. It goes by the name in the current level's name slot, so
// a linked function is loaded under its new name. An unknown name or a wanted failure sets the
// error bit and installs nothing, which is how a loader tells the call that it failed.
void testLoad() {
    auto it = tFunctions->find(name(level().cfunp));
    if (it == tFunctions->end() || it->second.loadFails) {
        fnlSetBit(level(), SB_ERROR, true);
        return;
    }
    install(it->second);
}

// Counts the run before anything can throw, so tHookRuns and tMaxLevel are right even when the
// action ends in a jump. Block 1 runs first and the action second; functions made of variables
// alone have no block to run. The action's result becomes the result of the call.
int testHook() {
    ++tHookRuns;
    if (fnLevel(0) > tMaxLevel) tMaxLevel = fnLevel(0);
    const TestFn& fn = tFunctions->at(name(level().cfunp));
    if (level().nlgc >= 1) logic(1);
    return fn.action ? fn.action() : 0;
}

// Takes the place of the system error routine and keeps the numbers in the order reported. It
// returns normally, so the caller goes on as it does after a reported error.
void recordError(int number, const char* const*, int) { tErrors->push_back(number); }

// The value of a variable of the current level's function.
unsigned char* value(const std::string& var) {
    Installed* in = (*tByLevel)[size_t(fnLevel(0) < 0 ? 0 : fnLevel(0))];
    return reinterpret_cast<unsigned char*>(level().datap) + 2 * size_t(wordOf(*in, var));
}
ZMNum* num(const std::string& var) { return reinterpret_cast<ZMNum*>(value(var)); }
ZMStr* str(const std::string& var) { return reinterpret_cast<ZMStr*>(value(var)); }
int numOf(const std::string& var) { return Ntoi(num(var)); }
void setNum(const std::string& var, int v) { itoN(v, num(var)); }
ZMNum* element(const std::string& var, int k) {
    unsigned char* first = value(var);
    // The 16-bit field six bytes before the first element holds the distance between elements in
    // two-byte words, hence the factor 2. Elements count from 1, so k = 1 adds nothing.
    return reinterpret_cast<ZMNum*>(first + size_t(k - 1) * 2 * getUint16(first - 6));
}

int call(const char* fn, int gfunid = 0, int softerr = 0) {
    ZMStrBuffer<32> s;
    ZMStrAssignSz(s.get(), fn);
    return fncall(s.get(), gfunid, softerr);
}

// How a call ended for the test at level 0.
struct Outcome {
    bool jumped = false;
    LevelJump jump{};
    int result = 0;
};
Outcome callCaught(const char* fn, int gfunid = 0, int softerr = 0) {
    Outcome o;
    // Level jumps are the one kind of exception caught here. A restart passes through, and the
    // test for it has its own handler.
    try {
        o.result = call(fn, gfunid, softerr);
    } catch (const LevelJump& j) {
        o.jumped = true;
        o.jump = j;
    }
    return o;
}

// A FUNCTDEF record: generation code, type, memory size, spec size, sized flag.
RepoRecord definition(const std::string& fn, const std::string& code = "06", const std::string& type = "",
                      int memsize = 0, int spcsiz = 0, const std::string& sized = "",
                      const std::string& terminalField = "") {
    // Arguments left at their defaults add no field, so the record also shows what a call does
    // with an absent size, type or flag. Code "06" by default selects the gtspecProf loader, the
    // one session() sets.
    RepoRecord r{fn, {{15, repoText(code)}}};
    if (!type.empty()) r.fields[1] = repoText(type);
    if (memsize) r.fields[41] = repoNumber(std::to_string(memsize));
    if (spcsiz) r.fields[48] = repoNumber(std::to_string(spcsiz));
    if (!sized.empty()) r.fields[218] = repoText(sized);
    if (!terminalField.empty()) r.fields[37] = repoText(terminalField);
    return r;
}

class FnCall : public SessionTest {
protected:
    // Runs `body` on a prepared session at level 0 with the test loader, hook and functions.
    SessionEnd session(std::map<std::string, TestFn> functions, const std::function<void()>& body,
                       const std::vector<RepoRecord>& extra = {}) {
        writeSessionFiles();
        std::vector<RepoRecord> defs = extra;
        for (const auto& [n, fn] : functions) {
            bool listed = false;
            // A record given in `extra` replaces the default one for its function. TOP gets none:
            // it is installed straight into level 0 and is not called by name, so no call looks it
            // up.
            for (const RepoRecord& r : extra) listed |= r.key == n;
            if (!listed && n != "TOP") defs.push_back(definition(n));
        }
        writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], defs);
        return runSession(
            "kalvo.virtualMachine.trace.level.misc=3\nkalvo.virtualMachine.trace.level.gui=15\n"
            "kalvo.virtualMachine.trace.level.memAlloc=15\n",
            [&] {
                prepareSessionData(0, "OP1", "X01", true);
                std::deque<Installed> installed;
                std::vector<Installed*> byLevel;
                std::vector<int> errors;
                tFunctions = &functions;
                tInstalled = &installed;
                tByLevel = &byLevel;
                tErrors = &errors;
                tMaxLevel = 0;
                tHookRuns = 0;
                errors_ = &errors;
                const BaseNeighbours saved = baseNeighbours();
                // Works on a copy of the bound neighbours with the error routine alone exchanged,
                // so the rest keep their real behaviour. The saved table goes back after the body.
                BaseNeighbours t = saved;
                t.sysError = recordError;
                setBaseNeighbours(t);
                // The seam control, the record and the loader are per thread, so each session
                // starts them afresh and nothing set by an earlier test shows. With the other
                // loader members null, validation and options answer 0 and the built-in generation
                // codes apply.
                fnSeamControl() = FnSeamControl{};
                fnClearSeamCalls();
                fnLoader() = FnLoader{};
                fnLoader().gtspecProf = testLoad;
                setFnExecHook(testHook);
                fnLevel('I');
                fnLevel('N');
                // The level needs its name before anything is called: the name and mode hints
                // after a call show the caller's, and a test expects TOP there.
                ZMStrAssignSz(level().cfunp, "TOP");
                // A test that passes parameters needs TOP, because its variables are the arguments
                // and its call table gives the gfunid numbers. Without TOP the tests call with
                // gfunid 0.
                if (functions.count("TOP")) install(functions.at("TOP"));
                body();
                setBaseNeighbours(saved);
                setFnExecHook(nullptr);
                fnLoader() = FnLoader{};
                tFunctions = nullptr;
            });
    }
    std::vector<int>& errors() { return *errors_; }

private:
    std::vector<int>* errors_ = nullptr;
};

std::string modeText() { return name(sysVarStr(SV_MODE)); }

// ---- calls and levels ---------------------------------------------------------------------------

TEST_F(FnCall, TheCallAbove51LevelsIs909) {
    std::map<std::string, TestFn> fns;
    fns["CHAIN"].source = ".var N num 4\n";
    // The function calls itself without an end of its own, so the limit alone stops it. The call
    // made at level 51 is refused, and the abort then passes through all 51 levels down to the
    // test.
    fns["CHAIN"].action = [] { return call("CHAIN"); };
    const SessionEnd end = session(fns, [&] {
        const Outcome o = callCaught("CHAIN");
        ASSERT_TRUE(o.jumped);
        EXPECT_EQ(o.jump.kind, LevelJump::kAbort);
        EXPECT_EQ(tMaxLevel, 51);
        // A single entry shows that the error is reported once, where the limit is met. The levels
        // that pass the abort on add none.
        EXPECT_EQ(errors(), std::vector<int>{909});
        EXPECT_EQ(fnLevel(0), 0);
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

TEST_F(FnCall, AChainOf51LevelsNestingLogicAtTheDeepestComesBackWhole) {
    std::map<std::string, TestFn> fns;
    // The deepest level nests logic to the interpreter's limit (902), which ends it by an abort.
    fns["CHAIN"].source = ".var N num 4\n.block 1 \"ENTRY\"\n rtn\n.block 2 \"NEST\"\n gproc 2\n rtn\n";
    fns["CHAIN"].action = [] {
        if (fnLevel(0) == 51) {
            // Block 2 calls itself, so this ends in the interpreter's abort and the line below is
            // reached only if the nesting limit is missing.
            logic(2);
            ADD_FAILURE() << "the nesting has no limit";
        }
        // Every level changes what its caller must get back.
        ZMStrAssignSz(sysVarStr(SV_MODE), "Z");
        ZMStrAssignSz(sysVarStr(SV_XMODE), "Q");
        itoN(77, sysVarNum(SV_PSEQ));
        // Overwrites the first key row with values that the caller's rows do not have, so a level
        // that failed to put the table back would show in the comparison at the end.
        ufkeyTable()[0].type = 0xAB;
        ufkeyTable()[0].number = 0xABAB;
        const int before = fnLevel(0);
        call("CHAIN");
        EXPECT_EQ(fnLevel(0), before);
        return 0;
    };
    fns["TOP"].source = ".var X num 4\n";
    const SessionEnd end = session(fns, [&] {
        ZMStrAssignSz(sysVarStr(SV_MODE), "A");
        ZMStrAssignSz(sysVarStr(SV_XMODE), "B");
        itoN(5, sysVarNum(SV_PSEQ));
        // Marks the first row and the row 199 places on, so the comparison covers rows far apart
        // and a save of just the front of the table would be noticed.
        for (UfkeyDef* row : {ufkeyTable(), ufkeyTable() + 199}) {
            row->type = 0x11;
            row->number = 0x1111;
            strcpy(row->name, "CALLER");
        }
        const auto keys = keyRows();
        // A byte copy of the caller's fnl taken right before the call. It has to come after the
        // system variables and key rows are set, so that nothing the test does itself counts as a
        // change.
        fnl before = level();
        const Outcome o = callCaught("CHAIN");
        ASSERT_TRUE(o.jumped);
        EXPECT_EQ(o.jump.kind, LevelJump::kAbort);
        EXPECT_EQ(o.jump.value, 1);
        EXPECT_EQ(tMaxLevel, 51);
        EXPECT_EQ(tHookRuns, 51);
        EXPECT_EQ(errors(), std::vector<int>{902});
        EXPECT_EQ(fnLevel(0), 0);
        // The error code is meant to differ, because the end of a level hands the callee's code to
        // the caller. Taking it over here lets the comparison cover the rest of the structure byte
        // for byte.
        before.errcode = level().errcode;
        EXPECT_EQ(memcmp(&before, &level(), sizeof(fnl)), 0) << "the caller's fnl comes back whole";
        EXPECT_EQ(modeText(), "A");
        EXPECT_EQ(name(sysVarStr(SV_XMODE)), "B");
        EXPECT_EQ(Ntoi(sysVarNum(SV_PSEQ)), 5);
        EXPECT_EQ(keyRows(), keys);
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
    EXPECT_FALSE(end.jump.has_value());
}

TEST_F(FnCall, OtherSystemVariablesCarryTheCalleesValuesBack) {
    std::map<std::string, TestFn> fns;
    fns["F"].source = ".var N num 4\n";
    fns["F"].action = [] {
        // The action changes two system variables of different kinds. The error number belongs to
        // the ones that keep the callee's value, so 42 reaches the caller; the mode is saved
        // around the call, so the caller has A again.
        itoN(42, sysVarNum(SV_ERR));
        ZMStrAssignSz(sysVarStr(SV_MODE), "D");
        return 7;
    };
    const SessionEnd end = session(fns, [&] {
        itoN(1, sysVarNum(SV_ERR));
        ZMStrAssignSz(sysVarStr(SV_MODE), "A");
        EXPECT_EQ(call("F", 0, 1), 7);
        EXPECT_EQ(Ntoi(sysVarNum(SV_ERR)), 42);
        EXPECT_EQ(modeText(), "A");
        // The result 7 has bit 0 set, so the switch bit comes on in the caller once the level has
        // ended.
        EXPECT_TRUE(fnlBit(level(), SB_EXEC_RESULT)) << "bit 0 of the result";
        EXPECT_TRUE(errors().empty());
    });
    EXPECT_NE(end.trace.find("fnexecute: 'F', gfunid 0, softerr 1"), std::string::npos) << end.trace;
    EXPECT_NE(end.trace.find("fnexecute: < gtspec, fnlevel incr to 1"), std::string::npos);
    EXPECT_NE(end.trace.find("fnexecute: exit, fnlevel decr to 0"), std::string::npos);
}

TEST_F(FnCall, RefusedCallsByCause) {
    std::map<std::string, TestFn> fns;
    fns["OLDGEN"].source = fns["GD"].source = fns["GR"].source = ".var N num 4\n";
    // Code 99 is not among the generation codes and leads to 663. The types GD and GR matter only
    // while a report is open, where they lead to 661 depending on who opened it.
    const std::vector<RepoRecord> defs = {definition("OLDGEN", "99"), definition("GD", "06", "GD"),
                                          definition("GR", "06", "GR")};
    struct Case {
        const char* fn;
        int softerr;
        int reportOpenBy;
        int errcode;               // the caller's errcode after the call
        std::vector<int> reported;
        bool ran;
    };
    // A soft call leaves the negated number in errcode and reports nothing; a plain one reports
    // the number and leaves errcode at 0. GD is refused while a 'U' output is open but runs under
    // an 'R' one. GR is refused under 'R' and runs when nothing is open.
    const Case cases[] = {
        {"MISSING", 1, 0, -660, {}, false},
        {"MISSING", 0, 0, 0, {660}, false},
        {"OLDGEN", 1, 0, -663, {}, false},
        {"OLDGEN", 0, 0, 0, {663}, false},
        {"GD", 0, 'U', 0, {661}, false},
        {"GD", 1, 'U', -661, {}, false},
        {"GD", 0, 'R', 0, {}, true},
        {"GR", 0, 'R', 0, {661}, false},
        {"GR", 0, 0, 0, {}, true},
    };
    const SessionEnd end = session(
        fns,
        [&] {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.fn) + " soft " + std::to_string(c.softerr));
                errors().clear();
                // A refusal leaves its number in the caller's errcode, so each case starts from 0
                // to show its own.
                level().errcode = 0;
                tHookRuns = 0;
                // The owner level decides whether a report counts as open: 0 makes it the
                // session's own function, -1 means none, whatever the owner kind holds.
                sessionReportDevice().ownerLevel = c.reportOpenBy ? 0 : -1;
                sessionReportDevice().ownerKind = c.reportOpenBy;
                const Outcome o = callCaught(c.fn, 0, c.softerr);
                EXPECT_FALSE(o.jumped);
                EXPECT_EQ(level().errcode, c.errcode);
                EXPECT_EQ(errors(), c.reported);
                EXPECT_EQ(tHookRuns, c.ran ? 1 : 0);
                EXPECT_EQ(fnLevel(0), 0);
            }
        },
        defs);
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

// Changes FUNCTDEF through a handle of another engine session, as another session would while
// this one runs: each record is written (replacing one of the same key), then the keys in
// `removed` are deleted.
void changeDefinitions(const std::string& zanpath, const std::vector<RepoRecord>& written,
                       const std::vector<std::string>& removed) {
    const RepoFileRow& row = repoFileTable[RF_FUNCTDEF];
    const std::string path = zanpath + "/functdef.zan";
    // A separate thread gives the change an engine session of its own, started and cleaned up
    // there. The join below makes sure the file is changed and closed before the next call reads
    // it.
    std::thread other([&] {
        ASSERT_EQ(ziStartup(), 0);
        const int h = ziopen(path.c_str(), ZI_OPEN_SHARED);
        EXPECT_GE(h, 0) << path << ": " << zierrno();
        for (const RepoRecord& r : written) {
            if (h < 0) break;
            const std::string packed = packRepoRecord(row, r);
            std::string key = packed.substr(0, size_t(row.keyLength));
            // An exact read on the key decides between replacing and adding, as the write needs to
            // know which it is. The key is the first keyLength bytes of the packed record.
            const bool present = ziread(h, key.data(), int(key.size()), ZI_EQUAL) >= 0;
            EXPECT_EQ(ziwrite(h, packed.data(), int(packed.size()), present ? ZI_REPLACE : ZI_WRITE), 0)
                << r.key << ": " << zierrno();
        }
        for (const std::string& k : removed) {
            if (h < 0) break;
            // Keys are stored at full length, so the name is padded with blanks; the bare name
            // would not match the record.
            std::string key = k + std::string(size_t(row.keyLength) - k.size(), ' ');
            EXPECT_EQ(zidelet(h, key.data()), 0) << k << ": " << zierrno();
        }
        if (h >= 0) {
            EXPECT_EQ(ziclose(h), 0);
        }
        ziCleanup();
    });
    other.join();
}

// The definition file stays open between calls, but each call reads the definition as it is
// now: changed and removed records count from the next call on.
TEST_F(FnCall, EachCallReadsTheDefinitionAsItIsNow) {
    std::map<std::string, TestFn> fns;
    fns["CHG"].source = fns["GONE"].source = fns["NEW"].source = ".var N num 4\n";
    const std::vector<RepoRecord> defs = {definition("CHG"), definition("GONE"), definition("NEW", "99")};
    const SessionEnd end = session(
        fns,
        [&] {
            struct Case {
                const char* fn;
                int errcode;
                bool ran;
            };
            auto check = [](const std::vector<Case>& cases) {
                for (const Case& c : cases) {
                    SCOPED_TRACE(c.fn);
                    level().errcode = 0;
                    tHookRuns = 0;
                    const Outcome o = callCaught(c.fn, 0, 1);
                    EXPECT_FALSE(o.jumped);
                    EXPECT_EQ(level().errcode, c.errcode);
                    EXPECT_EQ(tHookRuns, c.ran ? 1 : 0);
                }
            };
            // CHG is called twice to show that a second read through the open file still finds its
            // record. NEW starts with a refused code, so its later success can come only from the
            // changed record.
            check({{"CHG", 0, true}, {"GONE", 0, true}, {"NEW", -663, false}, {"CHG", 0, true}});
            changeDefinitions(zanpath, {definition("CHG", "99"), definition("NEW")}, {"GONE"});
            // All three answers turn around: CHG now has a code that is refused, GONE has no
            // record any more and NEW has a valid one. An answer remembered from the first round
            // would fail here.
            check({{"CHG", -663, false}, {"GONE", -660, false}, {"NEW", 0, true}});
        },
        defs);
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

void* failingAlloc(size_t) { return nullptr; }

TEST_F(FnCall, NoRecordBufferOrNoBlockIs900AtTheCallersAbortPoint) {
    std::map<std::string, TestFn> fns;
    fns["F"].source = ".var N num 4\n";
    const SessionEnd end = session(fns, [&] {
        const uint8_t files = level().nfiles;
        // Three separate shortages end alike: no record buffer for the definition, no memory for
        // the block, and no free slot for the definition's file. Each round sets all three
        // controls, so the shortage of the round before does not last into the next.
        for (int cause = 0; cause < 3; ++cause) {
            SCOPED_TRACE(cause == 0 ? "no record buffer" : cause == 1 ? "no block" : "no room for the file");
            errors().clear();
            fnSeamControl().diobufPool = cause == 0 ? 0 : 64;
            fnSetBlockAlloc(cause == 1 ? failingAlloc : nullptr);
            // The caller's FCB table full: the definition's file has no slot.
            level().nfiles = cause == 2 ? uint8_t(fcbLink(level().fcbtp)->slots) : files;
            // Taken after nfiles has been set for the round, since the comparison below would
            // otherwise report the test's own change.
            const fnl before = level();
            const Outcome o = callCaught("F", 0, 1);
            ASSERT_TRUE(o.jumped);
            EXPECT_EQ(o.jump.kind, LevelJump::kAbort);
            // The call is soft, yet 900 is reported and ends in an abort. The comparison of the
            // fnl shows that errcode stays untouched as well.
            EXPECT_EQ(errors(), std::vector<int>{900}) << "not soft";
            EXPECT_EQ(tHookRuns, 0);
            EXPECT_EQ(memcmp(&before, &level(), sizeof(fnl)), 0);
        }
        fnSetBlockAlloc(nullptr);
        fnSeamControl().diobufPool = 64;
        // The real file count has to be back before the session ends, or the level would claim
        // files that it does not have.
        level().nfiles = files;
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

TEST_F(FnCall, ALinkedFunctionRunsUnderTheOtherNameWithoutParameters) {
    std::map<std::string, TestFn> fns;
    fns["FIRST"].source = ".var P num 4\n";
    fns["FIRST"].parms = {{"P"}};
    fns["OTHER"].source = ".var P num 4\n";
    fns["OTHER"].parms = {{"P"}};
    fns["OTHER"].action = [] {
        // The caller passes A = 9, so a 0 here shows that the in copy was left out for the
        // function reached through the link. The check on A afterwards shows the same for the way
        // out.
        EXPECT_EQ(numOf("P"), 0) << "no parameters for the linked function";
        return 55;
    };
    fns["TOP"].source = ".var A num 4\n";
    fns["TOP"].calls = {{{"A"}}};
    // The validation member is a plain function pointer, so its lambda cannot capture and the list
    // has to be static.
    static std::vector<std::string> validated;
    const SessionEnd end = session(fns, [&] {
        fnLoader().valfun = [](bool* linked) {
            validated.push_back(name(level().cfunp));
            if (name(level().cfunp) == "FIRST") {
                // The link works by writing the other name into the level's name slot and setting
                // the flag. The call then starts over under that name and is validated again;
                // OTHER is not linked further, so it runs. The validated list shows both steps and
                // the hook count shows that FIRST itself did not run.
                ZMStrAssignSz(level().cfunp, "OTHER");
                fnlSetBit(level(), SB_LINKED_FUNCTION, true);
                *linked = true;
            }
            return 0;
        };
        setNum("A", 9);
        EXPECT_EQ(call("FIRST", 1), 55);
        EXPECT_EQ(validated, (std::vector<std::string>{"FIRST", "OTHER"}));
        EXPECT_EQ(tHookRuns, 1);
        EXPECT_EQ(numOf("A"), 9);
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

TEST_F(FnCall, BlockSizesFollowTheDefinition) {
    const int F = int(sizeof(fnl));
    struct Case {
        const char* fn;
        RepoRecord def;
        int stackSize;
        bool terminal;
        int size;
    };
    // The sized form needs several things at once, and each case takes one away: no stack size in
    // the session, no sized flag, revision 4, or a terminal field while the session has a screen.
    // NOTERM has the same record as TERM but no screen, so it is sized: 20000 + 8000 + 2 * 3000 +
    // 8192 = 42192 bytes plus the fnl. HUGE exceeds a 32-bit size: 2,100,000,000 + 60,000,000 is
    // above 2,147,483,647.
    const Case cases[] = {
        {"SIZED", definition("SIZED", "06", "", 20000, 3000, "Y"), 8000, false, 20000 + 8000 + 6000 + F + 8192},
        {"NOSTACK", definition("NOSTACK", "06", "", 20000, 3000, "Y"), 0, false, 481280},
        {"NOFLAG", definition("NOFLAG", "06", "", 20000, 3000, "N"), 8000, false, 481280},
        {"OLDREV", definition("OLDREV", "04", "", 20000, 3000, "Y"), 8000, false, 481280},
        {"TERM", definition("TERM", "06", "", 20000, 3000, "Y", "X"), 8000, true, 481280},
        {"NOTERM", definition("NOTERM", "06", "", 20000, 3000, "Y", "X"), 8000, false, 20000 + 8000 + 6000 + F + 8192},
        {"HUGE", definition("HUGE", "06", "", 2100000000, 30000000, "Y"), 8000, false, -1},
    };
    std::map<std::string, TestFn> fns;
    std::vector<RepoRecord> defs;
    static std::map<std::string, std::pair<char*, char*>> seen;  // datap and blkend
    for (const Case& c : cases) {
        fns[c.fn].source = ".var N num 4\n";
        fns[c.fn].action = [] {
            // The addresses are taken while the function runs, because the level's fnl holds the
            // caller's values again after the return.
            seen[name(level().cfunp)] = {level().datap, level().blkend};
            return 0;
        };
        defs.push_back(c.def);
    }
    const SessionEnd end = session(
        fns,
        [&] {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.fn);
                threadContext().pGS->mem.sizes.stackSize = c.stackSize;
                threadContext().pGS->noScreen = c.terminal ? 0 : 1;
                errors().clear();
                // Revision 4 goes to the other loader member. Giving both the same routine lets
                // OLDREV load like the rest, so its block size can be compared.
                fnLoader().gtspec55 = fnLoader().gtspecProf;
                const Outcome o = callCaught(c.fn);
                if (c.size < 0) {
                    EXPECT_TRUE(o.jumped);
                    EXPECT_EQ(errors(), std::vector<int>{900});
                    continue;
                }
                ASSERT_FALSE(o.jumped);
                const auto [datap, blkend] = seen.at(c.fn);
                // The start of the block is not kept anywhere the test can read, so it is worked
                // out backwards from the end with the expected size. A block of another size would
                // put datap in the wrong place in the checks below.
                char* block = blkend - c.size;
                if (c.size != 481280) {
                    // In the sized form the work area starts behind the fnl, the specification's 2
                    // * 3000 bytes and 6144 more, raised to 8. In the default form it starts at
                    // the session's specification size, 204800.
                    EXPECT_EQ(datap, reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(block) + F + 6000 + 6144 + 7) & ~uintptr_t(7)));
                } else {
                    EXPECT_EQ(datap, reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(block) + 204800 + 7) & ~uintptr_t(7)));
                }
            }
        },
        defs);
    const std::string sized = "fncall total memsize allocated " + std::to_string(20000 + 8000 + 6000 + F + 8192) +
                              " (spcsize " + std::to_string(F + 6000 + 6144) + " ))";
    EXPECT_NE(end.trace.find(sized), std::string::npos) << end.trace;
    EXPECT_NE(end.trace.find("fncall total memsize allocated 481280"), std::string::npos);
    EXPECT_FALSE(end.exitStatus.has_value());
}

TEST_F(FnCall, AFunctionExitFinishesTheCallAndAnAbortSkipsTheParametersOut) {
    std::map<std::string, TestFn> fns;
    fns["EXIT"].source = fns["ABORT"].source = ".var P num 4\n";
    fns["EXIT"].parms = fns["ABORT"].parms = {{"P"}};
    // levelJump does not return, so the lambda has no return statement and needs its result type
    // spelled out; it would otherwise be void, which does not fit an action that answers an int.
    fns["EXIT"].action = []() -> int {
        setNum("P", 11);
        levelJump(LevelJump::kFunctionExit, 1);
    };
    fns["ABORT"].action = []() -> int {
        setNum("P", 12);
        levelJump(LevelJump::kAbort, 3);
    };
    fns["TOP"].source = ".var A num 4\n";
    fns["TOP"].calls = {{{"A"}}};
    const SessionEnd end = session(fns, [&] {
        const Outcome exit = callCaught("EXIT", 1);
        ASSERT_TRUE(exit.jumped);
        EXPECT_EQ(exit.jump.kind, LevelJump::kFunctionExit);
        EXPECT_EQ(exit.jump.value, 1);
        // The function exit is passed on to the caller, but the call is finished first: P = 11 has
        // been copied into A by the time the jump arrives.
        EXPECT_EQ(numOf("A"), 11) << "parameters out";
        const Outcome abort = callCaught("ABORT", 1);
        ASSERT_TRUE(abort.jumped);
        EXPECT_EQ(abort.jump.kind, LevelJump::kAbort);
        EXPECT_EQ(abort.jump.value, 3);
        // The callee set P to 12 before the abort, so the 11 left by the earlier call shows that
        // nothing was copied. The jump still carries the callee's value 3.
        EXPECT_EQ(numOf("A"), 11) << "no parameters out after an abort";
        EXPECT_EQ(fnLevel(0), 0);
        const std::vector<std::string> calls = fnSeamCalls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "screenLevelUnwind 1"), calls.end());
    });
    EXPECT_NE(end.trace.find("fncall: ctrl-C exit 'ABORT'"), std::string::npos) << end.trace;
    EXPECT_FALSE(end.exitStatus.has_value());
}

TEST_F(FnCall, ARestartPassingALevelCleansItUp) {
    std::map<std::string, TestFn> fns;
    fns["DEEP"].source = ".var N num 4\n";
    fns["DEEP"].action = [] {
        // Levels 1 and 2 go one deeper; level 3 does the checks and throws. From there each saved
        // fnl leads to the level below, and number 0 means the running level, not the session's.
        if (fnLevel(0) < 3) return call("DEEP");
        fnl& f = level();
        EXPECT_EQ(fnlAt(0), &f);
        EXPECT_EQ(fnlAt(3), &f);
        EXPECT_EQ(fnlAt(2), f.savedfnl);
        EXPECT_EQ(fnlAt(1), f.savedfnl->savedfnl);
        EXPECT_EQ(fnlDataAt(2), f.savedfnl->datap);
        EXPECT_EQ(fnlAt(4), nullptr);
        EXPECT_EQ(fnlAt(-1), nullptr);
        // A restart is no level jump, so the calls do not turn it into something else. Each level
        // still has to clean up while it passes, which the level count and the byte comparison
        // after the catch confirm.
        throw RestartException{2};
    };
    const SessionEnd end = session(fns, [&] {
        const fnl before = level();
        try {
            call("DEEP");
            ADD_FAILURE() << "no restart";
        } catch (const RestartException& r) {
            EXPECT_EQ(r.status, 2);
        }
        EXPECT_EQ(fnLevel(0), 0);
        EXPECT_EQ(memcmp(&before, &level(), sizeof(fnl)), 0);
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

TEST_F(FnCall, ALoadFailureEndsTheCallWithoutRunningIt) {
    std::map<std::string, TestFn> fns;
    fns["BAD"].source = ".var N num 4\n";
    fns["BAD"].loadFails = true;
    const SessionEnd end = session(fns, [&] {
        const Outcome o = callCaught("BAD");
        EXPECT_FALSE(o.jumped);
        // The loader has set the error bit, so the call gives up before the hook. The level was
        // already entered by then, and the count of 0 below shows that it is left again. The
        // caller gets a normal return rather than a jump.
        EXPECT_EQ(tHookRuns, 0);
        EXPECT_EQ(fnLevel(0), 0);
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

TEST_F(FnCall, FldfncallAnswersWhetherTheLinkedFunctionRan) {
    std::map<std::string, TestFn> fns;
    fns["LINKED"].source = ".var N num 4\n";
    const SessionEnd end = session(fns, [&] {
        FnSeamControl& c = fnSeamControl();
        strcpy(c.fieldFunction, "LINKED");
        // The name now ends at its first NUL, giving LINKED a length of 6. With the flag left on,
        // all 32 bytes would count and the NULs behind the name would become part of it.
        c.fieldNameFull = false;
        EXPECT_EQ(fldfncall(1), 1);
        strcpy(c.fieldFunction, "NOSUCH");
        // Not having run is the answer 0; the reason is in errcode, because the call is soft and
        // 660 is negated there.
        EXPECT_EQ(fldfncall(1), 0);
        EXPECT_EQ(level().errcode, -660);
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

TEST_F(FnCall, AGuiSessionShowsTheCallersModeAndNameAgain) {
    std::map<std::string, TestFn> fns;
    fns["F"].source = ".var N num 4\n";
    const SessionEnd end = session(fns, [&] {
        fnSeamControl().guiClient = true;
        // A field visit is still waiting when the call starts, so it has to be sent before the
        // callee changes the screen. The flush clears the flag, and the second call below
        // therefore sends none, although the client is still attached.
        fnSeamControl().fieldVisitPending = true;
        call("F");
        const std::vector<std::string> calls = fnSeamCalls();
        // The last entry is the caller's name, sent again after the callee ended. The list is
        // searched for each text without regard to order.
        for (const char* want : {"GH_FLD_VISIT; GH_FLUSH 12", "oaeUnsubscribe", "oaeSubscribe", "GH_FUNCT_NAME TOP"}) {
            EXPECT_NE(std::find(calls.begin(), calls.end(), want), calls.end()) << want;
        }
        fnClearSeamCalls();
        call("F");
        const std::vector<std::string> again = fnSeamCalls();
        EXPECT_EQ(std::find(again.begin(), again.end(), "GH_FLD_VISIT; GH_FLUSH 12"), again.end())
            << "the visit was sent";
    });
    EXPECT_NE(end.trace.find("fncall: entry, GH_FLUSH due to fnexecute"), std::string::npos) << end.trace;
}

TEST_F(FnCall, TheCallKeepsTheCallersDisplayModeAndEmptiesTheHeaderGroups) {
    std::map<std::string, TestFn> fns;
    std::string name = "HG", third = "t";
    // Both start values differ from what the test expects, so it fails if the action does not run.
    int inCallee = -2, groupsInCallee = -1;
    fns["F"].source = ".var N num 4\n";
    fns["F"].action = [&] {
        inCallee = guiGetMode();
        groupsInCallee = guiHeaderGroupCount();
        // The callee leaves another mode and a group behind on purpose. The caller must get mode 2
        // back and find no groups: its own were emptied for the call and the callee's go with its
        // level.
        guiSetMode(5);
        guiHeaderGroupStore(&name, &third, nullptr);
        return 0;
    };
    const SessionEnd end = session(fns, [&] {
        guiSetMode(2);
        guiHeaderGroupStore(&name, &third, nullptr);
        call("F");
        EXPECT_EQ(inCallee, 2) << "the callee starts in the caller's mode";
        EXPECT_EQ(groupsInCallee, 0) << "the callee starts without the caller's groups";
        EXPECT_EQ(guiGetMode(), 2);
        EXPECT_EQ(guiHeaderGroupCount(), 0) << "the callee's groups do not outlive it";
        guiSetMode(-1);
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

// The report hints the call sent, as the GUI layer records them beside sending them.
static std::vector<std::string> reportHints() {
    // Keeps the order in which the hints were sent, so the last one belongs to the return to the
    // caller.
    std::vector<std::string> hints;
    for (const std::string& line : fnSeamCalls())
        if (line == "GH_REP_SUSPEND" || line == "GH_REP_RESUME") hints.push_back(line);
    return hints;
}

TEST_F(FnCall, AnOpenReportIsSuspendedAroundTheCalleeAndTheTerminalMarkIsTaken) {
    std::map<std::string, TestFn> fns;
    fns["F"].source = ".var N num 4\n";
    const SessionEnd end = session(fns, [&] {
        ReportDevice& d = sessionReportDevice();
        // A report is open: the client's report view is suspended or resumed as the function
        // that runs has a screen or none, before the callee runs and after the caller is back.
        d.ownerLevel = 0;
        d.ownerKind = 'R';
        fnSeamControl().guiClient = true;
        for (const bool screenless : {true, false}) {
            SCOPED_TRACE(screenless ? "caller without a screen" : "caller with a screen");
            // Bit 248 marks a function without a screen. The caller's setting decides the second
            // of the two hints: without a screen the report view is resumed, with one it is
            // suspended.
            fnlSetBit(level(), 248, screenless);
            fnClearSeamCalls();
            call("F");
            const std::vector<std::string> hints = reportHints();
            ASSERT_EQ(hints.size(), 2u);
            EXPECT_EQ(hints.back(), screenless ? "GH_REP_RESUME" : "GH_REP_SUSPEND");
        }
        // Without an open report nothing is sent.
        d.ownerLevel = -1;
        fnClearSeamCalls();
        call("F");
        EXPECT_TRUE(reportHints().empty());
        // A character session whose report wrote over the screen: the caller repaints it.
        fnSeamControl().guiClient = false;
        // Clears both bits first: the caller has a screen to repaint, and bit 112 can be on
        // afterwards only because the call set it. The mark on the device is taken at the same
        // time, so a later call does not ask for the repaint again.
        fnlSetBit(level(), 248, false);
        fnlSetBit(level(), 112, false);
        d.terminalTouched = 1;
        call("F");
        EXPECT_TRUE(fnlBit(level(), 112));
        EXPECT_EQ(d.terminalTouched, 0);
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

TEST(FnMergeFlags, CarriesTheLowBitsAndTheListedOnesOnly) {
    // These are the bits above 63 that travel from callee to caller. A bit added to the carried
    // set has to be added here too, since the loop below checks each switch bit in both
    // directions.
    const std::vector<int> carried = {96,  101, 102, 103, 105, 113, 114, 116, 125, 137, 138, 139,
                                      140, 141, 152, 153, 169, 188, 196, 241, 253, 270, 272, 275};
    fnl from{}, to{};
    memset(from.bits, 0xFF, sizeof from.bits);
    fnMergeFlags(from.bits, to.bits);
    for (int n = 0; n < kFnlSwitchBits; ++n) {
        const bool want = n < 64 || std::find(carried.begin(), carried.end(), n) != carried.end();
        EXPECT_EQ(fnlBit(to, n), want) << n;
    }
    // Carried bits also carry a cleared value; the others keep theirs.
    memset(from.bits, 0, sizeof from.bits);
    memset(to.bits, 0xFF, sizeof to.bits);
    fnMergeFlags(from.bits, to.bits);
    EXPECT_FALSE(fnlBit(to, 5));
    EXPECT_FALSE(fnlBit(to, 270));
    EXPECT_TRUE(fnlBit(to, 144));
    EXPECT_TRUE(fnlBit(to, 495));
}

// ---- parameters -----------------------------------------------------------------------------------

TEST_F(FnCall, ParameterPairs) {
    std::map<std::string, TestFn> fns;
    // The callee's array has 5 elements and the caller's has 10. The copy covers the 5 that both
    // have, so elements 1 to 5 come back as 101 to 105 while 6 to 10 keep their numbers.
    fns["ARR"].source = ".array P num 4 5\n";
    fns["ARR"].parms = {{"P", "*"}};
    fns["ARR"].action = [] {
        for (int k = 1; k <= 5; ++k) {
            EXPECT_EQ(Ntoi(element("P", k)), k) << k;
            itoN(100 + k, element("P", k));
        }
        return 0;
    };
    fns["INOUT"].source = ".var I num 4\n.var O num 4\n";
    fns["INOUT"].parms = {{"I", "", 1}, {"O", "", 2}};
    fns["INOUT"].action = [] {
        EXPECT_EQ(numOf("I"), 3);
        EXPECT_EQ(numOf("O"), 0) << "an out-only parameter is not copied in";
        setNum("I", 30);
        setNum("O", 40);
        return 0;
    };
    fns["STR"].source = ".var S str 10\n";
    fns["STR"].parms = {{"S"}};
    fns["STR"].action = [] {
        ADD_FAILURE() << "ran after a mismatch";
        return 0;
    };
    fns["SUB"].source = ".var P num 4\n";
    fns["SUB"].parms = {{"P"}};
    fns["SUB"].action = [] {
        ADD_FAILURE() << "ran after a subscript error";
        return 0;
    };
    fns["TOP"].source = ".array A num 4 10\n.var I num 4\n.var O num 4\n.var K num 4\n";
    // The four entries are gfunids 1 to 4, one for each callee above. The third passes a number
    // where STR wants a string, the fourth an element of A chosen by the variable K.
    fns["TOP"].calls = {{{"A", "*"}}, {{"I"}, {"O"}}, {{"I"}}, {{"A", "K"}}};
    const SessionEnd end = session(fns, [&] {
        for (int k = 1; k <= 10; ++k) itoN(k, element("A", k));
        EXPECT_EQ(call("ARR", 1), 0);
        for (int k = 1; k <= 10; ++k) EXPECT_EQ(Ntoi(element("A", k)), k <= 5 ? 100 + k : k) << k;

        setNum("I", 3);
        setNum("O", 4);
        call("INOUT", 2);
        EXPECT_EQ(numOf("I"), 3) << "an in-only parameter is not copied back";
        EXPECT_EQ(numOf("O"), 40);

        errors().clear();
        // A parameter mismatch is told twice in a soft call: it is reported and also left negated
        // in errcode. The callee does not run.
        call("STR", 3, 1);
        EXPECT_EQ(errors(), std::vector<int>{662}) << "reported even in a soft call";
        EXPECT_EQ(level().errcode, -662);

        errors().clear();
        // A has 10 elements, so subscript 11 is one too many. It is looked at when the parameters
        // are copied in, which ends the call before the hook.
        setNum("K", 11);
        call("SUB", 4);
        EXPECT_EQ(errors(), std::vector<int>{15});
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

// A generated function's parameters carry their interface names behind their references: the
// second and third are found behind the names of those before them.
TEST_F(FnCall, AGeneratedFunctionsParametersAreReadPastTheirInterfaceNames) {
    std::map<std::string, TestFn> fns;
    fns["GEN"].source = ".var A num 4\n.var B num 4\n.var C num 4\n";
    // The list holds the count in word 0, then A in words 1 to 4 (flags, reference, two name
    // words), B in words 5 to 8, and C from word 9 with three name words. A reader that did not
    // step over the names would take the letters of AMOUNT for the flags of B.
    fns["GEN"].parms = {{"A", "", 1, "AMOUNT"}, {"B", "", 2, "TOTAL"}, {"C", "", 3, "COUNTER"}};
    fns["GEN"].action = [] {
        EXPECT_EQ(numOf("A"), 5);
        EXPECT_EQ(numOf("B"), 0) << "an out-only parameter is not copied in";
        EXPECT_EQ(numOf("C"), 7);
        setNum("A", 50);
        setNum("B", 60);
        setNum("C", 70);
        return 0;
    };
    fns["TOP"].source = ".var X num 4\n.var Y num 4\n.var Z num 4\n";
    fns["TOP"].calls = {{{"X"}, {"Y"}, {"Z"}}};
    const SessionEnd end = session(fns, [&] {
        setNum("X", 5);
        setNum("Y", 6);
        setNum("Z", 7);
        EXPECT_EQ(call("GEN", 1), 0);
        EXPECT_EQ(numOf("X"), 5);
        EXPECT_EQ(numOf("Y"), 60);
        EXPECT_EQ(numOf("Z"), 70);
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

TEST_F(FnCall, ALongStringOutParameterSurvivesTheCallee) {
    std::map<std::string, TestFn> fns;
    fns["LONG"].source = ".var N num 4\n";
    fns["LONG"].longStrings = {"S"};
    fns["LONG"].parms = {{"S"}};
    fns["LONG"].action = [] {
        // The 300 characters belong to the callee's level and are freed when it ends. The caller
        // must therefore get a copy of its own, and the checks after the call read it once the
        // callee's text is gone.
        lstrAssignSz(str("S"), std::string(300, 'x').c_str());
        return 0;
    };
    fns["TOP"].source = ".var N num 4\n";
    fns["TOP"].longStrings = {"T"};
    fns["TOP"].calls = {{{"T"}}};
    const SessionEnd end = session(fns, [&] {
        call("LONG", 1);
        ASSERT_EQ(strLength(str("T")), 300);
        EXPECT_EQ(std::string(strText(str("T")), 300), std::string(300, 'x'));
        // A second call frees the callee's texts again; the caller's stays.
        call("LONG", 1);
        EXPECT_EQ(std::string(strText(str("T")), 300), std::string(300, 'x'));
        // The caller's own text lives until its level ends; level 0 ends with the test.
        lstrFreeLevel(1, 0);
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

TEST_F(FnCall, ASingleSignOnCountMismatchIs836) {
    std::map<std::string, TestFn> fns;
    fns["SSO"].source = ".var P num 4\n";
    fns["SSO"].parms = {{"P"}};
    fns["TOP"].source = ".var A num 4\n";
    fns["TOP"].calls = {{{"A"}}};
    const SessionEnd end = session(fns, [&] {
        // The interface map is set to expect 2 tags while the level has another count. The check
        // follows the ordinary in copy, and its failure ends the call like any other parameter
        // error, before the hook runs.
        fnSeamControl().ssoCount = 2;
        call("SSO", 1);
        EXPECT_EQ(errors(), std::vector<int>{836});
        EXPECT_EQ(tHookRuns, 0);
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

// ---- the level's utilities ---------------------------------------------------------------------

TEST_F(FnCall, FcbByNameWantsTheExactLength) {
    const SessionEnd end = session({}, [&] {
        ASSERT_NE(fcbByName("TERMMAST", 8), nullptr);
        EXPECT_EQ(fcbByName("TERMMAST", 8), FILGetpFCB(1));
        // A shorter name that is the start of an entry and a longer one ending in a blank both
        // have to miss: neither prefix matching nor blank padding applies to this search.
        EXPECT_EQ(fcbByName("TERMMAS", 7), nullptr);
        EXPECT_EQ(fcbByName("TERMMAST ", 9), nullptr);
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

}  // namespace
}  // namespace kalvo::test
