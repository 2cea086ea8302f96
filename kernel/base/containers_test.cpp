/*
 * Checks the error-log set, DynBuf, STK and XMLWriter by exact return codes, capacities and bytes,
 * so a change in growth arithmetic or escaping shows at once. Failed allocations are staged by
 * setting rec().failAllocation to the position of the coming allocation that must fail: 1 is the
 * next one, 2 the one after. The failure happens once, so a later append in the same test succeeds
 * again. Buffers and stacks made in a test are also freed there.
 */
#include "kernel/base/containers.h"

#include <gtest/gtest.h>

#include "kernel/base/base_test_util.h"

using namespace basetest;

namespace {

class ContainersTest : public BaseTest {};

TEST_F(ContainersTest, ErrorLogDefaults) {
    errLogSetInit();
    for (int n : {3, 6, 24, 255, 256, 360, 399, 556, 603, 899, 912}) EXPECT_TRUE(errLogIsSet(n)) << n;
    for (int n : {0, 2, 7, 257, 400, 555, 913, 999, -1, 1000}) EXPECT_FALSE(errLogIsSet(n)) << n;
    errLogSet(999);
    errLogSet(1000);  // out of range: ignored
    errLogSet(-5);
    EXPECT_TRUE(errLogIsSet(999));
    // A second init must drop the member added above, not just add the defaults again.
    errLogSetInit();
    EXPECT_FALSE(errLogIsSet(999));
}

TEST_F(ContainersTest, DynBufGrowth) {
    // By row: doubling goes 10, 20, 40, 80; steps of 16 go 10, 26, 42, 58; with no capacity and no
    // step the size is exactly the 50 needed; steps of 4 from nothing go 4, 8, 12.
    struct Case {
        int step, capacity, append, grown;
    } cases[] = {{0, 10, 50, 80}, {16, 10, 50, 58}, {0, 0, 50, 50}, {4, 0, 9, 12}};
    for (const Case& c : cases) {
        DynBuf* b = DynBufNew(c.step, c.capacity);
        ASSERT_NE(b, nullptr);
        std::string bytes(c.append, 'x');
        ASSERT_EQ(DynBufAppend(b, bytes.data(), c.append), 0);
        EXPECT_EQ(b->capacity, c.grown) << c.step << "/" << c.capacity;
        EXPECT_EQ(DynBufLength(b), c.append);
        DynBufFree(b);
    }
}

TEST_F(ContainersTest, DynBufKeepsItsContentWhenGrowthFails) {
    DynBuf* b = DynBufNew(0, 4);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(DynBufAppendSz(b, "abcd"), 0);
    rec().failAllocation = 1;
    EXPECT_EQ(DynBufAppendSz(b, "efgh"), -1);
    EXPECT_EQ(b->capacity, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(DynBufData(b)), DynBufLength(b)), "abcd");
    rec().failAllocation = 1;
    EXPECT_EQ(DynBufPrintf(b, nullptr, "%d", 12345), -1);
    EXPECT_EQ(DynBufLength(b), 4);

    // The buffer still works after two failures. Four bytes in use plus "-x-7" and its terminator
    // need 9, so the capacity doubles from 4 to 16.
    EXPECT_EQ(DynBufPrintf(b, nullptr, "-%s-%d", "x", 7), 0);
    EXPECT_EQ(DynBufTruncate(b, 2), 0);
    EXPECT_EQ(DynBufTruncate(b, 99), -1);
    ASSERT_EQ(DynBufTerminate(b), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(DynBufData(b)), "abcd-x");
    DynBufFree(b);

    rec().failAllocation = 2;  // the header succeeds, the data fails: nothing stays allocated
    EXPECT_EQ(DynBufNew(0, 8), nullptr);
}

TEST_F(ContainersTest, DynBufRefusesToPassTheSignedRange) {
    DynBuf b;
    ASSERT_EQ(DynBufInit(&b, 0, 16), 0);
    b.used = INT32_MAX - 4;  // pretend, without the memory: the size check comes first
    EXPECT_EQ(DynBufAppend(&b, "0123456789", 10), -1);
    b.used = 0;
    DynBufFreeData(&b);
}

