// The field-map engine: BLOCK and DBLOCK over a file's field-map program (see fieldmap.h).
#include "kernel/fsi/fieldmap.h"

#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldconv.h"
#include "kernel/fsi/fieldconv_num.h"
#include "kernel/fsi/fieldmap_walk.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/sql/sql.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

// The top bit separates control words from plain counts in the program. In a control word bits 28
// to 30 hold the class and the low 28 bits its number: 0xA0000003 is class 2 with number 3, a
// repeated group of at most three occurrences.
constexpr uint32_t kControl = 0x80000000u;
constexpr int kTraceFile = TR_AREA_FILE * 16 + 1;

// Decides whether the run works with columns (s.sql) as well as the record image, and whether
// MAPFLAGS_SQL is up while it lasts.
bool sqlKind(int kind) { return (kind >= 8 && kind <= 14) || (kind >= 32 && kind <= 35); }

// The direction of the run hangs on MAP_BLOCK alone. MAP_DBLOCK does not tell it, because a BLOCK
// run also sets that bit for regions that are written without raw bytes.
bool blocking(const FieldMapState& s) { return (s.mapmode & MAP_BLOCK) != 0; }
bool keepRaw(const FieldMapState& s) { return (s.mapmode & MAP_RAW) != 0; }
// BLOCK restores raw bytes only while no enclosing body said otherwise.
bool restoreRaw(const FieldMapState& s) {
    // During BLOCK, repeatedGroup() and selection() add MAP_DBLOCK where the skip table has no
    // matching entries. Reading entries there would take those of a later item.
    return (s.mapmode & (MAP_RAW | MAP_DBLOCK)) == MAP_RAW;
}
bool packed(const FieldMapState& s) { return (s.mapmode & MAP_PACKED) != 0; }
bool multi(const FieldMapState& s) { return (s.mapmode & MAP_MULTI) != 0; }
// The error flag is the running level's (errorFlag()), which is the run's own: read through it
// directly, as this is asked after every field.
bool stopped(const FieldMapState& s) {
    // An abandoned run ends whatever the flag says. Without a level there is no flag bit to read
    // directly, so the general call answers.
    return s.abandoned || (s.level ? fnlBit(*s.level, SB_ERROR) : errorFlag());
}

// After an error the engine has reported: the report set the error flag, which the engine keeps
// for its caller and does not stop on (it stops on a flag a conversion set without a report).
void reported(FieldMapState& s) {
    // The mark outlives the cleared flag: dioBlockEngine() sets the flag again at the end when it
    // finds it.
    s.reported = true;
    setErrorFlag(false);
}
// The first error is the one the caller gets; later ones are still marked as reported but do not
// replace it. The run goes on unless the caller also sets s.abandoned.
void fail(FieldMapState& s, int error) {
    if (s.error == 0) s.error = error;
    reported(s);
}
// For errors the engine finds itself: it sends the message as well as recording the number.
// Conversion errors go to fail() directly.
int functionError(FieldMapState& s, int number) {
    ERRFunctionError(number);
    fail(s, number);
    return number;
}

// Descriptors count 16-bit units from the level's data. For a later occurrence the word four bytes
// before the field gives the distance between elements, also in 16-bit units: descriptor 100,
// distance 12 and occurrence 2 give byte 200 + 2 * 12 * 2 = 248. The first occurrence does not
// read that word, so a field outside a group needs no distance there.
unsigned char* fieldAt(const FieldMapState& s, uint32_t descriptor) {
    unsigned char* f = reinterpret_cast<unsigned char*>(s.level->datap) + 2 * size_t(descriptor);
    if (s.occidx > 0) f += 2 * size_t(getUint16(f - 4)) * size_t(s.occidx);
    return f;
}

// A field's value begins two bytes behind the field's start, whatever its kind. These three only
// change the type of the pointer; the caller must have looked at fieldKind() first.
ZMStr* textOf(unsigned char* field) { return reinterpret_cast<ZMStr*>(field + 2); }
ZMWStr* wideOf(unsigned char* field) { return reinterpret_cast<ZMWStr*>(field + 2); }
ZMNum* numberOf(unsigned char* field) { return reinterpret_cast<ZMNum*>(field + 2); }

// ---- skip table ------------------------------------------------------------------------------
bool skipRoom(FieldMapState& s, int entries) {
    // An entry takes two bytes. The table has no labels: BLOCK reads the entries in the order
    // DBLOCK wrote them, so one missing entry would shift all that follow. That is why a full or
    // absent table ends the run instead of dropping the entry.
    if (s.skipp && s.skipp + 2 * entries <= s.skipEnd) return true;
    trace(kTraceFile, "dioBlockEngine: file %s: skip table full\n",
          s.fcb && s.fcb->rcb.rfname ? s.fcb->rcb.rfname : "");
    baseSysError(899, {s.fcb && s.fcb->rcb.rfname ? s.fcb->rcb.rfname : ""});
    fail(s, 899);
    s.abandoned = true;
    return false;
}
// Keeps the low 16 bits only. A code of -1 is stored as 0xFFFF, and getEntry() turns it back into
// -1 by sign extension.
void putEntry(FieldMapState& s, int value) {
    putUint16(s.skipp, static_cast<uint16_t>(value));
    s.skipp += 2;
}
// Moves the cursor without a bounds check of its own; it relies on DBLOCK having written the
// matching entry.
int getEntry(FieldMapState& s) {
    const int v = static_cast<int16_t>(getUint16(s.skipp));
    s.skipp += 2;
    return v;
}
// Positions are kept as entry numbers from the start of the table, not as pointers. The reader
// turns one back with skiptb + 2 * entry.
int skipOffset(const FieldMapState& s, const unsigned char* at) {
    return int((at - s.fcb->skiptb) / 2);
}

// ---- raw save area ---------------------------------------------------------------------------
bool saveRaw(FieldMapState& s, const unsigned char* from, int length, int* offset) {
    // Room is checked before anything is written. The offset handed back counts from rawsav, which
    // is how BLOCK finds the bytes again.
    if (checkSkipTableMem(s, length) != 0) return false;
    *offset = int(s.rcdmp - s.fcb->rawsav);
    // skipPacked() passes a null source when it has nothing to keep, so an empty copy must not
    // reach memcpy.
    if (length > 0) memcpy(s.rcdmp, from, size_t(length));
    s.rcdmp += length;
    return true;
}

// ---- encoding --------------------------------------------------------------------------------
void scrambleRange(FieldMapState& s, unsigned char* from, unsigned char* to) {
    // Nothing written means the chain must stay where it is, so an empty range is passed over.
    if (to > from) dioScramble(from, int(to - from), &s.chain);
}

