// Tag names: the generator's tag tree and its 'L' records, and the function's tag table.
#include "kernel/srck/gen_tags.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <new>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/fnspec.h"
#include "kernel/srck/gen_strtab.h"
#include "kernel/srck/gfs_stream.h"
#include "kernel/srck/lgc_compiler.h"
#include "kernel/srck/lgc_symtab.h"
#include "kernel/srck/prp_loader.h"
#include "kernel/srck/spec_ls.h"
#include "kernel/srck/thread_context.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Tag names pass through two forms joined by the 'L' records. During generation TAGResetTree
// starts a tree with the built-in names, TAGAddtagname reserves or defines further ones, and
// TAGWritetagnames writes them in name order once each has an item. At run time TAGLoadnames packs
// the records into one block hung on the current function level. That block is searched by name
// through sorted offsets, or reached directly by tag id through the index entries, so ids must run
// from 1 without gaps.
constexpr int kGenTrace = TR_AREA_GEN * 16 + 8;  // the generator's step lines (56)
constexpr int kLoadTrace = TR_AREA_GEN * 16 + 1;
constexpr int kMaxBlock = 0xFFFF;                // the 'L' header's 16 bits

// std::string orders by unsigned bytes.
struct TagTree {
    std::map<std::string, TAGNode> nodes;
    int32_t size = 0;  // of the name block: name length + 3 per tag
    // Item of the tag that the last successful TAGAddtagname call touched, whether it was new or
    // already there.
    int lastItem = 0;
};
thread_local TagTree tree;

// TAGAddtagname refuses to add a name again once it has one of these kinds.
bool builtinKind(int kind) {
    switch (kind) {
        case 1: case 2: case 8: case 9: case 10: case 11: case 13: case 14: case 16: return true;
        default: return false;
    }
}

// TAGFindTag accepts these in upper or lower case. CURRENTLS has no node of its own and stands for
// CURRENTCYCLE.
const char* const kBuiltinNames[] = {"APPLICATION",   "CLIENT",  "CURRENTCYCLE", "CURRENTFIELD",
                                     "CURRENTFUNCTION", "CURRENTWINDOW", "SESSION", "LEXICON",
                                     "SSOMANAGER",    "CURRENTLS"};

// High byte first, written bytewise so that the target may lie at an odd address.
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

// Rounding up, 13 to 14 for example, keeps the 16-bit offsets behind the names on an even address.
int32_t evenBlock(int32_t size) { return (size + 1) & ~1; }
unsigned char* nameBlock(TagTable* t) { return reinterpret_cast<unsigned char*>(t) + kTableHeader; }
// The position depends on blockSize, and that of the index entries on count too, so both must be
// set before these helpers are used and not changed afterwards.
uint16_t* sortedOffsets(TagTable* t) { return reinterpret_cast<uint16_t*>(nameBlock(t) + evenBlock(t->blockSize)); }
TAGIndexEntry* indexEntries(TagTable* t) { return reinterpret_cast<TAGIndexEntry*>(sortedOffsets(t) + t->count); }

TagTable* tableOf(const fnl* level) { return level ? static_cast<TagTable*>(level->ownheap2) : nullptr; }
TagTable* table() { return tableOf(currentFnl()); }

void setTable(TagTable* t) { fnSetOwnBlock(&fnl::ownheap2, t); }

std::string functionName() {
    const fnl* level = currentFnl();
    if (!level || !level->cfunp) return std::string();
    const char* text = zmlayout::strText(level->cfunp);
    return text ? std::string(text, size_t(zmlayout::strLength(level->cfunp))) : std::string();
}

