// Keyed queues and block heaps (smartq.h).
#include "kernel/sql/smartq.h"

#include <string.h>

#include "kernel/sql/qgstatus.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

// A block's header, and the heap record: the record's link stands in for the newer neighbour of
// the newest block.
struct SmartMemLink {
    SmartMemLink* newer;
    // Null at the oldest block of the heap.
    SmartMemLink* older;
};
struct SmartMemHeap {
    SmartMemLink head;  // head.older: the newest block
    int32_t count;
};
// The data begins directly behind the header, so a header of 16 bytes keeps whatever 16-byte
// alignment the allocated block has. Adding a field would shift the data of every block.
static_assert(sizeof(SmartMemLink) == 16, "blocks hold 16-byte aligned data");

namespace {

// Holds the records of the heaps made on this thread. A heap's record is linked into this list and
// counted here, so the heap must be deleted on the thread that created it.
thread_local SmartMemHeap tMaster{};

constexpr int16_t kDefaultItemsPerBlock = 16;
// Keeps the sums of record, block header and data size far from overflowing.
constexpr size_t kMaxItemData = size_t(1) << 30;

// Steps back over the header, so the pointer must be exactly one that SmartMem_Alloc or
// SmartMem_Realloc returned, not one into the middle of the data.
SmartMemLink* blockOf(void* data) { return static_cast<SmartMemLink*>(data) - 1; }
void* dataOf(SmartMemLink* block) { return block + 1; }

[[noreturn]] void misuse(const char* what) {
    ZemoTrace("SmartQ: XCPT_THROW - %s\n", what);
    ZemoXcptThrow(QGRC_FAIL);
}

// ---- the ring --------------------------------------------------------------------------------
void ringInsertFront(SmartQ* q, SmartQItem* item) {
    if (!q->first) {
        item->next = item->prev = item;
    } else {
        // The ring is circular: the item before the first is the last. Both ends are reached from
        // q->first without a separate pointer to the last item.
        SmartQItem* last = q->first->prev;
        item->next = q->first;
        item->prev = last;
        last->next = item;
        q->first->prev = item;
    }
    // This step alone makes the item the first. The same place between last and first is also the
    // end of the ring, which SmartQ_ItemToBack uses by linking there without moving q->first.
    q->first = item;
}

// Takes the item out of the ring, first moving on when it was first.
void ringTakeOut(SmartQ* q, SmartQItem* item) {
    // An item that is its own neighbour is the only one, so the ring becomes empty.
    if (item->next == item) {
        q->first = nullptr;
    } else {
        if (q->first == item) q->first = item->next;
        item->prev->next = item->next;
        item->next->prev = item->prev;
    }
    item->next = item->prev = nullptr;
}

// The item leaves the ring and the count, once.
void leaveRing(SmartQItem* item) {
    // A deleted item that is still referenced passes through itemVDel a second time on its last
    // release. The flag keeps the count from dropping twice.
    if (!item->inRing) return;
    SmartQ* q = item->queue;
    ringTakeOut(q, item);
    item->inRing = 0;
    --q->count;
}

// ---- links -----------------------------------------------------------------------------------
// Asks the target's procedure to drop the item's link; false (link kept) when it refuses.
bool unlinkAsked(SmartQItem* item, int16_t wParam) {
    SmartQItem* target = item->link;
    if (!target) return true;
    // Cleared before the target is asked, so that a procedure that unlinks or deletes this item in
    // turn finds no link and does not ask again. A refusal puts it back.
    item->link = nullptr;
    // Any answer other than 0 is a refusal. A target whose queue has no procedure answers 0 and so
    // agrees.
    if (SmartQ_ItemSendMsg(target, SMARTQ_MSGCB_UNLINK, wParam, SmartQ_ItemData(item)) != 0) {
        item->link = target;
        return false;
    }
    target->backLink = nullptr;
    return true;
}

// While the item is deleted: its link goes whatever the target answers.
void unlinkForDelete(SmartQItem* item) {
    SmartQItem* target = item->link;
    if (!target) return;
    item->link = nullptr;
    SmartQ_ItemSendMsg(target, SMARTQ_MSGCB_UNLINK, 1, SmartQ_ItemData(item));
    target->backLink = nullptr;
}

// The item is freed: the item linked to it is told through its own procedure and loses the link.
void tellLinker(SmartQItem* item) {
    SmartQItem* linker = item->backLink;
    if (!linker) return;
    // Both directions are cut before the message goes out, so the linker's procedure can no longer
    // reach the dying item through its link; it gets that item's data only as the message
    // argument.
    item->backLink = nullptr;
    linker->link = nullptr;
    SmartQ_ItemSendMsg(linker, SMARTQ_MSGCB_UNLINK, 1, SmartQ_ItemData(item));
}

void sendDelete(SmartQItem* item) {
    // Both SmartQ_ItemDelete and the final SmartQ_ItemRelease come here, and the procedure must
    // hear of the deletion once, since it may free what the data owns.
    if (item->deleteSent) return;
    item->deleteSent = 1;
    SmartQ_ItemSendMsg(item, SMARTQ_MSGCB_DELETEITEM, 0, item->queue->userData);
}

// Frees an item that no reference holds any more.
void freeItem(SmartQItem* item) {
    // The order matters: the linker is told while the item's data is still valid, then the class
    // levels are released, and the block goes last.
    tellLinker(item);
    ZemoObjReleaseLevels(item);
    void* memory = item;
    SmartMem_Free(item->queue->heap, &memory);
}

// ---- class slots -----------------------------------------------------------------------------
int16_t queueVInit(void* object, const void* args) {
    auto* q = static_cast<SmartQ*>(object);
    const auto* a = static_cast<const SmartQCreateArgs*>(args);
    zemoTraceAt(14, "SmartQ_VInit");
    q->proc = a ? a->proc : nullptr;
    q->userData = a ? a->userData : nullptr;
    q->itemsPerBlock = a && a->itemsPerBlock != 0 ? a->itemsPerBlock : kDefaultItemsPerBlock;
    q->limit = a && a->limit != 0 ? a->limit : -1;
    // A maximum of 0 is stored as -1, and SmartQ_ItemCreate applies the maximum only when it is
    // above 0, so both mean no maximum.
    q->maxItems = a && a->maxItems != 0 ? a->maxItems : -1;
    q->count = 0;
    q->heap = nullptr;
    q->first = nullptr;
    return 1;
}
int16_t queueVDel(void* object) {
    auto* q = static_cast<SmartQ*>(object);
    // Frees the blocks of all items in one go, including those kept only by references.
    // SmartQ_Delete must therefore have finished with the items before this slot runs.
    SmartMem_Delete(&q->heap);
    q->first = nullptr;
    return 1;
}
size_t queueVSizeOf(const void*) { return sizeof(SmartQ); }
ZemoClass queueVClassOf(void*) { return sqlClassSlot(SQLCLS_SMARTQ); }

int16_t itemVInit(void* object, const void* args) {
    auto* item = static_cast<SmartQItem*>(object);
    const auto* a = static_cast<const SmartQItemCreateArgs*>(args);
    item->queue = a ? a->queue : nullptr;
    // Counts the references beyond the queue's own, so 0 is a live item that nobody else holds; it
    // is freed when the count falls below 0.
    item->refCount = 0;
    // SmartQ_ItemCreate sets this after the insertion; until then a deletion leaves ring and count
    // alone.
    item->inRing = 0;
    item->deleteSent = 0;
    item->link = item->backLink = item->next = item->prev = nullptr;
    return 1;
}
int16_t itemVDel(void* object) {
    auto* item = static_cast<SmartQItem*>(object);
    zemoTraceAt(15, "SmartQItem_VDel Q:%p: Qitem:%p:", static_cast<void*>(item->queue), object);
    leaveRing(item);
    unlinkForDelete(item);
    // An unreferenced item goes from 0 to -1 and is freed at once. With one added reference,
    // SmartQ_ItemDelete takes it from 1 to 0 and it stays in memory outside the ring; the later
    // SmartQ_ItemRelease takes it to -1 and calls this slot again, which reaches -2 and frees it.
    if (--item->refCount >= 0) return 0;
    freeItem(item);
    return 0;
}
size_t itemVSizeOf(const void* args) {
    const auto* a = static_cast<const SmartQItemCreateArgs*>(args);
    // Record and caller's data share one block, so a single allocation and a single free cover
    // both.
    return sizeof(SmartQItem) + (a ? a->dataSize : 0);
}
ZemoClass itemVClassOf(void*) { return sqlClassSlot(SQLCLS_SMARTQ_ITEM); }

template <ZemoVInitFn VInit, ZemoVDelFn VDel, ZemoVSizeOfFn VSizeOf, ZemoVClassOfFn VClassOf>
bool declare(SqlClassSlot slot, const char* name) {
    ZemoClass& handle = sqlClassSlot(slot);
    // A class already declared only gains a reference. The result tells the caller whether this
    // call made the class and so has to take it back on failure.
    if (handle) {
        ZemoCRef(handle);
        return false;
    }
    handle = zemoNotNull(ZemoCDeclare(name, nullptr, nullptr, kZemoBaseSlots * sizeof(ZemoSlot)));
    zemoSetBaseSlots(handle, VInit, VDel, VSizeOf, VClassOf);
    return true;
}

}  // namespace

