// The function's tag table: the 'L' records loaded into the running level, and its lookups.
#include "kernel/srck/loader/tag_table.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/prp_loader.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kLoadTrace = TR_AREA_GEN * 16 + 1;

// High byte first whatever the machine's order, one byte at a time, because an id that follows a
// name can start at an odd address.
void putWord(unsigned char* p, int v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
int getWord(const unsigned char* p) { return p[0] << 8 | p[1]; }

// ---- the function's tag table ----
// Behind the header: the name block (rounded up to even), the offsets in name order, the index
// entries in tag-id order.
struct TagTable {
    int32_t blockSize;  // as the area-allocation record gave it
    int32_t count;      // tags announced by the 'L' header
    int32_t loaded;     // offsets in the sorted list
    int32_t spare;
};
constexpr size_t kTableHeader = sizeof(TagTable);

// Rounds an odd size up, 7 to 8, and leaves 8 as it is, so that the 16-bit arrays behind the name
// block start at an even address.
int32_t evenBlock(int32_t size) { return (size + 1) & ~1; }
unsigned char* nameBlock(TagTable* t) { return reinterpret_cast<unsigned char*>(t) + kTableHeader; }
uint16_t* sortedOffsets(TagTable* t) { return reinterpret_cast<uint16_t*>(nameBlock(t) + evenBlock(t->blockSize)); }
// The offset list has room for `count` tags, not `loaded`, so skipped records do not shift where
// the entries begin.
TAGIndexEntry* indexEntries(TagTable* t) { return reinterpret_cast<TAGIndexEntry*>(sortedOffsets(t) + t->count); }

TagTable* tableOf(const fnl* level) { return level ? static_cast<TagTable*>(level->ownheap2) : nullptr; }
TagTable* table() { return tableOf(currentFnl()); }

void setTable(TagTable* t) { fnSetOwnBlock(&fnl::ownheap2, t); }

// Used for trace texts; without a running level or a function name it gives an empty string
// instead of failing.
std::string functionName() {
    const fnl* level = currentFnl();
    if (!level || !level->cfunp) return std::string();
    const char* text = zmlayout::strText(level->cfunp);
    return text ? std::string(text, size_t(zmlayout::strLength(level->cfunp))) : std::string();
}

TagTable* TAGIniTagTable(int32_t blockSize, int32_t count) {
    const std::string name = functionName();
    // Each tag needs 10 bytes behind the names: 2 for its sorted offset and 8 for its
    // TAGIndexEntry. A block of 7 bytes with 2 tags takes 16 + 8 + 20 = 44 bytes.
    const size_t bytes = kTableHeader + size_t(evenBlock(blockSize)) + 10 * size_t(count);
    trace(kLoadTrace, "TAGIniTagTable: Function Name '%.*s' size of tag : [%d] \n", int(name.size()), name.c_str(),
          blockSize);
    auto* t = static_cast<TagTable*>(baseAlloc(bytes));
    if (!t) {
        trace(kLoadTrace, "TAGIniTagTable, Locate memory for property cb failed, function: '%.*s', memory size: %d\n",
              int(name.size()), name.c_str(), int(bytes));
        ERRSysError(900);
        return nullptr;
    }
    // The lookups depend on the zeros: an id that no record fills keeps name offset 0 and class 0,
    // while a stored name starts at offset 2 or later because its id precedes it.
    memset(t, 0, bytes);
    t->blockSize = blockSize;
    t->count = count;
    return t;
}

// Only traced: whether an entry's item id fits its object type.
void checkEntry(int tagId, int item, int kind, int row, const char* name) {
    const FnSpec& s = fnspec();
    bool ok = true;
    switch (kind) {
        case 1: case 2: ok = item == 1; break;
        case 3: ok = item >= 1 && item <= s.nls; break;
        case 4: ok = item >= 1 && item <= s.nflds; break;
        case 5: ok = item != 0; break;
        case 8: case 9: case 10: case 11: case 13: case 14: case 16: break;
        case 17: case 18: ok = item == 1 && row != 0; break;
        default: ok = false; break;
    }
    // Leaving here also means that the field lookup below sees only items within 1 to nflds.
    if (!ok) {
        trace(kLoadTrace,
              "Error loading tagname: item_id %d: object type %d: tagname '%s': idx %d: Invalid item id for the "
              "object type\n",
              item, kind, name, tagId);
        return;
    }
    if (kind == 4 && !s.noFields) {
        const FldSpec* f = fieldSpec(item);
        if (f && f->fldtag != tagId)
            trace(kLoadTrace, "Error loading tagname: tagname '%s': genidx %d: item_id %d: Mismatch fld %d, fldtag %d\n",
                  name, tagId, item, item, f->fldtag);
    }
}

}  // namespace