TagTable* TAGIniTagTable(int32_t blockSize, int32_t count) {
    const std::string name = functionName();
    // Each tag takes 10 bytes behind the names: 2 for its sorted offset and 8 for its index entry.
    // With a block size of 13 and 2 tags that is 16 + 14 + 20 = 50 bytes.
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
    // The zeros matter: an index entry that no record fills keeps name offset 0 and class 0, by
    // which the lookups recognise it.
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
    if (!ok) {
        trace(kLoadTrace,
              "Error loading tagname: item_id %d: object type %d: tagname '%s': idx %d: Invalid item id for the "
              "object type\n",
              item, kind, name, tagId);
        return;
    }
    // A field also carries its tag id in its own spec, and the two must agree.
    if (kind == 4 && !s.noFields) {
        const FldSpec* f = fieldSpec(item);
        if (f && f->fldtag != tagId)
            trace(kLoadTrace, "Error loading tagname: tagname '%s': genidx %d: item_id %d: Mismatch fld %d, fldtag %d\n",
                  name, tagId, item, item, f->fldtag);
    }
}

}  // namespace

// ---- generation ---------------------------------------------------------------------------------
void TAGResetTree() {
    tree = TagTree{};
    // The order fixes the ids, SESSION 1 to SSOMANAGER 9. Built-ins without an item of their own
    // get 0xFFFF, since TAGWritetagnames rejects item 0. The names have 93 characters, so the tree
    // starts with size 93 + 9 * 3 = 120.
    static const struct {
        const char* name;
        int item, kind;
    } builtins[] = {{"SESSION", 1, 1},           {"APPLICATION", 1, 2},      {"CURRENTFUNCTION", 0xFFFF, 8},
                    {"CURRENTCYCLE", 0xFFFF, 9}, {"CURRENTWINDOW", 0xFFFF, 10}, {"CLIENT", 0xFFFF, 11},
                    {"CURRENTFIELD", 0xFFFF, 13}, {"LEXICON", 0xFFFF, 14},    {"SSOMANAGER", 0xFFFF, 16}};
    for (const auto& b : builtins) TAGAddtagname(b.name, b.item, b.kind, 0);
}

// Answers the tag id, or a negative code with the tree unchanged. Item 0 only reserves a name, to
// be defined later. On a fresh tree ("X", 0, 4) gets id 10, ("X", 7, 4) then fills in item 7 and
// answers 10 again, and ("X", 8, 4) answers -729.
int TAGAddtagname(const char* name, int itemId, int kind, int sequence, const char* sourceText) {
    const size_t length = name ? strlen(name) : 0;
    // The 'L' entry holds the name's length in one byte, hence the limit of 255.
    if (length == 0 || length > 255 || strchr(name, ' ')) return -802;
    int status = 0;
    TAGNode* node = nullptr;
    auto found = tree.nodes.find(name);
    if (found == tree.nodes.end()) {
        try {
            TAGNode fresh;
            fresh.item = uint16_t(itemId);
            fresh.sequence = uint16_t(sequence);
            fresh.kind = uint16_t(kind);
            // Nodes are not removed singly, so size plus one gives gapless ids, which the loader
            // uses as array positions.
            fresh.id = uint16_t(tree.nodes.size() + 1);
            if (sourceText) fresh.source = sourceText;
            node = &tree.nodes.emplace(name, std::move(fresh)).first->second;
        } catch (const std::bad_alloc&) {
            return -900;
        }
        // The 3 bytes are the tag id in front of the name and the zero byte behind it, as
        // TAGLoadnames lays them out; a five-letter name takes 8.
        tree.size += int32_t(length) + 3;
        status = 1;
    } else {
        node = &found->second;
        if (builtinKind(node->kind)) return -801;
        // A definition needs a name whose item is still 0. A mere reference, with item 0, only has
        // to agree on the kind.
        if (itemId != 0) {
            if (node->item != 0) {
                trace(kGenTrace, "TAGAddtagname: tagname '%.*s' already used by item_id %d\n", int(length), name,
                      node->item);
                return -729;
            }
            if (node->kind != kind) return -733;
            node->item = uint16_t(itemId);
            node->sequence = uint16_t(sequence);
        } else if (node->kind != kind) {
            return -733;
        }
    }
    tree.lastItem = node->item;
    trace(kGenTrace, "TAGAddtagname: tagname '%.*s' item_id %d, srch stat %d, item_id %d\n", int(length), name, itemId,
          status, node->item);
    return node->id;
}

