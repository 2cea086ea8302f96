// Keyed queues and block heaps of the SQL layer.
//
// A queue (SMARTQ, a class of zemo.h) is a ring of items in most-recently-used order: the first
// item is the front, its previous the last. Each item (SMARTQ_ITEM) carries a cleared block of
// caller data right after its header, may be linked to one other item (a command to the cursor it
// is positioned on: the target's back link then names it), and lives in the queue's own heap. The
// queue's owner gives one message procedure, called as proc(message, wParam, item data, lParam):
//
//   | message                   | wParam | item data          | lParam             | answer   |
//   |---------------------------|--------|--------------------|--------------------|----------|
//   | 3 SMARTQ_MSGCB_DELETEITEM | 0      | the deleted item's | the queue's user   | ignored  |
//   | 4 SMARTQ_MSGCB_SEARCH     | 0      | the item's         | the key            | 0: match |
//   | 7 SMARTQ_MSGCB_UNLINK     | 0 or 1 | the target's       | the linker's data  | 0 agrees |
//   | 7 (the target is deleted) | 1      | the linker's       | the target's data  | ignored  |
//
// An explicit unlink asks the target's queue procedure; a refusal restores the link and throws
// QGRC_UNLINK. When a target is deleted, its linker is told through its own queue's procedure and
// loses the link whatever it answers: no answer stops a deletion.
//
// Counting: an item counts while it is in the ring. A deleted item that still holds references
// (SmartQ_ItemAddRef) leaves the ring and the count at once and stays allocated until its last
// reference is released. Deleting a queue deletes its items from the front and frees the referenced
// ones too (their references are then void).
//
// Heaps (SmartMemHeap): blocks kept in a list, newest first; a heap record is itself a block of a
// per-thread master heap. Blocks hold 16-byte aligned data.
//
// Failures throw (zemo_xcpt.h): QGRC_QFULL (the queue's maximum reached), QGRC_UNLINK, QGRC_FAIL
// (a link that cannot be dropped), QGRC_NOMEM.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/sql/zemo.h"

enum : int32_t {
    SMARTQ_MSGCB_DELETEITEM = 3,
    SMARTQ_MSGCB_SEARCH = 4,
    SMARTQ_MSGCB_UNLINK = 7,
};

using SmartQProc = int32_t (*)(int32_t message, int16_t wParam, void* itemData, void* lParam);

struct SmartMemHeap;
struct SmartQItem;

struct SmartQ {
    ZemoObjHeader header;
    SmartQProc proc;
    void* userData;
    SmartMemHeap* heap;
    int16_t count;
    int16_t itemsPerBlock;  // 16 when given as 0; handed to the heap, which does not read it
    int16_t limit;          // -1 when given as 0; kept, read by no operation
    int16_t maxItems;       // -1 when given as 0; when positive, the queue refuses an item beyond
    SmartQItem* first;
};
static_assert(kZemoObjectType<SmartQ>);

struct alignas(16) SmartQItem {
    ZemoObjHeader header;
    SmartQ* queue;
    int32_t refCount;   // 0 for a new item
    uint8_t inRing;     // counted in the queue's ring
    uint8_t deleteSent; // the delete message went to the procedure
    SmartQItem* link;      // the item this one is linked to
    SmartQItem* backLink;  // the item linked to this one
    SmartQItem* next;      // towards the back
    SmartQItem* prev;      // towards the front
};
static_assert(kZemoObjectType<SmartQItem>);
static_assert(sizeof(SmartQItem) % 16 == 0);

struct SmartQCreateArgs {
    SmartQProc proc;
    void* userData;
    int16_t itemsPerBlock;
    int16_t limit;
    int16_t maxItems;
};
struct SmartQItemCreateArgs {
    SmartQ* queue;
    size_t dataSize;
};

// Declares SMARTQ and SMARTQ_ITEM (four slots each, base BASE_CLASS) into the thread's class
// slots (a declared slot only gains a reference); 0, or the status of a failure (raised).
int32_t SmartQ_Class();
// Releases both (the item class first).
void SmartQ_ExitClass();

// A new empty queue (null at the outermost level after a failure).
SmartQ* SmartQ_Create(const SmartQCreateArgs& args);
// Deletes every item from the front (each with SmartQ_ItemDelete, so the procedure hears of
// each), frees the items still referenced, then the queue; clears *queue. Null is ignored.
void SmartQ_Delete(SmartQ** queue);

