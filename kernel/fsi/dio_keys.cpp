// Record keys: building fkey from the key fields, moving it back, padding, copying it into a
// multi-value record and comparing found keys.
#include "kernel/fsi/dio_keys.h"

#include <stdio.h>
#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldconv.h"
#include "kernel/sql/sql.h"
#include "kernel/traceutil/traceutil.h"

namespace {

using namespace zmlayout;

// Builds, unpacks and compares record keys, with the current FCB's fkey as the shared state: its
// length doubles as the write position while a key is built. dioMakeKey walks the key-part table
// and appends one image per part, taking characters directly for text parts and the conversion
// engine for the rest. dioMakeReadKey starts from that key or from a stored start key, then
// shortens and zero-pads it for a read. dioKeyToFields walks the same table the other way, so the
// two must agree on prefix, null dates and part widths. The functions that call setfcb do so
// before fetching the FCB, because it selects the current file.
constexpr int kFileCode(int level) { return TR_AREA_FILE * 16 + level; }
constexpr int kWorkBytes = 512;             // room for any key part's image
constexpr char kNullDate[] = "18000101  ";  // a null date part: 1 January 1800, two blanks
constexpr int kNullDateLength = 10;

// One entry of the key-part table.
struct KeyPart {
    uint32_t field;  // 16-bit words from datap
    int type;        // bit 13 cleared
    int start;       // 1-based start, or the sign convention of a numeric part
    int length;
    int places;
    int position;                // 0-based position in the key
    const unsigned char* entry;  // bytes 4 to 8: a layout entry
};

// Decodes one table entry by byte offset. The type is stored high byte first, while the field
// offset and key position are in the machine's own order; memcpy reads those two without needing
// an aligned address.
KeyPart partAt(const FCB* fcb, int i) {
    const unsigned char* p = fcb->kpart + i * kKeyPartBytes;
    KeyPart k{};
    memcpy(&k.field, p, 4);
    // Bytes 0x20 0x11 give 0x2011, and clearing bit 13 leaves 17, so the type tests further down
    // never see that bit.
    k.type = ((p[4] << 8) | p[5]) & ~0x2000;
    k.start = p[6];
    k.length = p[7];
    k.places = p[8];
    uint16_t position;
    memcpy(&position, p + 10, 2);
    k.position = position;
    k.entry = p + 4;
    return k;
}

bool isTextType(int type) {
    switch (type) {
        case 0:
        case 17:
        case 18:
        case 21:
        case 25:
        case 34:
            return true;
        default:
            return false;
    }
}
constexpr int kWideType = 0x4000;

// The second six values are the first six with bit 15 set, for example 0x8016 is 22 plus 0x8000,
// so both forms of a date type get the null-date treatment.
bool isDateType(int type) {
    switch (type) {
        case 22:
        case 23:
        case 24:
        case 30:
        case 35:
        case 38:
        case 0x8016:
        case 0x8017:
        case 0x8018:
        case 0x801E:
        case 0x8023:
        case 0x8026:
            return true;
        default:
            return false;
    }
}

FCB* currentFcb() {
    fnl* level = currentFnl();
    return level ? level->fcbp : nullptr;
}

// The descriptor counts 16-bit words, so 10 means byte 20 of the data area. It is widened before
// doubling so that a large descriptor does not wrap at 32 bits. Null when there is no function
// level or no data area.
unsigned char* fieldAt(uint32_t descriptor) {
    fnl* level = currentFnl();
    if (!level || !level->datap) return nullptr;
    return reinterpret_cast<unsigned char*>(level->datap) + size_t(descriptor) * 2;
}

ZMStr* keyOf(FCB* fcb) { return reinterpret_cast<ZMStr*>(fcb->fkey); }
unsigned char* keyText(FCB* fcb) { return reinterpret_cast<unsigned char*>(strText(keyOf(fcb))); }

// The session's prefix field @COMP, blank-padded to three characters.
void prefixValue(unsigned char out[kKeyPrefixLength]) {
    memset(out, ' ', kKeyPrefixLength);
    if (const ZMStr* comp = sysVarStr(kCompSysVar)) {
        int n = strLength(comp);
        // A longer value is cut to three characters; a shorter or absent one keeps the blanks set
        // above, so the prefix has a fixed width.
        if (n > kKeyPrefixLength) n = kKeyPrefixLength;
        memcpy(out, strText(comp), size_t(n));
    }
}

// Appends up to `n` bytes to fkey (never beyond its capacity); answers the bytes appended.
int append(FCB* fcb, const unsigned char* bytes, int n) {
    ZMStr* key = keyOf(fcb);
    const int length = strLength(key);
    const int room = strCapacity(key) - length;
    // With capacity 20 and length 18, a 5-byte part adds its first 2 bytes. A full key takes
    // nothing more, and no error is raised.
    if (n > room) n = room;
    if (n <= 0) return 0;
    memcpy(strText(key) + length, bytes, size_t(n));
    strSetLength(key, length + n);
    return n;
}

// The layout entry of a converted part: a non-numeric type's start byte would be the high byte
// of its length, so the engine sees it as 0.
void partLayout(const KeyPart& part, unsigned char entry[kLayoutEntrySize]) {
    memcpy(entry, part.entry, kLayoutEntrySize);
    // Works on the copy, so the file's table stays unchanged. 0x20 in the high byte is the same
    // bit 13 that partAt clears from the type.
    entry[0] &= static_cast<unsigned char>(~0x20);
    if (!(part.type & 0x8000)) entry[2] = 0;
}

// The image of one part that the conversion engine makes; 0, or the error reported.
int appendConverted(FCB* fcb, const KeyPart& part, unsigned char* field) {
    // A null date bypasses the engine and is stored as a fixed ten-byte image. dioKeyToFields
    // looks for exactly these bytes to restore the null, so both sides must use the same constant.
    if (isDateType(part.type) && fieldIsNull(field)) {
        append(fcb, reinterpret_cast<const unsigned char*>(kNullDate), kNullDateLength);
        return 0;
    }
    unsigned char entry[kLayoutEntrySize];
    partLayout(part, entry);
    const FieldLayout layout = cvtLayout(entry, isSqlKind(fcb->rcb.ftype));
    const int size = fldImageSize(layout.type, layout.length, layout.places, layout.sign);
    if (size < 0) return 209;
    // The image is built in a fixed stack buffer, so an oversized part must be refused before the
    // engine writes to it.
    if (size > kWorkBytes) {
        ERRFunctionError(37);
        return 37;
    }
    unsigned char work[kWorkBytes];
    CvtRecord rec;
    rec.start = rec.at = work;
    rec.end = work + size;
    const unsigned char* at = entry;
    if (int rc = cvtToImage(fcb, rec, &at, field, CVT_FIXED)) return rc;
    // The engine moves rec.at past what it wrote, so the distance from work is the actual image
    // length, which is what the key receives.
    append(fcb, work, int(rec.at - work));
    return 0;
}

// A text part: the field's characters from the part's start for its length, padded (type 17
// with the file's fill byte, the others with blanks); code set session -> file.
void appendText(FCB* fcb, const KeyPart& part, unsigned char* field) {
    const auto* value = reinterpret_cast<const ZMStr*>(fieldValue(field));
    const int have = strLength(value);
    // The start is 1-based, and 0 counts as 1. For the value ABCDE with start 3 and length 4, from
    // is 2 and the image is CDE plus one pad byte.
    const int from = part.start > 0 ? part.start - 1 : 0;
    const unsigned char pad = part.type == 17 && fcb->mvfill ? fcb->mvfill : ' ';
    unsigned char work[kWorkBytes];
    // The length comes from a single table byte, so it is at most 255 and fits the work buffer.
    const int n = part.length;
    for (int i = 0; i < n; ++i) {
        work[i] = from + i < have ? static_cast<unsigned char>(strText(value)[from + i]) : pad;
    }
    // Conversion comes after padding, so the pad bytes are translated along with the text.
    cvtTextFromSession(work, n, fcb->codeset);
    append(fcb, work, n);
}

// A double-byte part: length / 2 characters from the part's start, high byte first, padded
// with the double-byte blank; code set session -> file.
void appendWide(FCB* fcb, const KeyPart& part, unsigned char* field) {
    const auto* value = reinterpret_cast<const ZMWStr*>(fieldValue(field));
    const int have = wstrLength(value);
    const int from = part.start > 0 ? part.start - 1 : 0;
    const int chars = part.length / 2;
    unsigned char work[kWorkBytes];
    for (int i = 0; i < chars; ++i) {
        // The start counts characters here, not bytes, although the part's length is in bytes.
        const uint16_t unit = from + i < have ? wstrUnit(value, from + i) : wideBlank();
        work[2 * i] = static_cast<unsigned char>(unit >> 8);
        work[2 * i + 1] = static_cast<unsigned char>(unit);
    }
    cvtTextFromSession(work, 2 * chars, fcb->codeset);
    append(fcb, work, 2 * chars);
}

bool hasKey(const FCB* fcb) { return fcb && !(fcb->rcb.ropts & ROPTS_NOKEY); }

// Writes `n` key bytes into a text field at the part's start (trailing blanks dropped).
void textToField(const KeyPart& part, unsigned char* field, unsigned char* bytes, int n,
                 const FCB* fcb) {
    // Converts in place, so the caller must pass a copy and not the key itself. It has to precede
    // the trimming, which compares against fill and blank in the session's code set.
    cvtTextToSession(bytes, n, fcb->codeset);
    const unsigned char fill = part.type == 18                  ? 254
                               : part.type == 17 && fcb->mvfill ? fcb->mvfill
                                                                : ' ';
    while (n > 0 && (bytes[n - 1] == fill || bytes[n - 1] == ' ')) --n;
    auto* value = reinterpret_cast<ZMStr*>(fieldValue(field));
    const int capacity = strCapacity(value);
    const int from = part.start > 0 ? part.start - 1 : 0;
    int length = strLength(value);
    // A part starting at the first character replaces the field; a later start keeps the existing
    // text, so several parts can rebuild one field. With ABC already there, a part DE at start 4
    // gives ABCDE.
    if (part.start <= 1) length = 0;
    char* text = strText(value);
    if (!text) return;
    // Blanks the gap between the present end and the part's start, which would otherwise expose
    // leftover bytes once the length grows.
    for (int i = length; i < from && i < capacity; ++i) text[i] = ' ';
    int copied = 0;
    for (; copied < n && from + copied < capacity; ++copied)
        text[from + copied] = char(bytes[copied]);
    if (from + copied > length) length = from + copied;
    // The start itself can lie beyond the field's capacity; nothing is copied then, but the length
    // computed above would still be too large.
    if (length > capacity) length = capacity;
    strSetLength(value, length);
}

// Double-byte counterpart of textToField: n is in bytes, while start, capacity and length are in
// characters. It also converts its input in place.
void wideToField(const KeyPart& part, unsigned char* field, unsigned char* bytes, int n,
                 const FCB* fcb) {
    cvtTextToSession(bytes, n, fcb->codeset);
    auto* value = reinterpret_cast<ZMWStr*>(fieldValue(field));
    const int capacity = wstrCapacity(value);
    const int from = part.start > 0 ? part.start - 1 : 0;
    int chars = n / 2;
    while (chars > 0 && ((bytes[2 * chars - 2] << 8) | bytes[2 * chars - 1]) == wideBlank())
        --chars;
    int length = part.start <= 1 ? 0 : wstrLength(value);
    for (int i = length; i < from && i < capacity; ++i) wstrSetUnit(value, i, wideBlank());
    int copied = 0;
    for (; copied < chars && from + copied < capacity; ++copied) {
        wstrSetUnit(value, from + copied,
                    static_cast<uint16_t>((bytes[2 * copied] << 8) | bytes[2 * copied + 1]));
    }
    if (from + copied > length) length = from + copied;
    if (length > capacity) length = capacity;
    wstrSetLength(value, length);
}

}  // namespace