// ---- numbers and texts of packed items -------------------------------------------------------
void putNumber(unsigned char* field, bool negative, int exponent, const unsigned char* digits,
               int count) {
    // The value is built in a buffer of full capacity first; ZMNumMove() then fits it to the
    // field's own size.
    ZMNumBuffer<kNumMaxDigits> value;
    ZMNum* v = value.get();
    int at = 0;
    for (int i = 0; i < count; ++i) {
        // Two digits to a byte, the high half first. Leading zeros are dropped and each lowers the
        // exponent by one: bytes 0x01 0x23 with count 4 and exponent 3 become digits 1 2 3 with
        // exponent 2.
        const int d = (i % 2 == 0) ? digits[i / 2] >> 4 : digits[i / 2] & 0x0F;
        if (at == 0 && d == 0) {
            --exponent;
            continue;
        }
        // Digits beyond the largest number the kernel holds are cut off, not rounded. A half-byte
        // above 9 cannot be a digit and is stored as 9.
        if (at == kNumMaxDigits) break;
        numSetDigit(v, at++, d > 9 ? 9 : d);
    }
    // Only zeros, or no digits at all: the value is zero, and sign and exponent are dropped.
    if (at == 0) {
        ZMNumSetZero(numberOf(field));
        return;
    }
    numSetCount(v, at);
    numSetSign(v, negative);
    // Dropping leading zeros can carry the exponent below its range, so it is held within -127 to
    // 127.
    numSetExponent(v, exponent < -127 ? -127 : exponent > 127 ? 127 : exponent);
    ZMNumNorm(v);
    ZMNumMove(numberOf(field), v);
}

// ---- fields: fixed layout --------------------------------------------------------------------
void fixedField(FieldMapState& s, unsigned char* field) {
    // The conversions move the cursor in this local record and the local layout pointer. Both are
    // written back at the end, so every path that goes on to another field must leave them behind
    // this one.
    CvtRecord rec{s.rcdsp, s.rcdcp, s.rcdep, s.delimiter};
    const unsigned char* entry = s.mapdat;
    unsigned char* before = s.rcdcp;
    if (!blocking(s)) {
        // Columns are counted in step with the fields. A status or null field has no value to
        // convert, yet its image and layout entry are still stepped over; otherwise the next field
        // would read the wrong bytes.
        if (s.sql) {
            const bool isNull = qgSqlColIsNull(s.column++);
            // The status field takes no data from the record: its first byte gets the file's
            // index, the second 0 for a null column and 1 for any other.
            if (fieldIsStatus(field)) {
                field[2] = static_cast<unsigned char>(s.fileIndex);
                field[3] = isNull ? 0 : 1;
                cvtSkipImage(s.fcb, rec, &entry, CVT_FIXED);
            } else if (isNull) {
                fieldClear(field);
                fieldSetNull(field, true);
                cvtSkipImage(s.fcb, rec, &entry, CVT_FIXED);
            } else if (int e = cvtToVar(s.fcb, rec, &entry, field, CVT_FIXED)) {
                fail(s, e);
            }
        } else if (s.encoded) {
            // Decode a copy of the image: the record itself stays as it was read.
            CvtRecord probe = rec;
            // The length of the image is measured with a cursor and a layout pointer of their own,
            // so that entry still stands at this field for the real conversion below.
            const unsigned char* e2 = entry;
            cvtSkipImage(s.fcb, probe, &e2, CVT_FIXED);
            const int n = int(probe.at - rec.at);
            unsigned char local[512];
            // Images of up to 512 bytes are decoded on the stack; a longer one gets a heap block,
            // which is released after the conversion.
            unsigned char* copy = n <= int(sizeof local) ? local
                                  : static_cast<unsigned char*>(baseAlloc(size_t(n)));
            if (!copy) {
                fail(s, 38);
                s.abandoned = true;
                return;
            }
            memcpy(copy, rec.at, size_t(n));
            dioUnscramble(copy, n, &s.chain);
            // The conversion sees the decoded copy as a whole record that ends with this image. It
            // moves the cursor of that record, so the real one is moved by n afterwards.
            CvtRecord plain{copy, copy, copy + n, s.delimiter};
            if (int e = cvtToVar(s.fcb, plain, &entry, field, CVT_FIXED)) fail(s, e);
            rec.at += n;
            if (copy != local) baseFree(copy);
        } else if (int e = cvtToVar(s.fcb, rec, &entry, field, CVT_FIXED)) {
            fail(s, e);
        }
    } else {
        // Null and status fields are not converted in SQL mode. The column number and the layout
        // still move on, and only the null field marks its column.
        if (s.sql && (fieldIsNull(field) || fieldIsStatus(field))) {
            if (!fieldIsStatus(field)) qgSqlColSetNull(s.column, fieldNullable(field));
            ++s.column;
            cvtSkipImage(s.fcb, rec, &entry, CVT_FIXED);
        } else {
            const int e = cvtToImage(s.fcb, rec, &entry, field, CVT_FIXED);
            if (e) fail(s, e);
            // Error 37 means the record has no room left, so nothing after it could be placed.
            // Other conversion errors are recorded and the next field is tried.
            if (e == 37) s.abandoned = true;
            if (s.sql) {
                if (fieldIsNull(field)) qgSqlColSetNull(s.column, fieldNullable(field));
                else qgSqlColSetNotNull(s.column);
                ++s.column;
            }
            // The bytes are encoded after the conversion because the chain runs over the finished
            // image, from where this field began to where it ended.
            if (s.encoded) scrambleRange(s, before, rec.at);
        }
    }
    s.rcdcp = rec.at;
    s.mapdat = entry;
}

// ---- fields: packed part ---------------------------------------------------------------------
void flushRun(FieldMapState& s) {
    // Empty items are not written at once but counted in nullrun, and come out together before the
    // next real item. BLOCK does not flush at its end, so empty items after the last real one take
    // no bytes; unpackField() reads a missing item as empty.
    if (s.nullrun == 0) return;
    const int n = dioNullRun(s.nullrun, s.rcdcp, int(s.rcdep - s.rcdcp));
    // The count is known to be above zero here, so a result of 0 can only mean that the run does
    // not fit.
    if (n == 0) {
        functionError(s, 37);
        s.abandoned = true;
        return;
    }
    if (s.encoded) dioScramble(s.rcdcp, n, &s.chain);
    s.rcdcp += n;
    s.nullrun = 0;
}

void packItem(FieldMapState& s, unsigned char first, const unsigned char* header, int headerBytes,
              const unsigned char* bytes, int n) {
    // Pending empty items stand before this one in the record, and in an encoded region they also
    // come first in the chain. They must be out before the room is measured.
    flushRun(s);
    if (s.abandoned) return;
    // The whole item is checked at once, so an item is never written in part.
    if (s.rcdep - s.rcdcp < 1 + headerBytes + n) {
        functionError(s, 37);
        s.abandoned = true;
        return;
    }
    unsigned char* start = s.rcdcp;
    *s.rcdcp++ = first;
    if (headerBytes > 0) memcpy(s.rcdcp, header, size_t(headerBytes));
    s.rcdcp += headerBytes;
    if (n > 0) memcpy(s.rcdcp, bytes, size_t(n));
    s.rcdcp += n;
    // First byte, header and data are encoded in one go, as unpackField() decodes the whole item
    // with one chain.
    if (s.encoded) dioScramble(start, int(s.rcdcp - start), &s.chain);
}

