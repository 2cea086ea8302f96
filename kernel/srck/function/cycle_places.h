// The places the record cycles (update, report, the file loops and the control breaks) read and
// keep: their switch bits, the members of the LS level record (LSL) they own, the LS control
// block's cycle members and the FCB's cycle bytes. One header, so that the screen levels, which
// own the rest of the LS level record, find every place taken here.
//
// LS level record (LSL, kernel/srck/context/ls_level.h), bytes from the record's start:
//   | offset | size | member                                                                  |
//   |--------|------|-------------------------------------------------------------------------|
//   | 16     | 1    | dmode: the display mode (commit.h lslDisplayMode)                        |
//   | 72     | 2    | retfld: the field the cursor returns to (signed, host order)             |
//   | 97     | 1    | lastfld: the last field a record cycle processes                         |
//   | 105    | 1    | cycleWork[0], first break byte: the level the last check reached         |
//   | 106    | 1    | cycleWork[1], second break byte: the highest level with a next-record   |
//   |        |      | format                                                                  |
//   | 107    | 1    | cycleWork[2]: records in the current page group                          |
//   | 108    | 1    | cycleWork[3], pgbrklvl: the break level whose footing closes a page group|
//   | 109    | 2    | cycleWork[4..5]: the field a record cycle is processing (signed)         |
//   | 111    | 2    | cycleWork[6..7]: the lines the current record took on the report         |
//   | 104    | 2    | @MODE's place (fnvars.cpp)                                               |
//   | 420    | 4    | commitcnt (commit.h setLslCommitCount)                                   |
//
// LS control block (Lscb, kernel/srck/loader/spec_ls.h), as the generator writes an LSDEF record:
//   | member     | meaning for the cycles                                                    |
//   |------------|---------------------------------------------------------------------------|
//   | values[1]  | the LS entry logic                                                        |
//   | values[2]  | the mode logic                                                            |
//   | values[3]  | the exit logic                                                            |
//   | layout[0]  | the first field; layout[1] the last                                       |
//   | layout[2]  | the LS's report (record) format: the format number of its header code      |
//   | layout[4]  | the LS heading format (0: none)                                           |
//   | layout[5]  | records per page group (0: none)                                          |
//   | layout[6]  | the record line limit (0: none)                                           |
//   | layout[7]  | the page-top mode of the LS heading (0: not registered)                   |
//   | layout[8]  | the page-top heading format (0: the heading format itself)                |
//   | nrptctl    | control-break levels; their entries (RptCtl) behind rptIndexOff           |
//   | cbtotd     | the total-field table (below), 0: none                                    |
//   | bindings   | the XML tags of the cycle and of its record                               |
//
// Total-field table at datap + 2 x cbtotd, one entry per total field, the LS's last total field
// first; an entry of 3 + levels 32-bit words: the field's grand-total variable, the accumulators
// of the levels from the highest down to level 1 (each a slot's displacement + 1 in 16-bit words
// from datap), the field number and the sum of the columns up to the field.
//
// FCB (kernel/fsi/fcb.h): rcb.rflags bit 4 locked by this pass, bit 5 the condition is met, bit
// 6 found; ropts bit 2 the file is not read; the paging byte is the low byte of `pagcode` (bit 0
// skipped during a system pass, bit 1 reset the condition after the read, bit 7 keyed by the
// paging record number); lsmode[dmode] the access code; hooks as kHook* below.
#pragma once

#include <stdint.h>
#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/fsi/fcb.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/loader/spec_ls.h"