void dioMakeKey() {
    setfcb();
    FCB* fcb = currentFcb();
    if (!hasKey(fcb)) return;
    // append writes at the current length, so without this reset the new parts would land behind
    // the old key.
    strSetLength(keyOf(fcb), 0);
    int first = 0;
    if (fcb->rcb.ropts & ROPTS_PREFIX) {
        unsigned char prefix[kKeyPrefixLength];
        prefixValue(prefix);
        append(fcb, prefix, kKeyPrefixLength);
        // An SQL kind lists the prefix as its first key part.
        if (isSqlKind(fcb->rcb.ftype)) first = 1;
    }
    for (int i = first; i < fcb->nkpart; ++i) {
        const KeyPart part = partAt(fcb, i);
        unsigned char* field = fieldAt(part.field);
        if (!field) return;
        const int kind = fieldKind(field);
        // Both the part's type and the field's actual kind must be text. A text-type part over
        // another kind of field goes through the conversion engine instead.
        if (isTextType(part.type) && (kind == FIELD_TEXT || kind == FIELD_LONGTEXT)) {
            appendText(fcb, part, field);
        } else if (part.type == kWideType && kind == FIELD_WIDE) {
            appendWide(fcb, part, field);
        } else if (appendConverted(fcb, part, field) != 0) {
            return;  // the key stays as far as it was built
        }
    }
}

