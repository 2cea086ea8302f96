/*
 * Checks the block allocator over private memory, then the shared segments, sessions and handles
 * built on shared memory. The heap tests read and damage raw words by offset, so they fix the
 * block layout itself and not just the addresses handed out. The other tests start the engine or
 * open segments through the fixture, and use extra threads or probe processes where ownership or a
 * second attach matters. Errors are read from the calling thread's state or from the logged
 * events.
 */
#include "kernel/isam/zishm.h"

#include <gtest/gtest.h>
#include <string.h>

#include <thread>
#include <vector>

#include "kernel/isam/zitest_fixture.h"

namespace {

// A private heap: the allocator is the same code over any memory.
struct Heap {
    // The vector counts 8-byte words, so the memory is aligned for block headers and far larger
    // than the `size` bytes the allocator is told of.
    explicit Heap(int32_t size) : bytes(static_cast<size_t>(size) + 8), size(size) {
        ziHeapFormat(base(), size);
    }
    char* base() { return reinterpret_cast<char*>(bytes.data()); }
    uint64_t word(int32_t at) { uint64_t w; memcpy(&w, base() + at, 8); return w; }
    void setWord(int32_t at, uint64_t w) { memcpy(base() + at, &w, 8); }
    int32_t alloc(int n) { return ziHeapAllocate(base(), size, n); }
    std::vector<uint64_t> bytes;
    int32_t size;
};

TEST(IsamHeap, NewHeapIsOneFreeBlockClosedByTheRingHeader) {
    Heap heap(1000);
    // For 1000 this gives 993 / 8 * 8 = 992, the last whole word that fits: its 8 bytes end
    // exactly at 1000.
    const int32_t w = (1000 - 7) / 8 * 8;
    EXPECT_EQ(heap.word(0), 8u) << "rover";
    EXPECT_EQ(heap.word(8), static_cast<uint64_t>(w));
    // 9 is 8 | 1: the closing header points back to the first block at 8, and its low bit marks it
    // as not free.
    EXPECT_EQ(heap.word(w), 9u);
}

TEST(IsamHeap, BlocksTakeHeaderAndWholeWords) {
    // Taken is an 8-byte header plus the request rounded up to words: 9 bytes need 8 + 16 = 24.
    // The second block's offset shows where the first one ended.
    const struct { int bytes, taken; } cases[] = {{1, 16}, {8, 16}, {9, 24}, {16, 24}, {17, 32}};
    for (const auto& c : cases) {
        Heap heap(1000);
        const int32_t a = heap.alloc(c.bytes);
        const int32_t b = heap.alloc(1);
        EXPECT_EQ(a, 16) << c.bytes;
        EXPECT_EQ(b - a, c.taken) << c.bytes;
    }
}

TEST(IsamHeap, FreedBlockIsReusedAndNeighboursMerge) {
    Heap heap(1000);
    const int32_t a = heap.alloc(24);
    const int32_t b = heap.alloc(24);
    // Keeps a block in use behind b, so that b cannot merge with the free rest of the heap.
    heap.alloc(24);
    ziHeapRelease(heap.base(), heap.size, b);
    EXPECT_EQ(heap.alloc(24), b) << "the rover names the freed block";
    ziHeapRelease(heap.base(), heap.size, b);
    ziHeapRelease(heap.base(), heap.size, a);
    // Each 24-byte block took 32 bytes, so the merged one has 64: exactly 56 and a header.
    EXPECT_EQ(heap.alloc(56), a) << "two freed neighbours merge into one block";
}

TEST(IsamHeap, FullAndDamagedHeapsAnswerNone) {
    Heap heap(256);
    EXPECT_EQ(heap.alloc(1000), -1);
    EXPECT_EQ(heap.alloc(100), 16) << "a failed walk leaves the heap usable";

    Heap damaged(256);
    const int32_t a = damaged.alloc(8);
    damaged.setWord(a + 8, 16 | 1);  // the next block's header points backwards, not to 8
    // The rover is set to the damaged header at 24, so that the walk starts there and must meet
    // it.
    damaged.setWord(0, static_cast<uint64_t>(a + 8));
    EXPECT_EQ(damaged.alloc(8), -1);
    EXPECT_EQ(damaged.word(0), 8u) << "rover reset";

    Heap odd(256);
    odd.setWord(8, 13);  // not a multiple of 8
    EXPECT_EQ(odd.alloc(8), -1);
}

class IsamShm : public IsamTest {};

TEST_F(IsamShm, MissingSegmentWithoutSizeAnswers102) {
    // Size 0 only attaches to an existing segment; a size lets the same call create it.
    ZISEGMENT seg{"NoSuchSegment", 0, nullptr};
    EXPECT_EQ(ziMapSegment(seg), 102);
    seg.size = 4096;
    ASSERT_EQ(ziMapSegment(seg), 0);
    EXPECT_NE(seg.view, nullptr);
    ziUnmapSegment(seg);
    // Removed by name, or the next run would find the segment and not get 102.
    platform::shm::removeSegment("NoSuchSegment");
}

TEST_F(IsamShm, MainSegmentIsSizedAfterTheRaise) {
    for (ZISHMHDR c : {config(), config(100, 20)}) {
        // Worked out from the values asked for: 100 and 20 are raised to 400 and 256, so both
        // passes must give the same size.
        const bool raise = c.maxFiles != 400 || c.userFiles != 256;
        bool raised = false;
        ASSERT_EQ(ziCfgLock(), 0);
        ASSERT_EQ(ziShmOpen(c, raised), 0);
        ziCfgUnlock();
        EXPECT_EQ(ziShmHeader()->size, 798708);
        EXPECT_EQ(ziShmHeader()->maxFiles, 400);
        EXPECT_EQ(ziShmHeader()->userFiles, 256);
        EXPECT_EQ(raised, raise);
        // Without this the second pass would attach to the first pass's segment instead of sizing
        // its own.
        ziShmRemoveIfLast();
    }
}

TEST_F(IsamShm, TooManyBuffersAreRefused) {
    ZISHMHDR c = config(1024);
    c.buffCount = 32;
    EXPECT_EQ(zitest::startEngine(&c), 137);
    EXPECT_NE(zitest::events().find("0xC0000024\t124"), std::string::npos);
}

TEST_F(IsamShm, SharedHeapWithoutRetryIsTriedOnce) {
    ZISHMHDR c = config();
    c.shmRetry = 0;
    c.shmDelay = 2000;
    ASSERT_EQ(zitest::startEngine(&c), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ziShmAlloc(1 << 30), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
        << "a second attempt would have slept SHMDELAY first";
    void* p = ziShmAlloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ziShmAddress(ziShmOffset(p)), p);
    // A stack address lies outside the shared memory and has no offset.
    EXPECT_EQ(ziShmOffset(&c), -1);
}

TEST_F(IsamShm, SessionsHandlesAndTheirOwners) {
    ZISHMHDR c = config(400, 20, 1);
    ASSERT_EQ(zitest::startEngine(&c), 0);
    ASSERT_EQ(ziSessionStart(), 0);
    int second = 0, secondError = 0;
    // Session and error belong to the thread, so the second attempt needs its own thread and must
    // read its error there.
    std::thread([&] {
        second = ziSessionStart();
        secondError = ziThread().error;
    }).join();
    EXPECT_EQ(second, -1);
    EXPECT_EQ(secondError, 130) << "MAXUSERS 1";

    // Read from the header, because the 20 asked for is below the minimum and was raised.
    const int userFiles = ziShmHeader()->userFiles;
    for (int i = 0; i < userFiles; ++i) ASSERT_EQ(ziHandleAlloc(), i);
    EXPECT_EQ(ziHandleAlloc(), -1);
    EXPECT_EQ(ziThread().error, 132);
    EXPECT_NE(zitest::events().find("0xC000002D"), std::string::npos);

    // The session used from another thread: the handles are not that thread's.
    const ZITHREAD session = ziThread();
    int freed = 0, freeError = 0;
    std::thread([&] {
        // Copying the state passes the session on but not the thread's identity, which is what
        // handle ownership is checked against. The refused call leaves handle 3 allocated for the
        // owner to free below.
        ziThread() = session;
        freed = ziHandleFree(3);
        freeError = ziThread().error;
    }).join();
    EXPECT_EQ(freed, -1);
    EXPECT_EQ(freeError, 134);
    EXPECT_NE(zitest::events().find("0xC000002E"), std::string::npos);

    EXPECT_EQ(ziHandleFree(3), 0);
    EXPECT_EQ(ziHandleAlloc(), 3) << "the freed entry is the lowest free one";
    ziSessionEnd();
    EXPECT_EQ(ziSessionStart(), 0) << "the slot is free again";
    ziSessionEnd();
}

TEST_F(IsamShm, SecondProcessAttachesWithTheCreatorsValues) {
    ZISHMHDR c = config(500, 300, 8);
    ASSERT_EQ(zitest::startEngine(&c), 0);
    std::string out;
    // Every value asked for differs from the creator's, so the printed line shows that the
    // existing segment wins.
    const pid_t pid = probe({"maxfiles=400", "userfiles=256", "maxusers=64", "attach"}, &out);
    EXPECT_NE(out.find("config 500 300 8"), std::string::npos) << out;
    killAndReap(pid);
}

TEST_F(IsamShm, SegmentsAreFreshOnceEveryProcessIsGone) {
    std::string out;
    const pid_t first = probe({"maxusers=8", "attach"}, &out);
    ASSERT_NE(out.find("ready"), std::string::npos) << out;
    // Asks for no values and still gets 8 users, which shows that it joined the first probe's
    // segment.
    const pid_t second = probe({"attach"}, &out);
    EXPECT_NE(out.find("config 400 256 8"), std::string::npos) << out;
    killAndReap(first);
    killAndReap(second);

    ZISHMHDR c = config();
    ASSERT_EQ(zitest::startEngine(&c), 0);
    ASSERT_TRUE(ziShmCreated());
    // 64 and not the probes' 8: the old segment was replaced, not attached to.
    EXPECT_EQ(ziShmHeader()->maxUsers, 64);
    EXPECT_EQ(ziShmHeader()->attachCount, 0);
    EXPECT_EQ(ziPageSegment()->nFreeCnt, 2000);
}

TEST_F(IsamShm, AttachFromAnotherPidNamespaceIsRefused) {
    ASSERT_EQ(zitest::startEngine(), 0);
    // A trial run with the same options, so that a system without these namespaces skips the test
    // instead of failing it.
    const kalvo::test::ProgramResult probeRun = kalvo::test::runProgram(
        "/usr/bin/unshare", {"--map-current-user", "--pid", "--fork", "--kill-child", "/bin/true"});
    if (probeRun.status != 0) GTEST_SKIP() << "user and pid namespaces are not allowed here";
    const kalvo::test::ProgramResult r = kalvo::test::runProgram(
        "/usr/bin/unshare", {"--map-current-user", "--pid", "--fork", "--kill-child", KALVO_BIN_zishm_probe,
                             "attach"}, {}, "", 10000);
    EXPECT_NE(r.out.find("failed start 137"), std::string::npos) << r.out << r.err;
    EXPECT_NE(zitest::events().find("0xC0000021"), std::string::npos);
}

}  // namespace