// Turns one field into a packed item. Cases that leave the switch by break have an empty value and
// only raise nullrun at the end; the others write an item and return.
void packField(FieldMapState& s, unsigned char* field) {
    const int fileCodeSet = s.fcb ? s.fcb->codeset : 99;
    switch (fieldKind(field)) {
        case FIELD_NUMBER: {
            const ZMNum* n = numberOf(field);
            const int count = numCount(n);
            if (count == 0) break;
            // The first byte carries the number of digit bytes less one. Five digits need three
            // bytes, so m is 2: the item is 0x42 (0xC2 when negative), the exponent byte and three
            // bytes of digits.
            const int m = (count - 1) / 2;
            const unsigned char exponent = bytes(const_cast<ZMNum*>(n))[kNumExponent];
            packItem(s, static_cast<unsigned char>((numNegative(n) ? 0xC0 : 0x40) | m), &exponent,
                     1, bytes(const_cast<ZMNum*>(n)) + kNumDigits, m + 1);
            return;
        }
        case FIELD_WIDE: {
            ZMWStr* w = wideOf(field);
            int chars = wstrLength(w);
            if (chars > 127) chars = 127;  // the byte count is one byte
            if (chars == 0) break;
            unsigned char text[256];
            // The text is converted to the file's code set in a copy; the program's variable keeps
            // its own characters.
            memcpy(text, bytes(w) + 2, size_t(2 * chars));
            cvtTextFromSession(text, 2 * chars, fileCodeSet);
            const unsigned char count = static_cast<unsigned char>(2 * chars);
            packItem(s, 0x81, &count, 1, text, 2 * chars);
            return;
        }
        default: {
            const ZMStr* t = textOf(field);
            int n = strLength(t);
            if (n > kShortMax) n = kShortMax;
            if (n == 0 || !strText(t)) break;
            unsigned char text[kShortMax];
            memcpy(text, strText(t), size_t(n));
            cvtTextFromSession(text, n, fileCodeSet);
            // A text shorter than 64 bytes has its length as the first byte. A longer one would
            // run into the values used for numbers and empty runs, so it gets 0x80 and a separate
            // length byte.
            if (n < 64) {
                packItem(s, static_cast<unsigned char>(n), nullptr, 0, text, n);
            } else {
                const unsigned char count = static_cast<unsigned char>(n);
                packItem(s, 0x80, &count, 1, text, n);
            }
            return;
        }
    }
    ++s.nullrun;
}

// Reads `n` bytes of the packed part at `at`, decoded when the current fields are encoded.
// `out` must hold n bytes; the chain moves only when `commit`.
const unsigned char* packedBytes(FieldMapState& s, const unsigned char* at, int n,
                                 unsigned char* out, uint8_t* chain) {
    // Without encoding the caller gets a pointer into the record itself and `out` stays untouched,
    // so the result must not be written through.
    if (!s.encoded) return at;
    memcpy(out, at, size_t(n));
    dioUnscramble(out, n, chain);
    return out;
}

void unpackField(FieldMapState& s, unsigned char* field) {
    // An earlier run byte stood for several items; the rest of them are delivered from the count
    // without touching the record.
    if (s.nullrun > 0) {
        --s.nullrun;
        fieldClear(field);
        return;
    }
    if (s.rcdcp >= s.rcdep) {
        fieldClear(field);  // missing at the end: empty
        return;
    }
    // The first two bytes are decoded with a copy of the chain, since the item's length is not
    // known yet. The chain itself moves when the whole item is decoded below.
    uint8_t chain = s.chain;
    unsigned char head[2];
    const int headBytes = s.rcdcp + 1 < s.rcdep ? 2 : 1;
    const unsigned char* h = packedBytes(s, s.rcdcp, headBytes, head, &chain);
    const unsigned char first = h[0];
    // A run byte is 0x60 plus a count of 1 to 31. 0x63 makes this field empty and leaves two more
    // for the fields or skipped items that follow.
    if ((first & 0xE0) == 0x60 && (first & 0x1F) != 0) {
        s.nullrun = (first & 0x1F) - 1;
        s.rcdcp += 1;
        if (s.encoded) s.chain = s.rcdcp[-1];  // the chain runs on from the stored byte
        fieldClear(field);
        return;
    }
    // The item's length from its (decoded) first two bytes.
    int length = -1;
    // Examples: 0x05 gives 6 bytes, 0x80 followed by 100 gives 102, and 0x42 gives 5 (first byte,
    // exponent, three digit bytes). The length stays -1 when the second byte is needed but the
    // record has ended.
    if (first < 0x40) length = 1 + first;
    else if (first == 0x80 || first == 0x81) length = headBytes > 1 ? 2 + h[1] : -1;
    else if ((first & 0x60) == 0x40) length = headBytes > 1 ? 2 + (first & 0x3F) + 1 : -1;
    const int left = int(s.rcdep - s.rcdcp);
    const int kind = fieldKind(field);
    const bool text = first < 0x40 || first == 0x80;
    if (length < 0) {
        // No item begins so: the rest of the record cannot be read.
        fieldClear(field);
        // With the cursor at the end, the fields still to come are cleared as missing. The error
        // is reported but the run goes on, so they hold no values from an earlier record.
        s.rcdcp = s.rcdep;
        functionError(s, 38);
        return;
    }
    if (length > left) {
        // Only a narrow text may be cut short, and only if at least one byte of it is there. A cut
        // number or wide text is an error even with the flag set.
        if (!(text && (fileLayer().mapflags & MAPFLAGS_SHORTRECORD) && left > (first < 0x40 ? 1 : 2))) {
            fieldClear(field);
            s.rcdcp = s.rcdep;
            functionError(s, 38);
            return;
        }
        length = left;  // the short-record flag takes the remaining bytes
    }
    unsigned char decoded[2 + 256];
    const unsigned char* item = packedBytes(s, s.rcdcp, length, decoded, &s.chain);
    // The cursor moves past the item before its kind is compared with the field's. After a
    // mismatch (errors 35 and 36) the next field still begins at its own item.
    s.rcdcp += length;
    if (first & 0x40) {  // a number
        if (kind != FIELD_NUMBER) {
            fieldClear(field);
            functionError(s, 35);
            return;
        }
        // First byte and exponent are taken off. An odd number of digits leaves a zero in the last
        // half-byte, which is not counted: 0x12 0x30 is three digits, not four.
        const int bytesOf = length - 2;
        int digits = 2 * bytesOf;
        if ((item[length - 1] & 0x0F) == 0) --digits;
        putNumber(field, (first & 0x80) != 0, static_cast<signed char>(item[1]), item + 2, digits);
        return;
    }
    if (kind == FIELD_NUMBER) {
        fieldClear(field);
        functionError(s, 36);
        return;
    }
    const bool wide = first == 0x81;
    if (wide != (kind == FIELD_WIDE)) {
        fieldClear(field);
        functionError(s, 35);
        return;
    }
    const int skip = first < 0x40 ? 1 : 2;
    const int n = length - skip;
    // Unless the item was decoded, it lies in the record buffer. The code set conversion works in
    // place, so it gets a copy.
    unsigned char buffer[256];
    memcpy(buffer, item + skip, size_t(n));
    const int fileCodeSet = s.fcb ? s.fcb->codeset : 99;
    cvtTextToSession(buffer, n, fileCodeSet);
    if (wide) {
        ZMWStr* w = wideOf(field);
        int chars = n / 2;
        // Characters beyond the field's capacity are dropped; the record cursor already stands
        // behind the full item.
        if (chars > wstrCapacity(w)) chars = wstrCapacity(w);
        memcpy(bytes(w) + 2, buffer, size_t(2 * chars));
        wstrSetLength(w, chars);
        return;
    }
    // A long text has no storage until it is first filled. If none can be had, the run ends with
    // error 900.
    if (kind == FIELD_LONGTEXT && !strText(textOf(field)) && ZMStrAllocLong(field) != 0) {
        fail(s, 900);
        s.abandoned = true;
        return;
    }
    // At most the field's capacity; the rest of a longer item is skipped.
    ZMStrAssignN(textOf(field), reinterpret_cast<const char*>(buffer), n);
}

