/*
 * Checks the page buffers from the outside: what reaches the disk, which buffer holds a page, how
 * the free chain moves and who waits for whom. A test starts the engine, gets a catalog entry for
 * a file in its own directory, takes pages with pagebuffOpen or ziPageNew and hands them back. The
 * way back matters: ziPageRelease passes a change on to the disk or the page writer, while
 * pageLockOp only lets the lock go. Results are then read from the file itself, from the shared
 * segment or from the event log. Without the page writer, changes are written through at once;
 * tests of background work start a serving engine.
 */
#include "kernel/isam/zipage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "kernel/isam/zitest_fixture.h"

namespace {

using namespace std::chrono_literals;

// Turns the hex text into bytes, two digits each, skipping blank lines and those starting with #.
// A last odd digit is ignored, and a file that cannot be opened gives an empty string.
std::string golden() {
    std::ifstream in(std::string(ISAM_TESTDATA) + "/new_r250_k10.hex");
    std::string line, bytes;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        for (size_t i = 0; i + 1 < line.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Builds pages that pass the check on reading: the used count in the first bytes is 0, and the
// rest stays 0xFF, including byte 6, the level, which reads 255 on a free page.
std::string freshPages(int count, int pageSize = 512) {
    std::string page(static_cast<size_t>(pageSize), '\xFF');
    page.replace(0, 6, 6, '\0');
    std::string all;
    for (int i = 0; i < count; ++i) all += page;
    return all;
}

// Polls every 5 ms on the steady clock, so clock changes do not matter. The condition is tried
// before the time is looked at, so it is tested at least once even with a limit of 0.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The helpers use fatal asserts only where they return nothing. Such an assert leaves just the
// helper, so the calling test goes on after it.
class IsamPages : public IsamTest {
protected:
    // Deferred writing needs both arguments: a serving process, which runs the page threads, and
    // writeThread 1. With the defaults neither page thread runs and a released change is on disk
    // when ziPageRelease returns.
    void start(bool serving = false, int writeThread = 0) {
        ZISHMHDR c = config();
        c.writeThread = writeThread;
        ASSERT_EQ(zitest::startEngine(&c, serving), 0);
    }
    // A failed open is recorded but does not end the test, and nullptr comes back, so callers
    // assert the result before using it.
    ZICATALOG* open(const std::string& name, const std::string& content = "") {
        const std::string p = makeFile(name, content);
        int err = 0;
        ZICATALOG* file = zitest::catalogFile(p, 10, 512, &err);
        EXPECT_NE(file, nullptr) << err;
        return file;
    }
    ZICATALOG* formatted(const std::string& name) {
        ZICATALOG* file = open(name);
        if (file) {
            EXPECT_EQ(zitest::formatFile(file), 0);
        }
        return file;
    }
    // Reads through the path, not through the page buffers, so a change still waiting in a dirty
    // buffer does not show here.
    std::string disk(const std::string& name) { return kalvo::test::readFile(path(name)); }
    // Grows the file to `pages` pages, each a leaf of no entries, released at once.
    void grow(ZICATALOG* file, int pages) {
        // The target is a page count, so the last page number is one less: grow(file, 33) ends
        // with page 32.
        while (file->fileSize / file->pageSize < pages) {
            ZIBUFFER* b = nullptr;
            ASSERT_EQ(ziPageNew(file, 2, &b), 0);
            ziSetPageLevel(b->image, 0);
            ASSERT_EQ(ziPageRelease(file, b), 0);
        }
    }
    // Gives the buffer's place in the segment, which means the same in every process, unlike its
    // address, which depends on where the segment is mapped. -1 when the address is no buffer.
    int indexOf(ZIBUFFER* b) {
        for (int i = 0; i < ziPageBufferCount(); ++i)
            if (ziBufferAt(i) == b) return i;
        return -1;
    }
};

TEST_F(IsamPages, NewFileMatchesTheGoldenBytes) {
    start();
    ZICATALOG* file = formatted("new.zan");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(disk("new.zan"), golden());
}

TEST_F(IsamPages, RewritingPageZeroLeavesByte22) {
    start();
    std::string bytes = golden();
    bytes[22] = 0x5A;
    leaveUnchecked(path("f.zan"));  // its free-list head is set outside the file
    ZICATALOG* file = open("f.zan", bytes);
    ASSERT_NE(file, nullptr);
    ZIBUFFER* root = nullptr;
    ASSERT_EQ(pagebuffOpen(file, 0, ZI_LOCK_EXCLUSIVE, &root), 0);
    // The new head is set in the catalog entry, not in the page image. Releasing page 0 carries it
    // into header bytes 13 and 14, low byte first, so 5 becomes 05 00.
    file->freeHead = 5;
    ASSERT_EQ(ziPageRelease(file, root), 0);
    const std::string after = disk("f.zan");
    EXPECT_EQ(after[13], 0x05);
    EXPECT_EQ(after[14], 0x00);
    EXPECT_EQ(after[22], 0x5A);
}

TEST_F(IsamPages, DamagedFilesAreRefused) {
    start();
    leaveUnchecked(path("damaged.zan"));
    const std::string good = golden();
    // Each case overwrites two header bytes of a good file. Numbers are stored low byte first: FB
    // 00 is 251, BC 02 is 700, 00 FE is 65024. The explicit length 2 is needed because a zero byte
    // would otherwise end the string.
    const struct { const char* what; int at; std::string bytes; } cases[] = {
        {"magic in the other byte order", 7, std::string("\xFE\x91", 2)},
        {"key length 0", 9, std::string("\x00\x00", 2)},
        {"key length 251", 9, std::string("\xFB\x00", 2)},
        {"page size 700", 11, std::string("\xBC\x02", 2)},
        {"page size 65024", 11, std::string("\x00\xFE", 2)},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string bytes = good;
        bytes.replace(static_cast<size_t>(c.at), c.bytes.size(), c.bytes);
        int err = 0;
        EXPECT_EQ(zitest::catalogFile(makeFile("bad" + std::to_string(n++), bytes), 10, 512, &err),
                  nullptr) << c.what;
        EXPECT_EQ(err, 101) << c.what;
    }
    int err = 0;
    EXPECT_EQ(zitest::catalogFile(makeFile("short", good.substr(0, 22)), 10, 512, &err), nullptr);
    EXPECT_EQ(err, 101);
    EXPECT_NE(zitest::events().find("0xC0000031"), std::string::npos) << "page size above 32256";

    // A page whose used count runs past the page is refused when read.
    std::string damaged = good;
    // Page 1 starts at byte 512 with its used count, low byte first: 00 04 is 1024, twice the page
    // size.
    damaged[512] = '\x00';
    damaged[513] = '\x04';
    ZICATALOG* file = open("damaged.zan", damaged);
    ZIBUFFER* b = nullptr;
    EXPECT_EQ(pagebuffOpen(file, 1, ZI_LOCK_SHARED, &b), 101);
    // The free count equals the whole number of buffers, so neither the failed read nor the open
    // before it keeps one in use.
    EXPECT_EQ(ziPageSegment()->nFreeCnt, ziPageBufferCount()) << "the buffer went back";
}

TEST_F(IsamPages, DiskErrorsByMeaning) {
    start();
    EXPECT_EQ(ziDiskOpen(3, path("missing.zan").c_str(), 0), 148);
    EXPECT_EQ(ziDiskOpen(3, path("missing.zan/x").c_str(), 0), 148);
    const std::string locked = makeFile("locked.zan", "x");
    leaveUnchecked(locked);
    chmod(locked.c_str(), 0400);
    // Root may open the file whatever its mode, so the refusal can only be expected for other
    // users.
    if (geteuid() != 0) {
        EXPECT_EQ(ziDiskOpen(3, locked.c_str(), 0), 131);
    }
    // For an ordinary user this path alone would answer 131, so 112 shows that the file id is
    // refused before the file is tried.
    EXPECT_EQ(ziDiskOpen(100000, locked.c_str(), 0), 112);
    char byte;
    EXPECT_EQ(ziDiskRead(3, 0, &byte, 1), 102) << "not open";
    EXPECT_EQ(ziDiskSize(3), -1);
    const std::string small = makeFile("small.zan", "abc");
    ASSERT_EQ(ziDiskOpen(3, small.c_str(), 0), 0);
    // Opens of one id are counted: after two opens the first close leaves the file open and only
    // the second closes it.
    ASSERT_EQ(ziDiskOpen(3, small.c_str(), 0), 0);
    EXPECT_TRUE(ziDiskIsOpen(3));
    EXPECT_EQ(ziDiskRead(3, 2, &byte, 2), 103) << "short read";
    EXPECT_EQ(ziDiskSize(3), 3);
    ziDiskClose(3);
    EXPECT_TRUE(ziDiskIsOpen(3)) << "opened twice";
    ziDiskClose(3);
    EXPECT_FALSE(ziDiskIsOpen(3));
    // 0x200 is O_TRUNC on Linux, so the three bytes are gone after this open.
    ASSERT_EQ(ziDiskOpen(3, small.c_str(), 0x200), 0);
    EXPECT_EQ(ziDiskSize(3), 0) << "truncated";
    ziDiskClose(3);
}

TEST_F(IsamPages, SegmentHoldsMaxfilesTimesBuffcountBuffers) {
    start();
    EXPECT_EQ(ziPageBufferCount(), 2000);
    EXPECT_EQ(ziShmHeader()->buffers, 2000);
    struct stat st;
    ASSERT_EQ(stat(("/dev/shm" + platform::shm::segmentPath(ZI_PAGE_SEGMENT)).c_str(), &st), 0);
    // 2000 buffers of 32296 bytes are 64592000, plus 952 bytes for the locks, free list and
    // buckets before them.
    EXPECT_EQ(st.st_size, 64592952);
}

TEST_F(IsamPages, ProcessesShareOneBufferPerPage) {
    start();
    ZICATALOG* file = formatted("shared.zan");
    ASSERT_NE(file, nullptr);
    ZIBUFFER* mine = nullptr;
    ASSERT_EQ(pagebuffOpen(file, 1, ZI_LOCK_SHARED, &mine), 0);
    // The page must be let go before the probe runs, because the other process needs it
    // exclusively to change byte 20.
    pageLockOp(&mine->lock, ZI_LOCK_SHARED);
    std::string out;
    const pid_t other = probe({"change", path("shared.zan"), "1", "20", "66"}, &out);
    // The two processes are compared by buffer index, since the same buffer may have different
    // addresses in them.
    EXPECT_NE(out.find("buffer " + std::to_string(indexOf(mine))), std::string::npos) << out;
    ZIBUFFER* again = nullptr;
    ASSERT_EQ(pagebuffOpen(file, 1, ZI_LOCK_SHARED, &again), 0);
    EXPECT_EQ(again, mine);
    EXPECT_EQ(again->image[20], 66);
    EXPECT_EQ(disk("shared.zan")[512 + 20], 66) << "written through by the other process";
    pageLockOp(&again->lock, ZI_LOCK_SHARED);
    killAndReap(other);
}

TEST_F(IsamPages, BucketIsThePageNumberModulo32) {
    start();
    ZICATALOG* one = formatted("one.zan");
    ZICATALOG* two = formatted("two.zan");
    leaveUnchecked(path("one.zan"));  // grown by pages outside the tree
    ASSERT_TRUE(one && two);
    // 33 pages make page 32 exist, and 32 modulo 32 is 0, the bucket of page 0. Taking page 0 from
    // the other file shows that a chain mixes files.
    grow(one, 33);
    ZIBUFFER *a = nullptr, *b = nullptr;
    ASSERT_EQ(pagebuffOpen(one, 32, ZI_LOCK_SHARED, &a), 0);
    ASSERT_EQ(pagebuffOpen(two, 0, ZI_LOCK_SHARED, &b), 0);
    bool sawA = false, sawB = false;
    ZIPAGESEG* seg = ziPageSegment();
    for (int off = seg->hat[0].first; off != -1;) {
        // Links are byte offsets from the first buffer, so dividing by the buffer size gives the
        // index: 64592 / 32296 is 2. Both pages stay locked during the walk, so neither can leave
        // the chain.
        ZIBUFFER* x = ziBufferAt(off / static_cast<int>(sizeof(ZIBUFFER)));
        sawA |= x == a;
        sawB |= x == b;
        off = x->next;
    }
    EXPECT_TRUE(sawA && sawB);
    EXPECT_EQ(seg->hat[0].first, ziPageSegment()->hat[0].first);
    pageLockOp(&a->lock, ZI_LOCK_SHARED);
    pageLockOp(&b->lock, ZI_LOCK_SHARED);
}

TEST_F(IsamPages, DamagedFreeChainIsCut) {
    start();
    ZICATALOG* file = formatted("chain.zan");
    ASSERT_NE(file, nullptr);
    file->freeHead = 1;  // a leaf, not a free page
    ZIBUFFER* b = nullptr;
    EXPECT_EQ(ziPageNew(file, 2, &b), 118);
    // The bad head is dropped rather than kept, so the next ziPageNew would not meet the same leaf
    // again and could grow the file.
    EXPECT_EQ(file->freeHead, 0);
    EXPECT_NE(zitest::events().find("0xC0000038"), std::string::npos);
    ZIBUFFER* leaf = nullptr;
    ASSERT_EQ(pagebuffOpen(file, 1, ZI_LOCK_EXCLUSIVE, &leaf), 0) << "the page was released";
    pageLockOp(&leaf->lock, ZI_LOCK_EXCLUSIVE);
}

TEST_F(IsamPages, FileCannotGrowPastThePageBound) {
    start();
    const std::string p = makeFile("big.zan", golden());
    leaveUnchecked(p);  // grown by truncate: pages of zeros
    // 65534 pages are numbers 0 to 65533. With bound 2 that is the last number allowed, so one
    // more page is refused.
    ASSERT_EQ(truncate(p.c_str(), 65534LL * 512), 0);
    int err = 0;
    ZICATALOG* file = zitest::catalogFile(p, 10, 512, &err);
    ASSERT_NE(file, nullptr);
    ZIBUFFER* b = nullptr;
    EXPECT_EQ(ziPageNew(file, 2, &b), 147);
    EXPECT_NE(zitest::events().find("0xC0000034"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // The refusal comes before the file is touched: its size is unchanged.
    EXPECT_EQ(st.st_size, 65534LL * 512);
}

// What ziPagesAvailable promises, ziPageNew gives: the chain's pages first, then the growth left
// below the bound. A chain page not marked free answers 118; only a damaged head is dropped.
TEST_F(IsamPages, PagesAvailableAreThoseNewPagesGet) {
    start();
    const std::string p = makeFile("bound.zan", golden());
    leaveUnchecked(p);  // grown by truncate: pages of zeros
    ASSERT_EQ(truncate(p.c_str(), 65532LL * 512), 0);  // room for pages 65532 and 65533
    int err = 0;
    ZICATALOG* file = zitest::catalogFile(p, 10, 512, &err);
    ASSERT_NE(file, nullptr) << err;
    EXPECT_EQ(ziPagesAvailable(file, 2, 2), 0);
    EXPECT_EQ(ziPagesAvailable(file, 2, 3), 147);
    EXPECT_NE(zitest::events().find("0xC0000034"), std::string::npos);
    // Level 0 makes the new page a leaf, because ziPageFree answers 118 for a page still marked
    // free. The page comes back locked exclusively, as ziPageFree needs it.
    auto newPage = [&] {
        ZIBUFFER* b = nullptr;
        const int rc = ziPageNew(file, 2, &b);
        if (rc == 0) ziSetPageLevel(b->image, 0);
        return rc == 0 ? b : nullptr;
    };
    // One grown page on the chain: the chain's page and one of growth, nothing taken.
    ZIBUFFER* a = newPage();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(ziPageFree(file, a), 0);
    // The file now ends with page 65532, which is on the chain, so two pages can be had: that one
    // and page 65533 by growth.
    EXPECT_EQ(ziPagesAvailable(file, 2, 2), 0);
    EXPECT_EQ(ziPagesAvailable(file, 2, 3), 147);
    EXPECT_EQ(file->freeHead, 65532);
    EXPECT_EQ(file->fileSize, 65533 * 512);
    // A braced list is evaluated left to right, so the first entry gets the chain's page and the
    // second the grown one.
    ZIBUFFER* taken[2] = {newPage(), newPage()};
    ASSERT_NE(taken[0], nullptr);
    ASSERT_NE(taken[1], nullptr);
    EXPECT_EQ(taken[0]->pageNo, 65532);
    EXPECT_EQ(taken[1]->pageNo, 65533);
    ZIBUFFER* none = nullptr;
    EXPECT_EQ(ziPageNew(file, 2, &none), 147);
    for (ZIBUFFER* b : taken) ASSERT_EQ(ziPageFree(file, b), 0);  // chain 65533, 65532
    // Nothing is left to grow now; both pages come from the chain.
    EXPECT_EQ(ziPagesAvailable(file, 2, 2), 0);
    EXPECT_EQ(ziPagesAvailable(file, 2, 3), 147);

    // The chain's second page links on to a leaf: two pages can be had, three cannot.
    ZIBUFFER* second = nullptr;
    ASSERT_EQ(pagebuffOpen(file, 65532, ZI_LOCK_EXCLUSIVE, &second), 0);
    ziSetPageNext(second->image, 1);
    // Only the lock is let go, without the write of ziPageRelease. The altered link stays in the
    // shared buffer, where the next call finds it.
    pageLockOp(&second->lock, ZI_LOCK_EXCLUSIVE);
    EXPECT_EQ(ziPagesAvailable(file, 2, 2), 0);
    EXPECT_EQ(ziPagesAvailable(file, 2, 3), 118);
    EXPECT_NE(zitest::events().find("0xC0000038"), std::string::npos);
    // The walk was 65533, 65532, then leaf 1. The fault lies behind a good head, so the head
    // stays.
    EXPECT_EQ(file->freeHead, 65533);
    // A head that is no free page is dropped, as ziPageNew drops it.
    file->freeHead = 1;
    EXPECT_EQ(ziPagesAvailable(file, 2, 1), 118);
    EXPECT_EQ(file->freeHead, 0);
}

TEST_F(IsamPages, FreedPageIsBridgedAndHeadsTheChain) {
    start();
    ZICATALOG* file = formatted("free.zan");
    leaveUnchecked(path("free.zan"));  // pages taken and freed by hand, outside the tree
    ASSERT_NE(file, nullptr);
    ZIBUFFER* p[3];
    for (auto& b : p) ASSERT_EQ(ziPageNew(file, 2, &b), 0);  // pages 2, 3, 4
    // Links the pages as 2, 3, 4 in one level, with 0 meaning no neighbour. Freeing page 3 must
    // then join 2 and 4 directly.
    for (int i = 0; i < 3; ++i) {
        ziSetPageLevel(p[i]->image, 0);
        ziSetPagePrev(p[i]->image, i > 0 ? p[i - 1]->pageNo : 0);
        ziSetPageNext(p[i]->image, i < 2 ? p[i + 1]->pageNo : 0);
    }
    for (auto& b : p) ASSERT_EQ(ziPageRelease(file, b), 0);
    ZIBUFFER* middle = nullptr;
    ASSERT_EQ(pagebuffOpen(file, 3, ZI_LOCK_EXCLUSIVE, &middle), 0);
    ASSERT_EQ(ziPageFree(file, middle), 0);
    EXPECT_EQ(file->freeHead, 3);
    EXPECT_EQ(ziPageLevel(middle->image), ZI_FREE_LEVEL);
    EXPECT_EQ(ziPageNext(p[0]->image), 4);
    EXPECT_EQ(ziPagePrev(p[2]->image), 2);
    const std::string bytes = disk("free.zan");
    // Byte 6 of a page is its level, and 255 marks it free.
    EXPECT_EQ(static_cast<uint8_t>(bytes[3 * 512 + 6]), 255) << "written through";
    ASSERT_EQ(pagebuffOpen(file, 3, ZI_LOCK_EXCLUSIVE, &middle), 0);
    // The page is let go on this error too, so ziPageNew below can take it.
    EXPECT_EQ(ziPageFree(file, middle), 118);
    // The chain gives the page back.
    ZIBUFFER* reused = nullptr;
    ASSERT_EQ(ziPageNew(file, 2, &reused), 0);
    EXPECT_EQ(reused->pageNo, 3);
    // Page 3 was the only page on the chain, so taking it leaves the chain empty.
    EXPECT_EQ(file->freeHead, 0);
    pageLockOp(&reused->lock, ZI_LOCK_EXCLUSIVE);
}

TEST_F(IsamPages, FlushLeavesWhatItCannotLock) {
    start();
    ZICATALOG* file = formatted("flush.zan");
    leaveUnchecked(path("flush.zan"));  // bytes written into its pages by hand
    ASSERT_NE(file, nullptr);
    ZIBUFFER *root = nullptr, *leaf = nullptr;
    ASSERT_EQ(pagebuffOpen(file, 0, ZI_LOCK_EXCLUSIVE, &root), 0);
    root->image[30] = 0x11;
    // The page is marked dirty by hand and only unlocked, because ziPageRelease would write it at
    // once here and leave nothing to flush.
    root->state |= ZIBUF_DIRTY;
    pageLockOp(&root->lock, ZI_LOCK_EXCLUSIVE);
    std::atomic<bool> held{false}, done{false};
    // The leaf is held by another thread so that the flush meets a lock it cannot share. Setting
    // held after leaf is filled in makes the pointer visible to the test's thread.
    std::thread holder([&] {
        pagebuffOpen(file, 1, ZI_LOCK_EXCLUSIVE, &leaf);
        leaf->image[30] = 0x22;
        leaf->state |= ZIBUF_DIRTY;
        held = true;
        while (!done) std::this_thread::sleep_for(1ms);
        pageLockOp(&leaf->lock, ZI_LOCK_EXCLUSIVE);
    });
    while (!held) std::this_thread::sleep_for(1ms);
    // Page 0 can be locked and is written; the held leaf is skipped and counted, hence 1. The file
    // keeps its dirty mark while such a page remains.
    EXPECT_EQ(ziFlushFile(file, false), 1);
    EXPECT_EQ(disk("flush.zan")[30], 0x11);
    EXPECT_TRUE(leaf->state & ZIBUF_DIRTY);
    EXPECT_TRUE(file->flags & ZICAT_DIRTY);
    done = true;
    holder.join();
    // Asks until nothing is dirty, so it may only run once the holder is gone; before that it
    // would not return.
    EXPECT_EQ(ziFlushFile(file, true), 0);
    EXPECT_EQ(disk("flush.zan")[512 + 30], 0x22);
}

TEST_F(IsamPages, DeferredWritesWaitForTheWriter) {
    start(true, 1);
    ZICATALOG* file = formatted("deferred.zan");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->flags & ZICAT_DEFERRED);
    // Formatting leaves dirty pages too. They are flushed first so that the changes counted below
    // start from a clean file.
    ASSERT_TRUE(waitUntil([&] { return ziFlushFile(file, false) == 0; }));
    const auto change = [&](uint8_t value) {
        ZIBUFFER* b = nullptr;
        ASSERT_EQ(pagebuffOpen(file, 1, ZI_LOCK_EXCLUSIVE, &b), 0);
        b->image[40] = value;
        ASSERT_EQ(ziPageRelease(file, b), 0);
    };
    const auto onDisk = [&] { return static_cast<uint8_t>(disk("deferred.zan")[512 + 40]); };
    change(1);
    EXPECT_EQ(onDisk(), 0xFF) << "kept dirty";
    EXPECT_TRUE(waitUntil([&] { return onDisk() == 1; }, 3s)) << "written after a quiet second";
    // Ten changes, values 2 to 11, do not wake the writer by themselves.
    for (uint8_t i = 2; i <= 11; ++i) change(i);
    EXPECT_NE(onDisk(), 11) << "ten changes since the last flush";
    change(12);
    // The limit of 500 ms is shorter than the quiet second, so the writer's idle step cannot be
    // what wrote the page; the eleventh change woke it.
    EXPECT_TRUE(waitUntil([&] { return onDisk() == 12; }, 500ms)) << "the eleventh wake";
    // The engine is stopped before the log is read, so that the events of the threads' end are in
    // it as well.
    zitest::stopEngine();
    const std::string ev = zitest::events();
    for (const char* id : {"0x40000002", "0x40000003", "0x40000012", "0x40000013"})
        EXPECT_NE(ev.find(id), std::string::npos) << id;
}

TEST_F(IsamPages, PageManagerReturnsIdleBuffers) {
    start(true);
    ZICATALOG* file = open("many.zan", golden() + freshPages(2100));
    ASSERT_NE(file, nullptr);
    // 2098 pages go through 2000 buffers, so the loop can only finish if buffers of pages already
    // let go are used again.
    for (int page = 2; page < 2100; ++page) {
        ZIBUFFER* b = nullptr;
        ASSERT_EQ(pagebuffOpen(file, page, ZI_LOCK_SHARED, &b), 0) << page;
        pageLockOp(&b->lock, ZI_LOCK_SHARED);
    }
    EXPECT_TRUE(waitUntil([] { return ziPageSegment()->nFreeCnt > 32; }));
    const std::string ev = zitest::events();
    EXPECT_NE(ev.find("0x40000002"), std::string::npos);
    EXPECT_EQ(ev.find("0x40000003"), std::string::npos) << "no writer with WRITETHREAD 0";
}

TEST_F(IsamPages, OpenWaitsWhileEveryBufferIsHeld) {
    start();
    ZICATALOG* file = open("held.zan", golden() + freshPages(2100));
    ASSERT_NE(file, nullptr);
    std::vector<ZIBUFFER*> held;
    // Pages 2 to 2001 take all 2000 buffers and stay locked, so none can be freed for page 2090.
    for (int page = 2; page < 2 + ziPageBufferCount(); ++page) {
        ZIBUFFER* b = nullptr;
        ASSERT_EQ(pagebuffOpen(file, page, ZI_LOCK_SHARED, &b), 0);
        held.push_back(b);
    }
    std::atomic<bool> got{false};
    std::thread late([&] {
        ZIBUFFER* b = nullptr;
        if (pagebuffOpen(file, 2090, ZI_LOCK_SHARED, &b) == 0) pageLockOp(&b->lock, ZI_LOCK_SHARED);
        got = true;
    });
    // The event comes with every fifth retry, 10 ms apart, so the first one appears after about 50
    // ms and names retry count 5.
    EXPECT_TRUE(waitUntil([] { return zitest::events().find("0xC0000046") != std::string::npos; }));
    EXPECT_FALSE(got);
    const std::string ev = zitest::events();
    EXPECT_NE(ev.find("pagebuffOpen: current sessionId("), std::string::npos);
    EXPECT_NE(ev.find("nPageNo(2090) nLockType: (1) nRetryCount(5)"), std::string::npos) << ev;
    // One page let go is enough for the waiting thread to get a buffer, although no page manager
    // runs here. It is then taken off the list so that the last loop does not release it twice.
    pageLockOp(&held.back()->lock, ZI_LOCK_SHARED);
    held.pop_back();
    EXPECT_TRUE(waitUntil([&] { return got.load(); }));
    late.join();
    for (ZIBUFFER* b : held) pageLockOp(&b->lock, ZI_LOCK_SHARED);
}

TEST_F(IsamPages, DroppingAFileWaitsForALiveHolder) {
    start();
    ZICATALOG* file = formatted("drop.zan");
    ASSERT_NE(file, nullptr);
    ZIBUFFER* b = nullptr;
    ASSERT_EQ(pagebuffOpen(file, 1, ZI_LOCK_SHARED, &b), 0);
    std::atomic<bool> dropped{false};
    // ziDropFile blocks until the page is let go, so it needs a thread of its own; called here it
    // would wait for this thread's own lock.
    std::thread dropper([&] {
        ziDropFile(file->fileId);
        dropped = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(dropped);
    EXPECT_EQ(b->fileId, file->fileId) << "a held buffer is not taken away";
    EXPECT_NE(zitest::events().find("0xC0000032"), std::string::npos);
    pageLockOp(&b->lock, ZI_LOCK_SHARED);
    EXPECT_TRUE(waitUntil([&] { return dropped.load(); }));
    dropper.join();
    // With the holder gone the drop has returned each buffer to the free list.
    EXPECT_EQ(ziPageSegment()->nFreeCnt, ziPageBufferCount());
}

}  // namespace
