// Tag names: the generator's tag tree and its 'L' records.
#include "kernel/srck/generator/gen_tags.h"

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
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/prp_loader.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Collects one function's tag names in a per-thread map and later writes them out as a header and
// one record per tag. TAGResetTree has to run before other names are added, because ids follow the
// order of creation and the built-in tags take the first nine. TAGAddtagname fills the tree, and
// the lookups turn a name into the number that compiled logic uses. A tag may be entered with item
// 0 and completed by a later call, but TAGWritetagnames stops at one that is still without an
// item.
constexpr int kGenTrace = TR_AREA_GEN * 16 + 8;  // the generator's step lines (56)
constexpr int kMaxBlock = 0xFFFF;                // the 'L' header's 16 bits

// std::string orders by unsigned bytes.
struct TagTree {
    std::map<std::string, TAGNode> nodes;
    // Not the byte count of the records: CLIENT adds 6 + 3 = 9 here, while its record takes 9 + 6
    // = 15 bytes.
    int32_t size = 0;  // of the name block: name length + 3 per tag
    int lastItem = 0;
};
thread_local TagTree tree;

// Tested on the kind of the node already in the tree, so every tag of these kinds, once entered,
// refuses a second add.
bool builtinKind(int kind) {
    switch (kind) {
        case 1: case 2: case 8: case 9: case 10: case 11: case 13: case 14: case 16: return true;
        default: return false;
    }
}

const char* const kBuiltinNames[] = {"APPLICATION",   "CLIENT",  "CURRENTCYCLE", "CURRENTFIELD",
                                     "CURRENTFUNCTION", "CURRENTWINDOW", "SESSION", "LEXICON",
                                     "SSOMANAGER",    "CURRENTLS"};

// Stores the high byte first and keeps only the low 16 bits: 0x1234 becomes 12 34.
void putWord(unsigned char* p, int v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

}  // namespace

// ---- generation ---------------------------------------------------------------------------------
void TAGResetTree() {
    tree = TagTree{};
    static const struct {
        const char* name;
        int item, kind;
    } builtins[] = {{"SESSION", 1, 1},           {"APPLICATION", 1, 2},      {"CURRENTFUNCTION", 0xFFFF, 8},
                    {"CURRENTCYCLE", 0xFFFF, 9}, {"CURRENTWINDOW", 0xFFFF, 10}, {"CLIENT", 0xFFFF, 11},
                    {"CURRENTFIELD", 0xFFFF, 13}, {"LEXICON", 0xFFFF, 14},    {"SSOMANAGER", 0xFFFF, 16}};
    for (const auto& b : builtins) TAGAddtagname(b.name, b.item, b.kind, 0);
}

