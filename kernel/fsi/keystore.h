// Two small containers: NODEPOOL, fixed-size nodes carved from large blocks, and KEYSTORE, a
// height-balanced (AVL) tree of keyed nodes taken from a NODEPOOL. Memory files are built from
// them; other subsystems reuse them. Neither takes locks. Blocks come from malloc; the pool owns
// them and frees them all at once.
//
// Block layout: an 8-byte link to the block allocated before it, then nodesPerBlock nodes of
// alignedSize bytes. A free node's first 8 bytes link to the next free node, so a node is never
// carved smaller than 8 bytes.
//
// Tree node layout (AVLNODE):
//
//   offset  size         field
//   0       8            left child
//   8       8            right child
//   16      2            balance: -1 left higher, 0 even, +1 right higher
//   24      8            data pointer (owned by the store's user)
//   32      keySize + 1  key bytes and room for a NUL
#pragma once

#include <stddef.h>
#include <stdint.h>

struct NODEPOOL {
    int32_t blockSize;    // 8 + nodesPerBlock * alignedSize
    int32_t nodeSize;     // as requested
    int32_t alignedSize;  // nodeSize (at least 8) rounded up to a multiple of 8
    int32_t nodesPerBlock;
    void* freeList;
    void* blockList;  // newest block first
};

// Sets the fields and allocates nothing. nodesPerBlock below 1 takes the session default.
void poolInit(NODEPOOL* pool, int nodeSize, int nodesPerBlock);
// poolInit and one block; 0, or -1 when the block cannot be allocated.
int poolStart(NODEPOOL* pool, int nodeSize, int nodesPerBlock);
// Adds and carves one block when the free list is empty; 0, or -1 on allocation failure.
int poolAddBlock(NODEPOOL* pool);
// A free node (adding a block first when none); null when no block can be allocated.
void* poolGet(NODEPOOL* pool);
void poolPut(NODEPOOL* pool, void* node);
// Frees every block; both lists become empty.
void poolFree(NODEPOOL* pool);
// Keeps only the first block allocated, carved again: every node is free.
void poolTrim(NODEPOOL* pool);
// Sets the outputs (any may be null) to the bytes allocated, the bytes of nodes in use and the
// number of blocks; answers the number of nodes in use.
int poolStats(const NODEPOOL* pool, int64_t* allocated, int64_t* used, int32_t* blocks);

struct AVLNODE {
    AVLNODE* left;
    AVLNODE* right;
    int16_t balance;
    void* data;
    unsigned char key[];  // keySize + 1 bytes
};

// compare(given key, node key, length): negative, zero or positive.
using AvlCompare = int (*)(const void* given, const void* nodeKey, size_t length);

struct KEYSTORE {
    int32_t keySize;  // key bytes compared; 0: NUL-terminated string keys
    NODEPOOL nodes;   // node size keySize + 40
    AVLNODE* root;
};

// Zeroes the store, records the key size and starts its pool; 0 or -1.
int avlStoreInit(KEYSTORE* store, int keySize, int nodesPerBlock);
// Empties the tree and frees the pool's blocks.
void avlStoreClear(KEYSTORE* store);
// The node with an equal key, or a new one (no children, balance 0, null data). keyLength 0
// copies a NUL-terminated key. Null when no node can be had or the key is longer than the room.
AVLNODE* avlInsert(KEYSTORE* store, AvlCompare compare, const void* key, size_t keyLength);
AVLNODE* avlFind(const KEYSTORE* store, AvlCompare compare, const void* key, size_t keyLength);
// The node with the smallest key strictly greater than `key`, or null.
AVLNODE* avlFindGreater(const KEYSTORE* store, AvlCompare compare, const void* key,
                        size_t keyLength);
// Removes the node with an equal key: 1, or 0 when none. `removed` (may be null) is called with
// the key and the node before the entry goes; the unlinked node returns to `pool`.
using AvlRemoved = void (*)(const void* key, AVLNODE* node);
int avlDelete(KEYSTORE* store, AvlCompare compare, const void* key, AvlRemoved removed,
              NODEPOOL* pool, size_t keyLength);
// Visits the nodes below *rootLink in key order; stops and answers 0 when visit answers 0, else 1.
using AvlVisitFn = int (*)(const void* key, void* data, void* context);
int avlWalk(AVLNODE* const* rootLink, AvlVisitFn visit, void* context);
// avlWalk from the store's root.
int avlVisit(const KEYSTORE* store, AvlVisitFn visit, void* context);

// Byte-wise comparison (memcmp) and string comparison (strcmp, for keySize 0).
int avlCompareBytes(const void* given, const void* nodeKey, size_t length);
int avlCompareStrings(const void* given, const void* nodeKey, size_t length);