// Builds the table aside and attaches it to the level once it is complete and sorted, so the
// lookups never see a half-filled one. The previous table goes first, which is why every failure
// ends with no table. An unreadable stream or a broken record still answers 0, since a function
// can run without tag names; only a failed allocation answers -1.
int TAGLoadnames() {
    setTable(nullptr);
    const FnSpec& s = fnspec();
    GlobalStructure* gs = threadContext().pGS;
    // Kept so that the failure paths for the stream can put the flag back: trouble with the tag
    // names must not count as a failed read of the function.
    const int32_t readFailed = gs ? gs->genfileReadFailed : 0;
    if (GfsOpen('L', ' ', 'r') != 0) {
        trace(kLoadTrace, "TAGLoadnames: genfile read error\n");
        setErrorFlag(false);
        if (gs) gs->genfileReadFailed = readFailed;
        return 0;
    }
    // The word must be taken although its value is dropped, because the count is the next one in
    // the stream.
    GfsGetWord();  // the writer's block size; the area-allocation record's governs
    const int32_t count = GfsGetWord();
    const int32_t blockSize = s.tagname_sz;
    TagTable* t = TAGIniTagTable(blockSize, count);
    if (!t) return -1;
    unsigned char* block = nameBlock(t);
    uint16_t* offsets = sortedOffsets(t);
    TAGIndexEntry* entries = indexEntries(t);
    const bool traced = TrLevels()[TR_AREA_GEN] > 0;
    int32_t at = 0;
    bool broken = false;
    for (int32_t i = 0; i < count && !broken; ++i) {
        const int tagId = GfsGetWord();
        const int item = GfsGetWord();
        // A single byte, so at most 255: `name` always has room for the terminating zero.
        const int n = GfsGetByte();
        char name[256];
        GfsGetBytes(name, n);
        name[n] = '\0';
        // Older records end after the name; reading these two words there would consume the start
        // of the next record.
        const int kind = s.rev_no >= 4 ? GfsGetWord() : 0;
        const int row = s.rev_no >= 4 ? GfsGetWord() : 0;
        // Checked once after the whole record is read and before any of its values is used, as a
        // read past the end shows up only in the error flag.
        if (errorFlag()) {
            trace(kLoadTrace, "TAGLoadnames: the 'L' records end at entry %d of %d\n", int(i + 1), int(count));
            broken = true;
            break;
        }
        // The id becomes the index tagId - 1 below, so it must lie in 1 to count. A skipped record
        // takes no space in the name block and leaves its entry zero.
        if (tagId == 0 || tagId > count) {
            trace(kLoadTrace, "loadtagname: invalid tagidx %d, entry %d, item_id %d\n", tagId, int(i + 1), item);
            continue;
        }
        // A tag takes n + 3 bytes: two for the id, the name and its zero. In a block of 10 bytes,
        // two 2-character names fill 5 bytes each and fit exactly; a third breaks off the load.
        if (int64_t(at) + n + 3 > blockSize) {
            trace(kLoadTrace, "TAGLoadnames: tagname '%s' (entry %d) passes the name block of %d bytes\n", name,
                  int(i + 1), int(blockSize));
            broken = true;
            break;
        }
        putWord(block + at, tagId);
        memcpy(block + at + 2, name, size_t(n) + 1);
        const uint16_t nameAt = uint16_t(at + 2);
        offsets[t->loaded++] = nameAt;
        // Entries are placed by id, not by arrival. If an id repeats, both names stay in the
        // sorted list and the later record owns the entry.
        entries[tagId - 1] = TAGIndexEntry{nameAt, uint16_t(item), uint16_t(row), uint16_t(kind)};
        if (traced) {
            trace(kLoadTrace,
                  "Load tagname: genidx %d: item_id %d: tagname '%s': object type %d: table_off %d: radioidx %d:\n",
                  tagId, item, name, kind, int(nameAt), 0);
            if (s.rev_no >= 4) checkEntry(tagId, item, kind, row, name);
        }
        at += n + 3;
    }
    if (broken) {
        // The table does not belong to the level yet, so it is freed directly here.
        baseFree(t);
        setErrorFlag(false);
        if (gs) gs->genfileReadFailed = readFailed;
        return 0;
    }
    // Must be the same strcmp order that TAGLookup searches by; the order of the records in the
    // stream is not relied on.
    std::sort(offsets, offsets + t->loaded, [block](uint16_t a, uint16_t b) {
        return strcmp(reinterpret_cast<const char*>(block + a), reinterpret_cast<const char*>(block + b)) < 0;
    });
    setTable(t);
    return 0;
}

