/*
 * Sorts the records of an LS by writing one binary key per record to a keyed sort file and reading
 * the keys back in order. A key is the LS's digit, the sort fields encoded so that plain byte
 * comparison gives their order, and the driving file's primary key, which leads back to the
 * record. sort() fills the file, srtReadRecord() walks it and fetches each record, and wtsrtk()
 * adds or removes a single key later. They share one thread-local sort file, which must be open
 * before keys are written or read.
 */
#include "kernel/srck/function/sort.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldmap.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/cycle_places.h"
#include "kernel/srck/function/cycle_seams.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/sql/sql.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

// One file serves all LSs of the thread; the first key byte, '0' plus the LS number, keeps their
// keys apart.
thread_local SortFile tSort;
// The sorted-record count of each LS that sorted while the sort file is open, by its control
// block (the LS specification has no room for it).
thread_local std::map<const Lscb*, uint16_t> tSortedCounts;

// The file's name for a message: at most 78 characters, and the system error code.
void reportFileError(int number, const rcb& r) {
    const std::string name = std::string(r.rfname ? r.rfname : "").substr(0, 78);
    const std::string code = " (" + std::to_string(fileLayer().filerrno) + ")";
    baseSysError(number, {name.c_str(), code.c_str()});
}

// Fills the whole segment, padding with blanks, so "AB" in four bytes becomes "AB" and two blanks.
// The padding comes before the collation step because the blanks need their weights too.
void encodeText(const ZMStr* s, unsigned char* out, int size) {
    const int length = std::min(strLength(s), size);
    const char* text = strText(s);
    if (length > 0 && text) memcpy(out, text, static_cast<size_t>(length));
    memset(out + length, ' ', static_cast<size_t>(size - length));
    if (!csNonBinaryCollation()) return;
    const CodeSet* set = csSession();
    // A weight has to fit one byte, so all weights above 255 become 255 and sort as equal.
    for (int i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(std::min<int>(set->collation[out[i]], 255));
}

// Writes each unit high byte first, so that comparing bytes compares unit values: 0x0041 becomes
// 00 41 and sorts before 0x0100. Missing units are blanks.
void encodeWide(const ZMWStr* s, unsigned char* out, int size) {
    const int units = size / 2;
    const int length = std::min(wstrLength(s), units);
    for (int i = 0; i < units; ++i) {
        const uint16_t u = i < length ? wstrUnit(s, i) : uint16_t(' ');
        out[2 * i] = static_cast<unsigned char>(u >> 8);
        out[2 * i + 1] = static_cast<unsigned char>(u);
    }
}

// Lays a number out as a sign byte, an exponent byte and the digit bytes. The size must be the one
// from srtSegmentSize(), which allows two bytes beyond the digits.
void encodeNumber(const ZMNum* n, unsigned char* out, int size) {
    const unsigned char* b = bytes(n);
    const int capacity = numCapacity(n);
    memset(out, 0, static_cast<size_t>(size));
    // Flipping the top bit makes a signed exponent byte compare correctly as unsigned: 0xFF (-1)
    // becomes 0x7F and falls below 0x00, which becomes 0x80.
    out[1] = static_cast<unsigned char>(b[kNumExponent] ^ 0x80);
    memcpy(out + 2, b + kNumDigits, static_cast<size_t>(numDigitBytes(capacity)));
    // With an odd number of digits the low half of the last byte holds none, so it is cleared to
    // keep stray bits from affecting the order.
    if (capacity % 2) out[size - 1] &= 0xF0;
    // The canonical zero has no digits: its exponent marks it, the digits are zeros.
    const bool negative = numNegative(n) && !numIsZero(n);
    if (negative) {
        // Complementing reverses the order of magnitudes among negative numbers: digit bytes 0x50
        // and 0x70 become 0xAF and 0x8F, so -7 sorts before -5. The sign byte stays out of this
        // and puts negatives (0) before the rest (1).
        for (int i = 1; i < size; ++i) out[i] = static_cast<unsigned char>(~out[i]);
        out[0] = 0;
    } else {
        out[0] = 1;
    }
}

}  // namespace