int32_t SmartQ_Class() {
    ZemoTraceScope scope("SmartQ_Class");
    bool declaredQueue = false;
    return zemoProtect(
        [&]() -> int32_t {
            declaredQueue = declare<queueVInit, queueVDel, queueVSizeOf, queueVClassOf>(
                SQLCLS_SMARTQ, "SMARTQ");
            declare<itemVInit, itemVDel, itemVSizeOf, itemVClassOf>(SQLCLS_SMARTQ_ITEM,
                                                                    "SMARTQ_ITEM");
            return 0;
        },
        [&](int32_t) -> int32_t {
            zemoTraceAt(1, "SmartQ_Class XCPT_CATCH");
            // Declaring the item class can fail after the queue class was made; a queue class
            // declared by this very call is then given up again.
            if (declaredQueue) ZemoCExit(&sqlClassSlot(SQLCLS_SMARTQ));
            return ZemoXcptRaise();
        });
}

void SmartQ_ExitClass() {
    ZemoCExit(&sqlClassSlot(SQLCLS_SMARTQ_ITEM));
    ZemoCExit(&sqlClassSlot(SQLCLS_SMARTQ));
}

SmartQ* SmartQ_Create(const SmartQCreateArgs& args) {
    zemoTraceAt(15, "SmartQ_Create");
    return zemoProtect(
        [&]() -> SmartQ* {
            ZemoClass cls = sqlClassSlot(SQLCLS_SMARTQ);
            // SmartQ_Class must have run before the first queue is created.
            if (!cls) misuse("queue class not declared");
            return static_cast<SmartQ*>(zemoNotNull(ZemoObjCreate(nullptr, cls, &args)));
        },
        [](int32_t) -> SmartQ* {
            zemoTraceAt(1, "SmartQ_Create XCPT_CATCH");
            ZemoXcptRaise();
            return nullptr;
        });
}

