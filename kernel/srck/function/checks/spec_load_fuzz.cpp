// Fuzz target: the function specification loader over genfile chains made from the input.
//
// One session runs on this thread over real ".zan" files in the target's private tree (GENFILE,
// FUNCTDEF, VARDEF, SECURITY and the files a session's preparation reads). The input is:
//   | byte 0     | bits 0-2: the road: 0..5 a load through gtspec at revision 1, 2, 3, 5, 6 or 7;  |
//   |            | 6 getlgc55 (revision 4) and 7 getlgc (revision 6) alone over the 'D' chain,     |
//   |            | with a position table of their own. Bits 3-4: the kind (screen, "R", "U",   |
//   |            | "D"). Bits 5-7: nlgc - 1 of the direct roads.                              |
//   | the rest   | sections split at "~^~": a chain letter ('A', 'D', 'H', 'Y', 'O', 'Z'), its |
//   |            | sub-type byte, then the chain's bytes                                       |
// Each input replaces all of the function's records in GENFILE (a chain not in the input is
// absent). What the session keeps between loads (the FCB table block, the logic block, the
// report format area) carries over from the runs before, as in a session that loads one
// function after another; a reproducer that fails only after others is run with them.
//
// Checks: the load ends with a loaded function or the load-error flag, no level jump leaves it,
// the function stack pointer is back where it was, and a direct logic load answers 0 with the
// flag clear or -1 with it set, every offset of its table inside the logic area. Each screen
// format of a loaded screen function is then painted on the character screen and for a GUI
// client (the recording hints): the sanitizers catch a write outside the window or a read
// beyond the format.
//
// Seeds: the fixture writer's functions (tests/support/genfile_writer.h), with logic.
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/format_display.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/fnspec_test_fixtures.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/spec_formats_fixtures.h"
#include "kernel/srck/loader/spec_internal.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/traceutil/traceutil.h"
#include "tests/support/fuzz/fuzz_session.h"
#include "tests/support/fuzz/fuzz_support.h"
#include "tests/support/genfile_writer.h"
#include "tests/support/repo_writer.h"
#include "tests/support/terminal_defs.h"

using kalvo::fuzz::fail;
using namespace kalvo::test;

namespace {

const char kName[] = "CUSTMAINT";
const std::string kSeparator = "~^~";
const int kRevisions[6] = {1, 2, 3, 5, 6, 7};
const char kKinds[4] = {' ', 'R', 'U', 'D'};
constexpr size_t kMaxInput = 200000;

struct Section {
    char letter, subtype;
    std::string bytes;
};

void session() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    kalvo::fuzz::startSession("spec load fuzz", [](const std::string& zan) {
        writeRepoFile(zan, repoFileTable[RF_FUNCTDEF], {{kName, {}}});
        writeRepoFile(zan, repoFileTable[RF_SECURITY], {});
        writeRepoFile(zan, repoFileTable[RF_VARDEF], {{"&RATE", {{1, repoText("7.25 PC")}}}});
        writeZanFile(zan, "GENFILE", kGfsKeyLength, {}, 16000);
        writeZanFile(zan, "GENFILEN", kGfsKeyLength, {}, 16000);
    });
    fnl& f = threadContext().pGS->fnl;
    ZMStrAssignSz(f.cfunp, kName);
    ZMStrAssignSz(f.funp, kName);
    if (GfsInit() != 0) fail("GfsInit failed");
}

std::vector<Section> split(const uint8_t* data, size_t size) {
    std::vector<Section> out;
    const std::string in(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at <= in.size()) {
        size_t next = in.find(kSeparator, at);
        if (next == std::string::npos) next = in.size();
        if (next - at >= 2) out.push_back({in[at], in[at + 1], in.substr(at + 2, next - at - 2)});
        at = next + kSeparator.size();
    }
    return out;
}

// All of the function's records replaced by the input's chains.
void writeChains(const std::vector<Section>& sections) {
    GlobalStructure& gs = *threadContext().pGS;
    std::string owner = kName;
    owner.resize(32, ' ');
    sysfpclr(gs.mem.genfile, owner.data(), 32);
    GfsSetOwner(kName);
    for (const Section& s : sections) {
        if (!strchr("ADHYOZ", s.letter) || s.letter == 0) continue;
        if (GfsOpen(s.letter, s.subtype, 'w') != 0) fail("GfsOpen for writing failed");
        if (GfsPutBlock(s.bytes.data(), int(s.bytes.size())) < 0 && s.bytes.size() <= 1400000) {
            fail("a chain of the input could not be written");
        }
        GfsClose();
    }
    GfsSetOwner(kName);
}

