// Node pools and the AVL keyed tree (see keystore.h).
#include "kernel/fsi/keystore.h"

#include <stdlib.h>
#include <string.h>

#include "kernel/fsi/memfile.h"

namespace {

// Hands out fixed-size nodes from malloc'd blocks and keeps keyed entries in a height-balanced
// tree built on such a pool. Insertion and deletion recurse through the address of each link, so a
// rotation can replace a subtree's top in place, and their boolean answers tell the caller above
// whether the height changed. Lookups and walks are loops and change nothing. A store must be
// initialised before its first insert, and its calls must agree on one ordering, or keys are
// searched on the wrong side.
constexpr int kBlockHeader = 8;
constexpr int kNodeHeader = static_cast<int>(offsetof(AVLNODE, key));
static_assert(kNodeHeader == 32, "tree node header is 32 bytes");

// The link sits in the first bytes of a block or of a free node, so a node loses those bytes once
// it is put back. memcpy reads it without treating the memory as a pointer object.
void* nextOf(void* node) {
    void* next;
    memcpy(&next, node, sizeof next);
    return next;
}
void setNext(void* node, void* next) { memcpy(node, &next, sizeof next); }

// Links the block's nodes into the free list in address order, each pointing to the one before,
// so the list hands out the block's last node first.
void carve(NODEPOOL* pool, unsigned char* block) {
    unsigned char* node = block + kBlockHeader;
    // With three nodes of 48 bytes they start at offsets 8, 56 and 104, and the first poolGet
    // returns the one at 104.
    for (int i = 0; i < pool->nodesPerBlock; ++i, node += pool->alignedSize) {
        setNext(node, pool->freeList);
        pool->freeList = node;
    }
}

}  // namespace

// Only sets sizes and empties both lists; it allocates nothing and frees nothing, so a pool that
// still owns blocks must go through poolFree first.
void poolInit(NODEPOOL* pool, int nodeSize, int nodesPerBlock) {
    if (nodesPerBlock < 1) nodesPerBlock = memDefaultRecords();
    // A free node has to hold a pointer, so fewer than 8 bytes are never carved. nodeSize keeps
    // the requested value because the key room is computed from it.
    const int carved = nodeSize < 8 ? 8 : nodeSize;
    pool->nodeSize = nodeSize;
    // Rounds up to a multiple of 8 to keep each node aligned: 45 becomes 52 and then 48.
    pool->alignedSize = (carved + 7) & ~7;
    pool->nodesPerBlock = nodesPerBlock;
    pool->blockSize = kBlockHeader + nodesPerBlock * pool->alignedSize;
    pool->freeList = nullptr;
    pool->blockList = nullptr;
}

int poolStart(NODEPOOL* pool, int nodeSize, int nodesPerBlock) {
    poolInit(pool, nodeSize, nodesPerBlock);
    return poolAddBlock(pool);
}

// Does nothing while free nodes remain. If malloc fails it answers -1 and the pool is as it was.
int poolAddBlock(NODEPOOL* pool) {
    if (pool->freeList) return 0;
    auto* block = static_cast<unsigned char*>(malloc(static_cast<size_t>(pool->blockSize)));
    if (!block) return -1;
    setNext(block, pool->blockList);
    pool->blockList = block;
    carve(pool, block);
    return 0;
}

// Grows the pool when it is empty and answers nullptr if that fails. The node is not cleared, so
// the caller must set each field.
void* poolGet(NODEPOOL* pool) {
    if (!pool->freeList && poolAddBlock(pool) != 0) return nullptr;
    void* node = pool->freeList;
    pool->freeList = nextOf(node);
    return node;
}

// Neither the owner nor a double return is checked. The node goes to the front and is the next one
// handed out.
void poolPut(NODEPOOL* pool, void* node) {
    setNext(node, pool->freeList);
    pool->freeList = node;
}

void poolFree(NODEPOOL* pool) {
    void* block = pool->blockList;
    while (block) {
        // The link must be read before the block that contains it is freed.
        void* before = nextOf(block);
        free(block);
        block = before;
    }
    pool->blockList = nullptr;
    pool->freeList = nullptr;
}

