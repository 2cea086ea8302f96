/*
 * Exercises Dict and the string store through their public functions, with rec() holding the
 * recorded errors, an allocation failure switch and the genfile stream as a string. The Dict tests
 * follow items from adding to release and check the padded block sizes. The store tests fill a
 * store, serialise it, write it to the stream and read it back; hand-built streams then drive the
 * checks of strListRead. Reading goes on from rec().readAt, so code that replaces the stream must
 * also set readAt to 0.
 */
#include "kernel/base/store.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "kernel/base/base_test_util.h"

using namespace basetest;

namespace {

class StoreTest : public BaseTest {};

TEST_F(StoreTest, DictAddFindDelete) {
    Dict d;
    DictInit(&d);
    char* data = static_cast<char*>(DictAdd(&d, "alpha", 5));
    ASSERT_NE(data, nullptr);
    memcpy(data, "abcde", 5);
    const int64_t size = d.size;
    // A refused duplicate must leave the block as it was, so both the size and the count are
    // compared.
    EXPECT_EQ(DictAdd(&d, "alpha", 3), nullptr);
    EXPECT_EQ(d.size, size);
    EXPECT_EQ(d.count, 1);
    int64_t dataSize = 0;
    EXPECT_EQ(memcmp(DictFind(&d, "alpha", &dataSize), "abcde", 5), 0);
    EXPECT_EQ(dataSize, 8);
    EXPECT_EQ(DictFind(&d, "ALPHA", nullptr), nullptr);
    ASSERT_NE(DictAddUpper(&d, "abc", 1), nullptr);
    EXPECT_NE(DictFindUpper(&d, "ABC", nullptr), nullptr);
    EXPECT_NE(DictFind(&d, "ABC", nullptr), nullptr);
    // The limit counts characters without the terminating zero: 2,016 is refused and 2,015 is
    // accepted.
    EXPECT_EQ(DictAddUpper(&d, std::string(2016, 'k').c_str(), 1), nullptr);
    EXPECT_NE(DictAddUpper(&d, std::string(2015, 'k').c_str(), 1), nullptr);
    EXPECT_EQ(DictDelete(&d, "ABC"), 1);
    EXPECT_EQ(DictFind(&d, "ABC", nullptr), nullptr);
    EXPECT_NE(DictFind(&d, "alpha", nullptr), nullptr);
    static int freed;
    freed = 0;
    DictFree(&d, [](void*, const char*) { ++freed; });
    // "alpha" and the key of 2,015 characters are left; "ABC" was already deleted, so the callback
    // runs twice.
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(d.block, nullptr);
}

TEST_F(StoreTest, DictKeysArePaddedToEightBytes) {
    struct Case {
        int keyLength, data;
        int64_t itemSize;
    } cases[] = {{7, 0, 16}, {8, 0, 24}, {7, 1, 24}, {0, 9, 32}};
    // An item is 8 size bytes, the key with its zero rounded up to 8, and the data rounded up to
    // 8. Key length 8 with no data gives 8 + 16 + 0 = 24; an empty key with 9 data bytes gives 8 +
    // 8 + 16 = 32.
    for (const Case& c : cases) {
        Dict d;
        DictInit(&d);
        ASSERT_NE(DictAdd(&d, std::string(c.keyLength, 'k').c_str(), c.data), nullptr);
        EXPECT_EQ(d.size, c.itemSize) << c.keyLength << "/" << c.data;
        DictFree(&d, nullptr);
    }
}

TEST_F(StoreTest, DictForEachStopsAtTheFirstAnswer) {
    Dict d;
    DictInit(&d);
    for (const char* k : {"a", "b", "c"}) *static_cast<int*>(DictAdd(&d, k, sizeof(int))) = k[0];
    const char* key = nullptr;
    void* hit = DictForEach(
        &d, [](int, const char*, void* data, void*) -> void* { return *static_cast<int*>(data) == 'b' ? data : nullptr; },
        nullptr, &key);
    ASSERT_NE(hit, nullptr);
    EXPECT_STREQ(key, "b");
    // The failed add must report error 900 once and keep the three items already in the block.
    rec().failAllocation = 1;
    EXPECT_EQ(DictAdd(&d, "z", 4), nullptr);
    ASSERT_EQ(rec().errors.size(), 1u);
    EXPECT_EQ(rec().errors[0].first, 900);
    EXPECT_EQ(d.count, 3);
    DictFree(&d, nullptr);
}

TEST_F(StoreTest, SharedStoreKeepsEqualTextsOnce) {
    // Room for one item and 4 bytes makes the following adds grow both arrays; "mango" alone needs
    // 6 bytes with its zero.
    StrStore* s = strStoreNew(1, 1, 4, 4, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    const char* texts[] = {"mango", "apple", "zebra", "apple", "kiwi", "mango", ""};
    int indexes[7];
    for (int i = 0; i < 7; ++i) indexes[i] = strStoreAdd(s, texts[i], static_cast<int>(strlen(texts[i])));
    EXPECT_EQ(indexes[0], 1);
    EXPECT_EQ(indexes[3], indexes[1]);
    EXPECT_EQ(indexes[5], indexes[0]);
    // Indexes follow first appearance: mango 1, apple 2, zebra 3, kiwi 4 and the empty text 5. The
    // two repeats add nothing.
    EXPECT_EQ(s->itemCount, 5);
    EXPECT_STREQ(strStoreGet(s, indexes[4]), "kiwi");
    EXPECT_EQ(strStoreGet(s, 6), nullptr);

    int32_t size = 0;
    unsigned char* list = strStoreToList(s, &size);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(strListCount(list), 5);
    EXPECT_STREQ(strListGet(list, 2), "apple");
    baseFree(list);

    EXPECT_EQ(strStoreWrite(s), size + 4);
    EXPECT_EQ(static_cast<int32_t>(rec().stream.size()), size + 4);
    unsigned char* back = strListRead();
    ASSERT_NE(back, nullptr);
    for (int i = 1; i <= 5; ++i) EXPECT_STREQ(strListGet(back, i), strStoreGet(s, i)) << i;
    EXPECT_EQ(strListGet(back, 0), nullptr);
    EXPECT_EQ(strListGet(back, 6), nullptr);
    baseFree(back);

    strStoreClear(s);
    // The cleared store numbers from 1 again, although "kiwi" was entry 4 before.
    EXPECT_EQ(strStoreAdd(s, "kiwi", 4), 1);
    strStoreFree(s);

    rec().stream.clear();
    rec().readAt = 0;
    EXPECT_EQ(strStoreWrite(nullptr), 4);
    EXPECT_EQ(rec().stream, std::string(4, '\0'));
    EXPECT_EQ(strListRead(), nullptr);
}

// A list in stream form: size, then the big-endian offsets and the texts.
std::string streamList(std::vector<uint32_t> offsets, const std::string& texts) {
    std::string body;
    // The offsets are written as given, not computed from the texts, so a case can describe a
    // damaged list.
    for (uint32_t o : offsets) {
        const uint32_t be = htonl(o);
        body.append(reinterpret_cast<const char*>(&be), 4);
    }
    body += texts;
    const uint32_t size = htonl(static_cast<uint32_t>(body.size()));
    return std::string(reinterpret_cast<const char*>(&size), 4) + body;
}

TEST_F(StoreTest, ListReadRejectsDamagedLists) {
    struct Case {
        std::string stream;
        bool accepted;
    } cases[] = {
        {streamList({8, 10}, std::string("a\0b\0", 4)), true},
        {streamList({6, 10}, std::string("a\0b\0", 4)), false},    // not a multiple of 4
        {streamList({40, 10}, std::string("a\0b\0", 4)), false},   // past the list
        {streamList({10, 8}, std::string("a\0b\0", 4)), false},    // decreasing
        {streamList({8, 10}, std::string("a\0bc", 4)), false},     // text not ending inside
        {streamList({0}, ""), false},
        {std::string("\0\0\0\x10", 4) + "short", false},            // cannot be read
    };
    // The accepted case has two offsets in 8 bytes and two texts of 2 bytes each: the texts start
    // at 8 and 10 and the list size is 12.
    for (const Case& c : cases) {
        rec().stream = c.stream;
        rec().readAt = 0;
        unsigned char* list = strListRead();
        EXPECT_EQ(list != nullptr, c.accepted);
        baseFree(list);
    }
}

}  // namespace