// Paints every format of the loaded function on the character screen, then for a GUI client.
void paintFormats() {
    if (!winBase() && !winInitScreens()) fail("no screen windows");
    fnl& f = threadContext().pGS->fnl;
    for (const bool gui : {false, true}) {
        fnSeamControl().guiClient = gui;
        for (int format = 1; format <= fnspec().nfmt; ++format) {
            char* const sp = f.sp;
            try {
                dpyfrm(format, format & 1);
            } catch (const LevelJump& j) {
                fail("a level jump of kind " + std::to_string(int(j.kind)) + " left dpyfrm");
            }
            if (f.sp != sp) fail("dpyfrm left the function stack pointer moved");
        }
        fnClearSeamCalls();
    }
    fnSeamControl().guiClient = false;
    setErrorFlag(false);
}

void loadThroughGtspec(int revision, char kind) {
    GlobalStructure& gs = *threadContext().pGS;
    fnl& f = gs.fnl;
    FnSpec& s = fnspec();
    s.rev_no = revision;
    s.nonScreen = kind != ' ';
    s.noFields = kind == 'U';
    s.extFormat = kind == 'D';
    s.recordSizes = false;
    rstwrk();
    setErrorFlag(false);
    gs.genfileReadFailed = 0;
    char* const sp = f.sp;
    try {
        gtspec(0);
    } catch (const LevelJump& j) {
        fail("a level jump of kind " + std::to_string(int(j.kind)) + " left the loader");
    }
    if (f.sp != sp) fail("the function stack pointer was not restored");
    if (!fnspecLoadFailed()) {
        if (s.nlgc != 0 && (!f.lgcbeg || !f.lgcoffs)) fail("a loaded function with logic but no logic area");
        for (int i = 0; s.nlgc && i < s.nlgc; ++i) {
            if (f.lgcoffs[i] >= uint32_t(s.lgcblkSize)) fail("a logic offset outside the logic area");
        }
        if (!s.nonScreen) paintFormats();
    }
}

void loadLogicAlone(bool revision4, int nlgc) {
    GlobalStructure& gs = *threadContext().pGS;
    fnl& f = gs.fnl;
    FnSpec& s = fnspec();
    if (GfsOpen('D', ' ', 'r') != 0) {
        setErrorFlag(false);
        gs.genfileReadFailed = 0;
        return;
    }
    s.rev_no = revision4 ? 4 : 6;
    s.nselem = fixtures::kSystemElements;
    s.nelem = 20;
    s.nlgc = uint16_t(nlgc);
    std::vector<int32_t> postab(size_t(s.nselem + s.nelem));
    for (size_t i = 0; i < postab.size(); ++i) postab[i] = int32_t(1000 + i + 1);
    s.postab = postab.data();
    specPositionsReset();
    std::vector<uint32_t> offsets(size_t(nlgc), 0);
    unsigned char* const savedBlock = s.lgcblk;
    const int32_t savedSize = s.lgcblkSize;
    s.lgcblkSize = 512;
    s.lgcblk = static_cast<unsigned char*>(baseAlloc(size_t(s.lgcblkSize)));
    memset(s.lgcblk, 0, size_t(s.lgcblkSize));
    f.lgcbeg = s.lgcblk;
    f.lgcoffs = offsets.data();
    f.nlgc = nlgc;
    s.specalcp = reinterpret_cast<char*>(offsets.data());
    setErrorFlag(false);
    gs.genfileReadFailed = 0;
    const int answer = revision4 ? getlgc55() : getlgc();
    if ((answer == 0) == errorFlag()) fail("the answer and the load-error flag disagree");
    for (uint32_t at : offsets) {
        if (at >= uint32_t(s.lgcblkSize)) fail("a logic offset outside the logic area");
    }
    baseFree(s.lgcblk);
    s.lgcblk = savedBlock;
    s.lgcblkSize = savedSize;
    f.lgcbeg = savedBlock;
    f.lgcoffs = nullptr;
    f.nlgc = 0;
    s.postab = nullptr;
    s.specalcp = nullptr;
    setErrorFlag(false);
    gs.genfileReadFailed = 0;
}

std::string sectionOf(char letter, const std::string& bytes) { return kSeparator + letter + ' ' + bytes; }

// A seed: the mode byte and the function's 'A' and 'D' chains as the fixture writer puts them.
void seed(const std::string& name, uint8_t mode, const GenFunction& f) {
    kalvo::fuzz::writeSeed(name, std::string(1, char(mode)) + sectionOf('A', genChainA(f)) + sectionOf('D', genChainD(f)));
}

