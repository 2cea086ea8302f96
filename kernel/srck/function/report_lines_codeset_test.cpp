// The line buffer's cells in a multi-byte session code set (UTF-8 from a real CODESET file).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/function/report_lines.h"
#include "kernel/srck/terminal/report_device.h"
#include "tests/support/codeset_writer.h"
#include "tests/support/report_devices.h"

namespace kalvo::test {
namespace {

class MultiByteLines : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        writeSessionFiles();
        writeZanFile(zanpath, "CODESET", kCsKeyLength, standardCodeSetRecords("UTF8"));
    }
    // Runs `body` in a UTF-8 session with the line buffer open (one line of `width` columns
    // written to a recording device) and answers the written lines.
    std::vector<std::string> lines(int width, const std::function<void()>& body) {
        std::vector<std::string> written;
        runSession("", [&] {
            prepareSessionData(0, "OP1", "X01", true);
            csInit();
            csSetSession("UTF8");
            ASSERT_GT(csSessionWidth(), 1);
            RecordingDevice rec;
            ReportDevice device;
            ASSERT_EQ(lbInit(1, width, &device, 0, 0, 0, LevelJump::kFunctionExit), 0);
            body();
            lbPrintLines(3);
            lbFree();
            for (const auto& e : rec.events) written.push_back(e.text);
        });
        return written;
    }
};

void put(const std::string& text, int col) {
    lbPut(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), 0, -1, col);
}

const std::string kE = "\xC3\xA9";          // é, one column
const std::string kKan = "\xE6\xBC\xA2";    // 漢, two columns

TEST_F(MultiByteLines, CharactersTakeTheirCellsAndCutOnesAreRepaired) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int>> texts;
        std::string written;
    } cases[] = {
        {"one cell of two bytes", {{"x" + kE + "y", 1}}, "x" + kE + "y \n"},
        {"a wide character", {{kKan + "a", 2}}, " " + kKan + "a\n"},
        {"the second cell would pass the width", {{"ab" + kKan, 3}}, "  ab\n"},
        {"a text over its second cell", {{kKan + kKan, 1}, {"z", 2}}, " z" + kKan + "\n"},
        {"a text over its first cell", {{kKan + kKan, 1}, {"zz", 2}}, " zz \n"},
        {"a character cut by the value's end", {{"a" + kKan.substr(0, 2), 1}}, "a   \n"},
    };
    for (const Case& c : cases) {
        const auto written = lines(4, [&] {
            for (const auto& [text, col] : c.texts) put(text, col);
        });
        ASSERT_EQ(written.size(), 1u) << c.what;
        EXPECT_EQ(written[0], c.written) << c.what;
    }
}

}  // namespace
}  // namespace kalvo::test
