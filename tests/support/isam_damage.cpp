/*
 * Builds a paged index tree as an image in memory, reads such an image back into its levels and
 * free chain, and puts one chosen damage into a copy. All of it rests on one layout: a page starts
 * with three little-endian words (bytes used, next page, previous page) and a level byte, followed
 * by entries with a big-endian two-byte prefix. Page 0 is the root and also carries the file
 * header from byte 7. The damage step first reads the image to find suitable pages, so it needs a
 * sound one to start from.
 */
#include "tests/support/isam_damage.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <sstream>

#include "tests/support/support.h"

namespace kalvo::test {
namespace {

// The words are put together byte by byte, so the result depends neither on the host's byte order
// nor on alignment.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void put16le(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put16be(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

}  // namespace

std::vector<uint8_t> goldenNewIsamFile(const std::string& hexPath) {
    std::istringstream in(readFile(hexPath));
    std::vector<uint8_t> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Digits are taken in pairs from the first column without separators; a single digit left
        // at the end of a line is dropped.
        for (size_t i = 0; i + 1 < line.size(); i += 2)
            out.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    // This expectation does not stop the test, so the bytes are returned even when the count is
    // wrong.
    EXPECT_EQ(out.size(), 1024u) << hexPath;
    return out;
}

// Answers the offsets of the entries within the page, each pointing at the prefix and not at the
// key.
std::vector<int> IsamTree::entries(int n) {
    std::vector<int> out;
    const uint8_t* p = page(n);
    const int u = used(n);
    for (int at = firstEntry(n); at + 2 <= u;) {
        out.push_back(at);
        // The prefix means two things. On a leaf it is the length of the body; on an interior page
        // it is the child page, and the body is just a key. With 10-byte keys and a first entry at
        // 7, interior entries lie at 7, 19 and 31.
        at += p[6] == 0 ? 2 + be16(p + at) : 2 + keyLength;
    }
    return out;
}

// Stores i * 10 with the high byte first, so comparing bytes gives the numeric order. For i = 26
// the value is 260 and the key ends in 01 04, with zeros before it. The steps of ten leave room
// for keys between two records.
std::string builtTreeKey(int i) {
    std::string key(10, '\0');
    unsigned v = static_cast<unsigned>(i) * 10;
    for (int b = 9; b >= 0 && v; --b, v >>= 8) key[static_cast<size_t>(b)] = static_cast<char>(v & 0xFF);
    return key;
}

// Works from the leaves up: the items are cut into pages, and the last key of each page becomes an
// item of the next level, until one page is left. perLeaf must be at least 1, and perNode at least
// 2 once there is more than one leaf, or the levels would not shrink.
IsamTree buildIsamTree(int records, int perLeaf, int perNode, int freePages, int recordLength) {
    IsamTree t;
    const int K = t.keyLength;
    struct Item {
        std::string key;
        std::string body;  // the whole entry after its prefix
        int child;         // interior: child page
    };
    std::vector<Item> items;
    for (int i = 1; i <= records; ++i) {
        const std::string key = builtTreeKey(i);
        // recordLength must not be below K, since the difference is cast to an unsigned size.
        items.push_back({key, key + std::string(static_cast<size_t>(recordLength - K), static_cast<char>('a' + i % 26)), 0});
    }
    // This closing entry sorts after every built key and has no data behind its key. It also keeps
    // the list from being empty when records is 0.
    items.push_back({std::string(K, '\xFF'), std::string(K, '\xFF'), 0});
    int nextPage = 1;
    struct Node {
        int page;
        std::vector<Item> items;
    };
    std::vector<std::vector<Node>> levels;
    std::vector<Item> current = items;
    for (int level = 0;; ++level) {
        const size_t per = static_cast<size_t>(level == 0 ? perLeaf : perNode);
        std::vector<Node> nodes;
        for (size_t i = 0; i < current.size(); i += per) {
            Node n;
            n.items.assign(current.begin() + static_cast<long>(i),
                           current.begin() + static_cast<long>(std::min(current.size(), i + per)));
            nodes.push_back(std::move(n));
        }
        // A single leaf still gets a root above it, because level 0 cannot be the root. Seven
        // records make eight items: with perLeaf 2 and perNode 3 the leaves are pages 1 to 4,
        // level 1 is pages 5 and 6, and the root is page 0.
        const bool root = level > 0 && nodes.size() == 1;
        for (Node& n : nodes) n.page = root ? 0 : nextPage++;
        levels.push_back(nodes);
        if (root) break;
        current.clear();
        for (const Node& n : nodes) current.push_back({n.items.back().key, n.items.back().key, n.page});
    }
    const int total = nextPage + freePages;
    // Bytes that nothing below writes to stay 0xFF.
    t.image.assign(static_cast<size_t>(total) * static_cast<size_t>(t.pageSize), 0xFF);
    for (size_t level = 0; level < levels.size(); ++level) {
        std::vector<int> pagesOfLevel;
        for (size_t i = 0; i < levels[level].size(); ++i) {
            const Node& n = levels[level][i];
            pagesOfLevel.push_back(n.page);
            uint8_t* base = t.page(n.page);
            int w = IsamTree::firstEntry(n.page);
            // The entries are laid end to end with no test against the page size, so the caller's
            // counts and record length must let them fit.
            for (const Item& it : n.items) {
                put16be(base + w, static_cast<uint16_t>(level == 0 ? it.body.size() : static_cast<size_t>(it.child)));
                memcpy(base + w + 2, it.body.data(), it.body.size());
                w += 2 + static_cast<int>(it.body.size());
            }
            put16le(base, static_cast<uint16_t>(w));
            // 0 can end the chain in both directions because page 0 is the root and has no
            // neighbours.
            put16le(base + 2, static_cast<uint16_t>(i + 1 < levels[level].size() ? levels[level][i + 1].page : 0));
            put16le(base + 4, static_cast<uint16_t>(i > 0 ? levels[level][i - 1].page : 0));
            base[6] = static_cast<uint8_t>(level);
        }
        t.levels.push_back(pagesOfLevel);
    }
    // The header shares page 0 with the root, in bytes 7 to 21, so the root's entries have to
    // begin behind it.
    uint8_t* h = t.image.data() + 7;
    put16le(h, 0xFE91);
    put16le(h + 2, static_cast<uint16_t>(K));
    put16le(h + 4, static_cast<uint16_t>(t.pageSize));
    put16le(h + 6, static_cast<uint16_t>(freePages ? nextPage : 0));
    // The height is the level of the root, one less than the number of levels: three levels give
    // 2.
    put16le(h + 8, static_cast<uint16_t>(levels.size() - 1));
    memset(t.image.data() + 17, 0, 5);
    for (int f = 0; f < freePages; ++f) {
        const int pg = nextPage + f;
        t.freeChain.push_back(pg);
        uint8_t* p = t.page(pg);
        // The 7 covers only the page's own head, so a free page counts as having no entries. Level
        // 255 sets it apart from the tree pages.
        put16le(p, 7);
        put16le(p + 2, static_cast<uint16_t>(f + 1 < freePages ? pg + 1 : 0));
        put16le(p + 4, 0);
        p[6] = 255;
    }
    return t;
}

IsamTree readIsamTree(const std::vector<uint8_t>& image) {
    IsamTree t;
    t.image = image;
    EXPECT_GE(image.size(), 1024u);
    // The expectation above only records the failure; without this return the header would be read
    // from too few bytes. levels stays empty then.
    if (image.size() < 1024) return t;
    t.keyLength = le16(image.data() + 9);
    t.pageSize = le16(image.data() + 11);
    const int pages = static_cast<int>(image.size() / static_cast<size_t>(t.pageSize));
    const int height = le16(image.data() + 15);
    t.levels.assign(static_cast<size_t>(height) + 1, {});
    int first = 0;
    // Goes from the root down. Each level is followed through its next links, starting at its
    // leftmost page.
    for (int level = height; level >= 0; --level) {
        std::vector<int>& chain = t.levels[static_cast<size_t>(level)];
        // A sound chain has at most as many pages as the image. A looping one stops at one page
        // more, which the expectation below reports: 11 entries for an image of 10 pages.
        for (int pg = first; chain.size() <= static_cast<size_t>(pages);) {
            chain.push_back(pg);
            pg = le16(t.page(pg) + 2);
            if (pg == 0) break;
        }
        EXPECT_LE(chain.size(), static_cast<size_t>(pages)) << "level " << level << " does not end";
        // The first entry's child on the leftmost page is the leftmost page of the level below.
        if (level > 0) first = be16(t.page(first) + IsamTree::firstEntry(first));
    }
    // The same bound keeps a looping free chain from running on, though nothing is reported for it
    // here.
    for (int pg = le16(image.data() + 13); pg != 0 && t.freeChain.size() <= static_cast<size_t>(pages);
         pg = le16(t.page(pg) + 2))
        t.freeChain.push_back(pg);
    return t;
}

// The result names the pages where the damage shows and, for some kinds, a byte position. Interior
// entries are given as offsets from the start of the page, leaf entries as offsets from the first
// entry.
IsamDamaged damageIsamImage(const std::vector<uint8_t>& sound, IsamDamage what) {
    IsamTree t = readIsamTree(sound);
    IsamDamaged d;
    const std::vector<int>& leaves = t.levels[0];
    EXPECT_GE(t.levels.size(), 2u);
    EXPECT_GE(leaves.size(), 4u);
    // An interior page on level 1 with three entries or more, and its third child.
    int parent = -1;
    for (int pg : t.levels[1])
        if (parent < 0 && t.entries(pg).size() >= 3) parent = pg;
    EXPECT_GE(parent, 0) << "no interior page with three entries";
    // A tree too small for the damage gives an empty image back, after the expectations have
    // failed.
    if (leaves.size() < 4 || parent < 0) return d;
    const std::vector<int> parentEntries = t.entries(parent);
    const int K = t.keyLength;
    // Offset 2 is the next link and offset 4 the previous one.
    auto setLinks = [&](int pg, int offset, int value) { put16le(t.page(pg) + offset, static_cast<uint16_t>(value)); };
    switch (what) {
    case IsamDamage::BackwardChain:
        // Only the back link skips leaves[1]; the forward chain still visits every leaf. With
        // leaves 1 to 4, page 3 now names page 1 as its predecessor.
        setLinks(leaves[2], 4, leaves[0]);
        d.pages = {leaves[2]};
        break;
    case IsamDamage::ForwardChain:
        setLinks(leaves[1], 2, leaves[3]);
        d.pages = {leaves[1]};
        break;
    case IsamDamage::ForwardLoop:
        // Following the next links now goes round leaves 1, 2 and 3 without reaching an end.
        setLinks(leaves[3], 2, leaves[1]);
        d.pages = {leaves[3]};
        break;
    case IsamDamage::LeafOrder: {
        const int pg = leaves[1];
        const std::vector<int> e = t.entries(pg);
        EXPECT_GE(e.size(), 3u);
        const int a = e[0], b = e[1], c = e[2];
        // Both entries are copied out first because they may differ in length and the writes below
        // overlap them. The old first entry now starts second.size() bytes behind the first
        // position, which is the byte reported.
        std::vector<uint8_t> first(t.page(pg) + a, t.page(pg) + b), second(t.page(pg) + b, t.page(pg) + c);
        memcpy(t.page(pg) + a, second.data(), second.size());
        memcpy(t.page(pg) + a + second.size(), first.data(), first.size());
        d.pages = {pg};
        d.byte = static_cast<long>(second.size());
        break;
    }
    case IsamDamage::ZeroFirstKey:
        // The 9 is the seven-byte page head plus the two-byte prefix. A leaf is never page 0, so
        // no file header lies in between.
        memset(t.page(leaves[0]) + 9, 0, static_cast<size_t>(K));
        d.pages = {leaves[0]};
        d.byte = 0;
        break;
    case IsamDamage::IndexOrder:
        // The first two keys become equal, so they no longer rise. The child prefixes in front of
        // them are untouched.
        memcpy(t.page(parent) + parentEntries[0] + 2, t.page(parent) + parentEntries[1] + 2, static_cast<size_t>(K));
        d.pages = {parent};
        d.byte = parentEntries[0];
        break;
    case IsamDamage::HighKey: {
        uint8_t* key = t.page(parent) + parentEntries[1] + 2;
        // A last byte of 0 would wrap to 255 and raise the key instead of lowering it. Normally
        // the entry now lies just below the highest key of its child: an entry ending in 0x28
        // becomes 0x27.
        EXPECT_NE(key[K - 1], 0);
        --key[K - 1];
        d.pages = {parent};
        d.byte = parentEntries[1];
        break;
    }
    case IsamDamage::ChildBeyondEnd:
        // Pages count from 0, so the page count itself is the first number past the end: 10 in an
        // image of 10 pages.
        put16be(t.page(parent) + parentEntries[1], static_cast<uint16_t>(t.image.size() / static_cast<size_t>(t.pageSize)));
        d.pages = {parent};
        d.byte = parentEntries[1];
        break;
    case IsamDamage::ChildIsRoot:
        put16be(t.page(parent) + parentEntries[1], 0);
        d.pages = {parent};
        d.byte = parentEntries[1];
        break;
    case IsamDamage::RootLevel:
        // The root's level byte then disagrees with the height in the header, which stays as it
        // was.
        ++t.page(0)[6];
        d.pages = {0};
        break;
    case IsamDamage::ChildLevel: {
        const int child = be16(t.page(parent) + parentEntries[2]);
        // The parent is on level 1, so its third child, a leaf, now claims to be an interior page.
        t.page(child)[6] = t.page(parent)[6];
        d.pages = {child};
        break;
    }
    case IsamDamage::UsedAbovePage: {
        const int child = be16(t.page(parent) + parentEntries[2]);
        put16le(t.page(child), static_cast<uint16_t>(t.pageSize + 2));
        d.pages = {child};
        break;
    }
    case IsamDamage::TreePageOnFreeList:
        EXPECT_GE(t.freeChain.size(), 1u);
        if (t.freeChain.empty()) return d;
        // The last free page linked to 0; now the free chain runs on into a page that the leaf
        // chain also holds.
        setLinks(t.freeChain.back(), 2, leaves[1]);
        d.pages = {leaves[1]};
        break;
    case IsamDamage::OrphanPages: {
        // The chain loses its first two pages, which look as a growth stopped midway leaves them;
        // a page of the tree or the chain lies above both.
        EXPECT_GE(t.freeChain.size(), 3u);
        if (t.freeChain.size() < 3) return d;
        std::vector<int> orphans = {t.freeChain[0], t.freeChain[1]};
        // The free chain starts at its third page from now on, so neither the tree nor the chain
        // reaches the first two.
        put16le(t.image.data() + 13, static_cast<uint16_t>(t.freeChain[2]));
        for (int pg : orphans) {
            memset(t.page(pg), 0xFF, static_cast<size_t>(t.pageSize));
            // Clears the used count and both links; the level byte keeps the 0xFF of the fill.
            memset(t.page(pg), 0, 6);
        }
        // The chain need not run in rising page order, but the reported pages do.
        std::sort(orphans.begin(), orphans.end());
        d.pages = orphans;
        break;
    }
    }
    d.image = std::move(t.image);
    return d;
}

// Swaps the five header words and the three words at the head of each page. Entry prefixes are
// big-endian anyway and keys are plain bytes, so both stay.
std::vector<uint8_t> byteSwapIsamImage(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> out = image;
    if (out.size() < 23) return out;
    // Read from the untouched input as little-endian, so the function expects an image in that
    // order and cannot be used to swap one back.
    const int pageSize = le16(image.data() + 11);
    for (size_t at = 7; at < 17; at += 2) std::swap(out[at], out[at + 1]);
    // A page size of 0 would never advance, and an incomplete page at the end is left alone.
    for (size_t base = 0; pageSize > 0 && base + static_cast<size_t>(pageSize) <= out.size();
         base += static_cast<size_t>(pageSize))
        for (size_t w = 0; w < 6; w += 2) std::swap(out[base + w], out[base + w + 1]);
    return out;
}

}  // namespace kalvo::test