namespace cycle {

// ---- switch bits -------------------------------------------------------------------------------
enum : int {
    kErrorBit = 96,
    kScreenWritten = 113,
    kCountUnread = 133,
    kSkipLockHandling = 137,
    kOldRecordLock = 140,
    kLastFieldLimit = 147,
    kCountFound = 155,
    kNoFieldPrint = 234,
    kNoScreen = 248,
    kNoReport = 249,
    kEndOfData = 256,
    kRead = 257,            // a record was read (file loops: the read is done)
    kFound = 258,           // kept across a control-break check
    kLockRead = 259,        // the read was retried / is done with a lock
    kDeselect = 260,        // deselect the record (file loops: exit requested)
    kFileDeselect = 261,    // file deselect (file loops: skip this file)
    kTotalsOfDeselected = 262,
    kCancel = 280,          // the roll-back flag
    kEod = 281,
    kCrtBit0 = 280,
    kBreakFlags = 288,      // 288 .. 295: the current break spec's flag byte
    kBreakSuppressed = 289,
    kBreakPageAfter = 291,
    kBreakSqlCompare = 294,
    kBreakTotals = 295,
    kDisplayMode0 = 304,
    kInserting = 308,
    kKeyedRead = 309,
    kPrintFormat = 310,
    kRecordProcessed = 311,
    kHeaderPending = 318,
    kFirstPass = 319,
    kCycleState = 320,
    kUpdateLs = 321,
    kRecordForDelete = 324,
    kFirstRead = 326,
    kLockSkip = 330,
    kRetryRead = 336,       // RETRY_READ (lock logic), the sort read of readNextRecord tests 344
    kSuppressRetry = 337,
    kFieldMoved = 340,
    kSorting = 344,
    kPageAfterBreaks = 347,
    kDselCb = 348,
    kSysPass = 350,
    kLsSearchFromFirst = 354,
    kLsSorts = 355,
    kPaging = 358,
    kKeyRead = 359,
    kBreakRunning = 373,
    kLsHeading = 386,
    kForcePageBreak = 388,
    kKeepPageHeading = 389,
    kShowBlank = 401,
    kFormatted = 410,
    kPrintEmpty413 = 413,
    kPrintEmpty415 = 415,
    kDeferPrint = 438,
    kMultiLine = 439,
};

// ---- FCB -------------------------------------------------------------------------------------
enum : int {
    kHookBeforeRead = 0,
    kHookAfterRead = 1,
    kHookConditionFailed = 2,
    kHookBeforeWrite = 3,
    kHookOnError = 4,
    kHookLock = 6,
};
inline constexpr uint8_t kStateLocked = 0x10, kStateMet = 0x20, kStateFound = 0x40;
inline constexpr uint8_t kAccessNone = 99;
inline uint8_t pagingByte(const FCB* fcb) { return uint8_t(fcb->pagcode & 0xFF); }

// ---- LS level record -----------------------------------------------------------------------
enum : int {
    kLslDisplayMode = lsloff::kDmode,
    kLslBreakFirst = lsloff::kCycleWork,
    kLslBreakSecond = lsloff::kCycleWork + 1,
    kLslLastField = lsloff::kLastfld,
    kLslGroupCount = lsloff::kCycleWork + 2,
    kLslPageBreakLevel = lsloff::kCycleWork + 3,
    kLslRetField = lsloff::kRetfld,
    kLslFieldNumber = lsloff::kCycleWork + 4,
    kLslLineCount = lsloff::kCycleWork + 6,
};
inline uint8_t* lslBytes(LSL* l) { return reinterpret_cast<uint8_t*>(l); }
inline uint8_t lslByte(LSL* l, int at) { return l ? lslBytes(l)[at] : 0; }
inline void setLslByte(LSL* l, int at, int v) {
    if (l) lslBytes(l)[at] = uint8_t(v);
}
inline int16_t lslWord(LSL* l, int at) {
    int16_t v = 0;
    if (l) memcpy(&v, lslBytes(l) + at, 2);
    return v;
}
inline void setLslWord(LSL* l, int at, int v) {
    const int16_t w = int16_t(v);
    if (l) memcpy(lslBytes(l) + at, &w, 2);
}

// ---- the running level -------------------------------------------------------------------------
// Switch bit `n` of the running level. The LS options (352 to 399) are read from the current LS
// control block's six flag bytes, which the level does not mirror yet.
inline bool bit(int n) {
    const fnl* f = currentFnl();
    if (!f) return false;
    if (n >= 352 && n < 400) {
        const auto* cb = static_cast<const Lscb*>(f->lsspec);
        const int i = n - 352;
        return cb && (cb->flags[i / 8] >> (i % 8) & 1) != 0;
    }
    return fnlBit(*f, n);
}
inline void setBit(int n, bool on = true) {
    if (fnl* f = currentFnl()) fnlSetBit(*f, n, on);
}
inline LSL* lsl() {
    fnl* f = currentFnl();
    return f ? static_cast<LSL*>(f->lsl) : nullptr;
}
inline const Lscb* lsSpec() {
    const fnl* f = currentFnl();
    return f ? static_cast<const Lscb*>(f->lsspec) : nullptr;
}
inline int displayMode() { return lslByte(lsl(), kLslDisplayMode) & 3; }

// Field `fs`'s six flag bytes as the level's switch bits 400 to 447 while it lives (put back after).
struct FieldFlagsCurrent {
    static constexpr int kFieldFlagByte = 50;
    fnl& f;
    uint8_t saved[6];
    FieldFlagsCurrent(fnl& level, const FldSpec* fs) : f(level) {
        memcpy(saved, f.bits + kFieldFlagByte, 6);
        if (fs) memcpy(f.bits + kFieldFlagByte, fs->flags, 6);
    }
    ~FieldFlagsCurrent() { memcpy(f.bits + kFieldFlagByte, saved, 6); }
    FieldFlagsCurrent(const FieldFlagsCurrent&) = delete;
    FieldFlagsCurrent& operator=(const FieldFlagsCurrent&) = delete;
};

// Runs `print` with field `fs` as the level's current field: its spec, its flag bytes, and the
// value and type of its slot (a field without a slot in the data area prints nothing). The current field is put
// back afterwards, also when a jump leaves.
template <class Print>
void withFieldCurrent(const FldSpec* fs, Print&& print) {
    fnl* f = currentFnl();
    if (!f || !fs || (fs->pos[0] & 0x80000000u)) return;
    unsigned char* slot = reinterpret_cast<unsigned char*>(f->datap) + 2 * size_t(fs->pos[0]);
    struct Restore {
        fnl& f;
        void* spec;
        unsigned char* operand;
        uint16_t type;
        ~Restore() {
            f.fldspec = spec;
            f.curopnd = operand;
            f.curtype = type;
        }
    } restore{*f, f->fldspec, f->curopnd, f->curtype};
    FieldFlagsCurrent flags(*f, fs);
    f->fldspec = const_cast<FldSpec*>(fs);
    f->curopnd = slot + 2;  // the value behind the slot's flag word
    memcpy(&f->curtype, slot, 2);
    print();
}

// LS spec members (table above).
inline int lsEntryLogic(const Lscb* cb) { return cb ? cb->values[1] : 0; }
inline int lsModeLogic(const Lscb* cb) { return cb ? cb->values[2] : 0; }
inline int lsExitLogic(const Lscb* cb) { return cb ? cb->values[3] : 0; }
inline int lsFirstField(const Lscb* cb) { return cb ? cb->layout[0] : 0; }
inline int lsLastField(const Lscb* cb) { return cb ? cb->layout[1] : 0; }
inline int lsRecordFormat(const Lscb* cb) { return cb ? cb->layout[2] : 0; }
inline int lsHeadingFormat(const Lscb* cb) { return cb ? cb->layout[4] : 0; }
inline int lsGroupRecords(const Lscb* cb) { return cb ? cb->layout[5] : 0; }
inline int lsRecordLineLimit(const Lscb* cb) { return cb ? cb->layout[6] : 0; }
inline int lsPageTopMode(const Lscb* cb) { return cb ? cb->layout[7] : 0; }
inline int lsPageTopFormat(const Lscb* cb) { return cb ? cb->layout[8] : 0; }
inline int lsBreakLevels(const Lscb* cb) { return cb ? cb->nrptctl : 0; }

}  // namespace cycle
