// Terminal set-up from TERMMAST and SYSDEF2.
#include "kernel/srck/terminal/terminal_setup.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

using namespace zmlayout;

namespace {

constexpr int kKeyLength = 8;
constexpr int kEntryText = 40;
constexpr int kMaxSteps = 10;
constexpr char kTermmast[] = "TERMMAST";

// Dereferences the session pointer untested, so the functions here need a thread that has a
// session.
GlobalStructure& session() { return *threadContext().pGS; }

std::string fieldText(const FCB* fcb, int field) { return repoFieldText(fcb, field); }
bool fieldNumber(const FCB* fcb, int field, int* value) { return repoFieldNumber(fcb, field, value); }

// Removes blanks at the end only; a text of nothing but blanks becomes empty.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

void setKey(FCB* fcb, const char* text) { repoSetKey(fcb, text, kKeyLength); }

// Cuts to size - 1 characters and always ends with a zero byte, so `size` must be at least 1.
void copyText(char* out, size_t size, const std::string& text) {
    snprintf(out, size, "%.*s", int(size - 1), text.c_str());
}

// The index a reference in `text` names (1 to 9), or 0.
int referenceOf(const char* text) {
    // Only the character right before a ")" counts: "12)" gives 2, and "a) 3)" passes over the
    // first ")" and gives 3. The test p > text avoids reading in front of a text that starts with
    // ")".
    for (const char* p = strchr(text, ')'); p; p = strchr(p + 1, ')')) {
        if (p > text && isdigit(static_cast<unsigned char>(p[-1]))) return p[-1] - '0';
    }
    return 0;
}

// Must not return: setupTerminal calls it where `term` may be null and uses `term` straight
// afterwards. The failure is reported first, since zanxit ends the session.
[[noreturn]] void noTerminal(bool readError) {
    GlobalStructure& gs = session();
    if (gs.busSession) {
        ZMBsendStatus(readError ? 113 : 114, 0, 0);
        evtReport(EVT_ERROR, readError ? 0xC000021Au : 0xC000021Bu, 1, kTermmast);
    } else if (readError) {
        ZMStrBuffer<8> name;
        ZMStrAssignSz(name.get(), kTermmast);
        ERRKernelMessage(0, 4, {name.get()});
    } else {
        ERRSysError(148, kTermmast);
    }
    zanxit(1);
}

void applyEntries(FCB* fcb, SysDefEntry* entries) {
    for (int k = 1; k <= kSysDefEntries; ++k) {
        // Text and code fields alternate: k = 1 uses 56 and 57, k = 10 uses 74 and 75.
        const int textField = 56 + 2 * (k - 1);
        const std::string text = fieldText(fcb, textField);
        const std::string code = fieldText(fcb, textField + 1);
        // An entry with both fields empty keeps what an earlier definition gave it. With only the
        // text empty, the old text stays and the code is replaced.
        if (text.empty() && code.empty()) continue;
        SysDefEntry& e = entries[k - 1];
        if (!text.empty()) copyText(e.text, sizeof e.text, text.substr(0, kEntryText));
        if (text.rfind("API", 0) == 0) {
            e.code = '\n';
        } else {
            ZMStrBuffer<8> digits;
            ZMStrAssignN(digits.get(), code.data(), int(code.size()));
            // A number outside one byte becomes 0, so 300 is stored as 0 and not as its low byte,
            // 44.
            const int value = ZMStrToInt(digits.get());
            e.code = static_cast<uint8_t>(value < 0 || value > 255 ? 0 : value);
        }
    }
}

}  // namespace

// `index` must be 1 to 10, since it is used as a subscript unchecked. If entry 1 holds "3)" and
// entry 3 holds plain text, index 1 gives 3.
int resolveEntry(const SysDefEntry* entries, int index) {
    int at = index;
    // A chain without a repeat visits at most ten entries, so ten steps are enough for any that
    // ends. An entry that names itself uses them all up and is kept.
    for (int step = 0; step < kMaxSteps; ++step) {
        const int next = referenceOf(entries[at - 1].text);
        if (next == 0 || next > kSysDefEntries) return at;
        at = next;
    }
    trace(TR_AREA_CRT * 16 + 1, "resolveEntry: entry %d refers in a cycle, kept as it is\n", index);
    return index;
}