// ---- fields: multi-value records -------------------------------------------------------------
void putDelimiter(FieldMapState& s, unsigned char d) {
    if (s.rcdcp >= s.rcdep) {
        functionError(s, 37);
        s.abandoned = true;
        return;
    }
    *s.rcdcp++ = d;
}

// Handles one value of a multi-value record. `pc` and `left` let it take further fields from the
// same count word: when the key is copied whole, the words of the remaining key fields are used up
// here.
void mvField(FieldMapState& s, unsigned char* field, const uint32_t** pc, int* left) {
    const int keyFields = s.fcb ? s.fcb->rcb.nkeyfld : 0;
    CvtRecord rec{s.rcdsp, s.rcdcp, s.rcdep, s.delimiter};
    const unsigned char* entry = s.mapdat;
    if (!blocking(s)) {
        if (s.mvFields < keyFields) {
            if (int e = cvtToVar(s.fcb, rec, &entry, field, CVT_KEYPART)) fail(s, e);
            // The key parts follow one another without delimiters; only the last one is closed by
            // a delimiter. Other values each step over their own.
            if (s.mvFields + 1 == keyFields && rec.at < rec.end && *rec.at == s.delimiter) ++rec.at;
        } else {
            if (int e = cvtToVar(s.fcb, rec, &entry, field, CVT_DELIMITED)) fail(s, e);
            // Just one delimiter of the current level is stepped over. One of an outer level
            // stays, so that nestedGroup() can see where its group ends.
            if (rec.at < rec.end && *rec.at == s.delimiter) ++rec.at;
        }
        ++s.mvFields;
        s.rcdcp = rec.at;
        s.mapdat = entry;
        return;
    }
    if (s.mvFields == 0 && keyFields > 0 && s.fcb->lsmode[0] == 1) {
        // The key as it stands in fkey; the key fields are stepped over.
        const int n = OmbrelCopyFcbKeyToRcdBuf(s.fcb, s.rcdsp, s.rcdcp, s.rcdep);
        if (n < 0) {  // reported: the key does not fit
            fail(s, 37);
            s.abandoned = true;
            return;
        }
        s.rcdcp += n;
        // The calling loop has already taken the first key field's word. With three key fields,
        // two more words and three layout entries in all are passed, but no more words than this
        // count still has.
        int steps = keyFields;
        s.mapdat += kLayoutEntrySize;
        while (--steps > 0 && *left > 0) {
            ++*pc;
            --*left;
            s.mapdat += kLayoutEntrySize;
        }
        s.mvFields = keyFields;
        putDelimiter(s, s.delimiter);
        return;
    }
    // Matches the reading side: with three key fields the first two are written at fixed width,
    // and the third is delimited.
    const bool fixedKey = s.mvFields + 1 < keyFields;
    const int e = cvtToImage(s.fcb, rec, &entry, field, fixedKey ? CVT_FIXED : CVT_DELIMITED);
    s.rcdcp = rec.at;
    s.mapdat = entry;
    ++s.mvFields;
    // After an error other than 37 the delimiter is still written, so the values behind this one
    // keep their position.
    if (e) {
        fail(s, e);
        if (e == 37) {
            s.abandoned = true;
            return;
        }
    }
    if (!fixedKey) putDelimiter(s, s.delimiter);
}

// Maps n fields, one descriptor word each. The stop is tested after each field; when it strikes,
// words of this count may remain unread, so the program position is of no use after a stop.
void fields(FieldMapState& s, int n) {
    for (int i = 0; i < n && !stopped(s); ++i) {
        const uint32_t descriptor = *s.mappc++;
        unsigned char* field = fieldAt(s, descriptor);
        if (!packed(s) && !s.mapdat) {
            // A fixed or multi-value field needs its layout entry.
            functionError(s, 40);
            s.abandoned = true;
            return;
        }
        if (packed(s)) {
            if (blocking(s)) packField(s, field);
            else unpackField(s, field);
        } else if (multi(s)) {
            int left = n - i - 1;
            const uint32_t* pc = s.mappc;
            mvField(s, field, &pc, &left);
            // mvField() may have taken more than one descriptor; the loop count and the program
            // position both follow it.
            i += int(pc - s.mappc);
            s.mappc = pc;
        } else {
            fixedField(s, field);
        }
    }
}

// ---- skipped items ---------------------------------------------------------------------------
void skipFixed(FieldMapState& s, int n) {
    // The program gives the length in bytes of all n items together. It is the same in both
    // directions, so the skip table needs to hold only the offset.
    const int length = static_cast<int>(*s.mappc++);
    if (!blocking(s)) {
        const int left = int(s.rcdep - s.rcdcp);
        // A short record may end inside the skipped region. With length 10 and 6 bytes left, 6 are
        // saved and 4 blanks added, so BLOCK can copy the full 10.
        const int present = length < left ? length : left < 0 ? 0 : left;
        if (keepRaw(s)) {
            if (!skipRoom(s, 1)) return;
            int offset = 0;
            if (!saveRaw(s, s.rcdcp, present, &offset)) return;
            // Bytes missing at the end of a short record come back as blanks.
            if (present < length) {
                if (checkSkipTableMem(s, length - present) != 0) return;
                memset(s.rcdmp, ' ', size_t(length - present));
                s.rcdmp += length - present;
            }
            putEntry(s, offset);
        }
        s.rcdcp += present;
        // The layout has an entry for each skipped item, so it moves by n here and in the
        // restoring branch; the blank images below move it themselves.
        if (s.mapdat) s.mapdat += kLayoutEntrySize * n;
        return;
    }
    if (restoreRaw(s)) {
        const int offset = getEntry(s);
        // The room is checked after the entry has been taken, and before any saved byte reaches
        // the record.
        if (s.rcdep - s.rcdcp < length) {
            functionError(s, 37);
            s.abandoned = true;
            return;
        }
        memcpy(s.rcdcp, s.fcb->rawsav + offset, size_t(length));
        s.rcdcp += length;
        if (s.mapdat) s.mapdat += kLayoutEntrySize * n;
        return;
    }
    // Raw bytes are not to be restored from here on, so the region has to be made up.
    if (!s.mapdat) {
        // No layout entries (a key region): the region is written blank.
        if (s.rcdep - s.rcdcp < length) {
            functionError(s, 37);
            s.abandoned = true;
            return;
        }
        memset(s.rcdcp, ' ', size_t(length));
        s.rcdcp += length;
        return;
    }
    // Without saved bytes each skipped item gets its empty image.
    for (int i = 0; i < n && !s.abandoned; ++i) {
        CvtRecord rec{s.rcdsp, s.rcdcp, s.rcdep, s.delimiter};
        const int e = cvtEmptyImage(s.fcb, rec, &s.mapdat, CVT_FIXED);
        s.rcdcp = rec.at;
        if (e == 37) s.abandoned = true;
        if (e) fail(s, e);
    }
}

