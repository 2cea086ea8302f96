// Data I/O of repository records: the key region followed by packed items (filelayer.h), moved
// between the record buffer and the field variables a repository FCB's field table names.
#include <string.h>

#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

// The area sits above the low four bits and the level within them, so a level must stay below 16.
constexpr int kFileCode(int level) { return TR_AREA_FILE * 16 + level; }

// The values are the low two bits of a slot's 16-bit header, as slotKind reads them, so they
// cannot be renumbered.
enum : int { kText = 0, kLongText = 1, kWide = 2, kNumber = 3 };

// The fields of a program of the repository shape, or -1 when the program has another shape.
int repositoryFieldCount(const uint32_t* p, int keyLength) {
    // The shape is 0, 1, the key length, 0xF0000000, the field count n, n slot positions and the
    // end mark 0xFFFFFFFF. The positions therefore start at index 5, which both dioRead and
    // dioWrite rely on.
    if (!p || p[0] != 0 || p[1] != 1 || p[2] != uint32_t(keyLength) || p[3] != 0xF0000000u) {
        return -1;
    }
    const uint32_t n = p[4];
    // The count is bounded before it serves as an index to the end mark; the order of the two
    // tests matters.
    if (n > 4000 || p[5 + n] != 0xFFFFFFFFu) return -1;
    return int(n);
}

unsigned char* fieldSlot(const fnl* level, uint32_t words) {
    // Positions count 16-bit words, so position 10 is byte 20 of the data area.
    return reinterpret_cast<unsigned char*>(level->datap) + 2 * size_t(words);
}

int slotKind(const unsigned char* slot) { return getUint16(slot) & 3; }

void clearField(unsigned char* slot) {
    switch (slotKind(slot)) {
        case kNumber: ZMNumSetZero(reinterpret_cast<ZMNum*>(slot + 2)); break;
        case kWide: wstrSetLength(reinterpret_cast<ZMWStr*>(slot + 2), 0); break;
        default: strSetLength(ZMStrOfSlot(slot), 0); break;
    }
}

// A number item's digits into the field (rounded to its capacity; leading zero digits dropped).
void putNumber(unsigned char* slot, bool negative, int exponent, const unsigned char* digits,
               int count) {
    // Digits come two to a byte, high nibble first. Dropping a leading zero lowers the exponent by
    // one to keep the value: 01 23 with exponent 2 becomes the digits 1, 2, 3 with exponent 1.
    // Zeros after the first nonzero digit are kept.
    ZMNumBuffer<kNumMaxDigits> value;
    ZMNum* v = value.get();
    int at = 0;
    for (int i = 0; i < count; ++i) {
        const int d = (i % 2 == 0) ? digits[i / 2] >> 4 : digits[i / 2] & 0x0F;
        if (at == 0 && d == 0) {
            --exponent;
            continue;
        }
        if (at == kNumMaxDigits) break;  // beyond any capacity: rounding needs no more
        numSetDigit(v, at++, d > 9 ? 9 : d);
    }
    numSetCount(v, at);
    numSetSign(v, negative);
    // Dropped zeros may have pushed the exponent below what one signed byte holds, so it is
    // limited before it is stored.
    numSetExponent(v, exponent < -127 ? -127 : exponent > 127 ? 127 : exponent);
    ZMNumNorm(v);
    ZMNumMove(reinterpret_cast<ZMNum*>(slot + 2), v);
}