int TAGAddtagname(const char* name, int itemId, int kind, int sequence, const char* sourceText) {
    const size_t length = name ? strlen(name) : 0;
    // The upper limit matches the one-byte length field and the entry buffer in TAGWritetagnames.
    if (length == 0 || length > 255 || strchr(name, ' ')) return -802;
    int status = 0;
    TAGNode* node = nullptr;
    // The match is case-sensitive, so "client" can become a tag of its own beside CLIENT.
    auto found = tree.nodes.find(name);
    if (found == tree.nodes.end()) {
        try {
            TAGNode fresh;
            fresh.item = uint16_t(itemId);
            fresh.sequence = uint16_t(sequence);
            fresh.kind = uint16_t(kind);
            // Tags are never removed singly, so the map's size plus one is an unused id.
            fresh.id = uint16_t(tree.nodes.size() + 1);
            if (sourceText) fresh.source = sourceText;
            // Map nodes do not move on later inserts, so this pointer and those from TAGFindTag
            // hold until the tree is reset or freed.
            node = &tree.nodes.emplace(name, std::move(fresh)).first->second;
        } catch (const std::bad_alloc&) {
            return -900;
        }
        // Counted only after the insert succeeded, so a failed allocation leaves the total right.
        tree.size += int32_t(length) + 3;
        status = 1;
    } else {
        node = &found->second;
        if (builtinKind(node->kind)) return -801;
        // Completes a tag entered earlier without an item: adding X with item 0, then with item 12
        // and the same kind, keeps the first id and sets item 12. A tag that already has an item
        // gives -729 even if the kind differs too.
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
    // The error returns above skip this, so the value of the last successful call stays.
    tree.lastItem = node->item;
    trace(kGenTrace, "TAGAddtagname: tagname '%.*s' item_id %d, srch stat %d, item_id %d\n", int(length), name, itemId,
          status, node->item);
    return node->id;
}

const TAGNode* TAGFindTag(const char* name) {
    if (!name) return nullptr;
    auto found = tree.nodes.find(name);
    if (found != tree.nodes.end()) return &found->second;
    const size_t length = strlen(name);
    if (length >= 32) return nullptr;
    std::string upper(name);
    // The cast matters: toupper is undefined for negative values, which bytes above 127 can be as
    // plain char.
    for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
    for (const char* builtin : kBuiltinNames) {
        if (upper != builtin) continue;
        // CURRENTLS has no node of its own and shares the one of CURRENTCYCLE.
        found = tree.nodes.find(upper == "CURRENTLS" ? std::string("CURRENTCYCLE") : upper);
        return found != tree.nodes.end() ? &found->second : nullptr;
    }
    return nullptr;
}

bool TAGCheckObjType(const char* name) { return TAGSSOTagId(name) > 0; }

// Matches the exact spelling only, without TAGFindTag's upper-case retry.
int TAGSSOTagId(const char* name) {
    auto found = name ? tree.nodes.find(name) : tree.nodes.end();
    if (found == tree.nodes.end() || (found->second.kind != 17 && found->second.kind != 18)) return -1;
    return found->second.id;
}

namespace {
int32_t objectNumber(const TAGNode& node) { return node.kind == 17 || node.kind == 18 ? node.id : node.item; }
}  // namespace

bool TAGFindObject(const char* name, LgcObjectInfo* info) {
    const TAGNode* node = TAGFindTag(name);
    if (!node) return false;
    info->objectNumber = objectNumber(*node);
    info->type = node->kind;
    return true;
}

int32_t TAGCompileRef(const char* name, int kind) {
    const TAGNode* node = TAGFindTag(name);
    // The code below dereferences node, so it relies on genRaise not returning.
    if (!node || node->kind != kind) genRaise(543, name);
    char text[16];
    snprintf(text, sizeof text, "%d", int(objectNumber(*node)));
    return symNumberLiteral(text);
}

// Replaces whatever item the tag had. Unknown names and other kinds are silently ignored.
void TAGMarkPieceTag(const char* name) {
    auto found = name ? tree.nodes.find(name) : tree.nodes.end();
    if (found != tree.nodes.end() && found->second.kind == 5) found->second.item = 255;
}

int TAGLastItemId() { return tree.lastItem; }
int TAGCount() { return int(tree.nodes.size()); }
int32_t TAGNamesSize() { return tree.size; }

int TAGWritetagnames() {
    trace(kGenTrace, "TAGWritetagnames: entry, tagnames_size %d\n", int(tree.size));
    // Checked before the header goes out, since both numbers must fit its 16-bit fields.
    if (tree.size > kTagMaxNamesSize || tree.nodes.size() > size_t(kMaxBlock)) {
        trace(kGenTrace, "TAGWritetagnames: tag-name block of %d bytes too large\n", int(tree.size));
        ERRSysError(819, "GENFILE");
        return -1;
    }
    unsigned char header[4];
    putWord(header, tree.size);
    putWord(header + 2, int(tree.nodes.size()));
    if (GfsPutBytes(header, 4) != 0) return -1;
    // Records leave in name order, not id order, which is why each carries its id.
    for (auto& [name, node] : tree.nodes) {
        if (node.item == 0) {
            ERRSysError(713, name.c_str());
            return -1;
        }
        // The source text enters the string table only now, and its handle takes the place of the
        // sequence, which has just 16 bits in the record.
        if (node.kind == 17 || node.kind == 18) {
            const int32_t handle = strTabAddSz(node.source.c_str());
            if (handle > kMaxBlock) {
                trace(kGenTrace, "SSO: TAGTraversetree: tag id %d too large\n", int(handle));
                ERRSysError(819, "GENFILE");
                return -1;
            }
            node.sequence = uint16_t(handle);
        }
        // Nine fixed bytes plus the longest name, stored without a terminator. For SESSION the
        // kind lands at offset 12, the sequence at 14, and 16 bytes are written.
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
    // High byte first: tag id 258 gives 00 00 01 02.
    for (int i = 0; i < 4; ++i) item[3 + i] = uint8_t(uint32_t(tagId) >> (24 - 8 * i));
    return GfsPutBytes(item, 7);
}

// Leaves the tree without the built-in tags too, so TAGResetTree must run before the next
// function's names.
void TAGFreeTree() { tree = TagTree{}; }