// The size follows from the field's capacity and not from its present content, so a field takes
// equally many bytes in each key of a sort. srtReadRecord() depends on this to find the primary
// key again. A field without a value takes no bytes.
int srtSegmentSize(const SortField& field) {
    if (!field.value) return 0;
    switch (field.kind) {
        case SortValueKind::kText: return strCapacity(static_cast<const ZMStr*>(field.value));
        case SortValueKind::kWide: return 2 * wstrCapacity(static_cast<const ZMWStr*>(field.value));
        case SortValueKind::kNumber:
            return numDigitBytes(numCapacity(static_cast<const ZMNum*>(field.value))) + 2;
    }
    return 0;
}

// Joins the encoded fields in order and returns their total length, or -1 when they exceed the
// room or kSortKeyMax. After -1 the buffer may already hold the earlier segments.
int srtkey(uint8_t descending, const SortField* fields, int count, unsigned char* out, int room) {
    int length = 0;
    for (int i = 0; i < count; ++i) {
        const SortField& f = fields[i];
        const int size = srtSegmentSize(f);
        if (length + size > kSortKeyMax || length + size > room) return -1;
        unsigned char* segment = out + length;
        switch (f.kind) {
            case SortValueKind::kText: encodeText(static_cast<const ZMStr*>(f.value), segment, size); break;
            case SortValueKind::kWide: encodeWide(static_cast<const ZMWStr*>(f.value), segment, size); break;
            case SortValueKind::kNumber: encodeNumber(static_cast<const ZMNum*>(f.value), segment, size); break;
        }
        // Complementing a segment turns its ascending order into a descending one. Bit 0 belongs
        // to the first field; the mask has eight bits, so a ninth field and those after it stay
        // ascending.
        if (i < 8 && (descending >> i) & 1) {
            for (int k = 0; k < size; ++k) segment[k] = static_cast<unsigned char>(~segment[k]);
        }
        length += size;
    }
    return length;
}

SortFile& sortFile() { return tSort; }

// Opens the sort file for keys of up to keyLength bytes. A file that is already open is closed
// first, even when the new length is then refused, so after -1 no sort file is open.
int srtopen(int keyLength) {
    SortFile& s = tSort;
    if (s.open) srtclose();
    if (keyLength < 1 || keyLength > kSortKeyMax) return -1;
    setrcb(&s.file, nullptr);
    s.file.rfname = nullptr;
    s.file.ftype = 6;
    s.file.keylen = static_cast<int16_t>(keyLength);
    s.file.maxrcl = static_cast<uint16_t>(keyLength + 2);
    s.keyLength = keyLength;
    if (connrcb(&s.file) < 0) {
        reportFileError(11, s.file);
        return -1;
    }
    s.open = true;
    s.firstRead = true;
    s.end = false;
    return 0;
}

// Does nothing when no file is open, so it may be called repeatedly. The sorted counts describe
// the keys in this file and go with it.
void srtclose() {
    SortFile& s = tSort;
    if (!s.open) return;
    dconrcb(&s.file);
    tSortedCounts.clear();
    s.open = false;
    s.keyLength = 0;
}

// Sets the read position to the lowest possible key of the LS: its digit and then zeros. For LS 2
// that is '2' 00 00 and so on, and the next srtread() finds the LS's first key.
void srtKeyStart(int ls) {
    SortFile& s = tSort;
    memset(s.key, 0, sizeof s.key);
    s.key[0] = static_cast<unsigned char>('0' + ls);
    s.firstRead = true;
    s.end = false;
}

namespace {
// The key padded with zeros to the file's key length; false when it is longer.
bool fullKey(const unsigned char* key, int length, unsigned char* out) {
    // The out buffer needs keyLength + 1 bytes, because one zero is written behind the padded key.
    const SortFile& s = tSort;
    if (!s.open || length < 0 || length > s.keyLength) return false;
    memset(out, 0, static_cast<size_t>(s.keyLength) + 1);
    memcpy(out, key, static_cast<size_t>(length));
    return true;
}
}  // namespace