void skipPacked(FieldMapState& s, int n) {
    if (blocking(s)) {
        // Without raw bytes the n items become empty ones, which merge with any empty items before
        // and after them.
        if (!restoreRaw(s)) {
            s.nullrun += n;
            return;
        }
        // Four entries, in the order DBLOCK writes them below. `before`, the items inside the
        // saved bytes and `after` together make up n. Counting the outer empty items instead of
        // saving them lets them merge with the neighbouring fields' empty items.
        const int length = getEntry(s);
        const int offset = getEntry(s);
        const int before = getEntry(s);
        const int after = getEntry(s);
        s.nullrun += before;
        if (length > 0) {
            flushRun(s);
            if (s.abandoned) return;
            if (s.rcdep - s.rcdcp < length) {
                functionError(s, 37);
                s.abandoned = true;
                return;
            }
            memcpy(s.rcdcp, s.fcb->rawsav + offset, size_t(length));
            s.rcdcp += length;
        }
        s.nullrun += after;
        return;
    }
    // DBLOCK keeps one unbroken stretch of the record, from the first real item to the last. Empty
    // items ahead of it go to `before`, those at its end to `after`.
    int remaining = n, before = 0, after = 0;
    unsigned char* savedStart = nullptr;
    unsigned char* savedEnd = nullptr;
    while (remaining > 0) {
        // Covers both a run left over from earlier fields and one found further down. What exceeds
        // the skipped items stays in nullrun for the next field.
        if (s.nullrun > 0) {
            const int t = s.nullrun < remaining ? s.nullrun : remaining;
            s.nullrun -= t;
            remaining -= t;
            (savedStart ? after : before) += t;
            continue;
        }
        if (s.rcdcp >= s.rcdep) {
            after += remaining;  // missing at the end of the record
            break;
        }
        int items = 0;
        const int length = itemLength(s.rcdcp, s.rcdep, &items);
        if (length < 0) {
            // A damaged item: the rest of the record counts as missing.
            s.rcdcp = s.rcdep;
            functionError(s, 38);
            after += remaining;
            break;
        }
        if (length == 1 && (*s.rcdcp & 0xE0) == 0x60) {
            // Three items to skip and a run of five at the start: nullrun becomes 5, the next pass
            // counts 3 as `before`, and 2 stay for the fields behind. A run wholly inside the
            // stretch stays in the saved bytes instead.
            if (items > remaining || !savedStart) {
                // A run reaching beyond the skipped items (or leading them): counted.
                s.rcdcp += 1;
                s.nullrun = items;
                continue;
            }
            s.rcdcp += 1;
            remaining -= items;
            savedEnd = s.rcdcp;
            continue;
        }
        if (!savedStart) savedStart = s.rcdcp;
        s.rcdcp += length;
        savedEnd = s.rcdcp;
        --remaining;
    }
    if (keepRaw(s)) {
        // Room for all four entries is made sure of first, so a group of entries is never left
        // half written.
        if (!skipRoom(s, 4)) return;
        const int length = savedStart ? int(savedEnd - savedStart) : 0;
        int offset = 0;
        if (!saveRaw(s, savedStart, length, &offset)) return;
        putEntry(s, length);
        putEntry(s, offset);
        putEntry(s, before);
        putEntry(s, after);
    }
}

// The length word has to be taken although it is not used for measuring; otherwise it would be
// read as the next count.
void skipMulti(FieldMapState& s, int n) {
    const int layoutLength = static_cast<int>(*s.mappc++);
    (void)layoutLength;  // a multi-value skip is measured by its delimiters
    if (s.mapdat) s.mapdat += kLayoutEntrySize * n;
    if (!blocking(s)) {
        CvtRecord rec{s.rcdsp, s.rcdcp, s.rcdep, s.delimiter};
        int missing = 0;
        const int length = mvValueLength(rec, n, &missing);
        if (keepRaw(s)) {
            if (!skipRoom(s, 2)) return;
            int offset = 0;
            if (!saveRaw(s, s.rcdcp, length, &offset)) return;
            // Values missing before an outer delimiter come back as delimiters only; a last
            // value without its delimiter gets one.
            int added = missing;
            // A last value `AB` at the end of the record has length 2 and no delimiter: one is
            // added and 3 bytes are kept. Without it, the next value written by BLOCK would join
            // on to it.
            if (length > 0 && s.rcdcp[length - 1] != s.delimiter && missing == 0) added = 1;
            if (checkSkipTableMem(s, added) != 0) return;
            memset(s.rcdmp, s.delimiter, size_t(added));
            s.rcdmp += added;
            putEntry(s, length + added);
            putEntry(s, offset);
        }
        // The record moves only by the bytes it really has, not by the delimiters added to the
        // saved copy.
        s.rcdcp += length;
        return;
    }
    if (restoreRaw(s)) {
        const int length = getEntry(s);
        const int offset = getEntry(s);
        if (s.rcdep - s.rcdcp < length) {
            functionError(s, 37);
            s.abandoned = true;
            return;
        }
        memcpy(s.rcdcp, s.fcb->rawsav + offset, size_t(length));
        s.rcdcp += length;
        return;
    }
    // Each skipped value is written as empty, that is as its delimiter alone, so the values behind
    // it keep their number.
    for (int i = 0; i < n && !s.abandoned; ++i) putDelimiter(s, s.delimiter);
}

// The fixed and multi-value forms take a length word from the program, the packed form does not.
// skipBody() is told packed(s) when it steps over a body.
void skips(FieldMapState& s, int n) {
    if (packed(s)) skipPacked(s, n);
    else if (multi(s)) skipMulti(s, n);
    else skipFixed(s, n);
}

// ---- groups and selections -------------------------------------------------------------------
int runBody(FieldMapState& s);

// The count of a repeated group: a number field as an integer, any other field its first 16 bits.
int occurrenceCount(unsigned char* field) {
    // The field's own kind decides how it is read; the 16 bits are taken as signed, and
    // repeatedGroup() treats a negative count as zero.
    if (fieldKind(field) == FIELD_NUMBER) return Ntoi(numberOf(field));
    return static_cast<int16_t>(getUint16(field + 2));
}

