// Loading a function through inpfun: its FUNCTDEF record read and validated, the version checked
// (no regeneration) and its specification loaded by gtspec from GENFILE on ZAN-ISAM, for report
// functions of 50, 500 and 2,000 elements, each with 5 LSs (one file each), 100 fields, 20 KB of
// string tables and 20 KB of logic (ten blocks of 2,000 bytes, 100 jumps each), against
//   - SQLite: the same genfile bytes stored as one BLOB per function, read with a prepared
//     statement and decoded from memory;
//   - memory: the same element descriptors decoded from a flat buffer (the floor).
// Prints loads per second and "ratio inpfun/sqlite" and "ratio inpfun/memory" per size.
//
// It also times the logic loaders alone on one block that is 32,767 bytes as loaded, with 2,000
// jumps: getlgc55 reading it in the revision-4 layout (16-bit operands, 22,061 bytes as stored)
// and widening it, against getlgc reading the same logic in the current layout and converting it
// in place. Both read the block from GENFILE through the record stream; "chainread" reads the
// current-layout chain alone, for the stream's share. Prints "ratio getlgc55/getlgc", whether
// both loads left the same code, and "ratio getlgc/chainread".
//
//   build/bin/bench_fnload [google benchmark flags]
//
// Works in a temporary directory of its own (its own engine namespace) and removes what it made.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_session.h"
#include "bench/bench_util.h"
#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/fsi/fsi.h"
#include "kernel/isam/isam.h"
#include "kernel/isam/zitest_engine.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/spec_internal.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/traceutil/traceutil.h"
#include "tests/support/genfile_files.h"
#include "tests/support/genfile_writer.h"
#include "tests/support/repo_writer.h"
#include "tests/support/terminal_defs.h"