static int srtwriteMode(const unsigned char* key, int length, int mode) {
    SortFile& s = tSort;
    unsigned char record[kSortKeyMax + 3];
    if (!fullKey(key, length, record)) return -1;
    const auto write = fileLayer().hooks.write ? fileLayer().hooks.write : sysfwrt;
    // The sort record consists of its key alone, so the same buffer is passed as record and as
    // key.
    if (write(&s.file, record, s.keyLength, record, mode) < 0) {
        reportFileError(18, s.file);
        return -1;
    }
    return 0;
}

int srtwrite(const unsigned char* key, int length) { return srtwriteMode(key, length, SYS_ADD); }

// Deletes only this LS's keys, from its digit followed by zeros up to its digit followed by 0xFF
// bytes. Keys of other LSs in the same file stay.
void srtClearLs(int ls) {
    SortFile& s = tSort;
    if (!s.open) return;
    unsigned char low[kSortKeyMax + 1] = {}, high[kSortKeyMax + 1];
    memset(high, 0xFF, sizeof high);
    low[0] = high[0] = static_cast<unsigned char>('0' + ls);
    sysfdelrange(&s.file, low, high);
}

int srtremove(const unsigned char* key, int length) {
    SortFile& s = tSort;
    unsigned char record[kSortKeyMax + 3];
    if (!fullKey(key, length, record)) return -1;
    return sysfdel(&s.file, record, record, SY_EQ) < 0 ? -1 : 0;
}

// Moves to the next key of the LS and leaves it in the shared key buffer, which is also where the
// following search starts. srtKeyStart() must come before the first call, and no other LS may be
// read in between without restarting.
bool srtread(int ls) {
    SortFile& s = tSort;
    if (!s.open) {
        s.end = true;
        return false;
    }
    unsigned char record[kSortKeyMax + 3];
    // The first read accepts the start key itself or a greater one; later reads must go past the
    // key just found or they would return it again.
    const int mode = s.firstRead ? SY_GE : SY_GT;
    s.firstRead = false;
    const auto read = fileLayer().hooks.read ? fileLayer().hooks.read : sysfrd;
    const int n = read(&s.file, record, sizeof record, s.key, mode, 0, 0);
    // The file continues with the next LS's keys, so a different first byte ends this LS's run
    // just as a failed read does.
    if (n < 0 || s.key[0] != static_cast<unsigned char>('0' + ls)) {
        s.end = true;
        return false;
    }
    return true;
}

bool fnHasSortKey() { return fnspec().rptStrCap != 0; }
// A longer declared key is cut to the maximum here so that the file can still open; sort() then
// reports the excess.
void sortOpen() { srtopen(std::min<int>(fnspec().rptStrCap, kSortKeyMax)); }
void sortClose() { srtclose(); }

// ---- the sort phase ----------------------------------------------------------------------------