GenFunction withLogic(GenFunction f) {
    f.nlgc = 2;
    f.logic = {{1, fixtures::hex("58 00 00 00 6B 84 00 00 2F 4B 00 00 00 6C 00 00 00 02 0A").bytes},
               {2, fixtures::hex("15 00 02 F0 01 00 00 27 75 30 05 0B C8 00 05 00 01 00 00 00 6C 60 84 "
                                 "00 00 00 6B 00 00 00 6C 0A").bytes}};
    f.logicNames = {"MAIN", ""};
    f.lgcsiz = 0;
    for (const GenLogicBlock& b : f.logic) f.lgcsiz += int32_t(b.code.size());
    f.lgcnamsz = 6;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kalvo::fuzz::root();
    if (!kalvo::fuzz::wantSeeds()) return 0;
    seed("a1", 4 | 2 << 3, fixtures::a1Function());
    seed("a1-logic", 4 | 2 << 3, withLogic(fixtures::a1Function()));
    seed("r3", 2 | 1 << 3, fixtures::r3Function());
    seed("r7", 5 | 3 << 3, fixtures::r7Function());
    seed("c1", 4 | 2 << 3, fixtures::c1Function());
    seed("l1", 4 | 1 << 3, fixtures::l1Function());
    seed("f6", 4, fixtures::f6Function());
    // A screen function with a format of a text object and a group, its logic and sign-on
    // objects ('A', 'D', 'H' of format byte 1, 'O').
    GenFunction screen = withLogic(GenFunction{});
    screen.nonScreen = false;
    screen.rbinfoSize = 12;
    screen.nfmt = 1;
    screen.formatBytes = "\x01";
    screen.screenFormats = {fixtures::h1Format()};
    screen.sso = fixtures::o1Sso();
    kalvo::fuzz::writeSeed("screen-h1-o1", std::string(1, char(4)) + sectionOf('A', genChainA(screen)) +
                                               sectionOf('D', genChainD(screen)) + kSeparator + "H\x01" +
                                               genChainH(screen, 1) + sectionOf('O', genChainO(screen)));
    // The same screen function without logic, which loads whole, so that its format is painted.
    GenFunction plain;
    plain.nonScreen = false;
    plain.rbinfoSize = 12;
    plain.nfmt = 1;
    plain.formatBytes = "\x01";
    plain.screenFormats = {fixtures::h1Format()};
    kalvo::fuzz::writeSeed("screen-h1", std::string(1, char(4)) + sectionOf('A', genChainA(plain)) +
                                            sectionOf('D', genChainD(plain)) + kSeparator + "H\x01" +
                                            genChainH(plain, 1));
    // Its format with a line table behind the objects: a column and a row meeting at a corner.
    GenFunction lines = plain;
    lines.screenFormats[0].lineTable = std::string("\x02\x00\x00\x01\x00\x05\x03\x03\x00"
                                                   "\x01\x00\x01\x00\x05\x06\x00\xC7\x03\xC8\x02\x00",
                                                   21);
    kalvo::fuzz::writeSeed("screen-h1-lines", std::string(1, char(4)) + sectionOf('A', genChainA(lines)) +
                                                  sectionOf('D', genChainD(lines)) + kSeparator + "H\x01" +
                                                  genChainH(lines, 1));
    // The logic parts alone, in both layouts.
    GenFunction current = withLogic(GenFunction{});
    kalvo::fuzz::writeSeed("logic-current", std::string(1, char(7 | 1 << 5)) + sectionOf('D', genLogicPart(current)));
    GenFunction old;
    old.revision = 4;
    old.nlgc = 2;
    old.logic = {{1, fixtures::hex("03 00 1D 15 00 02 F0 01 13 89 30 05 0B C8 00 05 00 01 00 6C 60 13 89 60 84 "
                                   "00 6B 00 6C 0A").bytes},
                 {2, fixtures::hex("01 00 0A 03 00 0D 07 00 10 64 58 27 7B 27 7C 00 6E 58 00 6C 0A").bytes}};
    old.logicNames = {"A", "BB"};
    kalvo::fuzz::writeSeed("logic-rev4", std::string(1, char(6 | 1 << 5)) + sectionOf('D', genLogicPart(old)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    session();
    const int road = data[0] & 7;
    const char kind = kKinds[data[0] >> 3 & 3];
    writeChains(split(data + 1, size - 1));
    setErrorFlag(false);
    threadContext().pGS->genfileReadFailed = 0;
    if (road < 6) loadThroughGtspec(kRevisions[road], kind);
    else loadLogicAlone(road == 6, (data[0] >> 5) + 1);
    setErrorFlag(false);
    threadContext().pGS->genfileReadFailed = 0;
    return 0;
}
