// Record keys into the key buffer and the row-key ring of a paging LS (paging_records.h).
#include "kernel/srck/function/paging_records.h"

#include <string.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "kernel/base/encodings.h"
#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldconv.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/function/cycle_places.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/function/paging.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/fsi/fieldmap.h"
#include "kernel/srck/values/num_arith.h"

using namespace zmlayout;

namespace {

constexpr int kWork = 4 * 256;

// A key part as this layer reads it: its type without bit 13, its offset in the record image and
// in the key, and its length.
struct Part {
    int type;
    int offset;
    int length;
};

Part partAt(const FCB* fcb, int i) {
    const unsigned char* p = fcb->kpart + i * kKeyPartBytes;
    Part k{};
    k.type = ((p[4] << 8) | p[5]) & ~0x2000;
    uint16_t position;
    memcpy(&position, p + 10, 2);
    k.length = p[7];
    // A text part starts at its place in the field's value; a numeric part's start byte is its
    // sign convention, so it starts at its key position.
    const bool text = k.type == 0 || k.type == 0x4000;
    k.offset = int(position) + (text && p[6] > 0 ? p[6] - 1 : 0);
    return k;
}

// `n` bytes of a text in the file's code set `fileSet` into `out` in the session's, at most
// `room` bytes; the bytes written.
int toSession(const unsigned char* in, int n, int fileSet, unsigned char* out, int room) {
    const CodeSet* file = csByNumber(fileSet);
    const CodeSet* session = csSession();
    if (!file || !session) {
        const int k = std::min(n, room);
        memcpy(out, in, size_t(k));
        return k;
    }
    if (csIsUtf8(session->number) && file->maxBytes == 1 && !csIsUtf8(file->number)) {
        // A single-byte set into UTF-8 goes through each byte's Unicode value.
        unsigned char* dst = out;
        for (int i = 0; i < n; ++i) {
            const uint16_t unit = file->unicode[in[i]] ? file->unicode[in[i]] : in[i];
            const uint16_t* src = &unit;
            unsigned char* before = dst;
            if (utf16ToUtf8(&src, &unit + 1, &dst, out + room, true) != 0) {
                dst = before;
                break;
            }
        }
        return int(dst - out);
    }
    int k = 0;
    const unsigned char* converted = csConvert(in, n, room, file, session, &k);
    if (!converted) {
        k = std::min(n, room);
        memcpy(out, in, size_t(k));
        return k;
    }
    memcpy(out, converted, size_t(k));
    return k;
}

// The bytes of `text` (`length` bytes in the session's code set) that fit into `width` bytes
// without splitting a character.
int fitAtCharacter(const unsigned char* text, int length, int width) {
    if (length <= width) return length;
    const int set = csSessionNumber();
    int at = 0;
    while (at < length) {
        int columns = 0;
        const int bytes = std::max(1, csCharWidth(text + at, length - at, set, &columns));
        if (at + bytes > width) break;
        at += bytes;
    }
    return at;
}

LSL* currentLsl() {
    fnl* f = currentFnl();
    return f ? static_cast<LSL*>(f->lsl) : nullptr;
}

unsigned char* ringSlot(const LSL* l, int slot) {
    if (!l || !l->rowtab || l->keywid == 0 || slot < 1 || slot > l->pnrcd) return nullptr;
    return reinterpret_cast<unsigned char*>(l->rowtab) + size_t(slot - 1) * l->keywid;
}

ZMStr* currentKey() {
    fnl* f = currentFnl();
    return f && f->fcbp ? reinterpret_cast<ZMStr*>(f->fcbp->fkey) : nullptr;
}

}  // namespace