// New blocks go to the front of the list, so the one that survives is the oldest. All its nodes
// become free, including those in use, so no node of this pool may be used afterwards.
void poolTrim(NODEPOOL* pool) {
    void* block = pool->blockList;
    if (!block) return;
    while (void* before = nextOf(block)) {
        free(block);
        block = before;
    }
    pool->blockList = block;
    // The old free list may point into freed blocks, so it is dropped and rebuilt from the
    // remaining block.
    pool->freeList = nullptr;
    carve(pool, static_cast<unsigned char*>(block));
}

// Answers the number of nodes in use. One block of ten 48-byte nodes takes 488 bytes; with four
// free, used is 488 - 192 = 296 and the answer is 6. The block header counts as used, and the
// whole free list is walked.
int poolStats(const NODEPOOL* pool, int64_t* allocated, int64_t* used, int32_t* blocks) {
    int64_t a = 0, u = 0;
    int32_t b = 0;
    for (void* block = pool->blockList; block; block = nextOf(block)) {
        a += pool->blockSize;
        u += pool->blockSize;
        ++b;
    }
    int64_t freeNodes = 0;
    for (void* node = pool->freeList; node; node = nextOf(node)) {
        u -= pool->alignedSize;
        ++freeNodes;
    }
    if (allocated) *allocated = a;
    if (used) *used = u;
    if (blocks) *blocks = b;
    return static_cast<int>(static_cast<int64_t>(b) * pool->nodesPerBlock - freeNodes);
}

// ---------------------------------------------------------------------------------------------
// The tree.

int avlCompareBytes(const void* given, const void* nodeKey, size_t length) {
    return memcmp(given, nodeKey, length);
}

// Ignores the length, so both keys must be terminated.
int avlCompareStrings(const void* given, const void* nodeKey, size_t) {
    return strcmp(static_cast<const char*>(given), static_cast<const char*>(nodeKey));
}