// Unpacks `record` (length bytes, behind the key region) into the fields. 0, or the function
// error met (the other fields are still filled).
int unpackFields(const fnl* level, const uint32_t* fields, int count, const unsigned char* at,
                 const unsigned char* end) {
    // A later error replaces an earlier one, so the answer tells that something failed but not
    // which field did.
    int error = 0;
    int empty = 0;
    for (int f = 0; f < count; ++f) {
        unsigned char* slot = fieldSlot(level, fields[f]);
        // A new run is read only when the last one is used up. 0x63, for example, clears this
        // field and the next two without taking further bytes.
        if (empty == 0 && at < end && (*at & 0xE0) == 0x60) {
            empty = *at++ & 0x1F;
        }
        // The end of the record counts as empty too, which is how the trailing fields that
        // dioWrite leaves out come back.
        if (empty > 0 || at >= end) {
            if (empty > 0) --empty;
            clearField(slot);
            continue;
        }
        const unsigned char first = *at++;
        const int kind = slotKind(slot);
        int length = 0;
        bool number = false, wide = false;
        if (first < 0x40) {
            length = first;
        } else if (first == 0x80 || first == 0x81) {
            if (at >= end) { error = 38; clearField(slot); continue; }
            length = *at++;
            wide = first == 0x81;
        } else if ((first & 0x40) != 0) {
            if (at >= end) { error = 38; clearField(slot); continue; }
            number = true;
            // The low six bits hold the digit bytes less one: 0xC1 is a negative number with two
            // digit bytes, and 0x40 a positive one with a single byte. The exponent byte comes
            // before them and is not counted.
            length = (first & 0x3F) + 1;
        } else {
            error = 38;  // no item begins so: the rest of the record cannot be read
            clearField(slot);
            at = end;
            continue;
        }
        const unsigned char* value = at + (number ? 1 : 0);
        if (value + length > end) {
            error = 38;
            clearField(slot);
            // With a length that overruns the record the start of the next item is unknown, so the
            // remaining fields are cleared instead of being read from the wrong place.
            at = end;
            continue;
        }
        // Moved on before the kinds are compared, so an item that does not suit its field is
        // skipped whole and the next field still meets its own item.
        at = value + length;
        if (number) {
            if (kind != kNumber) {
                error = 35;
                clearField(slot);
                continue;
            }
            // The digit count is twice the bytes, less one when the last low nibble is 0.
            int digits = 2 * length;
            // 12 30 is three digits and 12 34 four. A real final zero is dropped as well, which
            // leaves the value alone because the exponent is counted from the leading digit.
            if ((value[length - 1] & 0x0F) == 0) --digits;
            // value[-1] is the exponent byte; the cast makes 0xFF a -1 instead of 255.
            putNumber(slot, (first & 0x80) != 0, static_cast<signed char>(value[-1]), value,
                      digits);
        } else if (kind == kNumber) {
            error = 36;
            clearField(slot);
        } else if (wide != (kind == kWide)) {
            error = 35;
            clearField(slot);
        } else if (wide) {
            auto* w = reinterpret_cast<ZMWStr*>(slot + 2);
            int chars = length / 2;
            // Text longer than the field is cut to its capacity before the copy, as memcpy itself
            // would run past the slot.
            if (chars > wstrCapacity(w)) chars = wstrCapacity(w);
            memcpy(reinterpret_cast<unsigned char*>(w) + 2, value, size_t(2 * chars));
            wstrSetLength(w, chars);
        } else {
            // A long text field may have no buffer yet, so one is allocated before the text is
            // assigned.
            if (kind == kLongText && !strText(ZMStrOfSlot(slot)) && ZMStrAllocLong(slot) != 0) {
                return error ? error : 38;
            }
            ZMStrAssignN(ZMStrOfSlot(slot), reinterpret_cast<const char*>(value), length);
        }
    }
    return error;
}

// Writes items between `at` and `end`. Empty fields are only counted in `empty` and reach the
// record when a later item needs them. `full` is never reset: after one item fails to fit, no
// smaller one is placed behind the gap.
struct Packer {
    unsigned char* at;
    unsigned char* end;
    int empty = 0;
    bool full = false;