// Runs the body once for each occurrence. The count is whatever the variable holds now, so in
// DBLOCK a count kept in the record must be mapped before the group. With MAP_RAW the skip table
// holds the count, the entry number behind the group, and then the entries of the occurrences.
void repeatedGroup(FieldMapState& s, int maximum) {
    unsigned char* countField = fieldAt(s, *s.mappc++);
    int count = occurrenceCount(countField);
    if (count > maximum) {
        char text[16];
        snprintf(text, sizeof text, "%d", count);
        baseSysError(181, {text});
        reported(s);
        // A count beyond the maximum is reported and then cut, so that the body does not run
        // beyond the declared occurrences. s.error is left alone.
        count = maximum;
    }
    if (count < 0) count = 0;
    const uint32_t* body = s.mappc;
    int entries = 0;
    // The end of the body is found without running it, so a group with count 0 is passed over
    // correctly.
    const uint32_t* after = skipBody(body, packed(s), &entries);
    const unsigned char* layout = s.mapdat;  // every occurrence has the body's layout
    const int outerOcc = s.occidx;
    const uint8_t outerMode = s.mapmode;
    unsigned char* link = nullptr;
    int runs = count;
    int readCount = count;
    if (!blocking(s) && keepRaw(s)) {
        if (!skipRoom(s, 2)) return;
        putEntry(s, count);
        link = s.skipp;
        // The slot for the end position is left open here and filled in after the last occurrence,
        // when the position is known.
        s.skipp += 2;
    } else if (blocking(s) && restoreRaw(s)) {
        if (!skipRoom(s, 2)) return;
        readCount = getEntry(s);
        link = s.fcb->skiptb + 2 * getEntry(s);
        // Writes as many occurrences as the larger count. Read with 3 and now 5: five runs, of
        // which the last two use no raw bytes. Read with 5 and now 3: also five runs.
        if (readCount > runs) runs = readCount;
    }
    for (int k = 0; k < runs && !stopped(s); ++k) {
        s.occidx = k;
        // Each occurrence starts from the mode the group was entered with, since the body before
        // it may have changed it.
        s.mapmode = outerMode;
        // Occurrences dropped since the read, or new ones, are written without raw bytes.
        if (blocking(s) && (k >= count || k >= readCount)) s.mapmode |= MAP_DBLOCK;
        s.mappc = body;
        s.mapdat = layout;
        runBody(s);
    }
    // The body's layout is described once, so it is passed once, however many occurrences ran.
    if (layout) s.mapdat = layout + kLayoutEntrySize * size_t(entries);
    // A switch to the packed part inside the body holds for the rest of the record. Every other
    // mode bit, including a temporary MAP_DBLOCK, returns to what it was.
    s.mapmode = static_cast<uint8_t>((outerMode & ~MAP_PACKED) | (s.mapmode & MAP_PACKED));
    s.occidx = outerOcc;
    s.mappc = after;
    // DBLOCK now fills the open slot. BLOCK jumps to the stored position instead, past entries of
    // occurrences it did not restore.
    if (link && !blocking(s)) putUint16(link, static_cast<uint16_t>(skipOffset(s, s.skipp)));
    else if (link) s.skipp = link;
}

void stripDelimiters(FieldMapState& s, unsigned char level, bool orHigher) {
    // Stops at the start of the record, so a record made up of delimiters alone becomes empty.
    while (s.rcdcp > s.rcdsp &&
           (orHigher ? s.rcdcp[-1] >= level : s.rcdcp[-1] == level)) {
        --s.rcdcp;
    }
}

// Runs the body a fixed number of times, with no entries of its own in the skip table. In a
// multi-value record the group is one value of the outer level, whose parts are divided by the
// next lower delimiter: inside 254 the parts use 253.
void nestedGroup(FieldMapState& s, int times) {
    const bool outerIn = s.inGroup;
    const int outerOcc = s.occidx;
    const unsigned char outer = s.delimiter;
    const uint32_t* body = s.mappc;
    int entries = 0;
    const uint32_t* after = skipBody(body, packed(s), &entries);
    const unsigned char* layout = s.mapdat;
    // While this is set, the end of the body does not strip delimiters; the group does so itself
    // and only at its own level.
    s.inGroup = true;
    if (multi(s)) s.delimiter = static_cast<unsigned char>(outer - 1);
    for (int k = 0; k < times && !stopped(s); ++k) {
        s.occidx = k;
        s.mappc = body;
        s.mapdat = layout;
        runBody(s);
    }
    if (layout) s.mapdat = layout + kLayoutEntrySize * size_t(entries);
    if (multi(s)) {
        if (blocking(s)) {
            // Empty parts at the end are dropped and the group is closed by the outer delimiter: A
            // 253 B 253 253 becomes A 253 B 254.
            stripDelimiters(s, s.delimiter, false);
            s.delimiter = outer;
            putDelimiter(s, outer);
        } else {
            while (s.rcdcp < s.rcdep && *s.rcdcp < outer) ++s.rcdcp;
            s.delimiter = outer;
            // The loop above passes parts the record has beyond the group's number. One outer
            // delimiter closes the group; a higher one stays for the level around it.
            if (s.rcdcp < s.rcdep && *s.rcdcp == outer) ++s.rcdcp;
        }
    }
    s.occidx = outerOcc;
    s.inGroup = outerIn;
    s.mappc = after;
}

bool fieldnumParse(const unsigned char* text, int length, ZMNum* out) {
    return fieldnum::parse(text, length, decimalCommaMode() ? ',' : '.', out);
}

// Equal values by the value field's kind (a long-form text field never matches).
bool selects(unsigned char* selector, unsigned char* value) {
    // The value's kind decides the comparison and the selector is brought to it: a number is
    // turned into text for a text value, and a text is parsed for a number value. A selector that
    // cannot be brought over does not match.
    switch (fieldKind(value)) {
        case FIELD_TEXT:
            if (fieldKind(selector) == FIELD_NUMBER) {
                ZMStrBuffer<kShortMax> t;
                Ntos(numberOf(selector), t.get());
                return ZMStrCompare(t.get(), textOf(value)) == 0;
            }
            if (fieldKind(selector) == FIELD_WIDE) return false;
            return ZMStrCompare(textOf(selector), textOf(value)) == 0;
        case FIELD_WIDE:
            return fieldKind(selector) == FIELD_WIDE &&
                   ZMWStrCompare(wideOf(selector), wideOf(value)) == 0;
        case FIELD_NUMBER: {
            ZMNumBuffer<kNumMaxDigits> a, b;
            if (fieldKind(selector) == FIELD_NUMBER) {
                ZMNumMove(a.get(), numberOf(selector));
            } else if (fieldKind(selector) == FIELD_TEXT) {
                const ZMStr* t = textOf(selector);
                if (!strText(t) ||
                    !fieldnumParse(reinterpret_cast<const unsigned char*>(strText(t)),
                                   strLength(t), a.get())) {
                    return false;
                }
            } else {
                return false;
            }
            // Both numbers are moved into buffers of the same capacity, so they can be compared
            // byte by byte; the first byte is left out.
            ZMNumMove(b.get(), numberOf(value));
            return memcmp(a.bytes + 1, b.bytes + 1, sizeof a.bytes - 1) == 0;
        }
        default: return false;
    }
}