namespace {

// avlStoreInit makes nodes of keySize + 40 bytes, so this gives keySize back. The header takes 32
// of the 40, and the other 8 leave space for the terminator.
size_t roomOf(const KEYSTORE* store) { return static_cast<size_t>(store->nodes.nodeSize - 40); }

// Copies the key into the node; false when it does not fit.
bool copyKey(const KEYSTORE* store, AVLNODE* node, const void* key, size_t keyLength) {
    const size_t room = roomOf(store);
    // A length of 0 means that the key is a C string and is measured here.
    if (keyLength) {
        if (keyLength > room) return false;
        memcpy(node->key, key, keyLength);
        node->key[keyLength] = 0;
        return true;
    }
    const size_t n = strlen(static_cast<const char*>(key));
    if (n > room) return false;
    memcpy(node->key, key, n + 1);
    return true;
}

// Changes links only. The caller must store the returned node in the parent link and correct both
// balances.
AVLNODE* rotateLeft(AVLNODE* n) {
    AVLNODE* r = n->right;
    n->right = r->left;
    r->left = n;
    return r;
}

AVLNODE* rotateRight(AVLNODE* n) {
    AVLNODE* l = n->left;
    n->left = l->right;
    l->right = n;
    return l;
}

// Rebalances *link whose balance reached -2 or +2. Answers whether the subtree's height shrank
// compared with before the imbalance arose (used by deletion).
bool rebalance(AVLNODE** link) {
    AVLNODE* n = *link;
    if (n->balance < -1) {
        AVLNODE* l = n->left;
        if (l->balance <= 0) {  // single rotation
            // A child with balance 0 occurs only on deletion. The rotation then keeps the height,
            // and both nodes end up leaning, n to -1 and l to +1.
            const bool shrank = l->balance != 0;
            *link = rotateRight(n);
            if (l->balance == 0) {
                n->balance = -1;
                l->balance = 1;
            } else {
                n->balance = 0;
                l->balance = 0;
            }
            return shrank;
        }
        AVLNODE* m = l->right;  // double rotation
        n->left = rotateLeft(l);
        *link = rotateRight(n);
        // The subtrees of m are shared out, its left one to l and its right one to n. If m leaned
        // left, n receives the shorter one and leans right. Both lines must run before m's balance
        // is cleared.
        n->balance = m->balance < 0 ? 1 : 0;
        l->balance = m->balance > 0 ? -1 : 0;
        m->balance = 0;
        return true;
    }
    // Mirror image of the case above, with sides and signs exchanged.
    AVLNODE* r = n->right;
    if (r->balance >= 0) {
        const bool shrank = r->balance != 0;
        *link = rotateLeft(n);
        if (r->balance == 0) {
            n->balance = 1;
            r->balance = -1;
        } else {
            n->balance = 0;
            r->balance = 0;
        }
        return shrank;
    }
    AVLNODE* m = r->left;
    n->right = rotateRight(r);
    *link = rotateLeft(n);
    n->balance = m->balance > 0 ? -1 : 0;
    r->balance = m->balance < 0 ? 1 : 0;
    m->balance = 0;
    return true;
}

struct InsertCall {
    KEYSTORE* store;
    AvlCompare compare;
    const void* key;
    size_t keyLength;
    AVLNODE* result;
    bool failed;
};

// Inserts below *link; answers whether the subtree grew.
bool insertAt(InsertCall& call, AVLNODE** link) {
    AVLNODE* n = *link;
    if (!n) {
        auto* fresh = static_cast<AVLNODE*>(poolGet(&call.store->nodes));
        if (!fresh) {
            // The false answer keeps all callers above from changing a balance, so a failed insert
            // leaves the tree as it was.
            call.failed = true;
            return false;
        }
        if (!copyKey(call.store, fresh, call.key, call.keyLength)) {
            poolPut(&call.store->nodes, fresh);
            call.failed = true;
            return false;
        }
        fresh->left = fresh->right = nullptr;
        fresh->balance = 0;
        fresh->data = nullptr;
        *link = fresh;
        call.result = fresh;
        return true;
    }
    const int c = call.compare(call.key, n->key, call.keyLength);
    // A key already present is not replaced; its node is returned with its data untouched.
    if (c == 0) {
        call.result = n;
        return false;
    }
    const bool left = c < 0;
    if (!insertAt(call, left ? &n->left : &n->right)) return false;
    // Balance is right height minus left height. Reaching 0 means the shorter side was filled and
    // the height stayed; reaching 1 or -1 means the subtree grew.
    n->balance += left ? -1 : 1;
    if (n->balance == 0) return false;
    if (n->balance == 1 || n->balance == -1) return true;
    rebalance(link);
    return false;  // after a rotation on insertion the height is unchanged
}

struct DeleteCall {
    KEYSTORE* store;
    AvlCompare compare;
    const void* key;
    size_t keyLength;
    AvlRemoved removed;
    NODEPOOL* pool;
    bool found;
};

// Applies the shrink of one child side to *link; answers whether *link's subtree shrank.
bool childShrank(AVLNODE** link, bool leftSide) {
    AVLNODE* n = *link;
    // A shrink on the left tips the balance to the right. From 0 to 1 or -1 the other side still
    // holds the height; at 0 the taller side was the one that shrank.
    n->balance += leftSide ? 1 : -1;
    if (n->balance == 1 || n->balance == -1) return false;
    if (n->balance == 0) return true;
    return rebalance(link);
}

// Unlinks the rightmost node below *link into *out; answers whether the subtree shrank.
bool unlinkRightmost(AVLNODE** link, AVLNODE** out) {
    AVLNODE* n = *link;
    if (n->right) {
        if (!unlinkRightmost(&n->right, out)) return false;
        return childShrank(link, false);
    }
    *out = n;
    *link = n->left;
    return true;
}

bool deleteAt(DeleteCall& call, AVLNODE** link) {
    AVLNODE* n = *link;
    if (!n) return false;
    const int c = call.compare(call.key, n->key, call.keyLength);
    if (c != 0) {
        const bool left = c < 0;
        if (!deleteAt(call, left ? &n->left : &n->right)) return false;
        return childShrank(link, left);
    }
    call.found = true;
    // Runs while the node still has its own key and data and is still linked. The callback must
    // not change the tree, since the recursion above holds addresses of its links.
    if (call.removed) call.removed(call.key, n);
    if (!n->left || !n->right) {
        *link = n->left ? n->left : n->right;
        poolPut(call.pool, n);
        return true;
    }
    // With two children, the largest entry of the left side moves its key and data into n, and its
    // old node is recycled. A saved pointer to that other entry's node is therefore invalid after
    // this deletion.
    AVLNODE* pred = nullptr;
    const bool shrank = unlinkRightmost(&n->left, &pred);
    const size_t room = roomOf(call.store);
    if (call.store->keySize > 0) {
        memcpy(n->key, pred->key, static_cast<size_t>(call.store->keySize));
    } else {
        memcpy(n->key, pred->key, strnlen(reinterpret_cast<const char*>(pred->key), room) + 1);
    }
    n->data = pred->data;
    poolPut(call.pool, pred);
    if (!shrank) return false;
    return childShrank(link, true);
}

AVLNODE* leftmost(AVLNODE* n) {
    while (n && n->left) n = n->left;
    return n;
}

}  // namespace

