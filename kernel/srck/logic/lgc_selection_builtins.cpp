// SEL-ONLY, SEL-PARTIAL and SEL-RANGE: the records of the LS's primary file restricted to a key
// prefix or a key range; SET_CURR, the level's saved position in that file's key; GETLPSEQ, the
// paging sequence of that file (kernel/srck/logic/lgc_builtins.h).
#include <string.h>

#include <algorithm>

#include "kernel/base/switchbits.h"
#include "kernel/base/zmnum.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldconv.h"
#include "kernel/srck/logic/lgc_builtin_args.h"
#include "kernel/srck/logic/lgc_builtins.h"
#include "kernel/traceutil/traceutil.h"

// The owner above this floor: the current LS spec's files (kernel/srck/loader/spec_ls.h).
void currentLsFiles(int* first, int* end);

using namespace lgcbi;

namespace {

enum Code : int { kSelOnly = 18, kSelPartial = 19, kSelRange = 32, kGetLpseq = 35, kSetCurr = 72 };
constexpr int kSavedNumberDigits = 20;

struct KeyPartView {
    uint32_t field;
    uint16_t type;
    uint8_t start, length, places;
};
KeyPartView keyPart(const FCB* fcb, int n) {
    const unsigned char* p = fcb->kpart + size_t(n) * kKeyPartBytes;
    KeyPartView v;
    memcpy(&v.field, p, 4);
    v.type = uint16_t(p[4] << 8 | p[5]);
    v.start = p[6];
    v.length = p[7];
    v.places = p[8];
    return v;
}

// The value of a key field (its slot header two bytes before).
const unsigned char* fieldValue(uint32_t field) {
    const fnl& f = level();
    return f.datap ? reinterpret_cast<const unsigned char*>(f.datap) + size_t(field) * 2 + 2 : nullptr;
}

// The bytes a key field takes in the key: a double-byte string twice its capacity (its length
// with `current`), a number its image size, another string its capacity (or its length).
int fieldBytes(const KeyPartView& part, const unsigned char* value, bool current) {
    const unsigned char* header = value - 2;
    switch (fieldKind(header)) {
    case FIELD_WIDE: {
        const ZMWStr* w = reinterpret_cast<const ZMWStr*>(value);
        return 2 * (current ? wstrLength(w) : wstrCapacity(w));
    }
    case FIELD_NUMBER: return fldImageSize(part.type, part.length, part.places, part.start);
    default: {
        const ZMStr* s = reinterpret_cast<const ZMStr*>(value);
        return current ? strLength(s) : strCapacity(s);
    }
    }
}

// The LS's primary file made current (curfil and fcbp kept in `kept`); null when the LS has
// none or, unless `afterSort`, once the sort phase ran.
struct KeptFile {
    uint8_t curfil;
    FCB* fcbp;
};
FCB* primaryFile(KeptFile* kept, bool afterSort = false) {
    fnl& f = level();
    LSL* l = lsl();
    if ((bit(SB_SORTED) && !afterSort) || !l) return nullptr;
    int first = 0, end = 0;
    currentLsFiles(&first, &end);
    if (first <= 0 || !fcbAt(first)) return nullptr;
    *kept = {f.curfil, f.fcbp};
    f.curfil = uint8_t(first);
    setfcb();
    return f.fcbp;
}
void restore(const KeptFile& kept) {
    level().curfil = kept.curfil;
    level().fcbp = kept.fcbp;
}

int initialPrefix(const FCB* fcb) {
    return (fcb->rcb.ropts & ROPTS_PREFIX) && !isSqlKind(fcb->rcb.ftype) ? kKeyPrefixLength : 0;
}

// SEL-ONLY (current false) and SEL-PARTIAL.
void selectPrefix(bool current) {
    const unsigned char* variable = lgcGetArg(1);
    KeptFile kept;
    FCB* fcb = primaryFile(&kept);
    if (!fcb) return;
    LSL* l = lsl();
    int prefix = initialPrefix(fcb);
    for (int n = 0; n < fcb->nkpart; ++n) {
        const KeyPartView part = keyPart(fcb, n);
        const unsigned char* value = fieldValue(part.field);
        if (!value) break;
        if (value == variable) {
            prefix += fieldBytes(part, value, current);
            break;
        }
        prefix += fieldBytes(part, value, false);
    }
    setBit(SB_KEY_SEQUENCE_READ);
    const int width = fcb->rcb.keylen - prefix;
    l->keyrest = uint8_t(prefix);
    l->keywid = uint8_t(width > 0 ? width : 0);
    trace(TR_AREA_LOGIC * 16 + 5, "sel: prefix %d, selection key width %d\n", prefix, width);
    dioMakeKey();
    restore(kept);
}

// SEL-RANGE: the value is the file's upper bound; the key built from the fields is its start.
void selectRange() {
    unsigned char* upper = lgcShortArg(1);
    if (kind() != kSlotTypeString) return;
    KeptFile kept;
    FCB* fcb = primaryFile(&kept);
    if (!fcb) return;
    lsl()->keyrest = uint8_t(initialPrefix(fcb));
    fcb->tokey = reinterpret_cast<ZMStr*>(upper);
    dioMakeKey();
    const int bytes = fcb->rcb.keylen + 2;
    char* copy = lgcStackAlloc(bytes);
    memcpy(copy, fcb->fkey, size_t(bytes));
    fcb->fromkey = reinterpret_cast<ZMStr*>(copy);
    setBit(SB_RANGE_KEY);
    restore(kept);
}

// The bytes a saved copy of a key field takes on the function stack (even): a number as one of
// 20 digits, a text or a double-byte text with its capacity.
int savedBytes(const unsigned char* value) {
    int n;
    switch (fieldKind(value - 2)) {
    case FIELD_NUMBER: n = kNumDigits + (kSavedNumberDigits + 1) / 2; break;
    case FIELD_WIDE: n = 2 + 2 * wstrCapacity(reinterpret_cast<const ZMWStr*>(value)); break;
    default: n = 2 + std::min(strCapacity(reinterpret_cast<const ZMStr*>(value)), int(kShortMax)); break;
    }
    return (n + 1) & ~1;
}
void saveCopy(const unsigned char* value, unsigned char* at) {
    switch (fieldKind(value - 2)) {
    case FIELD_NUMBER:
        at[kNumCapacity] = kSavedNumberDigits;
        at[kNumCount] = 0;
        at[kNumSign] = 0;
        at[kNumExponent] = static_cast<unsigned char>(kNumZeroExponent);
        memset(at + kNumDigits, 0, size_t(savedBytes(value) - kNumDigits));
        ZMNumMove(reinterpret_cast<ZMNum*>(at), reinterpret_cast<const ZMNum*>(value));
        break;
    case FIELD_WIDE: memcpy(at, value, size_t(2 + 2 * wstrCapacity(reinterpret_cast<const ZMWStr*>(value)))); break;
    default: {
        const ZMStr* s = reinterpret_cast<const ZMStr*>(value);
        const int capacity = std::min(strCapacity(s), int(kShortMax));
        ZMStr* copy = strInitShort(at, capacity);
        const int length = std::min(strLength(s), capacity);
        if (length > 0) memcpy(strText(copy), strText(s), size_t(length));
        strSetLength(copy, length);
        break;
    }
    }
}

// SET_CURR: once per LS level, copies of the primary file's key fields up to the given variable
// stay on the function stack, in key order; their count is the level's saved position. A
// variable that is no key field of the file saves nothing.
void setCurrent() {
    const unsigned char* variable = lgcGetArg(1);
    LSL* l = lsl();
    if (!l || l->savedpos != 0) return;
    KeptFile kept;
    FCB* fcb = primaryFile(&kept, true);
    if (!fcb) return;
    int count = 0, bytes = 0;
    bool found = false;
    for (int n = 0; n < fcb->nkpart && !found; ++n) {
        const unsigned char* value = fieldValue(keyPart(fcb, n).field);
        if (!value) break;
        bytes += savedBytes(value);
        ++count;
        found = value == variable;
    }
    if (found) {
        unsigned char* at = reinterpret_cast<unsigned char*>(lgcStackAlloc(bytes));
        for (int n = 0; n < count; ++n) {
            const unsigned char* value = fieldValue(keyPart(fcb, n).field);
            saveCopy(value, at);
            at += savedBytes(value);
        }
        setBit(SB_KEY_SEQUENCE_READ);
        l->savedpos = int16_t(count);
    }
    restore(kept);
}

// GETLPSEQ: the paging sequence when the LS's file of that name is its paging (primary) file.
void pagingSequence() {
    const std::string name = argText(1, kShortMax, true);
    const LSL* l = lsl();
    int first = 0, end = 0;
    currentLsFiles(&first, &end);
    int sequence = 0;
    if (l && bit(SB_PAGING) && first > 0) {
        const FCB* fcb = fcbAt(first);
        const ZMStr* fname = fcb ? reinterpret_cast<const ZMStr*>(fcb->fname) : nullptr;
        if (fname && strLength(fname) == int(name.size()) && memcmp(strText(fname), name.data(), name.size()) == 0)
            sequence = l->pagrec;
    }
    result(sequence);
}

}  // namespace

const int16_t lgcSelectionBuiltinCodes[] = {kSelOnly, kSelPartial, kSelRange, kGetLpseq, kSetCurr, -1};

void lgcSelectionBuiltin(int code) {
    switch (code) {
    case kSelOnly: selectPrefix(false); break;
    case kSelPartial: selectPrefix(true); break;
    case kSelRange: selectRange(); break;
    case kGetLpseq: pagingSequence(); break;
    case kSetCurr: setCurrent(); break;
    default: break;
    }
}
