// The control-block memory of a loaded function (spec_ls.h): the property, format, radio button
// and radio group arrays, allocated when a function is loaded and grown by expandmemory. The
// arrays come from the base layer's heap (kernel/base/neighbours.h) and live until the next load
// at the level or the session's end.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/thread_state.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_formats.h"
#include "kernel/srck/loader/spec_internal.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Owns the calling thread's property, format, radio button and radio group arrays for the loaded
// function. allocControlBlocks drops the previous arrays and sizes new ones from the function's
// specification; expandmemory then makes room as items are added. Growth can move an array, so
// pointers from prpBlock and radioBlock hold only until the next growth of that array. The one set
// of pointers corrected after a move is the fields' `gui` members. Failures report error 900, set
// the error flag and return to the caller.
thread_local ControlBlocks cbm;
// The session whose end already has releaseBlocks registered, so that repeated loads do not
// register it again. releaseBlocks clears it, which lets a later session at the same address
// register anew.
thread_local const GlobalStructure* blocksRegisteredFor = nullptr;

// Growth amounts in bytes, not in entries: the first is for the property blocks, the second for
// the format and radio arrays.
constexpr int kPrpGrowth = 6400;
constexpr int kArrayStep = 5120;
constexpr int kRadioInitial = 5120;

void freeBlocks() {
    baseFree(cbm.prp);
    baseFree(cbm.formats);
    baseFree(cbm.radio);
    baseFree(cbm.groups);
    // Resetting the whole structure clears sizes and counts together with the pointers, so no
    // stale size outlives its array.
    cbm = ControlBlocks{};
}

void releaseBlocks() {
    freeBlocks();
    formatStateReset();
    blocksRegisteredFor = nullptr;
}

std::string functionName() {
    const fnl* f = currentFnl();
    if (!f || !f->cfunp) return std::string();
    // Copied by the stored length, not up to a terminator. Both failure traces use the result, and
    // it is empty when no function is set.
    return std::string(zmlayout::strText(f->cfunp), size_t(zmlayout::strLength(f->cfunp)));
}

unsigned char* zeroed(int64_t bytes) {
    // At least one byte is requested, so that null can only mean failure. A function with no
    // fields would otherwise ask for 0 bytes of radio groups.
    auto* p = static_cast<unsigned char*>(baseAlloc(size_t(bytes > 0 ? bytes : 1)));
    if (p) memset(p, 0, size_t(bytes > 0 ? bytes : 1));
    return p;
}

// Returns -1 so that callers can report and leave in one statement.
int allocFailed(const char* what, int64_t size) {
    const std::string name = functionName();
    trace(0, "gtspec, Locate memory for %s failed, function: '%.*s', memory size: %d\n", what, int(name.size()),
          name.c_str(), int(size));
    ERRSysError(900, "");
    setErrorFlag(true);
    return -1;
}

// Grows `*block` from `*bytes` to `grown` bytes, the new part zeroed; false after error 900.
bool grow(unsigned char** block, int32_t* bytes, int64_t grown, const char* traceWhat, const char* failWhat) {
    if (grown > INT32_MAX) grown = INT32_MAX;  // fails below: no array of this size is made
    auto* p = grown < INT32_MAX ? static_cast<unsigned char*>(baseRealloc(*block, size_t(grown))) : nullptr;
    // On failure neither *block nor *bytes has been changed, so the caller still holds the old
    // array with its right size.
    if (!p) {
        const std::string name = functionName();
        trace(2, "gtspec2, Expand memory for %s failed, function: '%.*s', memory size: %d\n", failWhat,
              int(name.size()), name.c_str(), int(grown));
        ERRSysError(900, "");
        setErrorFlag(true);
        return false;
    }
    // Only the added tail is cleared and the existing items keep their contents. The test also
    // covers a call that asks for the present size, which the format branch of expandmemory can
    // make.
    if (grown > *bytes) memset(p + *bytes, 0, size_t(grown - *bytes));
    *block = p;
    *bytes = int32_t(grown);
    trace(kSpecTrace, "expandmemory: New %s = %9X \n", traceWhat, unsigned(reinterpret_cast<uintptr_t>(p)));
    return true;
}