void cvtrcdin(const unsigned char* rec, ZMStr* key) {
    if (!rec || !key) return;
    fnl* f = currentFnl();
    const FCB* fcb = f ? f->fcbp : nullptr;
    unsigned char* out = reinterpret_cast<unsigned char*>(strText(key));
    const int capacity = strCapacity(key);
    if (!out || capacity <= 0) return;
    if (!fcb || fcb->nkpart == 0 || !fcb->kpart || !cvtCodeSetsDiffer(fcb->codeset)) {
        memcpy(out, rec, size_t(capacity));
        strSetLength(key, capacity);
        return;
    }
    int length = 0;
    for (int i = 0; i < fcb->nkpart; ++i) {
        const Part p = partAt(fcb, i);
        if (p.length <= 0 || p.offset >= capacity) continue;
        const int n = std::min(p.length, capacity - p.offset);
        length += n;
        if (p.type != 0 && p.type != 0x4000) {
            memcpy(out + p.offset, rec + p.offset, size_t(n));
            continue;
        }
        unsigned char work[kWork];
        const int converted = toSession(rec + p.offset, n, fcb->codeset, work, kWork);
        const int kept = fitAtCharacter(work, converted, n);
        memcpy(out + p.offset, work, size_t(kept));
        if (kept < n) memset(out + p.offset + kept, ' ', size_t(n - kept));
    }
    strSetLength(key, std::min(length, capacity));
}

int pagRowSave(int slot) {
    LSL* l = currentLsl();
    unsigned char* s = ringSlot(l, slot);
    ZMStr* key = currentKey();
    if (s && key) {
        const unsigned char* text = reinterpret_cast<const unsigned char*>(strText(key));
        const int have = strLength(key) - l->keyrest;
        const int n = std::clamp(have, 0, int(l->keywid));
        if (n > 0) memcpy(s, text + l->keyrest, size_t(n));
        if (n < l->keywid) memset(s + n, 0, size_t(l->keywid - n));
    }
    return !l || slot >= l->pnrcd ? 1 : slot + 1;
}

void pagRowRestore(int rec) {
    LSL* l = currentLsl();
    if (!l) return;
    const unsigned char* s = ringSlot(l, rec - l->spseq + 1);
    ZMStr* key = currentKey();
    if (!s || !key || l->keyrest + l->keywid > strCapacity(key)) return;
    memcpy(strText(key) + l->keyrest, s, l->keywid);
    if (strLength(key) < l->keyrest + l->keywid) strSetLength(key, l->keyrest + l->keywid);
}

void pagRowStore() {
    LSL* l = currentLsl();
    if (l) pagRowSave(l->pagrec - l->spseq + 1);
}

void pagRowShift(int n) {
    LSL* l = currentLsl();
    if (!l || !l->rowtab || l->keywid == 0 || n <= 0) return;
    auto* ring = reinterpret_cast<unsigned char*>(l->rowtab);
    const size_t total = size_t(l->pnrcd) * l->keywid;
    const size_t drop = std::min(total, size_t(n) * l->keywid);
    memmove(ring, ring + drop, total - drop);
    memset(ring + total - drop, 0, drop);
}

void pagRowRotate(int slot) {
    LSL* l = currentLsl();
    if (!l || !ringSlot(l, slot) || slot == 1) return;
    auto* ring = reinterpret_cast<unsigned char*>(l->rowtab);
    std::rotate(ring, ring + size_t(slot - 1) * l->keywid, ring + size_t(l->pnrcd) * l->keywid);
}

// ---- reading a row ------------------------------------------------------------------------------

