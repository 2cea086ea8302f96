#include "kernel/isam/zipageindex.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "kernel/isam/zipage.h"
#include "kernel/isam/zitest_fixture.h"

namespace {

class PageIndex : public IsamTest {
protected:
    void SetUp() override {
        IsamTest::SetUp();
        ASSERT_EQ(zitest::startEngine(), 0);
    }
};

// One bucket's table filled near the number of buffers and emptied again in random order, with
// the pages of many files and of page numbers of that bucket only: every entry left is found after
// every removal (the entries after a removed one are shifted back), and none removed is.
// Changes are marked busy from their start to their end.
TEST_F(PageIndex, EveryEntryIsFoundThroughInsertsAndRemovals) {
    constexpr int kBucket = 5;
    const int buffers = ziPageBufferCount();
    std::mt19937 rnd(17);
    std::map<std::pair<int32_t, int>, int> model;  // (file id, page) -> buffer
    auto check = [&](const char* after) {
        for (const auto& [key, buffer] : model)
            ASSERT_EQ(ziIndexFind(kBucket, key.first, key.second), buffer) << after;
    };
    for (int round = 0; round < 3; ++round) {
        while (static_cast<int>(model.size()) < buffers - 1) {
            const int32_t file = static_cast<int32_t>((1 + rnd() % 7) << 16 | rnd() % 3);
            const int page = kBucket + 32 * static_cast<int>(rnd() % 2000);
            if (model.count({file, page})) continue;
            const int buffer = static_cast<int>(model.size());
            ziIndexBegin(kBucket);
            ASSERT_TRUE(ziIndexInsert(kBucket, file, page, buffer));
            ziIndexDone(kBucket);
            model[{file, page}] = buffer;
        }
        check("filling");
        while (model.size() > static_cast<size_t>(round * 100)) {
            auto it = model.begin();
            std::advance(it, static_cast<long>(rnd() % model.size()));
            ziIndexBegin(kBucket);
            ASSERT_TRUE(ziIndexRemove(kBucket, it->first.first, it->first.second, it->second));
            ziIndexDone(kBucket);
            EXPECT_EQ(ziIndexFind(kBucket, it->first.first, it->first.second), -1);
            model.erase(it);
            if (model.size() % 97 == 0) check("removing");
        }
        check("emptied");
        EXPECT_FALSE(ziIndexBusy(kBucket));
    }
    ziIndexBegin(kBucket);
    EXPECT_FALSE(ziIndexRemove(kBucket, 0x70000, 5, 1)) << "not there";
    EXPECT_TRUE(ziIndexBusy(kBucket)) << "a change that failed is left for the next holder to build again";
}

// A holder of the bucket lock that died while changing the table leaves it busy: the next lookup
// under the lock builds it again from the chain and finds the buffer the page is in, instead of
// reading the page into a second buffer.
TEST_F(PageIndex, TableLeftBusyIsBuiltAgainFromTheChain) {
    const std::string p = makeFile("data.zan", "");
    ZICATALOG* file = zitest::catalogFile(p, 10, 512);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(zitest::formatFile(file), 0);
    ZIBUFFER* before = nullptr;
    ASSERT_EQ(pagebuffOpen(file, 1, ZI_LOCK_SHARED, &before), 0);
    pageLockOp(&before->lock, ZI_LOCK_SHARED);
    ziIndexClear(1);  // busy and empty, as a holder killed inside a change leaves it
    EXPECT_EQ(ziIndexFind(1, file->fileId, 1), -1);
    ZIBUFFER* after = nullptr;
    ASSERT_EQ(pagebuffOpen(file, 1, ZI_LOCK_SHARED, &after), 0);
    pageLockOp(&after->lock, ZI_LOCK_SHARED);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(ziIndexBusy(1));
    EXPECT_GE(ziIndexFind(1, file->fileId, 1), 0);
}

}  // namespace