// Runs the body of at most one alternative. Class 4 programs carry layout positions, one for
// behind the selection and one in each alternative; class 6 has none, so the layout pointer is not
// reset. The end position counts 16-bit units from fcbtp.
void selection(FieldMapState& s, int n, int cls) {
    const bool withLayout = cls == 4;
    const uint32_t endPosition = *s.mappc++;
    const uint32_t* end = reinterpret_cast<const uint32_t*>(s.level->fcbtp + 2 * size_t(endPosition));
    // The layout behind the selection: the alternatives' entries come first.
    const uint32_t behind = withLayout ? *s.mappc++ : 0;
    unsigned char* selector = fieldAt(s, *s.mappc++);
    int chosen = -1;
    const uint32_t* chosenBody = nullptr;
    uint32_t chosenLayout = 0;
    for (int i = 0; i < n; ++i) {
        unsigned char* value = fieldAt(s, s.mappc[0]);
        const uint32_t* lengthWord = s.mappc + 1;
        // The first matching alternative wins. The loop still walks over the others, as each
        // length word, counted from itself, leads to the next alternative.
        if (chosen < 0 && selects(selector, value)) {
            chosen = i;
            chosenBody = lengthWord + 1 + (withLayout ? 1 : 0);
            chosenLayout = withLayout ? lengthWord[1] : 0;
        }
        s.mappc = lengthWord + *lengthWord;
    }
    // Alternatives are numbered from the last: with three, the first is 2 and the last 0. No match
    // gives -1.
    const int code = chosen < 0 ? -1 : n - 1 - chosen;
    const uint8_t outerMode = s.mapmode;
    unsigned char* link = nullptr;
    if (!blocking(s) && keepRaw(s)) {
        if (!skipRoom(s, 2)) return;
        putEntry(s, code);
        link = s.skipp;
        s.skipp += 2;
    } else if (blocking(s) && restoreRaw(s)) {
        if (!skipRoom(s, 2)) return;
        const int stored = getEntry(s);
        // The end position is needed even when the alternative has changed: the entries of the old
        // one are not read but must be passed, or the next item would take them.
        link = s.fcb->skiptb + 2 * getEntry(s);
        // Rewritten under another alternative: the region comes from the variables alone.
        if (stored != code) s.mapmode |= MAP_DBLOCK;
    }
    // No alternative chosen: the selection maps nothing.
    if (chosenBody) {
        if (withLayout && s.fcb) s.mapdat = s.fcb->fdata + chosenLayout;
        s.mappc = chosenBody;
        runBody(s);
    }
    if (withLayout && s.fcb) s.mapdat = s.fcb->fdata + behind;
    s.mapmode = static_cast<uint8_t>((outerMode & ~MAP_PACKED) | (s.mapmode & MAP_PACKED));
    if (link && !blocking(s)) putUint16(link, static_cast<uint16_t>(skipOffset(s, s.skipp)));
    else if (link) s.skipp = link;
    // Goes on behind the selection, wherever the chosen body stopped.
    s.mappc = end;
}

// The program's main loop, used for the whole record and for each body inside it. Plain words
// count fields and skipped items in turn, starting with fields. It returns at an end word or when
// the run is stopped, and the callers put the program position right themselves.
int runBody(FieldMapState& s) {
    while (!stopped(s)) {
        const uint32_t word = *s.mappc++;
        if ((word & kControl) == 0) {
            if (s.mapmode & MAP_SKIPS) skips(s, int(word));
            else fields(s, int(word));
            s.mapmode ^= MAP_SKIPS;
            continue;
        }
        const int cls = int(word >> 28) & 7;
        const int n = int(word & 0x0FFFFFFF);
        // After a control word the next plain count is one of fields again, except after class 0
        // below.
        s.mapmode &= static_cast<uint8_t>(~MAP_SKIPS);
        switch (cls) {
            case 0:
                // Encoded fields: a run of empty items never spans the change of form.
                if (blocking(s) && packed(s)) flushRun(s);
                s.encoded = true;
                fields(s, n);
                if (blocking(s) && packed(s)) flushRun(s);
                s.encoded = false;
                fileLayer().mapflags &= static_cast<uint8_t>(~MAPFLAGS_ENCODED);
                // It counts fields: the next count word counts skipped items.
                s.mapmode |= MAP_SKIPS;
                break;
            // Steps over n bytes of data in the program, which fill whole words: 5 bytes take 2
            // words.
            case 1: s.mappc += (n + 3) / 4; break;
            case 2: repeatedGroup(s, n); break;
            case 3: nestedGroup(s, n); break;
            case 4: case 6: selection(s, n, cls); break;
            case 5: {
                const uint32_t endPosition = *s.mappc;
                // Moves to another place in the program and goes on there within this same loop;
                // the body does not end here.
                s.mappc = reinterpret_cast<const uint32_t*>(s.level->fcbtp + 2 * size_t(endPosition));
                break;
            }
            default:
                // Class 7 has two meanings: number 0 switches to the packed part, any other number
                // ends the body.
                if (n == 0) {
                    s.mapmode |= MAP_PACKED;
                    break;
                }
                // Empty values at the end of a multi-value record are not stored, so delimiters of
                // this level and higher are taken off. Inside a nested group they must stay until
                // the group is closed.
                if (multi(s) && blocking(s) && !s.inGroup) stripDelimiters(s, s.delimiter, true);
                return s.error;
        }
    }
    return s.error;
}

// Sets up a run over the current file; false when there is no file or program.
bool setUp(FieldMapState& s, uint8_t mode) {
    // Comes first, before the level and its file are looked up.
    setfcb();
    fnl* level = currentFnl();
    FCB* fcb = level ? level->fcbp : nullptr;
    FileLayerState& files = fileLayer();
    if (!fcb || !fcb->fmap || !files.rcdbuf) return false;
    // Nothing of an earlier run may carry over, so the state is reset once it is sure that there
    // is something to run.
    s = FieldMapState{};
    s.fcb = fcb;
    s.level = level;
    s.mapmode = mode;
    s.mappc = fcb->fmap;
    s.skipp = fcb->skiptb;
    // Each unit of nskip stands for 8 bytes, which is four entries. A negative number counts as no
    // room.
    s.skipEnd = fcb->skiptb ? fcb->skiptb + 8 * size_t(fcb->nskip < 0 ? 0 : fcb->nskip) : nullptr;
    s.mapdat = fcb->fdata;
    // Both directions must start the chain from the same seed, or encoded fields could not be read
    // back.
    s.chain = fcb->encseed;
    s.rcdsp = rcdbufRecord();
    s.rcdcp = s.rcdsp;
    // The end is that of the buffer, which is right for writing. dioDblock() draws it in to the
    // length of the record.
    s.rcdep = s.rcdsp + rcdbufCapacity();
    s.delimiter = fcb->mvlevel ? fcb->mvlevel : 254;
    s.fileIndex = level->curfil;
    return true;
}

// The length is the signed 16-bit word at offset 2 of the buffer, where dioBlock() leaves it;
// dioDblock() holds it between 0 and the capacity.
int recordLength() { return static_cast<int16_t>(getUint16(fileLayer().rcdbuf + 2)); }

// The engine between the session's heap checks.
void runChecked(FieldMapState& s, bool sql, const char* before, const char* after) {
    // The check is a service that may be missing; the engine runs either way.
    void (*check)(const char*) = cvtFieldServices().heapCheck;
    if (check) check(before);
    dioBlockEngine(s, sql);
    if (check) check(after);
}

constexpr int kDblockPoint = 237;  // the logic point a stepping debugger hears after DBLOCK

}  // namespace

// ---- entries ---------------------------------------------------------------------------------
int dioBlockEngine(FieldMapState& s, bool sql) {
    s.sql = sql;
    // A flag that was already up would stop the engine at once, so it is remembered and lowered.
    // It is raised again at the end, also for errors reported on the way; one left up by a
    // conversion simply stays.
    const bool pending = errorFlag();
    setErrorFlag(false);  // the engine stops on an error flag its own conversions set
    runBody(s);
    if (pending || s.reported) setErrorFlag(true);
    return s.error;
}