// The fields' object pointers into the property blocks follow the blocks when they move (only
// their addresses are compared: the old block is gone).
void rebaseFieldObjects(uintptr_t before, uintptr_t beforeEnd) {
    const FnSpec& s = fnspec();
    if (!s.fldspecs) return;
    // Fields are numbered from 1 while the table starts at 0.
    for (int n = 1; n <= s.nflds; ++n) {
        FldSpec* f = reinterpret_cast<FldSpec*>(s.fldspecs + (n - 1) * int64_t(sizeof(FldSpec)));
        const uintptr_t at = reinterpret_cast<uintptr_t>(f->gui);
        // Keeps the offset: a pointer 800 bytes into the old array ends 800 bytes into the new
        // one. Null and pointers outside the old range are left alone. cbm.prp must already hold
        // the new address.
        if (at >= before && at < beforeEnd) f->gui = reinterpret_cast<PRP_CB*>(cbm.prp + (at - before));
    }
}

}  // namespace

ControlBlocks& controlBlocks() { return cbm; }

int allocControlBlocks() {
    const FnSpec& s = fnspec();
    freeBlocks();
    formatStateReset();
    if (GlobalStructure* gs = threadContext().pGS; gs && blocksRegisteredFor != gs) {
        sessionOnRelease(releaseBlocks);
        blocksRegisteredFor = gs;
    }
    // A function without fields gets no arrays at all, so prpBlock and radioBlock return null for
    // it.
    if (s.noFields) return 0;
    cbm.prpEntry = s.nonScreen ? kPrpCbReportBytes : kPrpCbScreenBytes;
    // One entry more than the fields is allocated, but prpUsed counts just the fields. With 10
    // fields there are 11 entries, 10 of them in use, and the spare one cannot be reached through
    // prpBlock.
    cbm.prpBytes = (s.nflds + 1) * cbm.prpEntry;
    cbm.prp = zeroed(cbm.prpBytes);
    if (!cbm.prp) {
        // The size is saved for the message because prpBytes must go back to 0 when there is no
        // array behind it.
        const int32_t size = cbm.prpBytes;
        cbm.prpBytes = 0;
        return allocFailed(s.nonScreen ? "report property cb" : "property cb", size);
    }
    cbm.prpUsed = s.nflds;
    if (!s.nonScreen) {
        cbm.formats = zeroed(kFormatCbBytes);
        if (!cbm.formats) return allocFailed("format cb", kFormatCbBytes);
        cbm.formatBytes = kFormatCbBytes;
        // Radio arrays exist only for screen functions of revision 2 or later that have radio
        // button information. Without them, expandmemory('R') reports damage.
        if (s.rev_no >= 2 && s.rbinfo_size != 0) {
            cbm.radio = zeroed(kRadioInitial);
            if (!cbm.radio) return allocFailed("radio button cb", kRadioInitial);
            cbm.radioBytes = kRadioInitial;
            cbm.groups = reinterpret_cast<RadioGroup*>(zeroed(12 * int64_t(s.nflds)));
            if (!cbm.groups) return allocFailed("radio group", 12 * int64_t(s.nflds));
            cbm.groupCount = s.nflds;
        }
    }
    // The first block starts with no property-value list; the fields' blocks get the defaults.
    if (PRP_CB* first = reinterpret_cast<PRP_CB*>(cbm.prp)) first->pendingList = nullptr;
    if (!s.nonScreen) {
        // Needs prpUsed to be set already, since prpBlock refuses indexes at or beyond it. Report
        // blocks skip this and stay zeroed.
        for (int i = 0; i < s.nflds; ++i) prpSetDefaults(prpBlock(i), kPrpObjectField);
    }
    return 0;
}