// Answers the number of bytes added: a 6-byte key with capacity 20 gains 14 and becomes 20 long.
// Answers 0 when the key is already full or there is no current file. It relies on the file
// already being selected.
int dioPadKey(unsigned char fill) {
    FCB* fcb = currentFcb();
    if (!fcb) return 0;
    ZMStr* key = keyOf(fcb);
    const int length = strLength(key);
    const int capacity = strCapacity(key);
    if (length >= capacity) return 0;
    memset(strText(key) + length, fill, size_t(capacity - length));
    strSetLength(key, capacity);
    return capacity - length;
}

// Answers the key length after padding, which is the full capacity, 0 for a keyless file, or -1
// when the required length exceeds the capacity. The required length plays no part when the key
// comes from fromkey.
int dioMakeReadKey(bool rangeScan, int requiredLength) {
    setfcb();
    FCB* fcb = currentFcb();
    if (!hasKey(fcb)) return 0;
    ZMStr* key = keyOf(fcb);
    if (rangeScan && fcb->fromkey) {
        const int capacity = strCapacity(key);
        int n = strLength(fcb->fromkey);
        if (n > capacity) n = capacity;
        // The text copied may run past the logical length n; the padding below overwrites whatever
        // lies beyond n.
        int copy = strCapacity(fcb->fromkey);
        if (copy > capacity) copy = capacity;
        memcpy(strText(key), strText(fcb->fromkey), size_t(copy));
        strSetLength(key, n);
    } else {
        dioMakeKey();
        if (requiredLength > strCapacity(key)) {
            char required[16];
            snprintf(required, sizeof required, "%d", requiredLength);
            baseSysError(556, {fcb->rcb.rfname ? fcb->rcb.rfname : "", required});
            return -1;
        }
        // Keeps the leading part for a partial-key read: a 20-byte key with required length 5
        // keeps 5 bytes and the rest become zeros. A required length of 0 keeps the whole key.
        if (requiredLength > 0 && requiredLength < strLength(key))
            strSetLength(key, requiredLength);
    }
    // Zero is the lowest byte value, so the padded key sorts at or before the keys that share its
    // leading bytes, and a read at or after it starts with the first of them.
    dioPadKey(0x00);
    return strLength(key);
}