namespace {

enum : int {
    kErrorBit = 96,
    kEndOfData = 256,
    kReadDone = 257,
    kFound = 258,
    kLockRead = 259,
    kSequentialPaging = 309,
    kLastPage = 316,
    kKeyRange = 320,
    kDeselect = 260,
    kFileDeselect = 261,
    kSelectsFiles = 355,
    kSelecting = 356,
};
constexpr int kMaxPagingRecord = 65534;

// How a read of the row starts.
enum class Start { Exact, Forward };

// The key fields of the current record against the locate values: below 0 while the record's
// key is still before them.
int compareLocate(const FCB* fcb, const PagingLocateList& list) {
    const fnl* f = currentFnl();
    const int parts = std::min<int>(list.count, fcb->nkpart);
    for (int i = 0; i < parts; ++i) {
        const void* want = list.values[list.count - 1 - i];
        if (!want) continue;
        const unsigned char* p = fcb->kpart + i * kKeyPartBytes;
        uint32_t field;
        memcpy(&field, p, 4);
        const int type = ((p[4] << 8) | p[5]) & ~0x2000;
        const void* have = f->datap + 2 * size_t(field) + kSlotString;
        int d;
        if (type & 0x8000) {
            d = ZMNumCompare(static_cast<const ZMNum*>(have), static_cast<const ZMNum*>(want));
        } else {
            const ZMStr* a = static_cast<const ZMStr*>(have);
            const ZMStr* b = static_cast<const ZMStr*>(want);
            const int n = std::min(strLength(a), strLength(b));
            d = memcmp(strText(a), strText(b), size_t(n));
        }
        if (d != 0) return d;
    }
    return 0;
}

// Reads forward from the current record until its key reaches the pending locate list; `keep`
// stores each key read. Answers the records read past the current one, or -1 at the end of the
// file (the key buffer is then as it was). The list is cleared.
int pagLocate(FCB* fcb, const std::function<bool(int)>& next) {
    LSL* l = static_cast<LSL*>(currentFnl()->lsl);
    const PagingLocateList list = *static_cast<const PagingLocateList*>(l->pagfile);
    l->pagfile = nullptr;
    ZMStr* key = reinterpret_cast<ZMStr*>(fcb->fkey);
    unsigned char before[256];
    const int beforeLength = std::min(strLength(key), int(sizeof before));
    memcpy(before, strText(key), size_t(beforeLength));
    int passed = 0;
    while (true) {
        dioKeyToFields();
        if (compareLocate(fcb, list) >= 0) return passed;
        if (!next(passed + 1)) break;
        ++passed;
    }
    memcpy(strText(key), before, size_t(beforeLength));
    strSetLength(key, beforeLength);
    return -1;
}

// The LS's sort description (its selection logic is the description's logic), or null.
const RptCb* sortDescription(const Lscb* cb) {
    if (!cb || !cb->rcbOff || !fnspec().lstab) return nullptr;
    return reinterpret_cast<const RptCb*>(reinterpret_cast<const char*>(fnspec().lstab) + 2 * size_t(cb->rcbOff));
}

// The LS's further files read for the record's selection: each file's read logic may skip the
// file or deselect the record (which ends the files); a record not found leaves its fields
// empty.
void pagSelectFiles(const Lscb* cb) {
    fnl& f = *currentFnl();
    for (int i = cb->primaryFile + 1; i < cb->fileByte2; ++i) {
        if (!cycleSelectFile(i)) continue;
        fnlSetBit(f, kDeselect, false);
        fnlSetBit(f, kFileDeselect, false);
        cycleRunHook(i, cycle::kHookBeforeRead, 58);
        if (fnlBit(f, kFileDeselect)) {
            threadContext().logicPoint = 93;
            continue;
        }
        if (fnlBit(f, kDeselect)) break;
        dioMakeKey();
        if (dioRead(0) < 0) dioClearFields();
    }
    cycleSelectFile(cb->primaryFile);
}

// The selection of the record just read: its after-read logic, the further files, then the
// selection logic (logic point 75); true when it was not deselected.
bool pagSelect(const Lscb* cb) {
    fnl& f = *currentFnl();
    dioKeyToFields();
    cycleRunHook(cb->primaryFile, cycle::kHookAfterRead, 53);
    if (fnlBit(f, kSelectsFiles)) pagSelectFiles(cb);
    cycleSelectFile(cb->primaryFile);
    fnlSetBit(f, kDeselect, false);
    const RptCb* sort = sortDescription(cb);
    if (sort && sort->value > 0) {
        threadContext().logicPoint = 75;
        logicEvent(sort->value);
        cycleSelectFile(cb->primaryFile);
    }
    const bool kept = !fnlBit(f, kDeselect);
    fnlSetBit(f, kDeselect, false);
    return kept;
}

}  // namespace