void TAGFreeTable() { setTable(nullptr); }

// Binary search over the sorted offsets. The offset leads to the name, and the two bytes in front
// of the name hold the tag id that selects the entry. With 5 names the first probe is position 2;
// a smaller name continues in 0 to 1, a larger one in 3 to 4.
const TAGIndexEntry* TAGLookup(const char* name) {
    TagTable* t = table();
    if (!t || !name) return nullptr;
    const unsigned char* block = nameBlock(t);
    const uint16_t* offsets = sortedOffsets(t);
    int32_t low = 0, high = t->loaded - 1;
    while (low <= high) {
        const int32_t mid = low + (high - low) / 2;
        const int c = strcmp(name, reinterpret_cast<const char*>(block + offsets[mid]));
        if (c == 0) {
            const int tagId = getWord(block + offsets[mid] - 2);
            return &indexEntries(t)[tagId - 1];
        }
        if (c < 0) high = mid - 1;
        else low = mid + 1;
    }
    return nullptr;
}

int TAGLookupId(const char* name) {
    const TAGIndexEntry* e = TAGLookup(name);
    TagTable* t = table();
    // The entry does not hold its own id, so it is read back from in front of the name.
    return e && t ? getWord(nameBlock(t) + e->nameOffset - 2) : -1;
}

const char* TAGGetTagname(int tagIndex) {
    TagTable* t = table();
    if (!t || tagIndex < 1 || tagIndex > t->count) return nullptr;
    const TAGIndexEntry& e = indexEntries(t)[tagIndex - 1];
    // Class 0 covers both ids without a record and tags loaded without a kind, so neither yields a
    // name here.
    if (e.cls < 1 || e.cls > 18) return nullptr;
    return reinterpret_cast<const char*>(nameBlock(t) + e.nameOffset);
}

int TAGTableCount() {
    TagTable* t = table();
    return t ? t->loaded : 0;
}

const char* TAGGetObjTagnameOf(const fnl* level, const ObjRef& ref) {
    TagTable* t = tableOf(level);
    if (!t) return nullptr;
    const TAGIndexEntry* entries = indexEntries(t);
    // Runs to `count` rather than `loaded`, because skipped records leave gaps among the entries;
    // the test for name offset 0 passes over those gaps. The casts make a negative reference value
    // match its stored 16-bit pattern, -1 matching 65535.
    for (int32_t i = 0; i < t->count; ++i) {
        const TAGIndexEntry& e = entries[i];
        if (e.nameOffset != 0 && e.item == uint16_t(ref.index) && e.row == uint16_t(ref.sub) &&
            e.cls == uint16_t(ref.kind))
            return reinterpret_cast<const char*>(nameBlock(t) + e.nameOffset);
    }
    return nullptr;
}

const char* TAGGetObjTagname(const ObjRef& ref) { return TAGGetObjTagnameOf(currentFnl(), ref); }

// The index only identifies the object; the name comes from the first tag of that object. If tags
// 2 and 5 have the same item, row and class, index 5 gives the name of tag 2.
const char* TAGNameOfIndex(int tagIndex) {
    TagTable* t = table();
    if (!t || tagIndex < 1 || tagIndex > t->count) return nullptr;
    const TAGIndexEntry& e = indexEntries(t)[tagIndex - 1];
    if (e.nameOffset == 0 || e.cls == 0) return nullptr;
    return TAGGetObjTagname(ObjRef{int16_t(e.item), int16_t(e.row), int16_t(e.cls)});
}

void TAGObjectName(int number, int cls, ZMStr* target) {
    if (!target) return;
    int tagIndex = 0;
    if (cls == 3) {
        if (const Lscb* cb = lsControlBlock(number)) tagIndex = cb->objectValue;
    } else if (cls == 4) {
        if (const FldSpec* f = fieldSpec(number)) tagIndex = f->fldtag;
    }
    // Index 0 stands for no tag, which also covers other classes and objects that were not found;
    // the target is then emptied, so no earlier text remains in it.
    const char* name = tagIndex > 0 ? TAGNameOfIndex(tagIndex) : nullptr;
    ZMStrAssignSz(target, name ? name : "");
}