const TAGNode* TAGFindTag(const char* name) {
    if (!name) return nullptr;
    // The exact spelling wins. Only the built-in names are then tried without regard to case, so
    // user tags stay case-sensitive.
    auto found = tree.nodes.find(name);
    if (found != tree.nodes.end()) return &found->second;
    const size_t length = strlen(name);
    // No built-in name is this long, so folding the case would be wasted work.
    if (length >= 32) return nullptr;
    std::string upper(name);
    for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
    for (const char* builtin : kBuiltinNames) {
        if (upper != builtin) continue;
        found = tree.nodes.find(upper == "CURRENTLS" ? std::string("CURRENTCYCLE") : upper);
        return found != tree.nodes.end() ? &found->second : nullptr;
    }
    return nullptr;
}

// True only for tags of kind 17 or 18, as ids start at 1 and TAGSSOTagId answers -1 for the rest.
bool TAGCheckObjType(const char* name) { return TAGSSOTagId(name) > 0; }

int TAGSSOTagId(const char* name) {
    auto found = name ? tree.nodes.find(name) : tree.nodes.end();
    if (found == tree.nodes.end() || (found->second.kind != 17 && found->second.kind != 18)) return -1;
    return found->second.id;
}

namespace {
// Tags of kind 17 and 18 are addressed by their tag id, others by their item.
int32_t objectNumber(const TAGNode& node) { return node.kind == 17 || node.kind == 18 ? node.id : node.item; }
}  // namespace

// On false, `info` is left as it was.
bool TAGFindObject(const char* name, LgcObjectInfo* info) {
    const TAGNode* node = TAGFindTag(name);
    if (!node) return false;
    info->objectNumber = objectNumber(*node);
    info->type = node->kind;
    return true;
}

int32_t TAGCompileRef(const char* name, int kind) {
    const TAGNode* node = TAGFindTag(name);
    // The lines below use the node without another check, so they rely on genRaise not returning.
    if (!node || node->kind != kind) genRaise(543, name);
    char text[16];
    snprintf(text, sizeof text, "%d", int(objectNumber(*node)));
    return symNumberLiteral(text);
}

void TAGMarkPieceTag(const char* name) {
    auto found = name ? tree.nodes.find(name) : tree.nodes.end();
    // The non-zero item also lets the tag pass the undefined-item check in TAGWritetagnames.
    if (found != tree.nodes.end() && found->second.kind == 5) found->second.item = 255;
}

int TAGLastItemId() { return tree.lastItem; }
int TAGCount() { return int(tree.nodes.size()); }
int32_t TAGNamesSize() { return tree.size; }

int TAGWritetagnames() {
    trace(kGenTrace, "TAGWritetagnames: entry, tagnames_size %d\n", int(tree.size));
    // Size and count each go into a 16-bit header word, so larger values must be refused before
    // anything is written.
    if (tree.size > kTagMaxNamesSize || tree.nodes.size() > size_t(kMaxBlock)) {
        trace(kGenTrace, "TAGWritetagnames: tag-name block of %d bytes too large\n", int(tree.size));
        ERRSysError(819, "GENFILE");
        return -1;
    }
    unsigned char header[4];
    putWord(header, tree.size);
    putWord(header + 2, int(tree.nodes.size()));
    if (GfsPutBytes(header, 4) != 0) return -1;
    for (auto& [name, node] : tree.nodes) {
        // The name was reserved but never defined. The header and earlier entries are already out
        // by now, so the caller must heed the -1.
        if (node.item == 0) {
            ERRSysError(713, name.c_str());
            return -1;
        }
        if (node.kind == 17 || node.kind == 18) {
            // The source text goes into the string table and its handle takes the place of the
            // sequence number, so it has to fit 16 bits as well.
            const int32_t handle = strTabAddSz(node.source.c_str());
            if (handle > kMaxBlock) {
                trace(kGenTrace, "SSO: TAGTraversetree: tag id %d too large\n", int(handle));
                ERRSysError(819, "GENFILE");
                return -1;
            }
            node.sequence = uint16_t(handle);
        }
        // The 9 fixed bytes are id, item, length byte, kind and sequence. For a five-letter name
        // the kind is at 10, the sequence at 12 and the entry is 14 bytes long.
        unsigned char entry[9 + 255];
        const size_t n = name.size();
        putWord(entry, node.id);
        putWord(entry + 2, node.item);
        entry[4] = uint8_t(n);
        memcpy(entry + 5, name.data(), n);
        putWord(entry + 5 + n, node.kind);
        putWord(entry + 7 + n, node.sequence);
        if (GfsPutBytes(entry, int(9 + n)) != 0) return -1;
    }
    trace(kGenTrace, "TAGWtetagnames: exit\n");
    return 0;
}