// The record comes from the file that f.curfil selects, so setupTerminal sets that first. Empty
// fields leave the session's values alone, which lets several definitions be laid over one
// another.
void loadSystemDefinition(const char* name) {
    GlobalStructure& gs = session();
    fnl& f = gs.fnl;
    setfcb();
    FCB* fcb = f.fcbp;
    if (!fcb || !gs.mem.sysdef) return;
    setKey(fcb, name);
    // A missing record and a failed read both leave the set-up as it was.
    if (dioRead(0) < 0) return;
    TerminalSetup& t = gs.term;
    for (int slot = 1; slot <= kAttributeSlots; ++slot) {
        int value = 0;
        if (!fieldNumber(fcb, 10 + slot, &value)) continue;
        t.attributes[slot - 1] = static_cast<int16_t>(systcnv(value & 0xFF, (value >> 8) & 0xFF));
        // The slot's last digit picks the byte and its tens pick the bit from the top: slot 23
        // sets 0x20 in mask[3], slot 40 sets 0x08 in mask[0]. Bits are only added, so a later
        // definition cannot clear one.
        if (slot <= 40 && (value & 0x800)) t.mask[slot % 10] |= static_cast<uint8_t>(0x80 >> (slot / 10));
    }
    // The position in this list is the index in t.switches: 150 fills switches[2], 157 fills
    // switches[5].
    const int switchFields[6] = {54, 55, 150, 151, 156, 157};
    for (int i = 0; i < 6; ++i) {
        const std::string c = fieldText(fcb, switchFields[i]);
        if (!c.empty()) t.switches[i] = c[0];
    }
    applyEntries(fcb, gs.mem.sysdef);
    const std::string digit = fieldText(fcb, 76);
    if (!digit.empty()) t.digit = isdigit(static_cast<unsigned char>(digit[0])) ? digit[0] - '0' : 0;
    for (int i = 0; i < 3; ++i) {
        const std::string text = fieldText(fcb, 77 + i);
        if (text.empty()) continue;
        copyText(t.texts[i], sizeof t.texts[i], text);
        copyText(t.defaultTexts[i], sizeof t.defaultTexts[i], text);
    }
    int value = 0;
    if (fieldNumber(fcb, 152, &value)) {
        t.field152 = value;
        // Only switches on; a later record without the bit leaves it on.
        if (value & 0x800) t.extendedAttributes = true;
    }
    const std::string reader = fieldText(fcb, 153), writer = fieldText(fcb, 154);
    if (!reader.empty()) ZMStrAssignN(gs.readQueueFunction.get(), reader.data(), int(reader.size()));
    if (!writer.empty()) ZMStrAssignN(gs.writeQueueFunction.get(), writer.data(), int(writer.size()));
    const std::string codeSet = trimmed(fieldText(fcb, 155));
    if (!codeSet.empty()) {
        copyText(t.codeSetName, sizeof t.codeSetName, codeSet);
        csFind(t.codeSetName);
    }
}

