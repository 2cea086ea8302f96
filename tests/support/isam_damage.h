// ".zan" files laid out byte by byte for the tests, and damage done to them on purpose: a builder
// of well-formed trees of any shape, a reader of a sound file's tree, the named damages of the
// check's tests (each a few bytes changed in a copy of a sound file) and the whole file in the
// other byte order. The layout is the one kernel/isam/zifile.h documents.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace kalvo::test {

// The golden new file (10-byte keys, records of up to 250 bytes) from its hex text.
std::vector<uint8_t> goldenNewIsamFile(const std::string& hexPath);

// A tree: the file image, the pages of each level in key order (levels[0] the leaves,
// levels.back() = {0}) and the free chain in chain order.
struct IsamTree {
    int keyLength = 10;
    int pageSize = 512;
    std::vector<uint8_t> image;
    std::vector<std::vector<int>> levels;
    std::vector<int> freeChain;

    uint8_t* page(int n) { return image.data() + static_cast<size_t>(n) * static_cast<size_t>(pageSize); }
    size_t at(int n, int offset) const {
        return static_cast<size_t>(n) * static_cast<size_t>(pageSize) + static_cast<size_t>(offset);
    }
    static int firstEntry(int n) { return n == 0 ? 23 : 7; }
    int used(int n) { return page(n)[0] | (page(n)[1] << 8); }
    // Offset of entry `index` of an interior page.
    int entryAt(int n, int index) const { return firstEntry(n) + index * (keyLength + 2); }
    // Offsets of the entries of page n (records of a leaf, entries of an interior page).
    std::vector<int> entries(int n);
};

// A well-formed tree laid out directly, in 512-byte pages with 10-byte keys: record i (1 to
// `records`) has the key builtTreeKey(i) and `recordLength` bytes; `perLeaf` records a leaf and
// `perNode` entries an interior page (both counting the sentinel's); `freePages` pages on the
// free chain after the tree's pages. Pages are numbered leaves first, level by level.
IsamTree buildIsamTree(int records, int perLeaf, int perNode, int freePages, int recordLength = 20);
// The 10-byte key of record i of a built tree: i * 10, big-endian.
std::string builtTreeKey(int i);

// The tree of a sound image: its levels (down the first children, along the next links) and its
// free chain. Fails the test when the image is not sound enough to be read so.
IsamTree readIsamTree(const std::vector<uint8_t>& image);

// Damages, each made in a sound file of two levels or more with three leaves under one parent and
// (for the free-list ones) two free pages or more.
enum class IsamDamage {
    BackwardChain,   // a leaf's previous link names another leaf
    ForwardChain,    // a leaf's next link skips its neighbour
    LeafOrder,       // the first two records of a leaf swapped
    ZeroFirstKey,    // the first record of the first leaf with an all-zero key
    IndexOrder,      // an interior entry with the key of the entry after it
    HighKey,         // an interior entry's key one below its child's highest key
    ChildBeyondEnd,  // an interior entry naming a page beyond the file's end
    ChildLevel,      // a leaf at the level of its parent
    UsedAbovePage,   // a leaf's used count above the page size
    TreePageOnFreeList,  // the free chain leading into a leaf
    OrphanPages,     // two fresh pages that no chain holds, below the highest page
    ChildIsRoot,     // an interior entry naming page 0
    ForwardLoop,     // a leaf's next link back to an earlier leaf
    RootLevel,       // page 0 one level above the height the header gives
};
struct IsamDamaged {
    std::vector<uint8_t> image;
    std::vector<int> pages;  // the page(s) the fault belongs to
    long byte = -1;          // the byte it belongs to, where one does (as the check counts it)
};
IsamDamaged damageIsamImage(const std::vector<uint8_t>& sound, IsamDamage what);

// The file in the other byte order: the header's five words and every page's three header words
// swapped (what the check's conversion undoes).
std::vector<uint8_t> byteSwapIsamImage(const std::vector<uint8_t>& image);

}  // namespace kalvo::test
