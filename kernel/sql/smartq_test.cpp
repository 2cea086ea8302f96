// Keyed queues and block heaps: ring order, limits, links, references and their failures.
#include "kernel/sql/smartq.h"

#include <string.h>

#include <string>
#include <vector>

#include "kernel/sql/sql_test_util.h"

namespace kalvo::test {
namespace {

// Every message a queue procedure receives, as "message wParam item lParam" with the items'
// names (their data is a name); refuseUnlink makes the procedure refuse message 7.
thread_local std::vector<std::string> tMessages;
// Thread-local like the message record, so it has to be set on the thread that runs the queue
// calls; run() resets both inside inThread.
thread_local bool tRefuseUnlink = false;

// The data must be a NUL-terminated string; null data, as from a search that found nothing, reads
// as "-".
std::string nameOf(const void* data) { return data ? static_cast<const char*>(data) : "-"; }

// Searches are answered before anything is recorded, so SmartQ_Find leaves no trace in tMessages
// and the tests can compare the record exactly.
int32_t queueProc(int32_t message, int16_t wParam, void* data, void* lParam) {
    if (message == SMARTQ_MSGCB_SEARCH) {
        // strcmp gives 0 for equal names, which is the answer that means a match.
        return strcmp(static_cast<char*>(data), static_cast<char*>(lParam));
    }
    // On a delete message lParam is the queue's user pointer, here the address of an int, so it
    // must not be read as a name.
    const std::string l = message == SMARTQ_MSGCB_DELETEITEM ? "user" : nameOf(lParam);
    tMessages.push_back(std::to_string(message) + " " + std::to_string(wParam) + " " +
                        nameOf(data) + " " + l);
    return message == SMARTQ_MSGCB_UNLINK && tRefuseUnlink ? 1 : 0;
}
int32_t neverMatches(int32_t, int16_t, void*, void*) { return 1; }

// A maxItems of 0 is stored as -1, which means no maximum. The user variable is static because the
// queue keeps its address after this function returns.
SmartQ* newQueue(int16_t maxItems = 0) {
    static int user;
    return SmartQ_Create(SmartQCreateArgs{queueProc, &user, 0, 0, maxItems});
}

// Eight bytes of data hold a name of at most seven characters and its NUL. When the queue is full,
// SmartQ_ItemCreate throws before strcpy runs.
SmartQItem* add(SmartQ* q, const char* name) {
    SmartQItem* item = SmartQ_ItemCreate(q, 8);
    strcpy(static_cast<char*>(SmartQ_ItemData(item)), name);
    return item;
}

std::string order(const SmartQ* q) {
    std::string names;
    for (SmartQItem* i = SmartQ_First(q); i; i = SmartQ_Next(q, i)) {
        names += nameOf(SmartQ_ItemData(i));
    }
    return names;
}

// Walks the previous links, where order() walks the next links; comparing both shows that the ring
// is joined correctly in each direction.
std::string backwards(const SmartQ* q) {
    std::string names;
    for (SmartQItem* i = SmartQ_Last(q); i; i = SmartQ_Prev(q, i)) {
        names += nameOf(SmartQ_ItemData(i));
    }
    return names;
}

class SmartQTest : public SqlBaseTest {
protected:
    // Runs `body` with a fresh message record in a frame; the queues it makes are its own to
    // delete.
    void run(const std::function<void()>& body) {
        inThread([&] {
            tMessages.clear();
            tRefuseUnlink = false;
            // A status other than 0 means that the body threw, which also skips the queue
            // deletions at its end.
            EXPECT_EQ(statusOf(body), 0);
        });
    }
};

TEST_F(SmartQTest, ItemsKeepMostRecentlyUsedOrder) {
    run([] {
        SmartQ* q = newQueue();
        SmartQItem* a = add(q, "A");
        add(q, "B");
        add(q, "C");
        EXPECT_EQ(order(q), "CBA");
        EXPECT_EQ(backwards(q), "ABC");
        EXPECT_EQ(SmartQ_Last(q), a);
        EXPECT_EQ(SmartQ_Next(q, a), nullptr);
        // A is the last item here, so touching it turns CBA into ACB.
        SmartQ_ItemTouch(a);
        EXPECT_EQ(order(q), "ACB");
        SmartQ_ItemToBack(a);
        EXPECT_EQ(order(q), "CBA");
        SmartQ_ItemToBack(a);  // already last
        EXPECT_EQ(order(q), "CBA");
        EXPECT_EQ(SmartQ_Count(q), 3);
        char key[] = "B";
        EXPECT_EQ(nameOf(SmartQ_ItemData(SmartQ_Find(q, nullptr, key))), "B");
        EXPECT_EQ(SmartQ_Find(q, neverMatches, key), nullptr);
        SmartQ_Delete(&q);
        EXPECT_EQ(q, nullptr);
        // Deletion runs from the front, so the messages follow the order CBA; the two searches
        // above are not in the record.
        EXPECT_EQ(tMessages, (std::vector<std::string>{"3 0 C user", "3 0 B user", "3 0 A user"}));
    });
}

TEST_F(SmartQTest, ALoneItemSentToTheBackStaysFirst) {
    run([] {
        SmartQ* q = newQueue();
        SmartQItem* a = add(q, "A");
        SmartQ_ItemToBack(a);
        EXPECT_EQ(SmartQ_First(q), a);
        EXPECT_EQ(SmartQ_Last(q), a);
        SmartQ_Delete(&q);
    });
}

TEST_F(SmartQTest, AMaximumRefusesTheItemBeyondIt) {
    run([] {
        SmartQ* limited = newQueue(2);
        add(limited, "A");
        add(limited, "B");
        // The count already equals the maximum of 2, so C is refused and the ring stays BA.
        EXPECT_EQ(statusOf([&] { add(limited, "C"); }), QGRC_QFULL);
        EXPECT_EQ(order(limited), "BA");
        SmartQ* open = newQueue(0);
        for (int i = 0; i < 1000; ++i) add(open, "x");
        EXPECT_EQ(SmartQ_Count(open), 1000);
        SmartQ_Delete(&limited);
        SmartQ_Delete(&open);
    });
}

TEST_F(SmartQTest, DeletingALinkedToItemTellsTheLinker) {
    run([] {
        SmartQ* cursors = newQueue();
        SmartQ* commands = newQueue();
        SmartQItem* target = add(cursors, "T");
        SmartQItem* linker = add(commands, "L");
        SmartQ_ItemLink(linker, target);
        EXPECT_EQ(linker->link, target);
        EXPECT_EQ(target->backLink, linker);
        tMessages.clear();
        SmartQ_ItemDelete(&target);
        EXPECT_EQ(target, nullptr);
        EXPECT_EQ(linker->link, nullptr);
        // The delete message comes first, then the linker is told. Here the item data is the
        // linker's and lParam the target's, the reverse of an explicit unlink, which gives "7 0 T
        // L".
        EXPECT_EQ(tMessages, (std::vector<std::string>{"3 0 T user", "7 1 L T"}));
        SmartQ_Delete(&cursors);
        SmartQ_Delete(&commands);
    });
}

TEST_F(SmartQTest, ARefusedUnlinkKeepsTheLinkAndThrows) {
    run([] {
        SmartQ* q = newQueue();
        SmartQItem* target = add(q, "T");
        SmartQItem* linker = add(q, "L");
        SmartQ_ItemLink(linker, target);
        tRefuseUnlink = true;
        EXPECT_EQ(statusOf([&] { SmartQ_ItemUnlink(linker, 0); }), QGRC_UNLINK);
        EXPECT_EQ(linker->link, target);
        EXPECT_EQ(target->backLink, linker);
        EXPECT_EQ(tMessages.back(), "7 0 T L");
        // Must be cleared before the next unlink, which would otherwise be refused and throw
        // again.
        tRefuseUnlink = false;
        SmartQ_ItemUnlink(linker, 0);
        EXPECT_EQ(linker->link, nullptr);
        EXPECT_EQ(target->backLink, nullptr);
        SmartQ_Delete(&q);
    });
}

TEST_F(SmartQTest, ASecondLinkerToATargetUnlinksTheFirst) {
    run([] {
        SmartQ* q = newQueue();
        SmartQItem* target = add(q, "T");
        SmartQItem* first = add(q, "1");
        SmartQItem* second = add(q, "2");
        SmartQ_ItemLink(first, target);
        tMessages.clear();
        // The target has room for one back link, so the first linker's link is dropped with wParam
        // 0 before the new one is set.
        SmartQ_ItemLink(second, target);
        EXPECT_EQ(first->link, nullptr);
        EXPECT_EQ(second->link, target);
        EXPECT_EQ(target->backLink, second);
        EXPECT_EQ(tMessages, std::vector<std::string>{"7 0 T 1"});
        // Deleting the target now reaches only the linker it has.
        tMessages.clear();
        SmartQ_ItemDelete(&target);
        EXPECT_EQ(tMessages, (std::vector<std::string>{"3 0 T user", "7 1 2 T"}));
        EXPECT_EQ(second->link, nullptr);
        SmartQ_Delete(&q);
    });
}

TEST_F(SmartQTest, AReferencedItemLeavesRingAndCountOnceAndIsFreedOnRelease) {
    run([] {
        SmartQ* q = newQueue();
        add(q, "A");
        SmartQItem* b = add(q, "B");
        // SmartQ_ItemDelete clears the pointer it is given, so a second copy is needed to release
        // the item later.
        SmartQItem* held = b;
        SmartQ_ItemAddRef(b);
        SmartQ_ItemDelete(&b);
        EXPECT_EQ(order(q), "A");
        EXPECT_EQ(SmartQ_Count(q), 1);
        // Each item is one block in the queue's heap: A, and B, which has left the ring but is
        // still referenced.
        EXPECT_EQ(SmartMem_Count(q->heap), 2);  // still allocated
        SmartQ_ItemRelease(held);
        EXPECT_EQ(SmartQ_Count(q), 1);
        EXPECT_EQ(SmartMem_Count(q->heap), 1);
        // The delete message went out at SmartQ_ItemDelete; the final release does not send it
        // again.
        EXPECT_EQ(tMessages, std::vector<std::string>{"3 0 B user"});
        // An unreferenced item released leaves ring and count at once.
        SmartQItem* c = add(q, "C");
        // A new item's reference count is 0, so one release takes it below 0 and deletes it.
        SmartQ_ItemRelease(c);
        EXPECT_EQ(order(q), "A");
        EXPECT_EQ(SmartQ_Count(q), 1);
        EXPECT_EQ(SmartMem_Count(q->heap), 1);
        // A queue deleted while an item is still referenced frees that one too (leak check).
        SmartQItem* d = add(q, "D");
        SmartQ_ItemAddRef(d);
        SmartQ_ItemDelete(&d);
        SmartQ_Delete(&q);
    });
}

TEST_F(SmartQTest, HeapsKeepTheirBlocksNewestFirst) {
    run([] {
        SmartMemHeap* heap = SmartMem_Create();
        auto* a = static_cast<unsigned char*>(SmartMem_Realloc(heap, nullptr, 16));
        EXPECT_EQ(a[15], 0);  // a null block is a cleared allocation
        void* b = SmartMem_Alloc(heap, 32);
        memset(a, 'a', 16);
        // Resizing may move the block, so the returned pointer replaces the old one. Byte 15 is
        // the last of the original 16 and must survive.
        a = static_cast<unsigned char*>(SmartMem_Realloc(heap, a, 4096));
        EXPECT_EQ(a[15], 'a');
        EXPECT_EQ(SmartMem_Count(heap), 2);
        SmartMem_Free(heap, &b);
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(SmartMem_Count(heap), 1);
        // The heap owns the block, so the unused result does not leak: the purge frees it together
        // with a.
        SmartMem_Alloc(heap, 8);
        SmartMem_Purge(heap);
        EXPECT_EQ(SmartMem_Count(heap), 0);
        SmartMem_Delete(&heap);
        EXPECT_EQ(heap, nullptr);
    });
}

TEST_F(SmartQTest, ByteMeasures) {
    EXPECT_EQ(SmartMem_PrefixLen("abcd", 4, "abxd", 4), 2);
    // Only the shorter length, 3, is compared, so a full match answers 3.
    EXPECT_EQ(SmartMem_PrefixLen("abc", 3, "abcdef", 6), 3);
    EXPECT_EQ(SmartMem_TrimLen("ab  ", 4, ' '), 2);
    EXPECT_EQ(SmartMem_TrimLen("    ", 4, ' '), 0);
    EXPECT_EQ(SmartMem_TrimLen("x", 0, ' '), 0);
    EXPECT_EQ(SmartMem_TrimLen("x", -3, ' '), -3);
}

// Every allocation of a queue's life fails in turn: the status reaches the frame, nothing leaks.
TEST_F(SmartQTest, OutOfMemoryAtEveryAllocationLeaksNothing) {
    // A call number higher than the allocations made simply never fails; the expected status is
    // then 0.
    for (int call = 1; call <= 6; ++call) {
        SCOPED_TRACE(call);
        inThread([&] {
            // Declared outside the guarded body so that a queue created before a later failure can
            // still be deleted; if creation itself failed it stays null, which SmartQ_Delete
            // ignores.
            SmartQ* q = nullptr;
            memory.failAt(call);
            const int32_t status = statusOf([&] {
                q = zemoNotNull(newQueue());
                add(q, "A");
                add(q, "B");
            });
            const bool failed = memory.failed();
            // Failure injection is switched off before the queue is deleted, so the cleanup runs
            // under normal conditions.
            memory.failAt(0);
            EXPECT_EQ(status, failed ? QGRC_NOMEM : 0);
            SmartQ_Delete(&q);
        });
    }
}

}  // namespace
}  // namespace kalvo::test