int dioBlock() {
    FieldMapState& s = fileLayer().fieldMap;
    if (!setUp(s, MAP_BLOCK)) return -1;
    FCB* fcb = s.fcb;
    // Raw bytes are restored only for a record that was found and for which dioDblock() kept an
    // area. Skip table and area must come from the same read.
    if ((fcb->rcb.rflags & RFLAGS_FOUND) && fcb->rawsav) s.mapmode |= MAP_RAW;
    if (fcb->mvlevel) s.mapmode |= MAP_MULTI;
    s.rcdmp = fcb->rawsav;
    const bool sql = sqlKind(fcb->rcb.ftype);
    FileLayerState& files = fileLayer();
    if (sql) files.mapflags |= MAPFLAGS_SQL;
    runChecked(s, sql, "Before BLOCK Function- DIO.C", "After BLOCK Function- DIO.C");
    files.mapflags &= static_cast<uint8_t>(~MAPFLAGS_SQL);
    // The length is stored after an error as well, and then covers what had been written by then.
    putUint16(files.rcdbuf + 2, static_cast<uint16_t>(s.rcdcp - s.rcdsp));
    return s.error;
}

int dioDblock() {
    FileLayerState& files = fileLayer();
    // Nothing to unpack is not an error, so the answer is 0, unlike the -1 for a missing file or
    // program.
    if ((files.dioflags & DIOFLAGS_UNPACK) == 0) return 0;
    FieldMapState& s = files.fieldMap;
    if (!setUp(s, MAP_DBLOCK)) return -1;
    FCB* fcb = s.fcb;
    int length = recordLength();
    const int capacity = rcdbufCapacity();
    if (length < 0) length = 0;
    if (length > capacity) length = capacity;
    if (fcb->mvlevel) {
        // The closing 0xFF goes behind the last byte, so a multi-value record that fills the whole
        // buffer has no place for it and is refused.
        if (length >= capacity) {
            ERRFunctionError(37);
            return 37;
        }
        s.mapmode |= MAP_MULTI;
        s.rcdsp[length] = 0xFF;
    }
    s.rcdep = s.rcdsp + length;
    const bool locked = (fcb->rcb.rflags & RFLAGS_LOCKED) != 0;
    if (locked && fcb->skiptb) {
        s.mapmode |= MAP_RAW;
        // The save area begins at the level's free memory and grows as the engine saves bytes.
        // nextap is moved only after the run, when the size is known.
        fcb->rawsav = reinterpret_cast<unsigned char*>(s.level->nextap);
    } else {
        fcb->rawsav = nullptr;  // nothing kept: the next BLOCK writes from the variables alone
    }
    s.rcdmp = fcb->rawsav;
    const bool sql = sqlKind(fcb->rcb.ftype);
    if (sql) files.mapflags |= MAPFLAGS_SQL;
    runChecked(s, sql, "Before DBLOCK Function - DIO.C", "After DBLOCK Function - DIO.C");
    files.mapflags &= static_cast<uint8_t>(~MAPFLAGS_SQL);
    if (s.mapmode & MAP_RAW) {
        // With the table or the memory exhausted, the entries are incomplete. The area is given up
        // and nextap stays, so the next BLOCK does not restore from them.
        if (s.abandoned && s.error == 899) {
            fcb->rawsav = nullptr;
        } else {
            const size_t used = size_t(s.rcdmp - fcb->rawsav);
            // Rounded up to an even number to keep the free memory aligned: 7 bytes used take 8.
            s.level->nextap += (used + 1) & ~size_t(1);
        }
    }
    if (void (*step)(int) = cvtFieldServices().debuggerStep) step(kDblockPoint);
    return s.error;
}

// Asks whether `size` more bytes fit between rcdmp and the level's stack pointer, or the end of
// its block when there is none. It reserves nothing; the caller moves rcdmp itself. On failure the
// run is already reported and abandoned, so callers only return.
int checkSkipTableMem(FieldMapState& s, int size) {
    const fnl* level = s.level;
    const char* limit = level ? (level->sp ? level->sp : level->blkend) : nullptr;
    if (size >= 0 && s.rcdmp && limit &&
        reinterpret_cast<const char*>(s.rcdmp) + size <= limit) {
        return 0;
    }
    const char* name = s.fcb && s.fcb->rcb.rfname ? s.fcb->rcb.rfname : "";
    trace(TR_AREA_FILE * 16, "checkSkipTableMem: file %s: no memory for skip table: %d bytes reqd, rcdmp %p\n",
          name, size, static_cast<void*>(s.rcdmp));
    baseSysError(899, {name});
    fail(s, 899);
    s.abandoned = true;
    return -1;
}

// ---- packed items and the chain --------------------------------------------------------------
int dioPutText(unsigned char* at, unsigned char* end, const unsigned char* text, int length,
               uint8_t* chain) {
    // Writes the same text item as packField(). The result is the number of bytes written, and 0
    // means no room; an empty text still writes its length byte and gives 1. With a null chain the
    // item stays unencoded.
    if (length > kShortMax) length = kShortMax;
    if (length < 0) length = 0;
    const int head = length < 64 ? 1 : 2;
    if (end - at < head + length) return 0;
    unsigned char* p = at;
    if (length < 64) {
        *p++ = static_cast<unsigned char>(length);
    } else {
        *p++ = 0x80;
        *p++ = static_cast<unsigned char>(length);
    }
    if (length > 0) memcpy(p, text, size_t(length));
    p += length;
    if (chain) dioScramble(at, int(p - at), chain);
    return int(p - at);
}

int dioNullRun(int count, unsigned char* at, int room) {
    // One byte holds at most 31 empty items, so the count is divided by 31 and rounded up. A run
    // of 70 takes three bytes: 0x7F, 0x7F and 0x68, for 31, 31 and 8.
    const int needed = (count + 30) / 31;
    if (count <= 0) return 0;
    if (room < needed) return 0;
    int n = 0;
    while (count > 0) {
        const int k = count > 31 ? 31 : count;
        at[n++] = static_cast<unsigned char>(0x60 | k);
        count -= k;
    }
    return n;
}

// Each byte is inverted and combined with the stored byte before it. With chain 0x10, 0x41 becomes
// 0xBE ^ 0x10 = 0xAE, and 0xAE is the chain for the next byte. The chain carries over between
// calls, so reading must take the same bytes in the same order.
void dioScramble(unsigned char* p, int length, uint8_t* chain) {
    uint8_t previous = *chain;
    for (int i = 0; i < length; ++i) {
        p[i] = static_cast<unsigned char>(~p[i] ^ previous);
        previous = p[i];
    }
    *chain = previous;
    fileLayer().mapflags &= static_cast<uint8_t>(~MAPFLAGS_ENCODED);
}

// The reverse of dioScramble(): 0xAE with chain 0x10 gives 0x41 again.
void dioUnscramble(unsigned char* p, int length, uint8_t* chain) {
    uint8_t previous = *chain;
    for (int i = 0; i < length; ++i) {
        // The chain needs the byte as it was stored, so it is kept before it is overwritten.
        const uint8_t stored = p[i];
        p[i] = static_cast<unsigned char>(~(stored ^ previous));
        previous = stored;
    }
    *chain = previous;
    fileLayer().mapflags &= static_cast<uint8_t>(~MAPFLAGS_ENCODED);
}