// Deleting the first item takes it out of the ring even when references keep its memory, so the
// loop moves on and ends with an empty ring. Items still in the heap after that are the referenced
// ones; they are finished off here, and their blocks go with the queue. A reference kept past this
// call points to freed memory and must not be released.
void SmartQ_Delete(SmartQ** queue) {
    if (!queue || !*queue) return;
    SmartQ* q = *queue;
    zemoTraceAt(15, "SmartQ_Delete:%p:", static_cast<void*>(q));
    while (SmartQItem* item = q->first) SmartQ_ItemDelete(&item);
    // Items deleted while still referenced: their references die with the queue.
    if (q->heap) {
        // The walk over the older links is valid because nothing in the loop frees a block;
        // queueVDel does that afterwards.
        for (SmartMemLink* b = q->heap->head.older; b; b = b->older) {
            auto* item = static_cast<SmartQItem*>(dataOf(b));
            tellLinker(item);
            ZemoObjReleaseLevels(item);
        }
    }
    ZemoObjDelete(queue);
}

SmartQItem* SmartQ_ItemCreate(SmartQ* q, size_t dataSize) {
    ZemoClass cls = sqlClassSlot(SQLCLS_SMARTQ_ITEM);
    if (!q || !cls) misuse("no queue or no item class");
    if (dataSize > kMaxItemData) misuse("item data beyond 1 GB");
    // The count is a 16-bit number, so even a queue without a maximum stops at 32767 items instead
    // of wrapping to a negative count.
    if ((q->maxItems > 0 && q->count >= q->maxItems) || q->count == INT16_MAX) {
        ZemoTrace("SmartQ_ItemCreate: XCPT_THROW - queue full (%d items)\n", q->count);
        ZemoXcptThrow(QGRC_QFULL);
    }
    const SmartQItemCreateArgs args{q, dataSize};
    const size_t size = ZemoCSizeOf(cls, &args);
    // The heap is made with the first item, so a queue that never had one has a null heap.
    if (!q->heap) q->heap = SmartMem_Create();
    void* memory = SmartMem_Alloc(q->heap, size);
    zemoTraceAt(15, "SmartQ_AllocMem Q:%p: Heap:%p: Size:%lx:", static_cast<void*>(q),
                static_cast<void*>(q->heap), static_cast<unsigned long>(size));
    auto* item = static_cast<SmartQItem*>(ZemoObjCreate(memory, cls, &args));
    if (!item) {
        // The block goes back before the throw; ring and count have not been touched yet, so a
        // failed creation leaves the queue as it was.
        SmartMem_Free(q->heap, &memory);
        misuse("item not initialised");
    }
    ringInsertFront(q, item);
    item->inRing = 1;
    ++q->count;
    return item;
}

