// Loading the terminal definition from CRTCTL and decoding its hexadecimal fields.
#include "kernel/srck/terminal/term_def.h"

#include <string.h>

#include <string>

#include "kernel/base/thread_state.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Turns one CRTCTL record into the session's TerminalDefinition. Fields of hexadecimal text become
// byte sequences in a shared pool, reached by slot number through termSlot; the others set screen
// size, code set, texts and switches. termLoadDef clears the slots, reads the record by terminal
// name and passes it to applyRecord, or ends the process when there is none. termClearSlots has to
// run before slots are filled, because it sets up the empty entry at the start of the pool.
constexpr int kKeyLength = 8;
constexpr int kUserKeys = 200;
constexpr int kUserKeyFirstSlot = 68;  // slot of user function key n is 68 + n
constexpr int kTextLength = 10;

// Record field numbers of CRTCTL.
enum : int {
    F_PARAMS = 1, F_OUTPUT_FIRST = 3, F_SWITCH_A = 39, F_UPDATE_VARIANT = 40, F_KEYS_FIRST = 41,
    F_INIT_FIRST = 83, F_GRAPHICS_FIRST = 89, F_BACKGROUND = 105, F_KIND = 106, F_NUMBER = 107,
    F_TEXTS_FIRST = 108, F_CODE_SET = 118,
};
// Runs of fields and the slots they fill.
struct SlotRun {
    int firstField, firstSlot, count;
};
// Consecutive fields go to consecutive slots: the first row takes fields 3 to 38 into slots 1 to
// 36. The runs leave out fields 39 and 40, which are yes/no switches and not sequences.
constexpr SlotRun kSlotRuns[] = {
    {F_OUTPUT_FIRST, 1, 36}, {F_KEYS_FIRST, kFnKeyFirstSlot, 42},
    {F_INIT_FIRST, TS_INIT1, 6}, {F_GRAPHICS_FIRST, TS_GRAPHICS_ON, 14},
};

GlobalStructure& session() { return *threadContext().pGS; }

// Lower-case letters are refused. A blank counts as 15, so a blank followed by 5 decodes to F5.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c == ' ') return 15;
    return -1;
}

bool yes(const FCB* fcb, int field) {
    const std::string text = repoFieldText(fcb, field);
    return text.size() == 1 && text[0] == yesAnswer();
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Decodes field `field` into slot `slot`.
void loadSlot(const FCB* fcb, int field, int slot) {
    const std::string text = repoFieldText(fcb, field);
    // One count byte and up to 128 decoded ones, which is why the text is cut at 256 characters.
    uint8_t decoded[1 + 128];
    const int n = hexDecode(text.data(), int(text.size() < 256 ? text.size() : 256), decoded);
    if (n > 0) termSetSlot(slot, decoded + 1, n);
}

void userKeySequences() {
    for (int n = 1; n <= kUserKeys; ++n) {
        const uint8_t* bytes = nullptr;
        // The first ten keys keep a sequence given by the definition, so this must run after the
        // slots are loaded.
        if (n <= 10 && termSlot(kUserKeyFirstSlot + n, &bytes) > 0) continue;
        // From key 100 on the tens run past '9' but stay distinct: key 25 gives "25", key 100
        // gives ":0" and key 200 gives "D0".
        const uint8_t seq[6] = {0x1B, '[', 'f', uint8_t('0' + n / 10), uint8_t('0' + n % 10), '~'};
        termSetSlot(kUserKeyFirstSlot + n, seq, 6);
    }
}

[[noreturn]] void noDefinition(const char* type, bool readError) {
    // A read failure has been reported by the file layer with the file's name already.
    if (!readError) ERRSysError(7, type);
    zanxit(1);
}

void applyRecord(FCB* fcb) {
    GlobalStructure& gs = session();
    TerminalDefinition& d = gs.terminal.def;
    int kind = 0;
    repoFieldNumber(fcb, F_KIND, &kind);
    // Bit 7 of the kind marks a GUI session and is not part of the kind: 0x82 means GUI and kind
    // 2. It is evaluated first because the user keys and the console set-up below depend on it.
    if (kind & 0x80) {
        gs.terminal.guiSession = true;
        kind &= ~0x80;
    }
    d.kind = int16_t(kind);
    const std::string params = repoFieldText(fcb, F_PARAMS);
    uint8_t decoded[1 + 128];
    const int n = hexDecode(params.data(), int(params.size() < 256 ? params.size() : 256), decoded);
    memcpy(d.params, decoded + 1, size_t(n < TP_COUNT ? n : TP_COUNT));
    for (const SlotRun& run : kSlotRuns)
        for (int i = 0; i < run.count; ++i) loadSlot(fcb, run.firstField + i, run.firstSlot + i);
    if (gs.terminal.guiSession) userKeySequences();
    for (int id = 1; id <= kFnKeyCount; ++id) {
        const uint8_t* bytes = nullptr;
        if (termSlot(kFnKeyFirstSlot - 1 + id, &bytes) > 0 && bytes[0] >= 128) csMarkControl(bytes[0], csClientNumber());
    }
    // A size of 0 stands for the usual 24 by 80; the parameters themselves keep their 0.
    const int rows = d.params[TP_ROWS] ? d.params[TP_ROWS] : 24;
    const int columns = d.params[TP_COLUMNS] ? d.params[TP_COLUMNS] : 80;
    gs.term.rows = rows;
    gs.term.columns = columns;
    if (!gs.terminal.guiSession) CrtInitConsole(columns, rows);
    // The field says that background colours are available and the flag says the opposite, so a
    // blank field turns them off.
    d.noBackgroundColours = !yes(fcb, F_BACKGROUND);
    if (!isBusMode()) {
        // The client uses the session code set unless the definition names another.
        d.clientCodeSet = 0;
        const std::string codeSet = trimmed(repoFieldText(fcb, F_CODE_SET));
        if (!csSetClient(codeSet.c_str())) ERRSysError(670, codeSet.c_str());
        else if (csClient() != csSession()) d.clientCodeSet = csClientNumber();
    }
    for (int i = 0; i < 10; ++i) {
        const std::string text = repoFieldText(fcb, F_TEXTS_FIRST + i);
        snprintf(d.texts[i], sizeof d.texts[i], "%.*s", kTextLength, text.c_str());
    }
    repoFieldNumber(fcb, F_NUMBER, &d.field111);
    d.switchA = yes(fcb, F_SWITCH_A);
    d.updateVariant = yes(fcb, F_UPDATE_VARIANT);
    d.moveCost = 10;
    const uint8_t* prefix = nullptr;
    // The cost of a cursor movement is measured on the bottom right corner, where the coordinates
    // are largest: 23 and 79 on a 24 by 80 screen. The 10 set above remains when there is no
    // prefix or no sequence.
    if (!isBusMode() && termSlot(TS_CURSOR_PREFIX, &prefix) > 0) {
        uint8_t seq[64];
        const int length = cursorSequence(rows - 1, columns - 1, seq);
        if (length > 0) d.moveCost = length;
    }
}

}  // namespace

