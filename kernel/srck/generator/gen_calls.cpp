// The call-interface table, the 'Y' and 'Z' streams and the debugger's symbol table of a
// generation (genspc.h).
#include <string.h>

#include "kernel/base/layout.h"
#include "kernel/base/lookups.h"
#include "kernel/base/messages.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/generator/gen_records.h"
#include "kernel/srck/generator/genspc.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Lays out parts of a generation as bytes, two-byte words mixed with text, and hands them to a
// caller's string or a GFS stream. The calls come first: genTakeCalls fills g.calls from the
// compiler's list, and genCallInterfaces then turns that list into table entries and leaves their
// count and size in the GenState. The debugger's table works through callbacks instead:
// genSetDebugTable keeps them per thread, so it has to run on the same thread before writeSymTab.
constexpr int kTraceGen = 56;
constexpr int kGlfintfs = 12;

thread_local GenDebugTable tDebugTable;

}  // namespace

int genCallInterfaces(GenState& g, std::string* out) {
    int32_t words = 0;
    int written = 0;
    for (const GenCall& call : g.calls) {
        const std::string caller = call.fromGlobal.empty() ? g.function : call.fromGlobal;
        const std::string prefix = std::string(call.fromGlobal.empty() ? "F" : "G") + genKeyPart(caller, 32) +
                                   genKeyPart(call.callee, 32);
        std::string body;
        // Tracks the entry's size as it grows: a parameter type adds 2, and genPutReference adds
        // its own share.
        size_t area = 4;  // the number and the count word
        int count = 0;
        // Records are numbered without gaps, so the first number that can't be read ends the
        // argument list.
        for (int n = 1; n <= 999; ++n) {
            char number[4];
            snprintf(number, sizeof number, "%03d", n);
            if (!genReadKey(kGlfintfs, prefix + number, repoFileTable[RF_GLFINTFS].keyLength)) break;
            std::string text = genFieldText(kGlfintfs, 2);
            const bool whole = genWholeArray(&text);
            if (call.paramsKnown) {
                // Arguments are matched to parameters by position; an argument beyond the callee's
                // list gets type 0 and ends in message 805.
                const int type = size_t(count) < call.params.size() ? call.params[size_t(count)] : 0;
                if (type <= 0) {
                    const std::string list = call.paramList.substr(0, call.paramList.find('|'));
                    trace(kTraceGen, "genspc: call of %s passes more arguments than it takes\n", call.callee.c_str());
                    ERRSysError(805, {call.callee.c_str(), list.c_str()});
                    setErrorFlag(true);
                    return -1;
                }
                genPutWord(&body, type);
                area += 2;
            }
            if (genPutReference(text, whole, &body, &area) != 0) return -1;
            ++count;
        }
        genPutWord(out, call.number);
        // The high bit tells a reader that a type word stands before each reference.
        genPutWord(out, count | (call.paramsKnown ? 0x8000 : 0));
        out->append(body);
        genPutWord(out, int(area));
        // Counts 16-bit words, with the size word included and an odd byte rounded up: an area of
        // 9 gives (9 + 2 + 1) / 2 = 6.
        words += int32_t((area + 2 + 1) / 2);
        ++written;
    }
    g.nglfun = uint16_t(written);
    g.glfunsz = uint16_t(words);
    return 0;
}

void genTakeCalls(GenState& g, const LgcCompiler& c) {
    g.calls.clear();
    for (size_t i = 0; i < c.globalCalls.size(); ++i) {
        const LgcGlobalCall& entry = c.globalCalls[i];
        GenCall call;
        call.number = int(i) + 1;
        call.callee = entry.logic;
        // Blocks count from 1, so block 3 is logicList[2]; block 0 leaves fromGlobal empty, which
        // genCallInterfaces reads as a call from the function itself.
        if (entry.block > 0 && size_t(entry.block) <= c.logicList.size())
            call.fromGlobal = c.logicList[size_t(entry.block) - 1];
        g.calls.push_back(call);
    }
}

int genPropKinds(GenState& g, int* count) {
    std::string out;
    for (const GenPropNode& node : g.propKinds) {
        genPutWord(&out, node.id);
        out.push_back(node.kind == 1 || node.kind == 4 ? 'N' : 'X');
        out.push_back(node.kernelOnly ? 'M' : 'X');
    }
    *count = int(g.propKinds.size());
    // Emptied before the write, so the nodes are gone even when the write fails; *count was taken
    // beforehand.
    g.propKinds.clear();
    if (!out.empty() && GfsPutBytes(out.data(), int(out.size())) < 0) return 0;
    return 1;
}

int genSSOTagNames(GenState& g) {
    int count = 0;
    const NameValEntry* entries = nameValTable1(&count);
    // With no entries no stream is opened and zWritten stays as it was, yet this counts as
    // success.
    if (count == 0) return 1;
    std::string out;
    genPutWord(&out, count);
    for (int i = 0; i < count; ++i) {
        const ZMStr* name = entries[i].nameStr();
        const int length = zmlayout::strLength(name);
        genPutWord(&out, length);
        out.append(zmlayout::strText(name), size_t(length));
        const uint32_t v = uint32_t(entries[i].number);
        // High byte first: 258 is put as 00 00 01 02.
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(uint8_t(v >> shift)));
    }
    // The names are read out of the table, so it is released after the last one has been copied.
    nameValFree1();
    if (GfsOpen('Z', ' ', 'w') != 0 || GfsPutBytes(out.data(), int(out.size())) < 0 || GfsClose() != 0) return 0;
    g.zWritten = true;
    return 1;
}

// ---- the debugger's symbol table --------------------------------------------------------------

void genSetDebugTable(const GenDebugTable& table) { tDebugTable = table; }

namespace {

struct SymWalk {
    int32_t first;
    std::vector<const SymNode*> names;
};

void collectName(const SymNode* node, void* context) {
    auto* w = static_cast<SymWalk*>(context);
    if (node->flags & kSymPlain) return;
    // Keeps positions above first and up to kSymLastPosition; a name exactly at first is left out.
    if (node->position <= w->first || node->position > kSymLastPosition) return;
    w->names.push_back(node);
}

}  // namespace

void writeSymTab(int32_t firstOwn) {
    const GenDebugTable& t = tDebugTable;
    SymWalk walk{firstOwn, {}};
    // The names are gathered before anything is reported because announce needs their count and
    // total length ahead of the first name.
    symForEachName(collectName, &walk);
    int total = 0;
    for (const SymNode* n : walk.names) total += n->length;
    if (t.announce) t.announce(int(walk.names.size()), total);
    for (const SymNode* n : walk.names)
        if (t.name) t.name(n->text, n->length, n->position);
    if (t.end) t.end(0xFFFF, 0xFFFF);
}