void SmartQ_ItemDelete(SmartQItem** item) {
    if (!item || !*item) return;
    ZemoTraceScope scope("SmartQ_ItemDelete");
    SmartQItem* it = *item;
    *item = nullptr;
    // The procedure hears of the deletion while the item is still in the ring and linked. The
    // caller's pointer is already null by then.
    sendDelete(it);
    // The call in itemVDel finds no link after this one; it serves the deletions that come through
    // SmartQ_ItemRelease.
    unlinkForDelete(it);
    void* object = it;
    ZemoObjDelete(&object);
}

int32_t SmartQ_ItemSendMsg(SmartQItem* item, int32_t message, int16_t wParam, void* lParam) {
    if (!item || !item->queue || !item->queue->proc) return 0;
    ZemoTraceScope scope("SmartQ_ItemSendMsg");
    return item->queue->proc(message, wParam, SmartQ_ItemData(item), lParam);
}

SmartQItem* SmartQ_First(const SmartQ* q) { return q ? q->first : nullptr; }
SmartQItem* SmartQ_Last(const SmartQ* q) { return q && q->first ? q->first->prev : nullptr; }

SmartQItem* SmartQ_Next(const SmartQ* q, const SmartQItem* item) {
    // The ring has no end marker, so the item whose next is the first counts as the last. A
    // deleted item answers null too, so a loop that deletes must fetch the next item beforehand.
    if (!q || !item || !item->inRing || item->next == q->first) return nullptr;
    return item->next;
}

SmartQItem* SmartQ_Prev(const SmartQ* q, const SmartQItem* item) {
    if (!q || !item || !item->inRing || item == q->first) return nullptr;
    return item->prev;
}

SmartQItem* SmartQ_Find(const SmartQ* q, SmartQProc proc, void* key) {
    if (!q) return nullptr;
    if (!proc) proc = q->proc;
    if (!proc) return nullptr;
    for (SmartQItem* item = q->first; item; item = SmartQ_Next(q, item)) {
        // The procedure works as a comparison: 0 means a match. The search runs from the front, so
        // of several matching items the one nearest the front is found.
        if (proc(SMARTQ_MSGCB_SEARCH, 0, SmartQ_ItemData(item), key) == 0) return item;
    }
    return nullptr;
}