    bool room(int n) {
        if (end - at < n) full = true;
        return !full;
    }
    void flush() {
        while (empty > 0 && !full) {
            // The count has five bits, so long runs are split: 40 empty fields become 0x7F (31)
            // and 0x69 (9).
            const int k = empty > 31 ? 31 : empty;
            if (!room(1)) return;
            *at++ = static_cast<unsigned char>(0x60 | k);
            empty -= k;
        }
    }
    void item(unsigned char first, const unsigned char* header, int headerBytes,
              const void* bytes, int n) {
        // The pending run must go first, because items carry no field number and are matched to
        // the fields by order alone.
        flush();
        // Room is asked for the whole item at once, so an item is written completely or not at
        // all.
        if (!room(1 + headerBytes + n)) return;
        *at++ = first;
        if (headerBytes > 0) memcpy(at, header, size_t(headerBytes));
        at += headerBytes;
        if (n > 0) memcpy(at, bytes, size_t(n));
        at += n;
    }
};

// A case that writes an item returns; one that breaks out has found its field empty and falls to
// the count at the end.
void packField(Packer& p, unsigned char* slot) {
    switch (slotKind(slot)) {
        case kNumber: {
            const auto* n = reinterpret_cast<const ZMNum*>(slot + 2);
            const int count = numCount(n);
            if (count == 0) break;
            // Digit bytes less one: three digits give 1, so two bytes are copied, and four digits
            // give 1 as well.
            const int m = (count - 1) / 2;
            const unsigned char exponent = bytes(n)[kNumExponent];
            p.item(static_cast<unsigned char>((numNegative(n) ? 0xC0 : 0x40) | m), &exponent, 1,
                   bytes(n) + kNumDigits, m + 1);
            return;
        }
        case kWide: {
            const auto* w = reinterpret_cast<const ZMWStr*>(slot + 2);
            int chars = wstrLength(w);
            if (chars > 127) chars = 127;  // the byte count is one byte
            if (chars == 0) break;
            const unsigned char count = static_cast<unsigned char>(2 * chars);
            p.item(0x81, &count, 1, bytes(w) + 2, 2 * chars);
            return;
        }
        default: {
            const ZMStr* s = ZMStrOfSlot(slot);
            int n = strLength(s);
            if (n > kShortMax) n = kShortMax;
            if (n == 0 || !strText(s)) break;
            // Below 64 the length is itself the first byte; from 64 on it would set the bit that
            // marks numbers and empty runs, so a separate count byte follows 0x80.
            if (n < 64) {
                p.item(static_cast<unsigned char>(n), nullptr, 0, strText(s), n);
            } else {
                const unsigned char count = static_cast<unsigned char>(n);
                p.item(0x80, &count, 1, strText(s), n);
            }
            return;
        }
    }
    ++p.empty;
}

// The key buffer of the current FCB: fkey's text padded with blanks to the key length.
void keyText(const FCB* fcb, unsigned char* out) {
    // The output is exactly keylen bytes without a terminator, and the caller's buffer must hold
    // that many; both callers provide 256.
    const int keyLength = fcb->rcb.keylen;
    const auto* key = reinterpret_cast<const ZMStr*>(fcb->fkey);
    padCopy(out, strText(key), strLength(key), keyLength, ' ');
}

FCB* currentRepositoryFcb(int* count) {
    // The current FCB is settled before fcbp is read. A null answer covers a missing FCB, a
    // missing record buffer and a field table of another shape, and both callers turn it into -1.
    setfcb();
    fnl* level = currentFnl();
    FCB* fcb = level ? level->fcbp : nullptr;
    if (!fcb || !rcdbufRecord()) return nullptr;
    *count = repositoryFieldCount(fcb->fmap, fcb->rcb.keylen);
    if (*count < 0) {
        trace(kFileCode(1), "dio: file '%s' has no repository field table\n",
              fcb->rcb.rfname ? fcb->rcb.rfname : "");
        return nullptr;
    }
    return fcb;
}

}  // namespace

