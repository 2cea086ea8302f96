// System variables, the literal texts from MSGF, the number constants and the clock variables.
#include "kernel/srck/context/system_variables.h"

#include <gtest/gtest.h>
#include <time.h>

#include <vector>

#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/values/session_seams.h"

namespace kalvo::test {
namespace {

// Bodies run on the session's own thread, where threadContext() finds the prepared structure. A
// failing ASSERT inside a body leaves only that body, not the test around it.
class SystemVariables : public SessionTest {
protected:
    // A prepared session: the full form with operator "OP1" and co/div "X01".
    SessionEnd prepared(const std::function<void()>& body, bool bus = false,
                        const std::string& extra = "") {
        return runSession(extra, [&] {
            // The flag has to be set before the preparation, which gives @RFUNCT its value or
            // leaves it empty accordingly.
            threadContext().pGS->busSession = bus ? 1 : 0;
            prepareSessionData(0, "OP1", "X01", true);
            body();
        });
    }
};

// The table belongs to the running level, so this works only inside a session body. The result
// counts 16-bit words, not bytes.
uint32_t wordOf(int number) { return currentFnl()->sysvartab[number - 1]; }

TEST_F(SystemVariables, TheAreaHoldsTheTableThenTheSlotsInNumberOrder) {
    writeSessionFiles();
    const SessionEnd end = prepared([] {
        GlobalStructure& gs = *threadContext().pGS;
        EXPECT_EQ(gs.vars.nsysvar, 106);
        EXPECT_EQ(sysVarCount(), 106);
        EXPECT_EQ(gs.vars.datalen, 5372);
        EXPECT_EQ(reinterpret_cast<char*>(gs.fnl.sysvartab), gs.fnl.datap);
        const struct {
            int number;
            uint32_t word;
        } offsets[] = {{1, 212}, {2, 220}, {10, 325}, {11, 516}, {106, 2682}};
        // Word 212 is byte 424, right behind the 106 table entries of 4 bytes. Variables 1 and 2
        // lie 8 words apart, 16 bytes for a 20-digit number. From 10 to 11 it is 191 words or 382
        // bytes, the 128 spare ones included. Variable 106 starts at byte 5364 and its 8 bytes end
        // the area at 5372.
        for (const auto& o : offsets) EXPECT_EQ(wordOf(o.number), o.word) << o.number;
        // Kinds and capacities by the layout.
        EXPECT_EQ(zmlayout::numCapacity(sysVarNum(SV_DATE)), 20);
        EXPECT_EQ(zmlayout::strCapacity(sysVarStr(SV_INPUT_STR)), 250);
        EXPECT_EQ(zmlayout::strCapacity(sysVarStr(SV_RPTOPT)), 134);
        ASSERT_NE(sysVarWStr(SV_WACC), nullptr);
        EXPECT_EQ(zmlayout::wstrCapacity(sysVarWStr(SV_WACC)), 128);
        EXPECT_EQ(zmlayout::wstrCapacity(sysVarWStr(SV_WCOM9)), 30);
        EXPECT_EQ(zmlayout::wstrCapacity(sysVarWStr(SV_WCOM10)), 80);
        // The typed accessors check the kind: a wide variable asked for as a plain string answers
        // null, not a misread slot.
        EXPECT_EQ(sysVarStr(SV_WACC), nullptr);
        EXPECT_EQ(zmlayout::strCapacity(sysVarStr(SV_SERVERID)), 49);
        EXPECT_EQ(zmlayout::strCapacity(sysVarStr(SV_LAST)), 3);
        // One past the last number and 0, one before the first, are both refused.
        EXPECT_EQ(sysVarSlot(107), nullptr);
        EXPECT_EQ(sysVarSlot(0), nullptr);
        // One pass visits the slot of every variable in number order; none without a level.
        std::vector<unsigned char*> visited;
        // The lambda captures nothing so that it can be passed as a plain function pointer; the
        // vector travels through the untyped argument.
        auto collect = [](unsigned char* slot, void* into) {
            static_cast<std::vector<unsigned char*>*>(into)->push_back(slot);
        };
        sysVarEachSlot(currentFnl(), collect, &visited);
        ASSERT_EQ(int(visited.size()), sysVarCount());
        for (int n = 1; n <= sysVarCount(); ++n) EXPECT_EQ(visited[size_t(n - 1)], sysVarSlot(n)) << n;
        visited.clear();
        sysVarEachSlot(nullptr, collect, &visited);
        EXPECT_TRUE(visited.empty());
        // Session pointers.
        EXPECT_EQ(gs.fnl.funp, sysVarStr(SV_FUNCT));
        EXPECT_EQ(gs.fnl.cfunp, sysVarStr(SV_CURFUNCT));
        EXPECT_EQ(gs.vars.sacc, sysVarStr(SV_SACC));
        EXPECT_EQ(gs.vars.wacc, sysVarWStr(SV_WACC));
        EXPECT_EQ(gs.vars.nacc, sysVarNum(SV_NACC));
        EXPECT_EQ(gs.vars.numInput, sysVarNum(SV_INPUT_NUM));
        EXPECT_EQ(gs.vars.wideInput, sysVarWStr(SV_INPUT_WIDE));
        EXPECT_TRUE(zmlayout::numIsZero(sysVarNum(SV_PSEQ)));
        EXPECT_EQ(sysSaccHome(), sysVarStr(SV_SACC));
        EXPECT_EQ(sysInputHome(), sysVarStr(SV_INPUT_STR));
        EXPECT_EQ(sysDate(), sysVarNum(SV_DATE));
        // The current variable.
        const uint16_t header = selectSystemVariable(SV_NACC);
        EXPECT_EQ(header & 3, 3);
        // The current operand points behind the slot's 2-byte header, while the header itself is
        // the return value.
        EXPECT_EQ(gs.fnl.curopnd, sysVarSlot(SV_NACC) + 2);
        EXPECT_EQ(selectSystemVariable(200), 0);
        // The values the full form gives.
        EXPECT_EQ(textOf(sysVarStr(SV_RFUNCT)), "@RFUNCT");
        EXPECT_EQ(textOf(sysVarStr(SV_OPR)), "OP1");
        EXPECT_EQ(textOf(sysVarStr(SV_COMP)), "X01");
        // The terminal set-up's files lay their fields out right behind the area.
        EXPECT_EQ(reinterpret_cast<char*>(repoFieldSlot(FILGetpFCB(1), 1)), gs.fnl.datap + 5372);
    });
    // An exit status would mean that the session ended early, with the remaining expectations of
    // the body never run.
    EXPECT_FALSE(end.exitStatus.has_value());
}

// The last argument of prepared() selects the bus session; the same preparation without it yields
// "@RFUNCT" in the test above.
TEST_F(SystemVariables, TheBusRoadLeavesRfunctEmpty) {
    writeSessionFiles();
    const SessionEnd end = prepared([] { EXPECT_EQ(textOf(sysVarStr(SV_RFUNCT)), ""); }, true);
    EXPECT_FALSE(end.exitStatus.has_value());
}

// Needs no session. The first and the last variable have slots but no name, so code that looks up
// names must expect null at both ends.
TEST(SystemVariableNames, NamesRunFromTimeToClientId) {
    EXPECT_EQ(sysVarName(1), nullptr);
    EXPECT_STREQ(sysVarName(2), "@TIME");
    EXPECT_STREQ(sysVarName(10), "$INPUT");
    EXPECT_STREQ(sysVarName(21), "#INPUT");
    EXPECT_STREQ(sysVarName(22), "@PAGE#");
    EXPECT_STREQ(sysVarName(53), "@WACC");
    EXPECT_STREQ(sysVarName(58), "!INPUT");
    EXPECT_STREQ(sysVarName(68), "@!COM10");
    EXPECT_STREQ(sysVarName(105), "@CLIENTID");
    EXPECT_EQ(sysVarName(106), nullptr);
}

// The clock seam takes a plain function, which cannot carry a captured value, so the time sits in
// a global. It is set before the session thread starts and only read there.
time_t gClock = 0;
time_t testClock() { return gClock; }

TEST_F(SystemVariables, TheClockFillsTimeAndDateWithTheSessionsOffset) {
    writeSessionFiles();
    tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 1;
    when.tm_mday = 3;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 7;
    // timegm reads the fields as UTC, so the instant does not depend on the machine's time zone.
    // Month 1 is February, as tm_mon counts from 0.
    gClock = timegm(&when);
    const SessionEnd end = prepared([] {
        sessionSeams().now = testClock;
        DATGetNow();
        EXPECT_EQ(textOf(sysVarStr(SV_TIME)), "090507");
        EXPECT_EQ(Ntoi(sysVarNum(SV_DATE)), 82579);
        // One hour in seconds moves 09:05:07 to 10:05:07 on the same day, so the date number must
        // not change. No pointers are set again: the seam reads the offset through its address.
        threadContext().pGS->vars.timeOffset = 3600;
        DATGetNow();
        EXPECT_EQ(textOf(sysVarStr(SV_TIME)), "100507");
        EXPECT_EQ(Ntoi(sysVarNum(SV_DATE)), 82579);
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

// The capacity of 20 comes from the digit count that setNumberConstants passes to numInit, the
// same one the system-variable slots use.
TEST_F(SystemVariables, NumberConstantsAreOneAndMinusOne) {
    writeSessionFiles();
    prepared([] {
        GlobalStructure& gs = *threadContext().pGS;
        EXPECT_EQ(Ntoi(gs.vars.one.get()), 1);
        EXPECT_EQ(Ntoi(gs.vars.minusOne.get()), -1);
        EXPECT_EQ(zmlayout::numCapacity(gs.vars.one.get()), 20);
    });
}

TEST_F(SystemVariables, StandardLiteralsFillTheTableByteForByte) {
    writeSessionFiles();
    const SessionEnd end = prepared([] {
        ASSERT_EQ(sessionLiteralCount(), 95);
        // Literal numbers start at 1 and the array at 0, hence n - 1.
        for (int n = 1; n <= 95; ++n) EXPECT_STREQ(sessionLiteral(n), kStandardLiterals[n - 1]) << n;
        // strlen also proves the closing zero byte: without it the count would run on into the
        // length byte of literal 38.
        EXPECT_EQ(strlen(sessionLiteral(37)), 64u);
        EXPECT_STREQ(sessionLiteral(37),
                     "Relocate Window: Use arrow keys to move, press REFRESH when done");
        EXPECT_EQ(sessionLiteral(96), nullptr);
        // The date names reach the date routines through the literals.
        EXPECT_STREQ(kernelMessage(40), "JANUARY");
        EXPECT_STREQ(kernelMessage(52), "TUESDAY");
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

TEST_F(SystemVariables, LiteralsEndAtTheFirstMissingRecord) {
    std::vector<std::string> records = standardLiteralRecords();
    // Index 39 holds literal 40. Literals 41 to 95 remain in the file, so the test shows that
    // loading stops at the gap instead of skipping it.
    records.erase(records.begin() + 39);  // literal 40
    // MSGF is written directly, because writeSessionFiles would fill it with the complete set.
    writeZanFile(zanpath, "MSGF", 36, records);
    writeRepoFile(zanpath, repoFileTable[RF_TERMMAST], {{"DEFAULT ", {{1, repoText("ANSI")}}}});
    const SessionEnd end = prepared([] {
        EXPECT_EQ(sessionLiteralCount(), 39);
        EXPECT_STREQ(sessionLiteral(39), kStandardLiterals[38]);
        EXPECT_EQ(sessionLiteral(40), nullptr);
        EXPECT_EQ(sessionLiteral(41), nullptr);
        // Without the literal the built-in name stands in.
        EXPECT_STREQ(kernelMessage(40), "JANUARY");
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

TEST_F(SystemVariables, LiteralRecordsAreReadAsTheMessageFileHoldsThem) {
    // Only the 36-byte key is kept, and the bytes behind it are joined by hand. The length escapes
    // stand in strings of their own because a hex escape would swallow following letters such as
    // the A, B and C of "ABC".
    const std::string key1 = messageRecord("@LITERAL", 'E', 1, "").substr(0, 36);
    const std::string key2 = messageRecord("@LITERAL", 'E', 2, "").substr(0, 36);
    const std::string key3 = messageRecord("@LITERAL", 'E', 3, "").substr(0, 36);
    const std::string key4 = messageRecord("@LITERAL", 'E', 4, "").substr(0, 36);
    const std::string key5 = messageRecord("@LITERAL", 'E', 5, "").substr(0, 36);
    // Hand-made records: a flag byte before the length, an empty text, a length that claims more
    // than the record holds, and a translation tag behind the text.
    writeZanFile(zanpath, "MSGF", 36,
                 {key1 + "\x80\x05" + "FLAGS", key2, key3 + "\x09" + "SHORT", key4 + "\x03" + "ABCN1x",
                  key5 + "\x02" + "OK"});
    writeRepoFile(zanpath, repoFileTable[RF_TERMMAST], {{"DEFAULT ", {{1, repoText("ANSI")}}}});
    const SessionEnd end = prepared([] {
        EXPECT_EQ(sessionLiteralCount(), 5);
        // Byte 36 is the flag 0x80, byte 37 the length 5, and the text starts at byte 38.
        EXPECT_STREQ(sessionLiteral(1), "FLAGS");
        // This record is the bare key: its 36 bytes are enough to count as read, so loading goes
        // on to literal 3.
        EXPECT_STREQ(sessionLiteral(2), "");
        // The length byte claims 9, but only 5 bytes follow it, and the text is cut to those.
        EXPECT_STREQ(sessionLiteral(3), "SHORT");
        // The length 3 ends the text before the tag "N1x", although the record holds those bytes
        // too.
        EXPECT_STREQ(sessionLiteral(4), "ABC");
        EXPECT_STREQ(sessionLiteral(5), "OK");
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

// Texts of 101 or 102 bytes take 103 or 104 in the buffer: 9 * 103 + 86 * 104 = 9871 bytes in all,
// about twice the first block. Seven steps of 800 are needed, which makes 10540.
TEST_F(SystemVariables, TheLiteralBufferGrowsWithoutLosingTexts) {
    std::vector<std::string> records, texts;
    for (int n = 1; n <= 95; ++n) {
        // The letter changes with n and the number is appended, so a text stored under the wrong
        // number or overwritten by its neighbour shows up.
        texts.push_back(std::string(100, char('A' + n % 26)) + std::to_string(n));
        records.push_back(messageRecord("@LITERAL", 'E', n, texts.back()));
    }
    writeZanFile(zanpath, "MSGF", 36, records);
    writeRepoFile(zanpath, repoFileTable[RF_TERMMAST], {{"DEFAULT ", {{1, repoText("ANSI")}}}});
    const SessionEnd end = prepared([&] {
        const SessionVariables& v = threadContext().pGS->vars;
        ASSERT_EQ(v.literalCount, 95);
        EXPECT_GT(v.literalSize, 4940);
        // Growth happens in whole steps on top of the first block, so the remainder must be 0.
        EXPECT_EQ((v.literalSize - 4940) % 800, 0);
        // All texts are compared after the last growth, which shows that the stored offsets still
        // lead to the early literals once the buffer has been enlarged.
        for (int n = 1; n <= 95; ++n) EXPECT_EQ(sessionLiteral(n), texts[size_t(n - 1)]) << n;
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

}  // namespace
}  // namespace kalvo::test