void pagRead(int dir) {
    fnl* level = currentFnl();
    LSL* l = level ? static_cast<LSL*>(level->lsl) : nullptr;
    if (!l) return;
    fnl& f = *level;
    const Lscb* cb = lsControlBlock(l->curls);
    if (!cb || !cb->primaryFile) return;
    const bool lock = fnlBit(f, kLockRead);
    FCB* fcb = cycleSelectFile(cb->primaryFile);
    if (!fcb) return;
    // A record of the first file that the level holds stays held, its key and lock untouched:
    // the page is read through the file's twin.
    struct TwinBack {
        bool on;
        ~TwinBack() {
            if (on) dioTwinDone();
        }
    } const twinBack{dioTwinForRead() != 0};
    if (twinBack.on) fcb = f.fcbp;
    if (fnlBit(f, kErrorBit)) {
        fnlSetBit(f, kFound, false);
        l->pagread = 0;
        return;
    }
    fnlSetBit(f, kEndOfData, false);
    fnlSetBit(f, kReadDone, false);
    dioInitRecBuf();
    if (l->pagrec <= 0) l->pagrec = 1;
    const bool refill = l->pagrec >= l->pagmax;
    const bool byKey = (cycle::pagingByte(fcb) & 0x80) != 0;
    const bool sql = isSqlKind(fcb->rcb.ftype);
    const bool range = fnlBit(f, kKeyRange) && fcb->fromkey && fcb->tokey;
    ZMStr* key = reinterpret_cast<ZMStr*>(fcb->fkey);
    const int keyrest = std::min<int>(l->keyrest, strCapacity(key));

    // The ring in the order the records come: `filled` records from slot 1 on, then round.
    int slot = 1, saved = 0, filled = 0;
    auto keep = [&] {
        if (!refill) return;
        slot = pagRowSave(slot);
        ++saved;
        ++filled;
    };
    // Going on after the page's last record keeps the page in the ring ahead of the new records.
    auto continueRing = [&] {
        if (!refill || l->spseq <= 0 || l->spend < l->spseq || l->pnrcd == 0) return;
        filled = std::min(l->spend - l->spseq + 1, int(l->pnrcd));
        slot = filled % l->pnrcd + 1;
    };

    bool found = false, ended = false, read = false;
    int toPass = 0, reached = 0;
    Start start = Start::Forward;
    bool shortcut = false;  // continue after the last record read

    if (l->spseq > 0 && l->spseq <= l->pagrec && l->pagrec <= l->spend) {
        pagRowRestore(l->pagrec);
        if (dir == 0 || byKey) {
            start = Start::Exact;
            read = true;
            reached = l->pagrec;
        } else {
            dioKeyToFields();
            found = true;
            reached = l->pagrec;
        }
    } else if (l->pagread != 0 && !(sql && l->pagexp)) {
        if (l->pagrec == l->pagread) {
            start = Start::Exact;
            read = true;
            reached = l->pagrec;
        } else if (l->pagrec == l->pagread + 1 && l->pagwork2[0]) {
            shortcut = true;
            toPass = 1;
            reached = l->pagread;
            if (reached == l->spend) continueRing();
        } else if (l->pagrec == l->pagread + 1) {
            l->pagwork2[0] = 1;  // from the next time on, one step forward continues
        }
    }
    if (sql && l->pagexp) {
        l->pagread = 0;
        l->pagexp = 0;
    }
    if (!found && !read && !shortcut) {
        if (l->spend > 0 && l->pagrec > l->spend && !byKey && l->spseq > 0) {
            pagRowRestore(l->spend);
            start = Start::Exact;
            toPass = l->pagrec - l->spend;
            reached = l->spend;
            continueRing();
        } else {
            if (range) {
                const int n = std::min(strLength(fcb->fromkey), strCapacity(key));
                memcpy(strText(key), strText(fcb->fromkey), size_t(n));
                strSetLength(key, n);
            } else {
                const int end = std::min(keyrest + int(l->keywid), strCapacity(key));
                if (end > keyrest) {
                    memset(strText(key) + keyrest, 0, size_t(end - keyrest));
                    if (unsigned char* r = rcdbufRecord()) memset(r + keyrest, 0, size_t(end - keyrest));
                }
                if (strLength(key) < end) strSetLength(key, end);
            }
            start = Start::Forward;
            toPass = l->pagrec - 1;
            reached = 1;
        }
        read = true;
    }

    // The records of the prefix: those whose key starts with the first keyrest bytes.
    unsigned char prefix[256];
    memcpy(prefix, strText(key), size_t(keyrest));
    const bool sequential = fnlBit(f, kSequentialPaging);
    auto taken = [&](int n, int number) {
        if (n < 0) return false;
        if (range) {
            const int len = std::min(strLength(key), strLength(fcb->tokey));
            if (memcmp(strText(key), strText(fcb->tokey), size_t(len)) > 0) return false;
        } else if (keyrest > 0 && (strLength(key) < keyrest || memcmp(strText(key), prefix, size_t(keyrest)) != 0)) {
            return false;
        }
        if (sequential && number > kMaxPagingRecord) return false;
        cvtrcdin(rcdbufRecord(), key);
        return true;
    };
    // A record read forward counts only when the LS's selection keeps it; the ones it drops are
    // passed over.
    const bool selecting = fnlBit(f, kSelecting);
    auto takenSelected = [&](int n, int number) {
        if (!taken(n, number)) return false;
        while (selecting && !pagSelect(cb)) {
            if (!taken(dioReadNext(1), number)) return false;
        }
        return true;
    };

    if (read) {
        if (lock && toPass == 0) fileLayer().dioflags |= DIOFLAGS_LOCKNEXT;
        const int n = dioReadStart(start == Start::Exact ? 2 : 1);
        if (start == Start::Exact ? taken(n, reached) : takenSelected(n, reached)) {
            found = true;
            if (start != Start::Exact) keep();
        } else {
            ended = true;
            found = false;
            --reached;
        }
        if (found && dir == 0 && l->pagfile) {
            const int passed = pagLocate(fcb, [&](int step) {
                if (!takenSelected(dioReadNext(1), reached + step)) return false;
                keep();
                return true;
            });
            if (passed >= 0) {
                reached += passed;
                l->pagrec = reached;
                toPass = 0;
            } else {
                // No record reaches the list: the row as if none had been given.
                pagRead(dir);
                return;
            }
        }
    }
    while (!ended && toPass > 0) {
        if (lock && toPass == 1) fileLayer().dioflags |= DIOFLAGS_LOCKNEXT;
        const int n = dioReadNext(1);
        if (!takenSelected(n, reached + 1)) {
            ended = true;
            found = false;
            break;
        }
        ++reached;
        --toPass;
        found = true;
        keep();
    }
    fnlSetBit(f, kFound, found && !ended);
    if (ended) {
        l->pagread = 0;
        l->pagexp = 1;
    }
    if (found && !ended) {
        l->pagread = uint16_t(l->pagrec);
        fnlSetBit(f, kReadDone, true);
        dioKeyToFields();
        // The selection ran the record's after-read logic itself.
        if (!selecting) cycleRunHook(cb->primaryFile, cycle::kHookAfterRead, 53);
    }
    if (l->pagrec >= l->pagcnt) l->pagcnt = ended ? std::max(reached, 0) : l->pagrec;
    if (ended) fnlSetBit(f, kLastPage, true);
    if (refill && saved > 0) {
        if (filled >= l->pnrcd) pagRowRotate(slot);
        l->spend = std::max(reached, 1);
        l->spseq = std::max(1, l->spend - std::min(filled, int(l->pnrcd)) + 1);
        const int perPage = pagPerPage();
        if (l->spseq != 1 || (perPage < l->pnrcd && perPage < l->spend)) l->pagnew = 1;
    }
    fnlSetBit(f, kReadDone, true);
}