namespace {

using namespace cycle;

constexpr int kTraceKernel = TR_AREA_MISC * 16 + 1;
constexpr int kErrorSortKey = 255, kErrorTooMany = 111;
// One below 65535, the highest value the 16-bit record counts can hold.
constexpr int kPagingMax = 65534;
constexpr int kPointSortStart = 94, kPointSortEnd = 95, kPointFileSort = 59, kPointReadOnSort = 58,
              kPointSelect = 75, kPointFileDeselect = 93;
constexpr int kCycleEventClass = 70, kFileEventClass = 7;
constexpr int kBitSqlSort = 346;
constexpr int kSqlOrderExpression = 11, kSqlAscending = 39, kSqlDescending = 40, kSqlFieldNotFound = -999999;

void point(int code) { threadContext().logicPoint = code; }
void cycleEvent() {
    if (monitorActive()) zanDbgCheckBreak(kCycleEventClass, nullptr);
}
void pointEnd() {
    point(kPointSortEnd);
    cycleEvent();
}

// The LS's sort description (its report control block), or null.
const RptCb* sortBlock(const Lscb* cb) {
    if (!cb || !cb->rcbOff || !fnspec().lstab) return nullptr;
    // The offset counts two-byte words from the start of lstab, so an offset of 10 means byte 20;
    // 0 stands for no description.
    return reinterpret_cast<const RptCb*>(reinterpret_cast<const char*>(fnspec().lstab) + 2 * size_t(cb->rcbOff));
}

// The position chains of the description's fields.
std::vector<const uint32_t*> partRefs(const RptCb* rcb) {
    std::vector<const uint32_t*> refs;
    if (!rcb) return refs;
    const auto* part = reinterpret_cast<const uint32_t*>(rcb + 1);
    for (int p = 0; p < rcb->nparts; ++p) {
        refs.push_back(part);
        // An entry is one word, or two when the top bit marks a special or subscripted reference,
        // followed by one more word that is stepped over. Entries are thus two or three words
        // long.
        part += ((part[0] & 0x80000000u) ? 2 : 1) + 1;
    }
    return refs;
}

// The slot (its header word) of a position chain: an own element lies at its word in the data
// area; a special reference or a subscripted element goes through varaddr with its subscript.
unsigned char* slotOf(const uint32_t* chain) {
    fnl& f = *currentFnl();
    if (!(chain[0] & 0x80000000u)) return reinterpret_cast<unsigned char*>(f.datap) + 2 * size_t(chain[0]);
    // varaddr() takes the subscript through refptr, so the pointer is lent to it for this call and
    // put back for whoever was using it.
    uint32_t* saved = f.refptr;
    f.refptr = const_cast<uint32_t*>(chain + 1);
    unsigned char* slot = varaddr(chain[0]);
    f.refptr = saved;
    return slot;
}

// Picks the encoding by the slot's type. An unresolved slot or an unsupported type yields a null
// value, which srtSegmentSize() counts as zero bytes.
SortField fieldOf(const uint32_t* chain) {
    unsigned char* slot = slotOf(chain);
    if (!slot) return {SortValueKind::kText, nullptr};
    const void* value = slot + kSlotString;
    switch (getUint16(slot) & kSlotTypeMask) {
        case kSlotTypeString: return {SortValueKind::kText, value};
        case kSlotTypeWide: return {SortValueKind::kWide, value};
        case kSlotTypeNumber: return {SortValueKind::kNumber, value};
        default: return {SortValueKind::kText, nullptr};  // a kind without a sort segment
    }
}

// The segments of the description's fields for the current record into `out`: their length, or
// -1 when they do not fit in `room`.
int buildSegments(const SortDescription& d, unsigned char* out, int room) {
    std::vector<SortField> fields;
    fields.reserve(d.refs.size());
    for (const uint32_t* chain : d.refs) fields.push_back(fieldOf(chain));
    return srtkey(d.descending, fields.data(), int(fields.size()), out, room);
}

// The driving file's primary key: `keylen` bytes of its key buffer, zeros behind a shorter key.
int primaryKey(const FCB* fcb, unsigned char* out, int room) {
    // The key takes its full declared length even when the buffer holds less: a 5-byte key in an
    // 8-byte field is followed by three zeros, which srtReadRecord() strips again.
    const int length = fcb->rcb.keylen;
    if (length < 0 || length > room) return -1;
    const auto* key = reinterpret_cast<const ZMStr*>(fcb->fkey);
    const int n = std::min(strLength(key), length);
    memset(out, 0, size_t(length));
    if (n > 0) memcpy(out, strText(key), size_t(n));
    return length;
}

// The full key of the current record of LS `ls` into `out` (kSortKeyMax bytes): its length, or
// -1 when the segments or the primary key do not fit behind the prefix. `segments` gets the
// segments' length (-1 when they did not fit).
int recordKey(const SortDescription& d, int ls, const FCB* driving, unsigned char* out, int* segments) {
    // An open file's own key length limits the key further; with no file open the general maximum
    // applies.
    const int room = std::min(sortFile().keyLength ? sortFile().keyLength : kSortKeyMax, kSortKeyMax);
    out[0] = static_cast<unsigned char>('0' + ls);
    const int n = buildSegments(d, out + 1, room - 1);
    if (segments) *segments = n;
    if (n < 0) return -1;
    // The primary key follows the segments directly. With one text field of capacity 6 and an
    // 8-byte primary key it starts at offset 7 and the whole key is 15 bytes. It also keeps
    // records with equal sort fields apart.
    const int k = primaryKey(driving, out + 1 + n, room - 1 - n);
    if (k < 0) return -1;
    return 1 + n + k;
}

// The key variable (the report control string) takes the key last built or read.
void setKeyVariable(const RptCb* rcb, const unsigned char* key, int length) {
    // strDisp is a one-based word position, and 0 or less means that there is no key variable.
    if (!rcb || rcb->strDisp <= 0) return;
    auto* s = reinterpret_cast<ZMStr*>(reinterpret_cast<unsigned char*>(currentFnl()->datap) +
                                       2 * size_t(rcb->strDisp - 1) + kSlotString);
    ZMStrAssignN(s, reinterpret_cast<const char*>(key), std::min(length, strCapacity(s)));
}

// Reads the further files of a record, from the one after the driving file to the
// description's last: false when the read logic deselected the record or a read failed.
bool readFurtherFiles(int driving, int last) {
    // A file number without a file is skipped. A record that is not found does not drop the sorted
    // record: its fields are cleared and the walk goes on.
    for (int index = driving + 1; index <= last; ++index) {
        FCB* fcb = cycleSelectFile(index);
        if (!fcb) continue;
        point(kPointFileSort);
        monitorFileEvent(0);
        setBit(kDeselect, false);
        setBit(kFileDeselect, false);
        const bool exits = bit(139);
        setBit(139, true);
        if (fcb->hooks[kHookBeforeRead]) {
            point(kPointReadOnSort);
            logicEvent(fcb->hooks[kHookBeforeRead]);
        }
        setBit(139, exits);
        // The read logic may have switched files, so this one is selected again before its key is
        // made.
        cycleSelectFile(index);
        // This switch skips the current file only, while kDeselect below drops the whole record
        // from the sort.
        if (bit(kFileDeselect)) {
            point(kPointFileDeselect);
            if (threadContext().debuggerAttached) zanDbgCheckBreak(kFileEventClass, fcb);
            setBit(kFileDeselect, false);
            continue;
        }
        if (bit(kDeselect)) return false;
        dioMakeKey();
        const int rc = dioRead(1);
        if (bit(kErrorBit)) return false;
        setBit(kFound, rc >= 0);
        if (rc >= 0) dioDblock();
        else dioClearFields();
    }
    return true;
}

std::string functionName() {
    const fnl* f = currentFnl();
    const ZMStr* n = f ? f->fnname : nullptr;
    return n && strText(n) ? std::string(strText(n), size_t(strLength(n))) : std::string();
}

void keyTooLong(int ls, const unsigned char* key, int segments) {
    trace(kTraceKernel, "sort: sort key too long - function %s(ls# %d)\n", functionName().c_str(), ls);
    if (segments >= 0)
        trace(kTraceKernel, "sortkey -- keyp %p, ekeybufp %p, len %d, nSrtKeySz %d\n",
              static_cast<const void*>(key), static_cast<const void*>(key + kSortKeyMax), segments,
              int(fnspec().rptStrCap));
    baseSysError(kErrorSortKey);
    pointEnd();
}

// The file of the LS (from the driving file to `last`) whose field map holds the field at
// `chain`, and its place among the file's fields; a field found in none throws -999999.
void findFieldFile(const uint32_t* chain, int driving, int last, int* file, int* column) {
    // The search selects files as it goes and leaves the last one selected, so the caller has to
    // return to the driving file.
    for (int index = driving; index <= last; ++index) {
        if (!cycleSelectFile(index)) continue;
        const int at = dioFieldPos(chain[0]);
        if (at >= 0) {
            *file = index;
            *column = at;
            return;
        }
    }
    throw SqlStatus{kSqlFieldNotFound};
}

// The ORDER BY path: in a function without a screen whose driving file is of an SQL kind and
// has no read logic, and no key field of the LS asks for a local order, the sort logic may ask
// for the database's order (switch bit 346). True when the SQL layer took the sort over.
bool sqlSort(const SortDescription& d, int driving) {
    if (!bit(kNoScreen) || !driving) return false;
    FCB* fcb = fcbAt(driving);
    if (!fcb || fcb->hooks[kHookBeforeRead] || !isSqlKind(fcb->rcb.ftype)) return false;
    const Lscb* cb = lsSpec();
    for (int n = std::max(1, lsFirstField(cb)); cb && n <= cb->keyLast; ++n)
        if (const FldSpec* fs = fieldSpec(n); fs && (fs->flags[0] & 0x40)) return false;
    cycleSelectFile(driving);
    // The switch is cleared first, so that it can be on afterwards only if the logic below turned
    // it on.
    setBit(kBitSqlSort, false);
    point(kPointSelect);
    if (d.logic) logicEvent(d.logic);
    cycleSelectFile(driving);
    if (d.refs.empty() || !bit(kBitSqlSort)) return false;
    const int last = std::max<int>(driving, d.lastFile);
    try {
        qgSqlFExpInit(kSqlOrderExpression);
        // Each field adds its column and then its direction, in sort order, with the same bit rule
        // as srtkey().
        for (size_t i = 0; i < d.refs.size(); ++i) {
            int file = 0, column = 0;
            findFieldFile(d.refs[i], driving, last, &file, &column);
            qgSqlFExpCol(file, column);
            qgSqlFExpOp(i < 8 && (d.descending >> i & 1) ? kSqlDescending : kSqlAscending);
        }
        cycleSelectFile(driving);
        qgSqlFExpTerm();
    } catch (const SqlStatus&) {
        // Abandoning the half-built expression and selecting the driving file again lets sort()
        // continue with the sort file.
        qgSqlFExpQuit();
        cycleSelectFile(driving);
        return false;
    }
    pointEnd();
    // The join covers the driving file and those up to the last: driving 1 and last 3 make three
    // files. Any result but 0 falls back to the sort file.
    if (qgSqlFJoin(driving, last - driving + 1) == 0) return true;
    qgSqlFExpQuit();
    cycleSelectFile(driving);
    return false;
}

}  // namespace