// Wipes the store without freeing, so one in use must be cleared first. Answers -1 when the first
// block cannot be allocated.
int avlStoreInit(KEYSTORE* store, int keySize, int nodesPerBlock) {
    memset(store, 0, sizeof *store);
    store->keySize = keySize;
    return poolStart(&store->nodes, keySize + 40, nodesPerBlock);
}

// Frees the nodes in bulk without visiting them, so whatever their data pointers refer to is left
// to the caller. The sizes remain, and a later insert allocates again.
void avlStoreClear(KEYSTORE* store) {
    store->root = nullptr;
    poolFree(&store->nodes);
}

// Answers the new node, with null data for the caller to fill, or the existing one. nullptr means
// no memory or a key too long for the node.
AVLNODE* avlInsert(KEYSTORE* store, AvlCompare compare, const void* key, size_t keyLength) {
    InsertCall call{store, compare, key, keyLength, nullptr, false};
    insertAt(call, &store->root);
    return call.failed ? nullptr : call.result;
}

AVLNODE* avlFind(const KEYSTORE* store, AvlCompare compare, const void* key, size_t keyLength) {
    AVLNODE* n = store->root;
    while (n) {
        const int c = compare(key, n->key, keyLength);
        if (c == 0) return n;
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

// Finds the smallest key strictly above the given one, which need not exist. best is the last node
// where the search turned left: with 10, 20 and 30, asking for 10 or 15 gives 20, and 30 gives
// nullptr.
AVLNODE* avlFindGreater(const KEYSTORE* store, AvlCompare compare, const void* key,
                        size_t keyLength) {
    AVLNODE* n = store->root;
    AVLNODE* best = nullptr;
    while (n) {
        const int c = compare(key, n->key, keyLength);
        if (c == 0) return n->right ? leftmost(n->right) : best;
        if (c < 0) {
            best = n;
            n = n->left;
        } else {
            n = n->right;
        }
    }
    return best;
}

// Answers 1 if the key was found, otherwise 0. A null pool returns the node to the store's own;
// another pool must have nodes of the same size, as it will hand this one out again.
int avlDelete(KEYSTORE* store, AvlCompare compare, const void* key, AvlRemoved removed,
              NODEPOOL* pool, size_t keyLength) {
    DeleteCall call{store, compare, key, keyLength, removed, pool ? pool : &store->nodes, false};
    deleteAt(call, &store->root);
    return call.found ? 1 : 0;
}

namespace {
int walk(AVLNODE* n, AvlVisitFn visit, void* context) {
    // Iterative in-order walk: trees of a million records must not exhaust the stack.
    AVLNODE* stack[96];
    // depth is bounded by the tree height, under 30 for a million balanced nodes, so 96 entries
    // suffice.
    int depth = 0;
    while (n || depth) {
        while (n) {
            stack[depth++] = n;
            n = n->left;
        }
        n = stack[--depth];
        // A visitor that answers 0 ends the walk, and the walk answers 0 too. The right link is
        // read after the visit, so the visitor must not delete nodes.
        if (!visit(n->key, n->data, context)) return 0;
        n = n->right;
    }
    return 1;
}
}  // namespace

// A null link counts as an empty tree, which answers 1 like a completed walk.
int avlWalk(AVLNODE* const* rootLink, AvlVisitFn visit, void* context) {
    return walk(rootLink ? *rootLink : nullptr, visit, context);
}

int avlVisit(const KEYSTORE* store, AvlVisitFn visit, void* context) {
    return walk(store->root, visit, context);
}