void SmartQ_ItemTouch(SmartQItem* item) {
    if (!item || !item->inRing) return;
    SmartQ* q = item->queue;
    if (q->first == item) return;
    // Count and flag stay as they are, since the item is back in the ring in the next step.
    // Regular touching moves unused items towards SmartQ_Last.
    ringTakeOut(q, item);
    ringInsertFront(q, item);
}

void SmartQ_ItemToBack(SmartQItem* item) {
    if (!item || !item->inRing) return;
    SmartQ* q = item->queue;
    if (q->first == item) {
        q->first = item->next;  // the ring turns: the item is now last (alone it stays first)
        return;
    }
    if (q->first->prev == item) return;
    ringTakeOut(q, item);
    // The item was not the first, so the ring still has at least that one and q->first is not
    // null.
    SmartQItem* first = q->first;
    SmartQItem* last = first->prev;
    item->next = first;
    item->prev = last;
    last->next = item;
    first->prev = item;
}

// An item has one link and is the target of at most one other item, so both old connections must
// go before the new one is set. In both cases the target of the old link is asked, and its refusal
// throws.
void SmartQ_ItemLink(SmartQItem* item, SmartQItem* target) {
    if (!item || !target || item == target) misuse("link without two items");
    if (item->link == target) return;
    if (!unlinkAsked(item, 0)) misuse("the item's link cannot be dropped");
    if (SmartQItem* other = target->backLink; other && other != item && !unlinkAsked(other, 0)) {
        misuse("the target's link cannot be dropped");
    }
    item->link = target;
    target->backLink = item;
}

// An item without a link counts as unlinked already and does not throw.
void SmartQ_ItemUnlink(SmartQItem* item, int16_t wParam) {
    if (!item) return;
    if (!unlinkAsked(item, wParam)) {
        ZemoTrace("SmartQ_ItemUnlink: XCPT_THROW - unlink refused\n");
        ZemoXcptThrow(QGRC_UNLINK);
    }
}

void SmartQ_ItemAddRef(SmartQItem* item) {
    if (item) ++item->refCount;
}

void SmartQ_ItemRelease(SmartQItem* item) {
    // Only the release that takes the count below 0 deletes. On an item without added references
    // that is the first release, which then acts as a deletion and also takes the item out of its
    // ring.
    if (!item || --item->refCount >= 0) return;
    sendDelete(item);
    void* object = item;
    ZemoObjDelete(&object);
}

int16_t SmartQ_Count(const SmartQ* q) { return q ? q->count : 0; }
bool SmartQ_IsEmpty(const SmartQ* q) { return SmartQ_Count(q) == 0; }

// ---- heaps -----------------------------------------------------------------------------------

SmartMemHeap* SmartMem_Create() {
    // The heap's record is itself a block of the thread's master heap.
    auto* heap = static_cast<SmartMemHeap*>(SmartMem_Alloc(&tMaster, sizeof(SmartMemHeap)));
    heap->head = SmartMemLink{nullptr, nullptr};
    heap->count = 0;
    return heap;
}

void* SmartMem_Alloc(SmartMemHeap* heap, size_t size) {
    if (!heap) misuse("no heap");
    auto* block = static_cast<SmartMemLink*>(zemoMemory().alloc(sizeof(SmartMemLink) + size));
    if (!block) {
        ZemoTrace("SmartMem_Alloc: XCPT_THROW - out of memory (%lx bytes)\n",
                  static_cast<unsigned long>(size));
        ZemoXcptThrow(QGRC_NOMEM);
    }
    memset(dataOf(block), 0, size);
    // The heap's head is a link like those in the blocks, so each block has a newer neighbour and
    // removal needs no special case for the newest. In return the heap record must not move while
    // it has blocks.
    block->newer = &heap->head;
    block->older = heap->head.older;
    if (block->older) block->older->newer = block;
    heap->head.older = block;
    ++heap->count;
    zemoTraceAt(15, "SmartMem_Alloc Heap:%p: Block:%p: Data:%p: Size:%lx",
                static_cast<void*>(heap), static_cast<void*>(block), dataOf(block),
                static_cast<unsigned long>(size));
    return dataOf(block);
}

