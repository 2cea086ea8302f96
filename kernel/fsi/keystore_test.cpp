/*
 * Exercises the node pool by itself, then the AVL store built on it, through the functions
 * declared in the header. The tree tests share a fixture that opens a store with 4-byte keys
 * before a test and clears it afterwards. Keys go in as big-endian bytes, and collect and keyOf
 * swap them back, so expectations can be written as plain numbers. checkedHeight recomputes
 * heights from the child links and compares them with the stored balances. The random test holds
 * the store against a std::map after each step, so a wrong link, balance or data pointer shows up
 * close to the operation that caused it.
 */
#include "kernel/fsi/keystore.h"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <random>
#include <vector>

namespace {

TEST(NodePool, FourthNodeTakesASecondBlockAndTrimKeepsTheFirst) {
    NODEPOOL pool;
    ASSERT_EQ(poolStart(&pool, 20, 3), 0);
    EXPECT_EQ(pool.alignedSize, 24);
    void* first = poolGet(&pool);
    // Saved while just one block exists: blockList points at the newest block, so later poolGet
    // calls move it.
    void* firstBlock = pool.blockList;
    for (int i = 0; i < 3; ++i) ASSERT_NE(poolGet(&pool), nullptr);
    int64_t allocated, used;
    int32_t blocks;
    // A block is 8 + 3 * 24 = 80 bytes, so two make 160. Used bytes are the total less the two
    // free nodes, 160 - 48 = 112, which means the block links count as used.
    EXPECT_EQ(poolStats(&pool, &allocated, &used, &blocks), 4);
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(allocated, 2 * pool.blockSize);
    EXPECT_EQ(used, 2 * pool.blockSize - 2 * 24);
    poolGet(&pool);
    poolGet(&pool);  // a third block
    poolTrim(&pool);
    EXPECT_EQ(pool.blockList, firstBlock);
    EXPECT_EQ(poolStats(&pool, nullptr, nullptr, &blocks), 0);
    EXPECT_EQ(blocks, 1);
    // The carved list hands out the block's last node first, as the first poolGet did.
    EXPECT_EQ(poolGet(&pool), first);
    poolFree(&pool);
    EXPECT_EQ(pool.blockList, nullptr);
    EXPECT_EQ(poolStats(&pool, nullptr, nullptr, &blocks), 0);
    EXPECT_EQ(blocks, 0);
}

// Five nodes from blocks of two need three blocks. Putting them back must bring the count to 0
// whichever block a node came from.
TEST(NodePool, ZeroByteNodesHoldTheFreeLink) {
    NODEPOOL pool;
    ASSERT_EQ(poolStart(&pool, 0, 2), 0);
    EXPECT_EQ(pool.alignedSize, 8);
    std::vector<void*> nodes;
    for (int i = 0; i < 5; ++i) nodes.push_back(poolGet(&pool));
    for (void* n : nodes) poolPut(&pool, n);
    EXPECT_EQ(poolStats(&pool, nullptr, nullptr, nullptr), 0);
    poolFree(&pool);
}

// Height of a subtree, checking on the way that every stored balance is the height difference.
int checkedHeight(const AVLNODE* n, bool* ok) {
    if (!n) return 0;
    const int l = checkedHeight(n->left, ok);
    const int r = checkedHeight(n->right, ok);
    // The flag is only ever cleared, so the caller sets it to true first and one bad node anywhere
    // below fails the tree. Height 2 on the left and 1 on the right needs a stored balance of -1.
    if (n->balance != r - l || r - l > 1 || l - r > 1) *ok = false;
    return 1 + (l > r ? l : r);
}

int collect(const void* key, void*, void* context) {
    auto* out = static_cast<std::vector<uint32_t>*>(context);
    uint32_t v;
    memcpy(&v, key, 4);
    out->push_back(__builtin_bswap32(v));
    return 1;
}

// Keys are big-endian so that byte order is numeric order.
struct Key {
    unsigned char b[4];
    explicit Key(uint32_t v) {
        // On a little-endian host, unswapped 256 would be the bytes 00 01 00 00 and sort below 1,
        // which is 01 00 00 00.
        const uint32_t be = __builtin_bswap32(v);
        memcpy(b, &be, 4);
    }
};

class Tree : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(avlStoreInit(&store, 4, 3), 0); }
    void TearDown() override { avlStoreClear(&store); }
    // The temporary Key lives until the call returns, so the pointer to its bytes is valid
    // throughout.
    AVLNODE* insert(uint32_t v) { return avlInsert(&store, avlCompareBytes, Key(v).b, 4); }
    std::vector<uint32_t> keys() {
        std::vector<uint32_t> out;
        avlVisit(&store, collect, &out);
        return out;
    }
    uint32_t keyOf(const AVLNODE* n) {
        uint32_t v;
        memcpy(&v, n->key, 4);
        return __builtin_bswap32(v);
    }
    KEYSTORE store;
};

TEST_F(Tree, AscendingOneToSevenIsPerfectlyBalanced) {
    // Ascending keys lean right: 3, 5, 6 and 7 each force a rotation, and the one at 6 lifts 4 to
    // the root. Without rebalancing the height would be 7.
    for (uint32_t v = 1; v <= 7; ++v) ASSERT_NE(insert(v), nullptr);
    bool ok = true;
    EXPECT_EQ(checkedHeight(store.root, &ok), 3);
    EXPECT_TRUE(ok);
    EXPECT_EQ(keyOf(store.root), 4u);
    EXPECT_EQ(insert(5), avlFind(&store, avlCompareBytes, Key(5).b, 4));  // equal key: same node
}

