// System-variable area, literal texts and number constants of the session.
#include "kernel/srck/context/system_variables.h"

#include <string.h>

#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/varslots.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

constexpr int kDigits = 20;
constexpr int kSpareAfterInput = 128;
constexpr int kLiteralStart = 4940;
constexpr int kLiteralGrowth = 800;
// The buffer grows whenever fewer than this many bytes are free, even for a short text: an empty
// literal needs 2 bytes, yet with 81 left the buffer still grows first.
constexpr int kLiteralLow = 82;
constexpr int kMessageRecord = 140;
constexpr int kMessageKey = 36;

// N, 6, 32, 8, 3, 4×32, 250, 9×32, 80, 12×N, 1, 5×N, 8, 1, 134, 8, 20, 32, N, 80, 3×N, 20, 250,
// N, W128, 4×N, W128, 9×W30, W80, N, 80, N, 2×80, 250, 1, 2×32, N, 32, N, 5×30, 32, 2×N, 5, N, 2,
// 12, 8, 80, 250, 4×32, 1, 2×32, N, 49, 35, 3
const uint8_t kSystemVariables[] = {
    0x6A, 0x00, 0x06, 0x20, 0x08, 0x03, 0xFC, 0x20, 0xFF, 0xFA, 0xF7, 0x20, 0x50, 0xF4, 0x00, 0x01,
    0xFB, 0x00, 0x08, 0x01, 0xFF, 0x86, 0x08, 0x14, 0x20, 0x00, 0x50, 0xFD, 0x00, 0x14, 0xFF, 0xFA,
    0x00, 0x80, 0xFF, 0x80, 0xFC, 0x00, 0x80, 0xFF, 0x80, 0x80, 0xF7, 0x1E, 0x80, 0x50, 0x00, 0x50,
    0x00, 0xFE, 0x50, 0xFF, 0xFA, 0x01, 0xFE, 0x20, 0x00, 0x20, 0x00, 0xFB, 0x1E, 0x20, 0xFE, 0x00,
    0x05, 0x00, 0x02, 0x0C, 0x08, 0x50, 0xFF, 0xFA, 0xFC, 0x20, 0x01, 0xFE, 0x20, 0x00, 0x31, 0x23,
    0x03};

// There is no null check here, so callers need the thread's global structure in place. The literal
// accessors that may run without a session test threadContext().pGS themselves.
GlobalStructure& session() { return *threadContext().pGS; }

// Seam entries count from 0 and literals from 1: entry 0 answers literal 1.
const char* literalSeam(int entry) { return sessionLiteral(entry + 1); }

// Appends one literal (growing the buffer first while the room is short); false without memory.
bool storeLiteral(SessionVariables& v, int number, const unsigned char* text, int length) {
    // One byte for the length and one for the closing zero: a text of 5 bytes takes 7.
    const int need = length + 2;
    while (v.literalSize - v.literalUsed < (need > kLiteralLow ? need : kLiteralLow)) {
        auto* grown = static_cast<unsigned char*>(
            baseRealloc(v.literals, size_t(v.literalSize + (v.literals ? kLiteralGrowth : kLiteralStart))));
        if (!grown) return false;
        // The size must go up before the pointer is replaced, because a null v.literals marks the
        // first allocation. The other way round, the first block of 4940 bytes would be counted as
        // 800.
        v.literalSize += v.literals ? kLiteralGrowth : kLiteralStart;
        v.literals = grown;
    }
    unsigned char* at = v.literals + v.literalUsed;
    at[0] = static_cast<unsigned char>(length);
    if (length > 0) memcpy(at + 1, text, size_t(length));
    at[1 + length] = 0;
    // An offset is kept rather than an address, since growing may move the buffer. Storing a
    // number again points it at the new copy; the old bytes stay behind unused.
    v.literalAt[number - 1] = v.literalUsed;
    v.literalUsed += need;
    if (number > v.literalCount) v.literalCount = number;
    return true;
}

}  // namespace

const uint8_t* systemVariableDescriptor(size_t* size) {
    *size = sizeof kSystemVariables;
    return kSystemVariables;
}

// Decodes the descriptor and places one slot per field, each behind the one before. datap must
// already point at a block with room for the table and all slots.
void layoutSystemVariables() {
    GlobalStructure& gs = session();
    fnl& f = gs.fnl;
    std::vector<FieldDesc> vars;
    const int count = decodeFieldDescriptor(kSystemVariables, sizeof kSystemVariables, &vars);
    f.sysvartab = reinterpret_cast<uint32_t*>(f.datap);
    memset(f.sysvartab, 0, sizeof(uint32_t) * size_t(count));
    // During the loop voffp aliases the table, so the slot offsets land in sysvartab; it is
    // cleared again afterwards.
    f.voffp = reinterpret_cast<int32_t*>(f.sysvartab);
    f.varalcp = f.datap + 4 * count;
    for (int n = 1; n <= count; ++n) {
        const FieldDesc& d = vars[size_t(n - 1)];
        alcfieldvar(d.length, d.wide, kDigits);
        // Slot 10 starts at byte 650 and slot 11 at 1032: 254 bytes of slot and 128 spare.
        if (n == SV_INPUT_STR) f.varalcp += kSpareAfterInput;
    }
    f.voffp = nullptr;
    gs.vars.nsysvar = count;
    gs.vars.datalen = int32_t(f.varalcp - f.datap);
    f.nvars = count;
    setSysVarCount(count);
}