namespace {

using kalvo::test::GenFunction;

constexpr int kSizes[] = {50, 500, 2000};
constexpr int kLsCount = 5, kFieldCount = 100, kLogicBlocks = 10, kLogicBlockBytes = 2000, kLogicBlockJumps = 100;
constexpr int kSystemElements = 106;
constexpr int kWideBytes = 32767, kWideJumps = 2000;
std::string dir;
sqlite3* db = nullptr;
sqlite3_stmt* selectData = nullptr;
std::vector<std::string> blobs;  // chain 'A' then 'D' of each size

std::string nameOf(int elements) { return "FN" + std::to_string(elements); }

// One logic block in both layouts: `bytes` long in the current layout (32-bit operands), with
// `jumps` conditional jumps (brt), each behind a lodn and aimed at the instruction after it;
// further lodn instructions spread evenly between them, a swapBool for the odd bytes left, and
// rtn. The lodn operands cycle through the first `elements` own elements. At revision 4 the
// operands are 16 bits and the jump targets the offsets of that layout.
struct LogicCode {
    std::string current, rev4;
};
LogicCode logicCode(int bytes, int jumps, int elements) {
    const int fillers = (bytes - 1 - 8 * jumps) / 5;
    const int swaps = bytes - 1 - 8 * jumps - 5 * fillers;
    LogicCode c;
    int element = 0;
    const auto lodn = [&] {
        const int p = kSystemElements + 1 + element++ % elements;
        c.current += std::string("\x58\x00\x00", 3) + char(p >> 8) + char(p & 0xFF);
        c.rev4 += std::string("\x58", 1) + char(p >> 8) + char(p & 0xFF);
    };
    const auto brt = [](std::string& code) {
        const int target = int(code.size()) + 3;
        code += std::string("\x05", 1) + char(target >> 8) + char(target & 0xFF);
    };
    for (int j = 0; j < jumps; ++j) {
        for (int k = j * fillers / jumps; k < (j + 1) * fillers / jumps; ++k) lodn();
        lodn();
        brt(c.current);
        brt(c.rev4);
    }
    for (int k = jumps ? fillers : 0; k < fillers; ++k) lodn();
    for (int k = 0; k < swaps; ++k) {
        c.current += '\x13';
        c.rev4 += '\x13';
    }
    c.current += '\x0A';
    c.rev4 += '\x0A';
    return c;
}

// File `number` of the function on element 107 (string 8), with a record layout of its own (the
// program's closing kind-15 word names the file itself), its key empty.
std::string oneFile(int number) {
    kalvo::test::GenFileEntry e;
    e.name = "FILE" + std::to_string(number);
    kalvo::test::GenProgram p(6);
    p.element(kSystemElements + 1, 0x0008, 8).control(15, uint32_t(number));
    e.program = p.str();
    return kalvo::test::genFileList({e}, 6) + std::string("\x01\x00\x00", 3);
}

GenFunction function(int elements) {
    GenFunction f;
    f.name = nameOf(elements);
    f.revision = 6;
    f.nonScreen = true;
    for (int i = 0; i < elements; ++i) f.descriptors.push_back(uint16_t(8 + i % 32));
    f.stringTables.assign(20000, 'x');
    f.nls = kLsCount;
    f.filcnt = kLsCount;
    f.lsBytes = std::string(kLsCount, '\0');
    for (int i = 0; i < kLsCount; ++i) {
        kalvo::test::GenLs ls;
        ls.layout = std::string("\x01\x01", 2);
        ls.files = oneFile(i + 1);
        f.lss.push_back(ls);
        f.lsXref.push_back(uint16_t(0x0101 + i));
    }
    f.nflds = kFieldCount;
    for (int i = 0; i < kFieldCount; ++i) {
        kalvo::test::GenField field;
        field.element.position = uint32_t(kSystemElements + 1 + i % elements);
        field.line = uint8_t(1 + i / 4);
        field.column = uint8_t(1 + 20 * (i % 4));
        f.fields.push_back(field);
    }
    f.nlgc = kLogicBlocks;
    for (int i = 0; i < kLogicBlocks; ++i) {
        const std::string code = logicCode(kLogicBlockBytes, kLogicBlockJumps, elements).current;
        f.logic.emplace_back(uint16_t(i + 1), code);
        f.lgcsiz += int32_t(code.size());
        f.logicNames.push_back("LOGIC" + std::to_string(i + 1));
        f.lgcnamsz = uint16_t(f.lgcnamsz + f.logicNames.back().size() + 1);
    }
    return f;
}

// The floor's decode: the element descriptors out of the 'A' bytes into slot sizes.
int64_t decode(const uint8_t* a, size_t size, int elements, std::vector<int32_t>* slots) {
    // The header of a revision-6 function without formats: 64 fixed bytes, the LS bytes, the
    // string tables, the empty property list, then the descriptors.
    const size_t start = 64 + kLsCount + 20000 + 2;
    slots->resize(size_t(elements));
    int64_t sum = 0;
    for (int i = 0; i < elements && start + 2 * size_t(i) + 1 < size; ++i) {
        const int d = a[start + 2 * i] << 8 | a[start + 2 * i + 1];
        const int32_t bytes = (4 + (d & 0xFF) + 1) & ~1;
        (*slots)[size_t(i)] = bytes;
        sum += bytes;
    }
    return sum;
}

void benchInpfun(benchmark::State& state, int elements) {
    const std::string name = nameOf(elements);
    for (auto _ : state) {
        LoadState& ls = loadState();
        ls.linkName = name;
        ls.linkPending = true;
        benchmark::DoNotOptimize(inpfun());
        loadStandinLog().clear();
    }
    const fnl* f = currentFnl();
    if (fnspec().nelem != elements || fnspec().nls != kLsCount || !f || f->nlgc != kLogicBlocks) {
        state.SkipWithError("the function did not load whole");
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void benchSqlite(benchmark::State& state, int index, int elements) {
    const std::string name = nameOf(elements);
    std::vector<int32_t> slots;
    for (auto _ : state) {
        sqlite3_bind_text(selectData, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(selectData) != SQLITE_ROW) state.SkipWithError("no row");
        const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(selectData, 0));
        benchmark::DoNotOptimize(decode(blob, size_t(sqlite3_column_bytes(selectData, 0)), elements, &slots));
        sqlite3_reset(selectData);
    }
    (void)index;
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void benchMemory(benchmark::State& state, int index, int elements) {
    const std::string& bytes = blobs[size_t(index)];
    std::vector<int32_t> slots;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (auto _ : state) benchmark::DoNotOptimize(decode(data, bytes.size(), elements, &slots));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The owner names of the wide block's 'D' chains, and the code each load left.
const char* wideName(int revision) { return revision == 4 ? "WIDE4" : "WIDE6"; }
std::string wideLoaded[2];

// One logic loader over the wide block, read from its 'D' chain each time into a logic area of
// its own, with a position table of its own (own element k at word k + 107). A function of the
// bench is loaded first for its data area, against which the loaders check the operands; what
// the loaders change of its level is put back afterwards.
void benchLogic(benchmark::State& state, int revision) {
    LoadState& load = loadState();
    load.linkName = nameOf(kSizes[0]);
    load.linkPending = true;
    inpfun();
    loadStandinLog().clear();
    FnSpec& s = fnspec();
    fnl* fp = currentFnl();
    if (!fp || s.nelem != kSizes[0]) {
        state.SkipWithError("the function did not load");
        return;
    }
    fnl& f = *fp;
    const auto savedRev = s.rev_no;
    const auto savedNselem = s.nselem;
    const auto savedNelem = s.nelem;
    const auto savedSpecNlgc = s.nlgc;
    const auto savedPostab = s.postab;
    const auto savedBlk = s.lgcblk;
    const auto savedBlkSize = s.lgcblkSize;
    const auto savedSpecalcp = s.specalcp;
    unsigned char* const savedBeg = f.lgcbeg;
    uint32_t* const savedOffs = f.lgcoffs;
    const auto savedNlgc = f.nlgc;
    std::vector<int32_t> postab(kSystemElements + 20);
    for (size_t i = 0; i < postab.size(); ++i) postab[i] = int32_t(i + 1);
    const int32_t areaSize = 12 + kWideBytes + 64;
    auto* area = static_cast<unsigned char*>(baseAlloc(size_t(areaSize)));
    memset(area, 0, size_t(areaSize));
    uint32_t offsets[2] = {0, 0};
    s.lgcblk = area;
    s.lgcblkSize = areaSize;
    int answer = 0;
    for (auto _ : state) {
        GfsSetOwner(wideName(revision));
        if (GfsOpen('D', ' ', 'r') != 0) {
            state.SkipWithError("the logic chain could not be read");
            break;
        }
        s.rev_no = revision;
        s.nselem = kSystemElements;
        s.nelem = 20;
        s.nlgc = 1;
        s.postab = postab.data();
        specPositionsReset();
        f.lgcbeg = s.lgcblk;
        f.lgcoffs = offsets;
        f.nlgc = 1;
        s.specalcp = reinterpret_cast<char*>(offsets);
        setErrorFlag(false);
        answer = revision == 4 ? getlgc55() : getlgc();
        GfsClose();
        if (answer != 0 || errorFlag()) {
            state.SkipWithError("the logic did not load");
            break;
        }
    }
    if (answer == 0 && !errorFlag() && offsets[0] && offsets[0] + kWideBytes <= uint32_t(s.lgcblkSize)) {
        wideLoaded[revision == 4 ? 0 : 1].assign(reinterpret_cast<const char*>(s.lgcblk) + offsets[0], kWideBytes);
    }
    baseFree(s.lgcblk);  // getlgc55 may have grown it
    s.rev_no = savedRev;
    s.nselem = savedNselem;
    s.nelem = savedNelem;
    s.nlgc = savedSpecNlgc;
    s.postab = savedPostab;
    s.lgcblk = savedBlk;
    s.lgcblkSize = savedBlkSize;
    s.specalcp = savedSpecalcp;
    f.lgcbeg = savedBeg;
    f.lgcoffs = savedOffs;
    f.nlgc = savedNlgc;
    setErrorFlag(false);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The record stream alone: the current-layout chain of the wide block opened and read whole, the
// part of both loaders' times that is no conversion.
void benchChainRead(benchmark::State& state) {
    std::vector<unsigned char> bytes(size_t(kWideBytes) + 64);
    GfsInit();
    for (auto _ : state) {
        GfsSetOwner(wideName(6));
        if (GfsOpen('D', ' ', 'r') != 0) {
            state.SkipWithError("the logic chain could not be read");
            break;
        }
        benchmark::DoNotOptimize(GfsGetBytes(bytes.data(), int(bytes.size())));
        GfsClose();
    }
    setErrorFlag(false);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void writeFiles(const std::string& zanpath) {
    using namespace kalvo::test;
    kalvo::bench::writeSessionFiles(zanpath);
    writeRepoFile(zanpath, repoFileTable[RF_SYSDEF2], {});
    writeRepoFile(zanpath, repoFileTable[RF_VARDEF], {});
    writeRepoFile(zanpath, repoFileTable[RF_SECURITY], {});
    std::vector<RepoRecord> defs;
    for (int n : kSizes) defs.push_back({nameOf(n), {{1, repoText("R")}, {10, repoNumber("8.0000000")}}});
    writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], defs);
    writeZanFile(zanpath, "GENFILE", kGfsKeyLength, {}, 16000);
    writeZanFile(zanpath, "GENFILEN", kGfsKeyLength, {}, 16000);
}

void openSqlite() {
    if (sqlite3_open((dir + "/genfile.db").c_str(), &db) != SQLITE_OK) abort();
    sqlite3_exec(db, "CREATE TABLE genfile(name TEXT PRIMARY KEY, data BLOB)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO genfile VALUES(?, ?)", -1, &insert, nullptr);
    for (size_t i = 0; i < blobs.size(); ++i) {
        const std::string name = nameOf(kSizes[i]);
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, blobs[i].data(), int(blobs[i].size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) abort();
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_prepare_v2(db, "SELECT data FROM genfile WHERE name = ?", -1, &selectData, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    dir = kalvo::bench::makeRunDirectory("fnload", {"zan"});
    const std::string zanpath = dir + "/zan";
    writeFiles(zanpath);
    kalvo::bench::startSession(dir, zanpath);
    fnLevel('I');
    fnLevel('N');
    if (GfsInit() != 0) abort();
    for (int n : kSizes) {
        const GenFunction fn = function(n);
        if (kalvo::test::writeGenfile(fn) != 0) abort();
        blobs.push_back(kalvo::test::genChainA(fn) + kalvo::test::genChainD(fn));
    }
    const LogicCode wide = logicCode(kWideBytes, kWideJumps, 20);
    for (int revision : {4, 6}) {
        GenFunction logic;
        logic.revision = revision;
        logic.nlgc = 1;
        logic.logic = {{1, revision == 4 ? wide.rev4 : wide.current}};
        logic.logicNames = {"MAIN"};
        const std::string part = kalvo::test::genLogicPart(logic);
        GfsSetOwner(wideName(revision));
        if (GfsOpen('D', ' ', 'w') != 0 || GfsPutBytes(part.data(), int(part.size())) != 0 || GfsClose() != 0) abort();
    }
    setErrorFlag(false);
    openSqlite();

    kalvo::bench::RatioReporter reporter;
    for (size_t i = 0; i < blobs.size(); ++i) {
        const int n = kSizes[i];
        const std::string tag = "/" + std::to_string(n);
        benchmark::RegisterBenchmark(("inpfun" + tag).c_str(), [n](benchmark::State& s) { benchInpfun(s, n); });
        benchmark::RegisterBenchmark(("sqlite" + tag).c_str(), [i, n](benchmark::State& s) { benchSqlite(s, int(i), n); });
        benchmark::RegisterBenchmark(("memory" + tag).c_str(), [i, n](benchmark::State& s) { benchMemory(s, int(i), n); });
    }
    benchmark::RegisterBenchmark("getlgc55/32767", [](benchmark::State& s) { benchLogic(s, 4); });
    benchmark::RegisterBenchmark("getlgc/32767", [](benchmark::State& s) { benchLogic(s, 6); });
    benchmark::RegisterBenchmark("chainread/32767", benchChainRead);
    int argn = argc;
    benchmark::Initialize(&argn, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printf("\n");
    for (int n : kSizes) {
        const std::string tag = "/" + std::to_string(n);
        printf("%5d elements: ratio inpfun/sqlite %.2f, ratio inpfun/memory %.2f\n", n,
               reporter.ratio("inpfun" + tag, "sqlite" + tag), reporter.ratio("inpfun" + tag, "memory" + tag));
    }

    printf("32,767-byte block, %d jumps: ratio getlgc55/getlgc %.2f (%s)\n", kWideJumps,
           reporter.ratio("getlgc55/32767", "getlgc/32767"),
           wideLoaded[0].empty() || wideLoaded[1].empty() ? "not both loaded"
           : wideLoaded[0] == wideLoaded[1]               ? "both left the same code"
                                                          : "the loads left different code");
    printf("32,767-byte block: ratio getlgc/chainread %.2f (getlgc over reading its chain alone)\n",
           reporter.ratio("getlgc/32767", "chainread/32767"));

    sqlite3_finalize(selectData);
    sqlite3_close(db);
    kalvo::bench::endSession(dir);
    return 0;
}
