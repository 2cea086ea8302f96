#include "kernel/srck/function/sort.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/loader/fnspec.h"

using namespace zmlayout;

namespace {

thread_local SortFile tSort;

// The file's name for a message: at most 78 characters, and the system error code.
void reportFileError(int number, const rcb& r) {
    const std::string name = std::string(r.rfname ? r.rfname : "").substr(0, 78);
    const std::string code = " (" + std::to_string(fileLayer().filerrno) + ")";
    baseSysError(number, {name.c_str(), code.c_str()});
}

void encodeText(const ZMStr* s, unsigned char* out, int size) {
    const int length = std::min(strLength(s), size);
    const char* text = strText(s);
    if (length > 0 && text) memcpy(out, text, static_cast<size_t>(length));
    memset(out + length, ' ', static_cast<size_t>(size - length));
    if (!csNonBinaryCollation()) return;
    const CodeSet* set = csSession();
    for (int i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(std::min<int>(set->collation[out[i]], 255));
}

void encodeWide(const ZMWStr* s, unsigned char* out, int size) {
    const int units = size / 2;
    const int length = std::min(wstrLength(s), units);
    for (int i = 0; i < units; ++i) {
        const uint16_t u = i < length ? wstrUnit(s, i) : uint16_t(' ');
        out[2 * i] = static_cast<unsigned char>(u >> 8);
        out[2 * i + 1] = static_cast<unsigned char>(u);
    }
}

void encodeNumber(const ZMNum* n, unsigned char* out, int size) {
    const unsigned char* b = bytes(n);
    const int capacity = numCapacity(n);
    memset(out, 0, static_cast<size_t>(size));
    out[1] = static_cast<unsigned char>(b[kNumExponent] ^ 0x80);
    memcpy(out + 2, b + kNumDigits, static_cast<size_t>(numDigitBytes(capacity)));
    if (capacity % 2) out[size - 1] &= 0xF0;
    // The canonical zero has no digits: its exponent marks it, the digits are zeros.
    const bool negative = numNegative(n) && !numIsZero(n);
    if (negative) {
        for (int i = 1; i < size; ++i) out[i] = static_cast<unsigned char>(~out[i]);
        out[0] = 0;
    } else {
        out[0] = 1;
    }
}

}  // namespace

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
        if (i < 8 && (descending >> i) & 1) {
            for (int k = 0; k < size; ++k) segment[k] = static_cast<unsigned char>(~segment[k]);
        }
        length += size;
    }
    return length;
}

SortFile& sortFile() { return tSort; }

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

void srtclose() {
    SortFile& s = tSort;
    if (!s.open) return;
    dconrcb(&s.file);
    s.open = false;
    s.keyLength = 0;
}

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
    const SortFile& s = tSort;
    if (!s.open || length < 0 || length > s.keyLength) return false;
    memset(out, 0, static_cast<size_t>(s.keyLength) + 1);
    memcpy(out, key, static_cast<size_t>(length));
    return true;
}
}  // namespace

int srtwrite(const unsigned char* key, int length) {
    SortFile& s = tSort;
    unsigned char record[kSortKeyMax + 3];
    if (!fullKey(key, length, record)) return -1;
    const auto write = fileLayer().hooks.write ? fileLayer().hooks.write : sysfwrt;
    if (write(&s.file, record, s.keyLength, record, SYS_ADD) < 0) {
        reportFileError(18, s.file);
        return -1;
    }
    return 0;
}

int srtremove(const unsigned char* key, int length) {
    SortFile& s = tSort;
    unsigned char record[kSortKeyMax + 3];
    if (!fullKey(key, length, record)) return -1;
    return sysfdel(&s.file, record, record, SY_EQ) < 0 ? -1 : 0;
}

bool srtread(int ls) {
    SortFile& s = tSort;
    if (!s.open) {
        s.end = true;
        return false;
    }
    unsigned char record[kSortKeyMax + 3];
    const int mode = s.firstRead ? SY_GE : SY_GT;
    s.firstRead = false;
    const auto read = fileLayer().hooks.read ? fileLayer().hooks.read : sysfrd;
    const int n = read(&s.file, record, sizeof record, s.key, mode, 0, 0);
    if (n < 0 || s.key[0] != static_cast<unsigned char>('0' + ls)) {
        s.end = true;
        return false;
    }
    return true;
}

bool fnHasSortKey() { return fnspec().rptStrCap != 0; }
void sortOpen() { srtopen(std::min<int>(fnspec().rptStrCap, kSortKeyMax)); }
void sortClose() { srtclose(); }

// Stand-in until the sort phase over the LS's files lands: recorded.
void sort() { fnRecordSeam("sort"); }