void bindSystemVariablePointers() {
    GlobalStructure& gs = session();
    SessionVariables& v = gs.vars;
    gs.fnl.funp = sysVarStr(SV_FUNCT);
    gs.fnl.cfunp = sysVarStr(SV_CURFUNCT);
    v.numInput = sysVarNum(SV_INPUT_NUM);
    v.strInput = sysVarStr(SV_INPUT_STR);
    v.wideInput = sysVarWStr(SV_INPUT_WIDE);
    v.sacc = sysVarStr(SV_SACC);
    v.wacc = sysVarWStr(SV_WACC);
    v.nacc = sysVarNum(SV_NACC);
    // Without a wide accumulator slot the former result pointer stays.
    if (v.wacc) gs.rsltwstr = v.wacc;
    SessionSeams& seams = sessionSeams();
    seams.sacc = v.sacc;
    seams.input = v.strInput;
    seams.nacc = v.nacc;
    seams.dtfmt = sysVarNum(SV_DTFMT);
    seams.date = sysVarNum(SV_DATE);
}

void setSystemVariablePointers() {
    bindSystemVariablePointers();
    // The string work of logic (the accumulator and $INPUT) starts at the session's own slots,
    // as a function call re-points it at its level's: without it the first function's logic
    // has no string accumulator.
    const SessionVariables& v = session().vars;
    if (v.sacc && v.strInput) lstrInitWork(v.sacc, v.strInput);
    if (ZMNum* pseq = sysVarNum(SV_PSEQ)) ZMNumSetZero(pseq);
    SessionSeams& seams = sessionSeams();
    // The seam gets the address, not the value, so a later change of timeOffset takes effect
    // without another call.
    seams.timeOffset = &session().vars.timeOffset;
    seams.message = literalSeam;
}

uint16_t selectSystemVariable(int number) { return sysVarSelect(number); }

void loadLiterals() {
    GlobalStructure& gs = session();
    SessionVariables& v = gs.vars;
    FileLayerState& files = fileLayer();
    rcb* msgf = gs.mem.msgf;
    if (!msgf) return;
    // Literals always come from the primary definitions.
    const bool alternates = files.alternatesActive;
    // The loop below leaves only through break, so the saved flag is put back on each way out.
    files.alternatesActive = false;
    unsigned char record[kMessageRecord];
    char key[kMessageKey + 1];
    for (int n = 1; n <= kLiteralCount; ++n) {
        // 32 padded characters, the kind and three digits fill the 36-byte key exactly; literal 7
        // ends in "E007".
        snprintf(key, sizeof key, "%-32sE%03d", "@LITERAL", n);
        const int length = files.hooks.read(msgf, record, kMessageRecord, key, SY_EQ, 0, 0);
        // A result shorter than the key counts as no record. Exactly 36 bytes pass and give an
        // empty text, which does not end the table.
        if (length < kMessageKey) break;
        int textLength = 0;
        const unsigned char* text = record + kMessageKey + 1;
        if (length > kMessageKey) {
            textLength = record[kMessageKey];
            // With the flag the length sits at offset 37 and the text starts at 38, one byte later
            // than usual.
            if (textLength & 0x80) {
                textLength = length > kMessageKey + 1 ? record[kMessageKey + 1] : 0;
                ++text;
            }
            // Never beyond what the record holds.
            const int held = int(record + length - text);
            // A 42-byte record that claims 9 bytes holds 42 - 37 = 5, so 5 are stored. A record
            // ending at the flag byte gives held = -1, hence the floor of 0.
            if (textLength > held) textLength = held < 0 ? 0 : held;
        }
        if (!storeLiteral(v, n, text, textLength)) break;
    }
    files.alternatesActive = alternates;
    trace(TR_AREA_MISC * 16 + 3, "loadLiterals: %d literals\n", v.literalCount);
}

// The answer points past the length byte into the shared buffer. A later store may move that
// buffer, so fetch the text again instead of keeping the pointer.
const char* sessionLiteral(int number) {
    const GlobalStructure* gs = threadContext().pGS;
    if (!gs || !gs->vars.literals || number < 1 || number > gs->vars.literalCount) return nullptr;
    return reinterpret_cast<const char*>(gs->vars.literals + gs->vars.literalAt[number - 1] + 1);
}

bool setSessionLiteral(int number, const char* text, int length) {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs || number < 1 || number > kLiteralCount || length < 0) return false;
    // The stored length has to fit its single byte, so a longer text is cut.
    if (length > 255) length = 255;
    SessionVariables& v = gs->vars;
    // Entries never loaded below it become empty texts first, so that every counted entry
    // points at a text.
    while (v.literalCount < number - 1)
        if (!storeLiteral(v, v.literalCount + 1, nullptr, 0)) return false;
    return storeLiteral(v, number, reinterpret_cast<const unsigned char*>(text), length);
}

int sessionLiteralCount() {
    const GlobalStructure* gs = threadContext().pGS;
    return gs ? gs->vars.literalCount : 0;
}

// Both constants get the single digit 1 with count 1 and exponent 1, which is the value 1; only
// the sign sets them apart. The two numbers must already be allocated.
void setNumberConstants() {
    SessionVariables& v = session().vars;
    for (ZMNum* n : {v.one.get(), v.minusOne.get()}) {
        numInit(n, kDigits);
        numSetDigit(n, 0, 1);
        numSetCount(n, 1);
        numSetExponent(n, 1);
    }
    numSetSign(v.minusOne.get(), true);
}