TerminalDefinition& termDef() { return session().terminal.def; }

// The bytes are not NUL-terminated, and the pointer leads into the session's pool, so it must not
// be used after termClearSlots. An empty slot has offset 0, where the pool holds a length of 0,
// and so needs no special case.
int termSlot(int slot, const uint8_t** bytes) {
    const GlobalStructure* gs = threadContext().pGS;
    if (!gs || slot < 1 || slot > kTermSlots) {
        if (bytes) *bytes = nullptr;
        return 0;
    }
    const TerminalDefinition& d = gs->terminal.def;
    const uint8_t* entry = d.pool + d.slotAt[slot];
    if (bytes) *bytes = entry + 1;
    return entry[0];
}

bool termSetSlot(int slot, const uint8_t* bytes, int length) {
    if (slot < 1 || slot > kTermSlots || length < 0 || length > 255) return false;
    TerminalDefinition& d = termDef();
    if (length == 0) {
        d.slotAt[slot] = 0;
        return true;
    }
    // An entry is a length byte and its data: with poolUsed 1, three bytes occupy 1 to 4 and the
    // next entry starts at 5. Replacing a slot leaves its old bytes in place, so space comes back
    // only with termClearSlots.
    if (d.poolUsed + 1 + length > kTermPoolSize) {
        trace(TR_AREA_CRT * 16 + 1, "termSetSlot: pool full, slot %d left empty\n", slot);
        return false;
    }
    d.pool[d.poolUsed] = uint8_t(length);
    memcpy(d.pool + d.poolUsed + 1, bytes, size_t(length));
    d.slotAt[slot] = uint16_t(d.poolUsed);
    d.poolUsed += 1 + length;
    return true;
}

void termClearSlots() {
    TerminalDefinition& d = termDef();
    memset(d.slotAt, 0, sizeof d.slotAt);
    d.pool[0] = 0;
    // Byte 0 is kept as the empty entry that cleared slots refer to; starting at 0 would let the
    // first sequence show up in them.
    d.poolUsed = 1;
}

// The caller's buffer needs 1 + length / 2 bytes, as out[0] takes the count. An odd last digit is
// ignored: "1B5B4" gives 1B 5B.
int hexDecode(const char* text, int length, uint8_t* out) {
    while (length > 0 && text[length - 1] == ' ') --length;
    int n = 0;
    for (int i = 0; i + 1 < length; i += 2) {
        const int high = hexDigit(text[i]);
        const int low = text[i + 1] == ' ' ? 0 : hexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            // The bytes behind a bad character are not decoded, and not counted either.
            setErrorFlag(true);
            break;
        }
        // A blank in second place makes the whole byte 255, whatever the first digit is.
        out[1 + n++] = text[i + 1] == ' ' ? 255 : uint8_t(high << 4 | low);
    }
    out[0] = uint8_t(n);
    return n;
}

int hexFieldDecode(uint8_t* out, int field) {
    const fnl* f = currentFnl();
    const std::string text = repoFieldText(f ? f->fcbp : nullptr, field);
    return hexDecode(text.data(), int(text.size() < 256 ? text.size() : 256), out);
}

void termLoadDef(const char* type) {
    GlobalStructure& gs = session();
    TerminalDefinition& d = gs.terminal.def;
    termClearSlots();
    attrMapFree();
    registerScreenRelease();
    d.loaded = true;
    // A background session stops here with its slots cleared and the definition marked as loaded,
    // and needs no CRTCTL record.
    if (gs.terminal.backgroundSession) return;
    const char* name = type ? type : "";
    fnl& f = gs.fnl;
    if (!alcfiCRTCTL()) noDefinition(name, true);
    FCB* fcb = FILGetpFCB(f.nfiles);
    f.curfil = static_cast<uint8_t>(f.nfiles);
    repoSetKey(fcb, name, kKeyLength);
    if (dioRead(0) < 0) {
        // The error number is taken before the record is released, so that the release cannot
        // change it.
        const bool readError = fileLayer().filerrno != FS_ENOTFOUND;
        dconrcb(&fcb->rcb);
        noDefinition(name, readError);
    }
    applyRecord(fcb);
    dconrcb(&fcb->rcb);
    trace(TR_AREA_CRT * 16 + 2, "termLoadDef: '%s' kind %d, %dx%d, method %d, move cost %d\n", name,
          d.kind, d.params[TP_ROWS], d.params[TP_COLUMNS], d.params[TP_METHOD], d.moveCost);
}