// Fills in the description in force: the LS's own, or the user-chosen column when srtfld is set.
// Returns 1 for a column and 0 otherwise. With toggle, a repeated choice of the same column
// reverses its direction, so callers that only rebuild or read keys pass false.
int srtcol(SortDescription& out, bool toggle) {
    out = SortDescription{};
    const RptCb* own = sortBlock(lsSpec());
    LSL* l = lsl();
    if (l && l->srtfld) {
        RptCb copy{};
        // The LSL keeps a working copy, made once, because direction and key length change at run
        // time while the specification stays as loaded.
        if (!l->srtmade) {
            if (own) memcpy(&copy, own, sizeof copy);
            memcpy(l->srtdesc, &copy, sizeof copy);
            l->srtmade = 1;
            l->srtcur = 0;
        }
        memcpy(&copy, l->srtdesc, sizeof copy);
        if (l->srtfld == l->srtcur) {
            if (toggle) copy.bytes[0] ^= 1;
        } else {
            const FldSpec* fs = fieldSpec(l->srtfld);
            l->srtref = fs ? const_cast<uint32_t*>(fs->pos) : nullptr;
            l->srtcur = l->srtfld;
            // A newly chosen column starts ascending, as the only sort field.
            copy.bytes[0] = 0;
            copy.nparts = 1;
            copy.last = 0;
        }
        memcpy(l->srtdesc, &copy, sizeof copy);
        // The last file and the selection logic still come from the LS's own description, so a
        // column sort selects the same records.
        out.descending = copy.bytes[0];
        out.lastFile = copy.bytes[1];
        out.logic = copy.value;
        if (l->srtref) out.refs.push_back(l->srtref);
        out.column = true;
        return 1;
    }
    if (own) {
        out.descending = own->bytes[0];
        out.lastFile = own->bytes[1];
        out.logic = own->value;
        out.refs = partRefs(own);
    }
    return 0;
}