TEST_F(Tree, FindGreaterAtTheEdges) {
    for (uint32_t v : {10u, 20u, 30u}) insert(v);
    EXPECT_EQ(avlFindGreater(&store, avlCompareBytes, Key(31).b, 4), nullptr);
    EXPECT_EQ(avlFindGreater(&store, avlCompareBytes, Key(30).b, 4), nullptr);
    EXPECT_EQ(keyOf(avlFindGreater(&store, avlCompareBytes, Key(1).b, 4)), 10u);
    EXPECT_EQ(keyOf(avlFindGreater(&store, avlCompareBytes, Key(20).b, 4)), 30u);
    EXPECT_EQ(keyOf(avlFindGreater(&store, avlCompareBytes, Key(15).b, 4)), 20u);
}

TEST_F(Tree, DeletingATwoChildNodeKeepsOrderAndData) {
    // Each node's data holds its own key value, so a deletion that moved a key without its data
    // would fail the lookups below.
    for (uint32_t v = 1; v <= 7; ++v) insert(v)->data = reinterpret_cast<void*>(uintptr_t{v});
    ASSERT_EQ(keyOf(store.root), 4u);
    EXPECT_EQ(avlDelete(&store, avlCompareBytes, Key(4).b, nullptr, &store.nodes, 4), 1);
    EXPECT_EQ(keys(), (std::vector<uint32_t>{1, 2, 3, 5, 6, 7}));
    EXPECT_EQ(avlDelete(&store, avlCompareBytes, Key(4).b, nullptr, &store.nodes, 4), 0);
    for (uint32_t v : {1u, 2u, 3u, 5u, 6u, 7u}) {
        const AVLNODE* n = avlFind(&store, avlCompareBytes, Key(v).b, 4);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(n->data), v);
    }
}

TEST_F(Tree, KeyLongerThanTheNodeIsRefused) {
    KEYSTORE strings;
    ASSERT_EQ(avlStoreInit(&strings, 0, 4), 0);
    // String stores carve nodes for empty keys: a long string does not fit.
    EXPECT_EQ(avlInsert(&strings, avlCompareStrings, "0123456789", 0), nullptr);
    EXPECT_NE(avlInsert(&strings, avlCompareStrings, "", 0), nullptr);
    // The refused insert must not keep a node, so the count covers the second insert alone.
    EXPECT_EQ(poolStats(&strings.nodes, nullptr, nullptr, nullptr), 1);
    avlStoreClear(&strings);
    EXPECT_EQ(avlInsert(&store, avlCompareBytes, "12345", 5), nullptr);
}

TEST_F(Tree, RandomOperationsMatchAnOrderedMap) {
    std::mt19937 rng(12345);
    std::map<uint32_t, uintptr_t> model;
    for (int step = 0; step < 4000; ++step) {
        const uint32_t v = rng() % 300;
        switch (rng() % 3) {
            case 0: {
                AVLNODE* n = insert(v);
                ASSERT_NE(n, nullptr);
                if (!model.count(v)) {
                    EXPECT_EQ(n->data, nullptr);
                    // The 1 added keeps the data of key 0 from being null, which is how a fresh
                    // node is recognised above.
                    n->data = reinterpret_cast<void*>(uintptr_t{v} + 1);
                    model[v] = v + 1;
                }
                break;
            }
            case 1:
                EXPECT_EQ(avlDelete(&store, avlCompareBytes, Key(v).b, nullptr, &store.nodes, 4),
                          model.erase(v) ? 1 : 0);
                break;
            default: {
                const AVLNODE* n = avlFindGreater(&store, avlCompareBytes, Key(v).b, 4);
                // upper_bound is also strictly greater, so it answers the same question as
                // avlFindGreater, and end() corresponds to null.
                auto it = model.upper_bound(v);
                if (it == model.end()) {
                    EXPECT_EQ(n, nullptr);
                } else {
                    ASSERT_NE(n, nullptr);
                    EXPECT_EQ(keyOf(n), it->first);
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(n->data), it->second);
                }
            }
        }
        bool ok = true;
        checkedHeight(store.root, &ok);
        ASSERT_TRUE(ok) << "balance wrong after step " << step;
        std::vector<uint32_t> expected;
        for (const auto& [k, d] : model) expected.push_back(k);
        ASSERT_EQ(keys(), expected) << "order wrong after step " << step;
    }
    // Nodes in use equal the live keys, so deletions did return their nodes to the pool.
    EXPECT_EQ(poolStats(&store.nodes, nullptr, nullptr, nullptr), static_cast<int>(model.size()));
}

TEST_F(Tree, WalkStopsWhenTheVisitorSaysSo) {
    for (uint32_t v = 1; v <= 5; ++v) insert(v);
    int seen = 0;
    auto stopAtThree = [](const void*, void*, void* c) -> int {
        // The visitor returns 1, 1 and then 0 for the third key, so keys 4 and 5 must not be
        // visited.
        return ++*static_cast<int*>(c) < 3;
    };
    EXPECT_EQ(avlWalk(&store.root, stopAtThree, &seen), 0);
    EXPECT_EQ(seen, 3);
}

}  // namespace