// Walks the parts with a running offset rather than their stored positions. It stops at the end of
// the key, at a missing data area or at a failed conversion, leaving the fields of later parts as
// they were.
void dioKeyToFields() {
    setfcb();
    FCB* fcb = currentFcb();
    if (!hasKey(fcb)) return;
    const bool sql = isSqlKind(fcb->rcb.ftype);
    ZMStr* key = keyOf(fcb);
    unsigned char* text = keyText(fcb);
    const int keyLength = strLength(key);
    // For an SQL kind the prefix is itself the first part, so the walk starts at byte 0; for other
    // kinds the three prefix bytes belong to no part and are skipped.
    int pos = (fcb->rcb.ropts & ROPTS_PREFIX) && !sql ? kKeyPrefixLength : 0;
    for (int i = 0; i < fcb->nkpart && pos < keyLength; ++i) {
        const KeyPart part = partAt(fcb, i);
        unsigned char* field = fieldAt(part.field);
        if (!field) return;
        const int kind = fieldKind(field);
        unsigned char work[kWorkBytes];
        if ((isTextType(part.type) && (kind == FIELD_TEXT || kind == FIELD_LONGTEXT)) ||
            (part.type == kWideType && kind == FIELD_WIDE)) {
            int n = part.length;
            // A shortened key may end inside a part; the field then receives the bytes that
            // remain.
            if (n > keyLength - pos) n = keyLength - pos;
            // The helpers convert and trim in place, so they are given a copy to leave fkey
            // intact.
            memcpy(work, text + pos, size_t(n));
            if (kind == FIELD_WIDE)
                wideToField(part, field, work, n, fcb);
            else
                textToField(part, field, work, n, fcb);
            pos += part.length;
            continue;
        }
        // Must be tested before the engine sees the bytes, or the placeholder would come back as a
        // real date in 1800. The length test keeps the comparison inside the key.
        if (isDateType(part.type) && keyLength - pos >= kNullDateLength &&
            memcmp(text + pos, kNullDate, kNullDateLength) == 0) {
            fieldClear(field);
            fieldSetNull(field, true);
            pos += kNullDateLength;
            continue;
        }
        unsigned char entry[kLayoutEntrySize];
        partLayout(part, entry);
        CvtRecord rec;
        rec.start = text;
        rec.at = text + pos;
        rec.end = text + keyLength;
        const unsigned char* at = entry;
        if (cvtToVar(fcb, rec, &at, field, CVT_FIXED) != 0) return;
        // The engine decides how many bytes the part used, so the next part starts where it
        // stopped.
        pos = int(rec.at - text);
    }
}