// A new item with `dataSize` cleared bytes of data, at the front. Throws QGRC_QFULL when a
// positive maximum is reached (or the count would overflow).
SmartQItem* SmartQ_ItemCreate(SmartQ* queue, size_t dataSize);
// Sends the delete message, unlinks the item from its target (wParam 1) and deletes it (see
// Counting); clears *item. Null is ignored.
void SmartQ_ItemDelete(SmartQItem** item);
// Calls the item's queue procedure with (message, wParam, the item's data, lParam); 0 without one.
int32_t SmartQ_ItemSendMsg(SmartQItem* item, int32_t message, int16_t wParam, void* lParam);

inline void* SmartQ_ItemData(SmartQItem* item) { return item ? item + 1 : nullptr; }
inline SmartQItem* SmartQ_DataItem(void* data) {
    return data ? static_cast<SmartQItem*>(data) - 1 : nullptr;
}

SmartQItem* SmartQ_First(const SmartQ* queue);
SmartQItem* SmartQ_Last(const SmartQ* queue);
// Towards the back (null after the last), towards the front (null before the first).
SmartQItem* SmartQ_Next(const SmartQ* queue, const SmartQItem* item);
SmartQItem* SmartQ_Prev(const SmartQ* queue, const SmartQItem* item);
// The first item from the front for which proc (the queue's own when null) answers 0 to
// (SMARTQ_MSGCB_SEARCH, 0, item data, key); null when none does.
SmartQItem* SmartQ_Find(const SmartQ* queue, SmartQProc proc, void* key);
// Moves the item to the front; to the back.
void SmartQ_ItemTouch(SmartQItem* item);
void SmartQ_ItemToBack(SmartQItem* item);
// Links the item to `target`. The item's own link, and a link of another item to the target, are
// first unlinked (wParam 0); when either survives, QGRC_FAIL is thrown.
void SmartQ_ItemLink(SmartQItem* item, SmartQItem* target);
// Drops the item's link: the target's procedure is asked (message 7 with wParam); a non-zero
// answer restores the link and throws QGRC_UNLINK, 0 clears the target's back link.
void SmartQ_ItemUnlink(SmartQItem* item, int16_t wParam);
// Adds a reference; drops one, deleting the item when the count goes below 0 (the delete message
// goes to the procedure then if it has not gone yet).
void SmartQ_ItemAddRef(SmartQItem* item);
void SmartQ_ItemRelease(SmartQItem* item);
int16_t SmartQ_Count(const SmartQ* queue);
bool SmartQ_IsEmpty(const SmartQ* queue);

// ---- heaps ---------------------------------------------------------------------------------
SmartMemHeap* SmartMem_Create();
// A cleared block of `size` bytes, newest in the heap; throws QGRC_NOMEM.
void* SmartMem_Alloc(SmartMemHeap* heap, size_t size);
// Resizes a block in the heap (null data allocates); the grown part is not cleared; throws
// QGRC_NOMEM with the old block still valid.
void* SmartMem_Realloc(SmartMemHeap* heap, void* data, size_t size);
// Frees one block and clears *data; null is ignored.
void SmartMem_Free(SmartMemHeap* heap, void** data);
template <class T>
inline void SmartMem_Free(SmartMemHeap* heap, T** data) {
    void* p = *data;
    SmartMem_Free(heap, &p);
    *data = nullptr;
}
// Frees every block (newest first).
void SmartMem_Purge(SmartMemHeap* heap);
// Purges the heap, frees its record and clears *heap.
void SmartMem_Delete(SmartMemHeap** heap);
// Blocks in the heap.
int SmartMem_Count(const SmartMemHeap* heap);
// Frees the thread's master heap (every heap record left in it) at the layer's shutdown.
void SmartMem_ShutdownMaster();

// ---- byte-string measures --------------------------------------------------------------------
// The length of the common prefix of two byte strings, compared up to the shorter length.
int32_t SmartMem_PrefixLen(const void* a, int32_t aLength, const void* b, int32_t bLength);
// The length of `bytes` after trailing bytes equal to `pad` are dropped (0 when every byte equals
// it; a length below 1 is answered unchanged).
int32_t SmartMem_TrimLen(const void* bytes, int32_t length, uint8_t pad);
