/*
 * Tests the memory file calls through a fixture that starts a session and creates one file,
 * "orders", with 4-byte keys, data size 20 and 3 records per block. Tests write through a small
 * helper and then check return codes, record counters and the bytes read back. The last test
 * restarts the session with tracing on, because the statistics are written only at fsi level 8 or
 * above.
 */
#include "kernel/fsi/fsi_test_util.h"

namespace kalvo::test {
namespace {

class MemFile : public FsiTest {
  protected:
    void SetUp() override {
        FsiTest::SetUp();
        startSession();
        file = memcreat("orders", 6, 4, 20, 3);
        ASSERT_NE(file, nullptr);
    }
    // The key is not measured: memwrite reads keySize bytes, so the string must hold at least 4.
    uint16_t write(const char* key, const std::string& data) {
        return memwrite(file, key, data.data(), data.size());
    }
    MEMFILE* file = nullptr;
};

TEST_F(MemFile, CreatingAnExistingNameKeepsTheFile) {
    EXPECT_EQ(memcreat("orders", 6, 9, 50, 0), file);
    EXPECT_EQ(file->keySize, 4);
    EXPECT_EQ(file->dataSize, 20);
}

TEST_F(MemFile, NamesCompareByLengthAndBytes) {
    EXPECT_EQ(memlookup("ord", 3), nullptr);
    EXPECT_EQ(memlookup("ORDERS", 6), nullptr);
    MEMFILE* shortName = memcreat("ord", 3, 4, 20, 0);
    ASSERT_NE(shortName, nullptr);
    EXPECT_NE(shortName, file);
    EXPECT_EQ(memlookup("orders", 6), file);
    EXPECT_EQ(memFileCount(), 2);
}

TEST_F(MemFile, WriteOfAnExistingKeyReplacesItsData) {
    ASSERT_EQ(write("AAAA", "first"), 0);
    ASSERT_EQ(write("AAAA", "second"), 0);
    EXPECT_EQ(file->inUse, 1);
    char buffer[32];
    size_t length = 0;
    ASSERT_EQ(memread(file, "AAAA", buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(std::string(buffer, length), "second");
}

TEST_F(MemFile, DataMustFitTheNodeWithItsLength) {
    // 18 bytes plus the 2-byte length fill the node's 20 exactly; 19 is one too many.
    EXPECT_EQ(write("AAAA", std::string(18, 'd')), 0);
    EXPECT_EQ(write("BBBB", std::string(19, 'd')), FS_ERECSIZE);
    // The literal is shorter than 19 bytes, which is harmless because the length is refused before
    // the data is read.
    EXPECT_EQ(memrewrite(file, "AAAA", "x", 19), FS_ERECSIZE);
    EXPECT_EQ(memrewrite(file, "CCCC", "x", 1), FS_ENOTFOUND);
    EXPECT_EQ(file->inUse, 1);
}

TEST_F(MemFile, ReadsReportMissingKeysShortBuffersAndTheEnd) {
    ASSERT_EQ(write("AAAA", "12345"), 0);
    ASSERT_EQ(write("CCCC", "xyz"), 0);
    char buffer[32];
    size_t length = 0;
    EXPECT_EQ(memread(file, "BBBB", buffer, sizeof buffer, &length), FS_ENOTFOUND);
    EXPECT_EQ(memread(file, "AAAA", buffer, 4, &length), FS_EBUFSIZE);
    // The full length is reported although only 4 bytes were offered.
    EXPECT_EQ(length, 5u);
    char key[5] = "BBBB";
    ASSERT_EQ(memreadnext(file, key, buffer, sizeof buffer, &length), 0);
    // Only 4 key bytes are copied back, so the fifth byte of the array still ends the string.
    EXPECT_EQ(std::string(key), "CCCC");
    EXPECT_EQ(std::string(buffer, length), "xyz");
    EXPECT_EQ(memreadnext(file, key, buffer, sizeof buffer, &length), FS_ENOTFOUND);
    EXPECT_EQ(std::string(key), "CCCC");
}

TEST_F(MemFile, ClearThenWriteAndDelete) {
    for (const char* k : {"AAAA", "BBBB", "CCCC", "DDDD"}) ASSERT_EQ(write(k, "v"), 0);
    ASSERT_EQ(memclear("orders", 6), 0);
    EXPECT_EQ(file->inUse, 0);
    EXPECT_EQ(memclear("nothing", 7), FS_ENOTFOUND);
    ASSERT_EQ(write("EEEE", "again"), 0);
    EXPECT_EQ(memdelet(file, "AAAA"), FS_ENOTFOUND);
    EXPECT_EQ(memdelet(file, "EEEE"), 0);
    EXPECT_EQ(file->inUse, 0);
    // Clearing set the peak back to 0, so it counts just the one record written afterwards, and
    // the delete does not lower it.
    EXPECT_EQ(file->peak, 1);
}

TEST_F(MemFile, UnlinkWritesStatisticsAndForgetsTheName) {
    fsSessionEnd();
    startSession("kalvo.virtualMachine.trace.level.fsi=8\n");
    memInit(3);
    file = memcreat("orders", 6, 4, 20, 0);
    ASSERT_NE(file, nullptr);
    for (const char* k : {"AAAA", "BBBB", "CCCC", "DDDD"}) ASSERT_EQ(write(k, "v"), 0);
    // Four records in blocks of three need two blocks, which is also why the trace below says 2 *
    // 3 = 6 allocated.
    EXPECT_EQ(memstat("orders", 6)->blocks, 2);
    EXPECT_EQ(memunlink("orders", 6, 0, "MEMORY"), 0);
    EXPECT_EQ(memunlink("orders", 6, 0, "MEMORY"), FS_ENOTFOUND);
    EXPECT_EQ(memlookup("orders", 6), nullptr);
    const std::string text = myTrace();
    EXPECT_NE(text.find("File type: MEMORY, Name: orders"), std::string::npos) << text;
    EXPECT_NE(text.find("Record stats: Peak records used: 4, allocated: 6"), std::string::npos);
    // The store is already empty here, yet the summary with the default record count is still
    // written.
    memfileTerm();
    EXPECT_NE(myTrace().find("Default records allocated per block: 3."), std::string::npos);
}

}  // namespace
}  // namespace kalvo::test