// Answers the number of key bytes copied, or -1 with nothing copied. The cursor is passed by
// value, so the caller must advance it by the result.
int OmbrelCopyFcbKeyToRcdBuf(FCB* fcb, unsigned char* recordStart, unsigned char* cursor,
                             unsigned char* end) {
    if (!fcb || !cursor) return -1;
    const ZMStr* key = keyOf(fcb);
    const int length = strLength(key);
    trace(kFileCode(0),
          "OmbrelCopyFcbKeyToRcdBuf: pCurrFileCB(%p) nFcbKeyLen(%d) pRecordStart(%p) "
          "pRecordCurrent(%p)\n",
          static_cast<void*>(fcb), length, static_cast<void*>(recordStart),
          static_cast<void*>(cursor));
    if (TrLevels()[0] > 0) {
        trace(kFileCode(0),
              "OmbrelCopyFcbKeyToRcdBuf: FCB * fkey(%p) max fkey len(%d) curr fkey len(%d)\n",
              static_cast<const void*>(key), strCapacity(key), length);
        TrDump(strText(key), length, 0);
        if (recordStart && cursor >= recordStart) {
            trace(kFileCode(0), "OmbrelCopyFcbKeyToRcdBuf: rcdsp(%p) nCurrRecLen(%d)\n",
                  static_cast<void*>(recordStart), int(cursor - recordStart));
            TrDump(recordStart, int(cursor - recordStart), 0);
        }
    }
    // The test for end before cursor comes first so that the remaining room is not negative. With
    // 10 bytes left and a 12-byte key, error 37 is raised and the record stays unchanged.
    if (!end || end < cursor || end - cursor < length) {
        ERRFunctionError(37);
        return -1;
    }
    memcpy(cursor, strText(key), size_t(length));
    return length;
}

// The sign follows memcmp with the record's key on the left: negative when it sorts before the
// given key. A null pointer or a length of 0 or less answers 0, the same as a match.
int dioCompareKey(const unsigned char* recordKey, const unsigned char* key, int length,
                  int offset) {
    FCB* fcb = currentFcb();
    if (!recordKey || !key || length <= 0) return 0;
    // Limits the comparison to 509 bytes, so the work buffer can hold it along with a prefix.
    if (length > kWorkBytes - kKeyPrefixLength) length = kWorkBytes - kKeyPrefixLength;
    unsigned char work[kWorkBytes];
    int n = 0;
    const bool prefix = fcb && (fcb->rcb.ropts & ROPTS_PREFIX);
    // With kpflag clear, the record key is taken to lack the prefix, so the session's prefix is
    // put in front to line both sides up. For length 10, that is 3 prefix bytes and 7 from the
    // record.
    if (prefix && !fcb->rcb.kpflag) {
        prefixValue(work);
        n = kKeyPrefixLength;
    }
    const int take = length > n ? length - n : 0;
    memcpy(work + n, recordKey, size_t(take));
    // Starts after the inserted prefix, which comes from a session variable and needs no
    // conversion.
    if (fcb) cvtTextToSession(work + n, take, fcb->codeset);
    if (!fcb || !isSqlKind(fcb->rcb.ftype) || fcb->nkpart == 0) {
        return memcmp(work, key, size_t(length));
    }
    int first = 0;
    if (prefix) {
        first = 1;  // the prefix part
        // A nonzero offset leaves the prefix out of the comparison altogether.
        if (offset == 0) {
            const int n3 = length < kKeyPrefixLength ? length : kKeyPrefixLength;
            if (int d = memcmp(work, key, size_t(n3))) return d;
        }
    }
    const int option = qgSqlConnOpt() & 1;
    for (int i = first; i < fcb->nkpart; ++i) {
        const KeyPart part = partAt(fcb, i);
        // Ends the loop rather than skipping the part, so it depends on the table listing parts by
        // ascending position.
        if (part.position >= length) break;
        int n = part.length;
        // A partial key can end inside a part: position 8, length 6 and a compared length of 10
        // leave 2 bytes to compare.
        if (part.position + n > length) n = length - part.position;
        // Type 34 goes through the SQL text comparison, which takes the connection option into
        // account; other parts are compared byte by byte. This is why an SQL key cannot be settled
        // by one memcmp over its whole length.
        const int d = part.type == 34
                          ? qgSqlCompareText(work + part.position, key + part.position, n, option)
                          : memcmp(work + part.position, key + part.position, size_t(n));
        if (d) return d;
    }
    return 0;
}
