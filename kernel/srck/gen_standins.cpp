// The generator's neighbours until their owners land (genspc.h): the tag tree holds the nine
// built-in tags only, and the string table keeps each text once, per generating thread.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/srck/gfs_stream.h"
#include "kernel/srck/genspc.h"

namespace {

struct Tag {
    std::string name;
    uint16_t item;
    uint16_t kind;
    uint16_t id;
};
thread_local std::vector<Tag> tTags;
thread_local std::vector<std::string> tTexts;

void tagReset() {
    static const struct {
        const char* name;
        uint16_t item, kind;
    } kBuiltins[] = {{"SESSION", 1, 1},         {"APPLICATION", 1, 2},   {"CURRENTFUNCTION", 0xFFFF, 8},
                     {"CURRENTCYCLE", 0xFFFF, 9}, {"CURRENTWINDOW", 0xFFFF, 10}, {"CLIENT", 0xFFFF, 11},
                     {"CURRENTFIELD", 0xFFFF, 13}, {"LEXICON", 0xFFFF, 14},  {"SSOMANAGER", 0xFFFF, 16}};
    tTags.clear();
    uint16_t id = 0;
    for (const auto& b : kBuiltins) tTags.push_back({b.name, b.item, b.kind, ++id});
}

int32_t tagNamesSize() {
    int32_t size = 0;
    for (const Tag& t : tTags) size += int32_t(t.name.size()) + 3;
    return size;
}

int tagWrite() {
    std::vector<Tag> sorted = tTags;
    std::sort(sorted.begin(), sorted.end(), [](const Tag& a, const Tag& b) { return a.name < b.name; });
    int failures = 0;
    failures += GfsPutWord(tagNamesSize()) < 0;
    failures += GfsPutWord(int(sorted.size())) < 0;
    for (const Tag& t : sorted) {
        failures += GfsPutWord(t.id) < 0;
        failures += GfsPutWord(t.item) < 0;
        failures += GfsPutByte(int(t.name.size())) < 0;
        failures += GfsPutBytes(t.name.data(), int(t.name.size())) < 0;
        failures += GfsPutWord(t.kind) < 0;
        failures += GfsPutWord(0) < 0;
    }
    return failures ? -1 : 0;
}

void tagFree() { tTags.clear(); }

int strTabCreate() {
    tTexts.clear();
    return 0;
}

int strTabAdd(const char* text, int length) {
    if (length <= 0) return 0;
    const std::string t(text, size_t(length));
    for (size_t i = 0; i < tTexts.size(); ++i)
        if (tTexts[i] == t) return int(i) + 1;
    tTexts.push_back(t);
    return int(tTexts.size());
}

void put32(std::string* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(char(uint8_t(v >> shift)));
}

// The flat form: the block's size, then one 32-bit offset per text (from the block's start),
// then the texts, each behind its 16-bit length.
std::string strTabFlat() {
    std::string block;
    uint32_t offset = uint32_t(4 * tTexts.size());
    for (const std::string& t : tTexts) {
        put32(&block, offset);
        offset += 2 + uint32_t(t.size());
    }
    for (const std::string& t : tTexts) {
        block.push_back(char(uint8_t(t.size() >> 8)));
        block.push_back(char(uint8_t(t.size())));
        block += t;
    }
    std::string out;
    put32(&out, uint32_t(block.size()));
    return out + block;
}

void strTabFree() { tTexts.clear(); }

GenNeighbours fill(GenNeighbours t) {
    if (!t.tagReset) t.tagReset = tagReset;
    if (!t.tagNamesSize) t.tagNamesSize = tagNamesSize;
    if (!t.tagWrite) t.tagWrite = tagWrite;
    if (!t.tagFree) t.tagFree = tagFree;
    if (!t.strTabCreate) t.strTabCreate = strTabCreate;
    if (!t.strTabFlat) t.strTabFlat = strTabFlat;
    if (!t.strTabFree) t.strTabFree = strTabFree;
    if (!t.strTabAdd) t.strTabAdd = strTabAdd;
    return t;
}

std::mutex gMutex;
GenNeighbours gTable = fill({});

}  // namespace

GenNeighbours setGenNeighbours(const GenNeighbours& table) {
    std::lock_guard<std::mutex> lock(gMutex);
    const GenNeighbours old = gTable;
    gTable = fill(table);
    return old;
}

const GenNeighbours& genNeighbours() { return gTable; }