int srtSortedCount(int ls) {
    // An LS that has not been sorted since the file was opened counts as 0.
    const auto at = tSortedCounts.find(lsControlBlock(ls));
    return at == tSortedCounts.end() ? 0 : at->second;
}

// Runs the whole sort phase of the current LS: tries the database's order first, otherwise reads
// the driving file from start to end and writes a key for each record that survives selection. It
// ends with the read position before the first key.
void sort() {
    const int ls = currentLs();
    SortDescription d;
    srtcol(d, true);
    point(kPointSortStart);
    cycleEvent();
    const Lscb* cb = lsSpec();
    const RptCb* rcb = sortBlock(cb);
    const int driving = cb ? cb->primaryFile : 0;
    if (sqlSort(d, driving)) return;

    setBit(kSorting, true);
    if (fnspec().rptStrCap > kSortKeyMax) {
        trace(kTraceKernel, "sort: max sort key len %d exceeds maximum: function %s(ls# %d)\n",
              int(fnspec().rptStrCap), functionName().c_str(), ls);
        baseSysError(kErrorSortKey);
        pointEnd();
        return;
    }
    srtKeyStart(ls);
    // Keys of an earlier sort would otherwise be read back among the new ones.
    srtClearLs(ls);
    LSL* l = lsl();
    uint32_t count = 0;
    const bool paging = bit(kPaging);
    // Rewinds to the LS's first key, so that srtReadRecord() can follow directly, and records the
    // count. Counts above 65535 are stored as 65535.
    const auto finish = [&] {
        srtKeyStart(ls);
        setBit(kEndOfData, false);
        const uint16_t kept = uint16_t(std::min<uint32_t>(count, 65535));
        if (l) l->srtcnt = kept;
        if (const Lscb* own = lsControlBlock(ls)) tSortedCounts[own] = kept;
        pointEnd();
    };
    FCB* fcb = driving ? cycleSelectFile(driving) : nullptr;
    if (!fcb) {
        finish();
        return;
    }
    point(kPointFileSort);
    monitorFileEvent(0);
    int rc = dioReadStart(1);
    monitorFileEvent(1);
    const int last = std::max<int>(driving, d.lastFile);
    bool first = true;
    unsigned char key[kSortKeyMax + 1];
    while (rc >= 0) {
        // The previous round may have left another file selected, and dioDblock() takes no file
        // argument.
        cycleSelectFile(driving);
        dioDblock();
        setBit(kDeselect, false);
        bool keep = readFurtherFiles(driving, last) && !bit(kErrorBit);
        if (keep) {
            fcb = cycleSelectFile(driving);
            setBit(kDeselect, false);
            if (d.logic) {
                point(kPointSelect);
                logicEvent(d.logic);
                fcb = cycleSelectFile(driving);
            }
            keep = !bit(kDeselect);
        }
        if (keep) {
            int segments = -1;
            const int length = recordKey(d, ls, fcb, key, &segments);
            // For a chosen column the key behind the prefix may take at most 249 bytes, so the
            // total of at most 250 fits the single byte it is stored in below. Segment sizes are
            // fixed during the sort, so the first record settles this.
            if (length < 0 || (d.column && first && length - 1 > 249)) {
                keyTooLong(ls, key, segments);
                return;
            }
            if (d.column && first && l) {
                RptCb copy;
                memcpy(&copy, l->srtdesc, sizeof copy);
                copy.last = uint8_t(length);
                memcpy(l->srtdesc, &copy, sizeof copy);
            }
            first = false;
            ++count;
            // The count was already raised, so the 65535th record triggers this: it gets no key,
            // the count returns to 65534, and the records sorted so far remain usable.
            if (paging && count > kPagingMax) {
                count = kPagingMax;
                baseSysError(kErrorTooMany);
                break;
            }
            setKeyVariable(rcb, key, length);
            if (srtwrite(key, length) < 0) {
                // The record was counted before its key was written, so it is taken off again.
                count = count ? count - 1 : 0;
                setBit(kEndOfData, true);
                if (l) l->srtcnt = uint16_t(std::min<uint32_t>(count, 65535));
                pointEnd();
                return;
            }
        }
        cycleSelectFile(driving);
        point(kPointFileSort);
        rc = dioReadNext(1);
    }
    finish();
}