int GnPropObjTag(int tagId) {
    unsigned char item[7] = {0, 203, '3'};
    // The id follows high byte first; 258 gives 0, 0, 1, 2.
    for (int i = 0; i < 4; ++i) item[3 + i] = uint8_t(uint32_t(tagId) >> (24 - 8 * i));
    return GfsPutBytes(item, 7);
}

// The built-in names go too, so TAGResetTree must run before the next generation.
void TAGFreeTree() { tree = TagTree{}; }

// ---- run time ------------------------------------------------------------------------------------
int TAGLoadnames() {
    // Detaching the table first means that every early return leaves the level without one, and
    // lookups then find nothing.
    setTable(nullptr);
    const FnSpec& s = fnspec();
    GlobalStructure* gs = threadContext().pGS;
    // Unreadable 'L' records are tolerated: the function just runs without tag names. The value
    // kept here undoes what the failed read recorded, and the error flag is cleared too.
    const int32_t readFailed = gs ? gs->genfileReadFailed : 0;
    if (GfsOpen('L', ' ', 'r') != 0) {
        trace(kLoadTrace, "TAGLoadnames: genfile read error\n");
        setErrorFlag(false);
        if (gs) gs->genfileReadFailed = readFailed;
        return 0;
    }
    GfsGetWord();  // the writer's block size; the area-allocation record's governs
    const int32_t count = GfsGetWord();
    const int32_t blockSize = s.tagname_sz;
    TagTable* t = TAGIniTagTable(blockSize, count);
    // Lack of memory is the one failure reported to the caller; the others answer 0.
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
        const int n = GfsGetByte();
        // Room for the longest length a byte can give, 255, and the terminator.
        char name[256];
        GfsGetBytes(name, n);
        name[n] = '\0';
        // Older revisions have no kind and row words, and reading them would swallow the start of
        // the next entry. Their kind 0 makes TAGGetTagname and TAGNameOfIndex answer null.
        const int kind = s.rev_no >= 4 ? GfsGetWord() : 0;
        const int row = s.rev_no >= 4 ? GfsGetWord() : 0;
        // One check after all the reads of an entry covers every one of them.
        if (errorFlag()) {
            trace(kLoadTrace, "TAGLoadnames: the 'L' records end at entry %d of %d\n", int(i + 1), int(count));
            broken = true;
            break;
        }
        // The id becomes an array position below, so it must lie in 1 to count. The entry has been
        // read completely, so the next one starts at the right place.
        if (tagId == 0 || tagId > count) {
            trace(kLoadTrace, "loadtagname: invalid tagidx %d, entry %d, item_id %d\n", tagId, int(i + 1), item);
            continue;
        }
        // With a block of 20 bytes and 12 used, a name of 5 ends exactly at 20 and fits, while one
        // of 6 does not.
        if (int64_t(at) + n + 3 > blockSize) {
            trace(kLoadTrace, "TAGLoadnames: tagname '%s' (entry %d) passes the name block of %d bytes\n", name,
                  int(i + 1), int(blockSize));
            broken = true;
            break;
        }
        putWord(block + at, tagId);
        memcpy(block + at + 2, name, size_t(n) + 1);
        // The offset points past the id to the name, so the smallest is 2 and 0 stays free to mean
        // an empty entry.
        const uint16_t nameAt = uint16_t(at + 2);
        offsets[t->loaded++] = nameAt;
        entries[tagId - 1] = TAGIndexEntry{nameAt, uint16_t(item), uint16_t(row), uint16_t(kind)};
        if (traced) {
            trace(kLoadTrace,
                  "Load tagname: genidx %d: item_id %d: tagname '%s': object type %d: table_off %d: radioidx %d:\n",
                  tagId, item, name, kind, int(nameAt), 0);
            // Older entries have kind 0, which checkEntry would report as wrong for each tag.
            if (s.rev_no >= 4) checkEntry(tagId, item, kind, row, name);
        }
        at += n + 3;
    }
    if (broken) {
        // A partly filled table is dropped whole, so a function has either its complete names or
        // none.
        baseFree(t);
        setErrorFlag(false);
        if (gs) gs->genfileReadFailed = readFailed;
        return 0;
    }
    // The order must be that of strcmp, because TAGLookup halves the list by the same comparison.
    std::sort(offsets, offsets + t->loaded, [block](uint16_t a, uint16_t b) {
        return strcmp(reinterpret_cast<const char*>(block + a), reinterpret_cast<const char*>(block + b)) < 0;
    });
    // Attached only now, when names, entries and sort order are complete.
    setTable(t);
    return 0;
}

