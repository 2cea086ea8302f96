// A client file transfer read from whole reverse hints into a real local file.
#include "kernel/srck/gui/gui_transfer.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "kernel/srck/gui/gui_test_util.h"
#include "kernel/srck/gui/rhint.h"
#include "tests/support/guiclient.h"
#include "tests/support/guiclient_files.h"

namespace kalvo::test {
namespace {

const std::string P = "\x1b{!";

// The transfer file of the test: records appended to a real file; `refuse` makes the writer
// fail as a full disk does.
struct LocalFile {
    std::string path;
    bool refuse = false;
};
LocalFile* gFile = nullptr;

int appendRecord(const uint8_t* bytes, int length) {
    if (!gFile || gFile->refuse) return -1;
    FILE* f = fopen(gFile->path.c_str(), "ab");
    if (!f) return -1;
    const bool whole = fwrite(bytes, 1, size_t(length), f) == size_t(length);
    return fclose(f) == 0 && whole ? 0 : -1;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<none>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int readWhole(const std::string& hint) {
    std::string copy = hint;
    copy.resize(hint.size() + 300);
    return guiRhint(reinterpret_cast<uint8_t*>(copy.data()), int(hint.size()), -1, 0);
}

class GuiTransferTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        file_.path = testing::TempDir() + "transfer_" + std::to_string(getpid()) + "_" +
                     testing::UnitTest::GetInstance()->current_test_info()->name();
        unlink(file_.path.c_str());
        gFile = &file_;
        guiSetTransferWriter(appendRecord);
    }
    void TearDown() override {
        guiSetTransferWriter(nullptr);
        gFile = nullptr;
        unlink(file_.path.c_str());
        GuiTest::TearDown();
    }
    LocalFile file_;
};

std::string packet(char code, int encoding, const std::string& bytes) {
    const std::string data = GuiClient::encodeStream(encoding, bytes);
    char length[8];
    snprintf(length, sizeof length, "%05zu", data.size());
    return P + code + std::to_string(encoding) + length + data;
}

// Packets in every encoding become records of the file; the empty one ends the exchange.
TEST_F(GuiTransferTest, PacketsBecomeRecordsUntilTheEmptyOne) {
    gui(77, [&](std::string&) {
        guiStreamSetActive(1);
        struct Case { std::string hint; int delivered; } const cases[] = {
            {packet('K', 2, "Hello, "), 7},
            {P + "K1" "00008" "world!\x01\x80", 7},   // 8-to-7: seven bytes kept whole
            {packet('K', 0, std::string("\xff\x00 raw", 6)), 6},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(readWhole(c.hint), int(c.hint.size()));
            EXPECT_EQ(guiStreamTakeReply(), c.delivered);
            EXPECT_EQ(guiStreamNext(), 0);
            EXPECT_EQ(guiStreamGetNextHint(), GH_READ_STREAM);
            EXPECT_EQ(guiStreamGetExpectedReply(), 'K');
        }
        EXPECT_EQ(readWhole(P + "K2" "00000"), 10);
        EXPECT_EQ(guiStreamTakeReply(), 0);
        EXPECT_EQ(guiStreamNext(), 1);
        EXPECT_EQ(guiStreamActive(), 0);
    });
    EXPECT_EQ(contents(file_.path), std::string("Hello, world!\x01") + std::string("\xff\x00 raw", 6));
}

// The largest chunk the file layer asks for, base64-encoded, is longer than 30,000 bytes: it is
// written whole.
TEST_F(GuiTransferTest, ALongEncodedChunkIsWrittenWhole) {
    std::string chunk;
    for (int i = 0; i < 32752; ++i) chunk += char(i * 7);
    gui(77, [&](std::string&) {
        guiStreamSetActive(1);
        const std::string hint = packet('K', 2, chunk);
        ASSERT_GT(hint.size(), 40000u);
        EXPECT_EQ(readWhole(hint), int(hint.size()));
        EXPECT_EQ(guiStreamTakeReply(), 32752);
    });
    EXPECT_EQ(contents(file_.path), chunk);
}

// A packet that cannot be decoded or written ends the transfer and writes nothing of it.
TEST_F(GuiTransferTest, ABadPacketEndsTheTransferAndWritesNothingOfIt) {
    struct Case { const char* name; std::string hint; bool refuse; } const cases[] = {
        {"bad base64", P + "K2" "00003" "abc", false},
        {"unknown encoding", P + "K7" "00003" "abc", false},
        {"bad length digit", P + "K2" "0x003" "abc", false},
        {"the file refuses it", packet('K', 2, "abc"), true},
    };
    for (const Case& c : cases) {
        unlink(file_.path.c_str());
        file_.refuse = c.refuse;
        gui(77, [&](std::string&) {
            guiStreamSetActive(1);
            readWhole(packet('K', 2, "kept"));
            readWhole(c.hint);
            EXPECT_EQ(guiStreamTakeReply(), -1) << c.name;
            EXPECT_EQ(guiStreamNext(), 1) << c.name;
            EXPECT_EQ(guiStreamActive(), 0) << c.name;
            // what follows is read and dropped: the transfer is over
            readWhole(packet('K', 2, "late"));
        });
        EXPECT_EQ(contents(file_.path), c.refuse ? "<none>" : "kept") << c.name;
    }
}

// A large transfer is gathered and written as one record at its end, or not at all.
TEST_F(GuiTransferTest, ALargeTransferIsWrittenWholeOrNotAtAll) {
    // "first second third" encoded whole, then cut into three packets
    const std::string encoded = GuiClient::encodeStream(2, "first second third");
    auto part = [&](size_t at, size_t n) { return GuiClientFiles::largeData(2, encoded.substr(at, n)); };
    struct Case { const char* name; std::string middle; std::string file; int end; } const cases[] = {
        {"whole", part(5, 10), "first second third", 1},
        {"mixed encodings", GuiClientFiles::largeData(0, encoded.substr(5, 10)), "<none>", 0},
        {"bad data", GuiClientFiles::largeData(2, "#########."), "<none>", 0},
    };
    for (const Case& c : cases) {
        unlink(file_.path.c_str());
        gui(77, [&](std::string&) {
            guiStreamSetActive(1);
            EXPECT_EQ(readWhole(P + "c"), 4);
            EXPECT_EQ(guiStreamGetNextHint(), GH_NEXT_PACKET);
            EXPECT_EQ(guiStreamGetExpectedReply(), 'd');
            readWhole(part(0, 5));
            readWhole(c.middle);
            readWhole(part(15, std::string::npos));
            EXPECT_EQ(contents(file_.path), "<none>") << c.name << ": nothing before the end";
            EXPECT_EQ(readWhole(P + "e"), 4);
            EXPECT_EQ(guiStreamEnd(), c.end) << c.name;
            EXPECT_EQ(guiStreamNext(), 1) << c.name;
            EXPECT_EQ(guiStreamLarge(), 0) << c.name;
        });
        EXPECT_EQ(contents(file_.path), c.file) << c.name;
    }
}

// Without a transfer the packets are read whole and dropped, so the input stays in step.
TEST_F(GuiTransferTest, PacketsWithoutATransferAreReadAndDropped) {
    gui(77, [&](std::string&) {
        const std::string k = packet('K', 2, "dropped");
        EXPECT_EQ(readWhole(k), int(k.size()));
        const std::string d = GuiClientFiles::largeData(0, "dropped");
        EXPECT_EQ(readWhole(d), int(d.size()));
        EXPECT_EQ(readWhole(P + "c"), 4);
        EXPECT_EQ(readWhole(P + "e"), 4);
        EXPECT_EQ(guiStreamActive(), 0);
        // a cut packet is an incomplete hint
        EXPECT_EQ(readWhole(P + "K2" "00008" "abcd"), -1);
    });
    EXPECT_EQ(contents(file_.path), "<none>");
}

// Without a transfer file every record is refused.
TEST_F(GuiTransferTest, WithoutAWriterTheTransferFails) {
    guiSetTransferWriter(nullptr);
    gui(77, [&](std::string&) {
        guiStreamSetActive(1);
        readWhole(packet('K', 2, "abc"));
        EXPECT_EQ(guiStreamTakeReply(), -1);
        EXPECT_EQ(guiStreamNext(), 1);
    });
}

TEST(GuiClientFilesTest, NamesOutsideTheStoreAreRefused) {
    struct Case { const char* name; bool safe; } const cases[] = {
        {"f.txt", true}, {"sub/f.txt", true}, {"a..b", true},
        {"", false}, {"/etc/passwd", false}, {"../f", false}, {"sub/../../f", false},
        {"sub\\f", false}, {"..", false},
    };
    for (const Case& c : cases) EXPECT_EQ(GuiClientFiles::safeName(c.name), c.safe) << c.name;
    EXPECT_FALSE(GuiClientFiles::safeName(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace kalvo::test