// The order matters: TERMMAST yields the type, the type selects the terminal definition, its size
// shapes the windows, and type and terminal name are the keys into SYSDEF2.
void setupTerminal(int atStart) {
    GlobalStructure& gs = session();
    fnl& f = gs.fnl;
    TerminalSetup& t = gs.term;
    if (!atStart) winFreeAll();
    f.nfiles = 0;
    f.nvars = gs.vars.nsysvar;

    if (!alcfiTERMMAST()) noTerminal(true);
    // Taken at once, because allocating SYSDEF2 below changes nfiles.
    const int termFile = f.nfiles;
    FCB* term = FILGetpFCB(termFile);
    // A file that cannot be opened is the set-up's own read error, reported below, not a failed
    // read of the data layer's.
    if (!term || connrcbQuiet(&term->rcb) < 0) {
        if (term) dconrcb(&term->rcb);
        noTerminal(true);
    }
    ZMStr* termVar = sysVarStr(SV_TERM);
    // The id is stored in the system variable itself, so whoever reads the variable later finds it
    // too.
    if (termVar && strLength(termVar) == 0) ZMStrAssignSz(termVar, sysftty());
    const std::string termName = termVar ? std::string(strText(termVar), size_t(strLength(termVar))) : "";
    f.curfil = static_cast<uint8_t>(termFile);
    setKey(term, termName.c_str());
    bool found = dioRead(0) >= 0;
    // Only a missing record leads to the default one. Any other read error skips this and ends the
    // session below.
    if (!found && fileLayer().filerrno == FS_ENOTFOUND) {
        setKey(term, "DEFAULT ");
        found = dioRead(0) >= 0;
    }
    if (!found) {
        // Read before the disconnect, so that closing the file cannot influence which error is
        // reported.
        const bool readError = fileLayer().filerrno != FS_ENOTFOUND;
        dconrcb(&term->rcb);
        noTerminal(readError);
    }

    const char* configured = getConfigString("kalvo.virtualMachine.vm.public.terminal.type");
    char chosen[sizeof t.type] = {};
    snprintf(chosen, sizeof chosen, "%s", configured ? configured : "");
    setTerminalType(chosen);
    std::string type = chosen;
    // A configured type wins over field 1 of the TERMMAST record.
    if (type.empty()) type = trimmed(fieldText(term, 1));
    copyText(t.type, sizeof t.type, type);
    ZMStr* comp = sysVarStr(SV_COMP);
    // The company is filled in only at the session's start and only while still empty, with at
    // most three characters.
    if (atStart && comp && strLength(comp) == 0) {
        const std::string company = fieldText(term, 2);
        ZMStrAssignN(comp, company.data(), int(company.size() > 3 ? 3 : company.size()));
    }

    // applyEntries skips empty fields, so without this the entries of an earlier set-up would
    // survive.
    if (gs.mem.sysdef) memset(gs.mem.sysdef, 0, sizeof(SysDefEntry) * kSysDefEntries);
    dconrcb(&term->rcb);
    termLoadDef(t.type);
    gs.terminal.defaultAttribute = systcnv(7, 0);
    gs.terminal.hiddenAttribute = systcnv(0, ATTR_HIDDEN);
    // Definitions overwrite only the slots they fill, so each slot needs a valid start value; the
    // mask below is cleared because its bits are only ever added.
    for (int16_t& a : t.attributes) a = int16_t(gs.terminal.defaultAttribute);
    memset(t.mask, 0, sizeof t.mask);

    if (alcfiSYSDEF2()) {
        const int sysdefFile = f.nfiles;
        FCB* sysdef = FILGetpFCB(sysdefFile);
        f.curfil = static_cast<uint8_t>(sysdefFile);
        // Without a SYSDEF2 that opens there are no definitions to apply.
        if (sysdef && connrcbQuiet(&sysdef->rcb) >= 0) {
            // A failed terminal definition above must still end the set-up, whatever the
            // SYSDEF2 reads leave in the error flag.
            const bool failed = errorFlag();
            // From general to specific: a field filled in the record for @TERM replaces the same
            // field from the type's record, which replaces the default's.
            loadSystemDefinition("DEFAULT ");
            if (!type.empty()) loadSystemDefinition(type.c_str());
            if (!termName.empty()) loadSystemDefinition(termName.c_str());
            if (failed) setErrorFlag(true);
        }
        if (sysdef) dconrcb(&sysdef->rcb);
    }

    if (!gs.noScreen) {
        TextWindow* base = winInitScreens();
        // With 24 rows the message line is row 23 and the window above covers rows 0 to 22. Each
        // step needs the one before, so testing `above` catches a failure in any of the three.
        TextWindow* messageLine = base ? winNew(t.rows - 1, 0, 1, t.columns) : nullptr;
        TextWindow* above = messageLine ? winNew(0, 0, t.rows - 1, t.columns) : nullptr;
        if (!above) {
            winFree(messageLine);
            ERRSysError(900, "winNew");
        }
        winSetSessionWindows(messageLine, above);
    }

    if (SysDefEntry* entries = gs.mem.sysdef) {
        // References resolve against the entries as loaded, whatever order they are replaced in.
        SysDefEntry loaded[kSysDefEntries];
        memcpy(loaded, entries, sizeof loaded);
        for (int k = 1; k <= kSysDefEntries; ++k) {
            if (!loaded[k - 1].text[0]) continue;
            const int target = resolveEntry(loaded, k);
            // Text and code are copied together. With "2)" in entry 1, "3)" in entry 2 and plain
            // text in entry 3, entries 1 and 2 both become copies of entry 3.
            if (target != k) entries[k - 1] = loaded[target - 1];
        }
    }
}
