// Binary search through record indexes, the name/number tables, the small name tables and the
// generator's record areas.
#include "kernel/base/lookups.h"

#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "kernel/base/neighbours.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"

using namespace zmlayout;

namespace {

// Looks up records, names and small keys, and switches the generator's record area. The two
// name/number tables and the current record area are kept per thread, so no locking is done and
// one thread never sees another's entries. The tables are plain vectors searched from the front;
// pointers handed out from them hold only until the table grows or is freed. Record areas nest: a
// push stores the current area in the caller's variable and a pop puts it back, each followed by a
// setfcb call once the switch is made.
constexpr int kNameCapacity = 34;

thread_local std::vector<NameValEntry> tNames1;
thread_local std::vector<NameValEntry> tNames2;
thread_local RecArea tRecArea;

NameValEntry makeEntry(const char* name, int32_t number) {
    NameValEntry e{};
    ZMStrAssignSz(strInitShort(e.name, kNameCapacity), name);
    e.number = number;
    return e;
}

// Only the first 34 bytes of name count: a 40-byte name matches an entry holding its first 34, so
// names that differ only beyond that share an entry.
bool sameName(const NameValEntry& e, const char* name) {
    const size_t n = strlen(name);
    const size_t len = static_cast<size_t>(strLength(e.nameStr()));
    const size_t cut = n > kNameCapacity ? kNameCapacity : n;
    return len == cut && memcmp(strText(e.nameStr()), name, len) == 0;
}

int addEntry(std::vector<NameValEntry>& table, const char* name, int32_t number) {
    try {
        // When growing fails, push_back leaves the table as it was.
        table.push_back(makeEntry(name, number));
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Compares a record field with the zero-padded key over keyLength bytes, as terminated texts.
int compareField(const unsigned char* field, const char* key, size_t keyChars, int keyLength) {
    for (int i = 0; i < keyLength; ++i) {
        // Bytes compare as unsigned, so 0x80 and above sort after ASCII; the index must be sorted
        // the same way.
        const int a = field[i];
        const int b = static_cast<size_t>(i) < keyChars ? static_cast<unsigned char>(key[i]) : 0;
        if (a != b) return a - b;
        // Both texts end here, so whatever follows the zero in the field is ignored. Key "AB"
        // against field "ABC" differs at the third byte, 67 - 0, and the search moves down.
        if (a == 0) return 0;
    }
    return 0;
}

void putBlankPadded(unsigned char* at, const char* text, size_t width) {
    memset(at, ' ', width);
    // A text that fills the width needs no terminator, and none is written to the field.
    const size_t n = strnlen(text, width);
    memcpy(at, text, n);
}

}  // namespace

int bsearchIndex(const void* records, const int32_t* intIndex, const uint16_t* shortIndex,
                 const char* key, int count, int fieldOffset, int keyLength, int width) {
    if (!intIndex && !shortIndex) return 0;
    const size_t keyChars = strnlen(key, static_cast<size_t>(keyLength > 0 ? keyLength : 0));
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        // Avoids the overflow that lo + hi could have with large counts.
        const int mid = lo + (hi - lo) / 2;
        const int entry = intIndex ? intIndex[mid] : shortIndex[mid];
        // The product is taken in 64 bits: entry 3000000 with width 1000 is already beyond 32-bit
        // int.
        const unsigned char* field = bytes(records) + int64_t(entry) * width + fieldOffset;
        const int c = compareField(field, key, keyChars, keyLength);
        // Among equal keys the one probed first wins, not necessarily the lowest. Record number 0
        // cannot be told from "absent".
        if (c == 0) return entry;
        if (c < 0) lo = mid + 1;
        else hi = mid - 1;
    }
    return 0;
}

int nameValSet(const char* name, int32_t number) {
    for (NameValEntry& e : tNames1) {
        if (sameName(e, name)) {
            e.number = number;
            return 0;
        }
    }
    return addEntry(tNames1, name, number);
}

// The whole table is searched by name before any number is looked at. With A=1 and B=2, putting
// C=2 turns B into C, while putting A=2 changes A and leaves B alone.
int nameValPut(const char* name, int32_t number) {
    for (NameValEntry& e : tNames2) {
        if (sameName(e, name)) {
            e.number = number;
            return 0;
        }
    }
    for (NameValEntry& e : tNames2) {
        if (e.number == number) {
            e = makeEntry(name, number);
            return 0;
        }
    }
    return addEntry(tNames2, name, number);
}

// Several names may share a number; the entry added first is returned.
const NameValEntry* nameValFindByNumber(int32_t number) {
    for (const NameValEntry& e : tNames1)
        if (e.number == number) return &e;
    return nullptr;
}

const NameValEntry* nameValTable2(int* count) {
    *count = static_cast<int>(tNames2.size());
    return tNames2.empty() ? nullptr : tNames2.data();
}

const NameValEntry* nameValTable1(int* count) {
    *count = static_cast<int>(tNames1.size());
    return tNames1.empty() ? nullptr : tNames1.data();
}

// Swapping with an empty vector gives the memory back, which clear() would not do.
void nameValFree1() { std::vector<NameValEntry>().swap(tNames1); }
void nameValFree2() { std::vector<NameValEntry>().swap(tNames2); }

int32_t itemFindByKey(int key, const void* items, int count) {
    for (int i = 0; i < count; ++i) {
        const unsigned char* item = bytes(items) + 12 * i;
        // Only the low 16 bits of key take part: 65537 finds the item with key 1.
        if (getUint16(item) == static_cast<uint16_t>(key)) return getInt32(item + 4);
    }
    return -1;
}

int itemReplaceKey(int key, void* items, int count, int32_t newKey) {
    for (int i = 0; i < count; ++i) {
        unsigned char* item = bytes(items) + 12 * i;
        if (getUint16(item) != static_cast<uint16_t>(key)) continue;
        const int32_t old = getInt32(item + 4);
        // The old value is released while it is still known; the next step overwrites it. Only the
        // first item with the key is changed.
        if (old != 0) baseNeighbours().ssoReleaseInstance(old);
        putInt32(item + 4, newKey);
        return 0;
    }
    return -1;
}

int fsTypeFromName(const char* name) {
    static const struct {
        const char* name;
        int type;
    } kTypes[] = {{"CISAMV", 26}, {"CISAM", 16}, {"ZAN-ISAM", 0}, {"DEFAULT", 0}, {"MEMORY", 25}};
    for (const auto& t : kTypes)
        if (name && strcmp(name, t.name) == 0) return t.type;
    // The mark tells an unknown or null name from "ZAN-ISAM" and "DEFAULT", which also give 0.
    setUnknownTypeMark();
    return 0;
}

int javaTypeKind(const char* name) {
    if (!name || strcmp(name, "void") == 0) return 127;
    static const char* const kPrimitive[] = {"boolean", "byte", "double", "float", "int", "long", "short"};
    for (const char* p : kPrimitive)
        if (strcmp(name, p) == 0) return 1;
    if (strcmp(name, "objectReference") == 0 || strcmp(name, "object") == 0) return 2;
    return 0;
}

int ynFlag(const ZMStr* s, int* flag) {
    *flag = (strLength(s) == 1 && strText(s)[0] == 'Y') ? 1 : 0;
    return *flag;
}

const char* getServiceTag() { return "SERVICE "; }

int mbTruncLen(const char*, int n) { return n; }

RecArea& currentRecArea() { return tRecArea; }

int pushRecArea(int type, int mode, RecArea* save) {
    // Allocated before anything is switched, so on failure both *save and the current area are
    // untouched.
    unsigned char* record = static_cast<unsigned char*>(baseAlloc(kModeRecordSize));
    if (!record) return -1;
    memset(record, 0, kModeRecordSize);
    *save = tRecArea;
    tRecArea = RecArea{type, mode, record};
    baseNeighbours().setfcb();
    return 0;
}

// Call it only after a successful push, with the same save and innermost first: it frees whatever
// buffer is current.
void popRecArea(RecArea* save) {
    baseFree(tRecArea.buffer);
    tRecArea = *save;
    baseNeighbours().setfcb();
}

int pushFnRecArea(const char* name, RecArea* save) {
    if (pushRecArea(kFunctionRecordType, 0, save) != 0) return -1;
    // The push has already made the new record current. Bytes 0 to 31 and 32 to 63 are filled with
    // text and blanks; the rest of the record stays zero.
    putBlankPadded(tRecArea.buffer, currentFunctionName(), 32);
    putBlankPadded(tRecArea.buffer + 32, name ? name : "", 32);
    return 0;
}