void* SmartMem_Realloc(SmartMemHeap* heap, void* data, size_t size) {
    if (!data) return SmartMem_Alloc(heap, size);
    if (!heap) misuse("no heap");
    SmartMemLink* old = blockOf(data);
    auto* block =
        static_cast<SmartMemLink*>(zemoMemory().realloc(old, sizeof(SmartMemLink) + size));
    if (!block) {
        ZemoTrace("SmartMem_Realloc: XCPT_THROW - out of memory (%lx bytes)\n",
                  static_cast<unsigned long>(size));
        ZemoXcptThrow(QGRC_NOMEM);
    }
    // The block may have moved while its neighbours, or the heap's head, still point to the old
    // address. Bytes gained by the growth are not cleared here, unlike those of SmartMem_Alloc.
    block->newer->older = block;
    if (block->older) block->older->newer = block;
    zemoTraceAt(15, "SmartMem_Realloc(Heap:%p: oBlock:%p: nBlock:%p: Data:%p: Size:%lx",
                static_cast<void*>(heap), static_cast<void*>(old), static_cast<void*>(block),
                dataOf(block), static_cast<unsigned long>(size));
    return dataOf(block);
}

void SmartMem_Free(SmartMemHeap* heap, void** data) {
    if (!heap || !data || !*data) return;
    SmartMemLink* block = blockOf(*data);
    zemoTraceAt(15, "SmartMem_Free Heap:%p: Block:%p: Data:%p:", static_cast<void*>(heap),
                static_cast<void*>(block), *data);
    // The links make removal possible without a search. The heap passed must be the one the block
    // came from, because its count is the one that drops.
    block->newer->older = block->older;
    if (block->older) block->older->newer = block->newer;
    --heap->count;
    zemoMemory().free(block);
    *data = nullptr;
}

void SmartMem_Purge(SmartMemHeap* heap) {
    if (!heap) return;
    zemoTraceAt(15, "SmartMem_Purge heap:nblock:%p:%p", static_cast<void*>(heap),
                static_cast<void*>(heap->head.older));
    // Each free moves head.older on to the next block, so the loop ends when the list is empty.
    while (SmartMemLink* block = heap->head.older) {
        void* data = dataOf(block);
        SmartMem_Free(heap, &data);
    }
}

void SmartMem_Delete(SmartMemHeap** heap) {
    if (!heap || !*heap) return;
    // The blocks go first because their list hangs on the record, which is freed after them.
    SmartMem_Purge(*heap);
    void* record = *heap;
    SmartMem_Free(&tMaster, &record);
    *heap = nullptr;
}

int SmartMem_Count(const SmartMemHeap* heap) { return heap ? heap->count : 0; }

// Works on the calling thread's master and frees the heap records left in it without walking their
// own blocks, so heaps should be deleted before.
void SmartMem_ShutdownMaster() { SmartMem_Purge(&tMaster); }

// ---- byte-string measures ----------------------------------------------------------------------

int32_t SmartMem_PrefixLen(const void* a, int32_t aLength, const void* b, int32_t bLength) {
    // The shorter length bounds the comparison: "abcd" and "abxy" give 2, and "ab" with "abc" also
    // gives 2. A null or empty side gives 0.
    const int32_t n = aLength < bLength ? aLength : bLength;
    if (n <= 0 || !a || !b) return 0;
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    int32_t i = 0;
    while (i < n && x[i] == y[i]) ++i;
    return i;
}

int32_t SmartMem_TrimLen(const void* bytes, int32_t length, uint8_t pad) {
    // A length below 1 or a null pointer is answered unchanged. Otherwise "ab" followed by two pad
    // bytes goes from 4 to 2, and a string made of pad bytes alone gives 0.
    if (length < 1 || !bytes) return length;
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (length > 0 && p[length - 1] == pad) --length;
    return length;
}