void TAGFreeTable() { setTable(nullptr); }

const TAGIndexEntry* TAGLookup(const char* name) {
    TagTable* t = table();
    if (!t || !name) return nullptr;
    const unsigned char* block = nameBlock(t);
    const uint16_t* offsets = sortedOffsets(t);
    // Only the loaded offsets are searched; skipped records leave unused slots behind them.
    int32_t low = 0, high = t->loaded - 1;
    while (low <= high) {
        const int32_t mid = low + (high - low) / 2;
        const int c = strcmp(name, reinterpret_cast<const char*>(block + offsets[mid]));
        if (c == 0) {
            // The id stored just before the name leads from the name order to the index entry,
            // which is in id order.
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
    return e && t ? getWord(nameBlock(t) + e->nameOffset - 2) : -1;
}

const char* TAGGetTagname(int tagIndex) {
    TagTable* t = table();
    if (!t || tagIndex < 1 || tagIndex > t->count) return nullptr;
    const TAGIndexEntry& e = indexEntries(t)[tagIndex - 1];
    // This also turns away ids that no record filled, as their class is 0.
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
    // Entries are not ordered by object, so all are scanned, and the lowest tag id wins when
    // several tags name the same object.
    for (int32_t i = 0; i < t->count; ++i) {
        const TAGIndexEntry& e = entries[i];
        // Both sides are compared as 16 unsigned bits, so a reference index of -1 matches the
        // stored 65535 of a built-in such as CURRENTCYCLE.
        if (e.nameOffset != 0 && e.item == uint16_t(ref.index) && e.row == uint16_t(ref.sub) &&
            e.cls == uint16_t(ref.kind))
            return reinterpret_cast<const char*>(nameBlock(t) + e.nameOffset);
    }
    return nullptr;
}

const char* TAGGetObjTagname(const ObjRef& ref) { return TAGGetObjTagnameOf(currentFnl(), ref); }

const char* TAGNameOfIndex(int tagIndex) {
    TagTable* t = table();
    if (!t || tagIndex < 1 || tagIndex > t->count) return nullptr;
    const TAGIndexEntry& e = indexEntries(t)[tagIndex - 1];
    if (e.nameOffset == 0 || e.cls == 0) return nullptr;
    // Going back through the object gives its first tag's name, which differs from this index's
    // own name when an object has several tags.
    return TAGGetObjTagname(ObjRef{int16_t(e.item), int16_t(e.row), int16_t(e.cls)});
}

// Only an LS (3) or a field (4) can yield a name here. For other classes, or an object without a
// tag, the target becomes empty rather than keeping its old text.
void TAGObjectName(int number, int cls, ZMStr* target) {
    if (!target) return;
    int tagIndex = 0;
    if (cls == 3) {
        if (const Lscb* cb = lsControlBlock(number)) tagIndex = cb->objectValue;
    } else if (cls == 4) {
        if (const FldSpec* f = fieldSpec(number)) tagIndex = f->fldtag;
    }
    const char* name = tagIndex > 0 ? TAGNameOfIndex(tagIndex) : nullptr;
    ZMStrAssignSz(target, name ? name : "");
}