// The meaning of `count` depends on `array`: for 'R' it is the total number of blocks wanted, for
// 'L' a number of bytes, and 'P' and 'F' ignore it and make room for one item. 0 means there is
// room, -1 failure or an unknown letter.
int expandmemory(char array, int count) {
    FormatState& fs = formatState();
    switch (array) {
    case 'P': {
        if (!cbm.prp || cbm.prpEntry == 0) {
            specDamaged("property control blocks");
            return -1;
        }
        const int64_t free = (int64_t(cbm.prpBytes) - int64_t(cbm.prpUsed) * cbm.prpEntry) / cbm.prpEntry;
        // Two free entries are required so that one stays spare after this one is taken. With 10
        // fields the first call finds 11 - 10 = 1 free and grows the array.
        if (free < 2) {
            // The old range is noted as numbers before growing, because afterwards the old block
            // may be gone.
            const uintptr_t before = reinterpret_cast<uintptr_t>(cbm.prp), beforeEnd = before + uintptr_t(cbm.prpBytes);
            if (!grow(&cbm.prp, &cbm.prpBytes, int64_t(cbm.prpBytes) + kPrpGrowth, "property control block memory",
                      "property cb"))
                return -1;
            rebaseFieldObjects(before, beforeEnd);
        }
        // The block just claimed has the former prpUsed as its index. It gets no defaults here.
        ++cbm.prpUsed;
        return 0;
    }
    case 'R': {
        if (!cbm.radio) {
            specDamaged("radio button control blocks");
            return -1;
        }
        const int64_t need = int64_t(count) * kRadioBlockBytes;
        // Grows in whole steps: from 5120 bytes, a need of 12000 leads to 15360.
        if (need > cbm.radioBytes) {
            int64_t grown = cbm.radioBytes;
            while (grown < need) grown += kArrayStep;
            if (!grow(&cbm.radio, &cbm.radioBytes, grown, "radio control block memory", "radio button cb")) return -1;
        }
        return 0;
    }
    case 'F':
    case 'L': {
        if (!cbm.formats) {
            specDamaged("format control blocks");
            return -1;
        }
        // The bookkeeping starts at 0 usable bytes, so that the first item grows the array.
        const int64_t need = int64_t(fs.writePos) + (array == 'F' ? kFormatCbBytes : count) + kFormatEndBytes;
        // fs.capacity is the part of the array opened for use, which is not the same as the
        // allocated formatBytes.
        if (need > fs.capacity) {
            int64_t grown = fs.capacity;
            while (grown < need) grown += kArrayStep;
            int32_t bytes = cbm.formatBytes;
            // The larger value is taken because capacity starts at 0 while the array already has
            // its first allocation; growing to `grown` alone could shrink it.
            if (!grow(&cbm.formats, &bytes, std::max<int64_t>(grown, bytes),
                      array == 'F' ? "format control block memory" : "format control block memory for line table",
                      array == 'F' ? "format cb" : "line table"))
                return -1;
            cbm.formatBytes = bytes;
            // Written only after success, so a failed growth leaves the bookkeeping matching the
            // old array.
            fs.capacity = int32_t(grown);
        }
        return 0;
    }
    default: return -1;
    }
}

PRP_CB* prpBlock(int index) {
    if (!cbm.prp || index < 0 || index >= cbm.prpUsed || cbm.prpEntry == 0) return nullptr;
    return reinterpret_cast<PRP_CB*>(cbm.prp + int64_t(index) * cbm.prpEntry);
}

RadioButtonCB* radioBlock(int index) {
    // Tests that the end of the block lies inside the array. There is no used count here, so a
    // block that was allocated but never filled is returned too.
    if (!cbm.radio || index < 0 || (int64_t(index) + 1) * kRadioBlockBytes > cbm.radioBytes) return nullptr;
    return reinterpret_cast<RadioButtonCB*>(cbm.radio + int64_t(index) * kRadioBlockBytes);
}