int dioRead(int lock) {
    FileLayerState& s = fileLayer();
    int count = 0;
    FCB* fcb = currentRepositoryFcb(&count);
    if (!fcb) return -1;
    const int keyLength = fcb->rcb.keylen;
    unsigned char key[256];
    keyText(fcb, key);
    trace(TR_AREA_RUNTIMECACHE * 16 + 2, "zan-isam file %s is accessed\n",
          fcb->rcb.rfname ? fcb->rcb.rfname : "");
    // Cleared before the read, so that afterwards the two flags speak of this read and not of the
    // one before.
    s.dioflags &= static_cast<uint8_t>(~(DIOFLAGS_END | DIOFLAGS_READ));
    unsigned char* record = rcdbufRecord();
    const int length = s.hooks.read(&fcb->rcb, record, rcdbufCapacity(), key, SY_EQ, lock, 0);
    fcb->rcb.rflags |= RFLAGS_READ;
    if (length < 0) {
        fcb->rcb.rflags &= static_cast<uint8_t>(~RFLAGS_FOUND);
        // A missing record or the end of the file only raises the end flag and a lock only marks
        // the file; other failures report error 17. The caller gets -1 in all three cases and must
        // look at the flags to tell them apart.
        if (s.filerrno == FS_ENOTFOUND || s.filerrno == FS_EENDOFFILE) {
            s.dioflags |= DIOFLAGS_END;
        } else if (s.filerrno == FS_ELOCKED) {
            fcb->rcb.rxopts |= RXOPTS_LOCKEDBYOTHER;
        } else {
            baseSysError(17, {fcb->rcb.rfname ? fcb->rcb.rfname : ""});
        }
        return -1;
    }
    fcb->rcb.rxopts &= static_cast<uint8_t>(~RXOPTS_LOCKEDBYOTHER);
    fcb->rcb.rflags |= RFLAGS_FOUND;
    ++fcb->rcb.rdcnt;
    s.dioflags |= DIOFLAGS_READ;
    const int16_t stored = static_cast<int16_t>(length);
    memcpy(s.rcdbuf + 2, &stored, sizeof stored);
    // A record no longer than its key leaves an empty item region, so the fields are cleared and
    // nothing is read behind the record.
    const unsigned char* fields = length > keyLength ? record + keyLength : record + length;
    // An unpacking error is reported, but the record still counts as read and its length is
    // answered.
    if (int error = unpackFields(currentFnl(), fcb->fmap + 5, count, fields, record + length)) {
        baseSysError(error, {fcb->rcb.rfname ? fcb->rcb.rfname : ""});
    }
    return length;
}

int dioWrite() {
    FileLayerState& s = fileLayer();
    int count = 0;
    FCB* fcb = currentRepositoryFcb(&count);
    if (!fcb) return -1;
    const int keyLength = fcb->rcb.keylen;
    unsigned char* record = rcdbufRecord();
    const int capacity = rcdbufCapacity();
    // The key is copied in without a further check, so the buffer has to hold at least that much.
    if (capacity < keyLength) return -1;
    unsigned char key[256];
    keyText(fcb, key);
    memcpy(record, key, size_t(keyLength));
    Packer p{record + keyLength, record + capacity};
    const fnl* level = currentFnl();
    for (int f = 0; f < count && !p.full; ++f) packField(p, fieldSlot(level, fcb->fmap[5 + f]));
    // Trailing empty fields are not written: a record's missing items read as empty.
    if (p.full) {
        // A record that does not fit is given up before the write hook is called, so no shortened
        // record reaches the file.
        baseSysError(37, {fcb->rcb.rfname ? fcb->rcb.rfname : ""});
        return -1;
    }
    const int length = int(p.at - record);
    const int16_t stored = static_cast<int16_t>(length);
    memcpy(s.rcdbuf + 2, &stored, sizeof stored);
    if (s.hooks.write(&fcb->rcb, record, length, key, SY_WRITE) < 0) {
        baseSysError(18, {fcb->rcb.rfname ? fcb->rcb.rfname : ""});
        return -1;
    }
    return 0;
}