TEST_F(ContainersTest, Stack) {
    STK s;
    // A fifth of 3 elements truncates to 0, so the step is raised to one element.
    ASSERT_EQ(STKInit(&s, 3, sizeof(int)), 0);
    EXPECT_EQ(s.buf.capacity, 3 * static_cast<int>(sizeof(int)));
    EXPECT_EQ(s.buf.growStep, static_cast<int>(sizeof(int)));
    EXPECT_EQ(STKPop(&s), nullptr);
    EXPECT_EQ(STKTop(&s), nullptr);
    // The fourth push exceeds the room for three and makes the buffer grow.
    for (int v : {10, 20, 30, 40}) ASSERT_EQ(STKPush(&s, &v), 0);
    EXPECT_EQ(STKCount(&s), 4);
    EXPECT_EQ(STKTopIndex(&s), 3);
    // STKTop also places the cursor on element 2, which is why the first STKNext below gives 30
    // and not 40.
    EXPECT_EQ(*static_cast<int*>(STKTop(&s)), 40);
    EXPECT_EQ(*static_cast<int*>(STKNext(&s)), 30);
    EXPECT_EQ(*static_cast<int*>(STKNext(&s)), 20);
    EXPECT_EQ(*static_cast<int*>(STKNext(&s)), 10);
    EXPECT_EQ(STKNext(&s), nullptr);
    EXPECT_EQ(*static_cast<int*>(STKGet(&s, 0)), 10);
    EXPECT_EQ(STKGet(&s, 4), nullptr);
    EXPECT_EQ(STKGet(&s, -1), nullptr);
    EXPECT_EQ(STKGet(&s, -7), nullptr);
    EXPECT_EQ(*static_cast<int*>(STKPop(&s)), 40);
    EXPECT_EQ(STKCount(&s), 3);
    STKClear(&s);
    EXPECT_TRUE(STKIsEmpty(&s));
    EXPECT_EQ(STKTopIndex(&s), -1);
    STKFree(&s);

    STK d;
    // A count of 0 means 10 elements: 10 * 2 = 20 bytes, with a step of 10 / 5 = 2 elements, or 4
    // bytes.
    ASSERT_EQ(STKInit(&d, 0, 2), 0);
    EXPECT_EQ(d.buf.capacity, 20);
    EXPECT_EQ(d.buf.growStep, 4);
    STKFree(&d);
}

TEST_F(ContainersTest, XmlWriterIndentsAndEscapes) {
    XMLWriter w;
    ASSERT_EQ(XMLWriterInit(&w), 0);
    EXPECT_EQ(w.buf->capacity, 65536);
    EXPECT_EQ(w.buf->growStep, 256);
    ASSERT_EQ(XMLWriterBegin(&w, "Error"), 0);
    ASSERT_EQ(XMLWriterInt(&w, "Number", 5), 0);
    ASSERT_EQ(XMLWriterEnd(&w, "Error"), 0);
    EXPECT_EQ(std::string(XMLWriterData(&w), XMLWriterLength(&w)),
              "<Error>\n\t<Number>5</Number>\n</Error>\n");
    XMLWriterClear(&w);
    ASSERT_EQ(XMLWriterText(&w, "T", "a<b", 3), 0);
    Str s(20, "\"&'<>x");
    ASSERT_EQ(XMLWriterStr(&w, "S", s.get()), 0);
    EXPECT_EQ(std::string(XMLWriterData(&w), XMLWriterLength(&w)),
              "<T>a&lt;b</T>\n<S>&quot;&amp;&apos;&lt;&gt;x</S>\n");
    // Both refused calls must leave the length as it is here, without a half-written opening tag.
    const int before = XMLWriterLength(&w);
    Str empty(5);
    EXPECT_EQ(XMLWriterStr(&w, "S", empty.get()), -1);
    EXPECT_EQ(XMLWriterText(&w, "T", "\0x", 2), -1);
    EXPECT_EQ(XMLWriterLength(&w), before);
    // This writer lives on the test's stack, so it is reset; XMLWriterFree would also free the
    // writer itself.
    XMLWriterReset(&w);
    EXPECT_EQ(w.buf, nullptr);

    XMLWriter* heap = XMLWriterNew();
    ASSERT_NE(heap, nullptr);
    XMLWriterFree(heap);
}

}  // namespace