// Adds or removes the current record's key without a new sort. The key is built from the present
// field values and primary key, so a removal must happen while the fields still hold the values
// they were sorted by. Returns -1 without a driving file or an open sort file.
int wtsrtk(bool remove) {
    const Lscb* cb = lsSpec();
    const int driving = cb ? cb->primaryFile : 0;
    FCB* fcb = driving ? fcbAt(driving) : nullptr;
    if (!fcb || !sortFile().open) return -1;
    SortDescription d;
    srtcol(d, false);
    unsigned char key[kSortKeyMax + 1];
    const int length = recordKey(d, currentLs(), fcb, key, nullptr);
    if (length < 0) return -1;
    LSL* l = lsl();
    if (remove) {
        if (srtremove(key, length) < 0) return -1;
        if (l && l->srtcnt) --l->srtcnt;
        return 0;
    }
    if (srtwriteMode(key, length, SY_WRITE) < 0) return -1;
    if (l) {
        if (l->srtcnt < 65535) ++l->srtcnt;
        ++l->pagcnt;
    }
    return 0;
}

// Reads the next sorted key and then the driving file's record it points to. Returns -1 at the end
// of the run and also when that record no longer exists; only the first case sets the sort file's
// end mark. Other failures give -2.
int srtReadRecord() {
    const int ls = currentLs();
    const Lscb* cb = lsSpec();
    const int driving = cb ? cb->primaryFile : 0;
    if (!srtread(ls)) return -1;
    FCB* fcb = driving ? cycleSelectFile(driving) : nullptr;
    if (!fcb) return -2;
    SortDescription d;
    srtcol(d, false);
    int segments = 0;
    // Only capacities count here, so it does not matter that the fields still hold an earlier
    // record's values.
    for (const uint32_t* chain : d.refs) segments += srtSegmentSize(fieldOf(chain));
    const SortFile& s = sortFile();
    setKeyVariable(sortBlock(cb), s.key, s.keyLength);
    const int at = 1 + segments;
    // The primary key lies behind the prefix and the segments: with 6 bytes of segments it starts
    // at offset 7. Its length is limited to what the stored key has left.
    int length = std::min<int>(fcb->rcb.keylen, s.keyLength - at);
    if (length <= 0) return -2;
    while (length > 0 && s.key[at + length - 1] == 0) --length;  // the zeros behind a shorter key
    ZMStrAssignN(reinterpret_cast<ZMStr*>(fcb->fkey), reinterpret_cast<const char*>(s.key + at), length);
    // A cycle that reads with locks locks the sorted record too (the read waits for it).
    if (bit(kLockRead)) fileLayer().dioflags |= DIOFLAGS_LOCKNEXT;
    const int rc = dioRead(1);
    if (rc < 0) return (fileLayer().filerrno == FS_ENOTFOUND || fileLayer().filerrno == FS_EENDOFFILE) ? -1 : -2;
    return rc;
}
