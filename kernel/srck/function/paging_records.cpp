// Record keys into the key buffer and the row-key ring of a paging LS (paging_records.h).
#include "kernel/srck/function/paging_records.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "kernel/base/encodings.h"
#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldconv.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/ls_level.h"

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
