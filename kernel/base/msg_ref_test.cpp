// The references of generation errors: where the current function uses a message or a literal,
// from the generator's records of record area 19.
#include <gtest/gtest.h>

#include "kernel/base/lookups.h"
#include "kernel/base/msg_test_util.h"

namespace kalvo::test {
namespace {

// A record of area 19 for the function ORDERS.
std::string use(char kind, const std::string& number, const std::string& object,
                const std::string& code) {
    // The fields add up to 32 + 1 + 6 + 32 + 12 = 83 characters, which puts the location code at
    // offset 71, where ERRMessageRef reads it. The extra byte takes the terminator of snprintf.
    char record[kMessageRefRecord + 1];
    // The number is cut to six characters here and again in the key of ERRMessageRef, so a longer
    // code can serve as its own number: "CGRPNAME15XY" is stored and looked up as "CGRPNA".
    snprintf(record, sizeof record, "%-32s%c%-6.6s%-32.32s%-12.12s", "ORDERS", kind,
             number.c_str(), object.c_str(), code.c_str());
    // The explicit length keeps the trailing blanks, which are part of the fixed layout.
    return std::string(record, kMessageRefRecord);
}

class MessageRef : public MessageTest {
protected:
    // Runs `body` in a session whose current function is ORDERS.
    void inOrders(const std::function<void()>& body) {
        // The name has to be set inside the session and before the body, because the lookup key
        // starts with the current function and use() writes its records for ORDERS.
        session([&] {
            ZMStrAssignSz(sysVarStr(SV_CURFUNCT), "ORDERS");
            body();
        });
    }
};

TEST_F(MessageRef, EveryKindAndLocationCode) {
    messages({});
    // The double blanks in the expected texts come from joining a word that ends in a blank to one
    // that starts with a blank. The last case has a direction letter that is neither i nor o, so
    // nothing follows "TYPE ".
    const struct {
        char kind;
        const char* code;
        const char* place;
    } cases[] = {
        {'E', "CGRPNAME15XY", "GROUP GRPNAME1 - CB#: 5 - FILE: XY"},
        {'E', "F012AB", " - FLD#: 012 - FILE: AB"},
        {'E', "GGRPNAME1 XY", "GROUP GRPNAME1 - FILE: XY"},
        {'F', "034", " - FLD#: 034"},
        {'G', "GROUPONE", "GROUP GROUPONE"},
        {'L', "D007", "DEFAULT VALUE SETTING FOR  - FLD#: 007"},
        {'L', "I008", "INPUT CHECK  - FLD#: 008"},
        {'L', "L042015", " LOGIC-ID: 042 LINE# 015"},
        {'L', "SLS01i", "LS CALL LS01 TYPE INPUT "},
        {'L', "SLS02o", "LS CALL LS02 TYPE OUTPUT "},
        {'L', "W009o", " - FLD#: 009 TYPE OUTPUT "},
        {'L', "W010x", " - FLD#: 010 TYPE "},
    };
    std::vector<std::string> records;
    for (const auto& c : cases) records.push_back(use(c.kind, std::string(c.code), "CUSTOBJ", c.code));
    setGeneratorAreaRecords(records);
    inOrders([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(1, c.kind) + " " + c.code);
            // Starting with some text shows that the reference is appended and does not replace
            // what the caller has written.
            Text buffer("Error: ");
            EXPECT_EQ(ERRMessageRef(c.kind, c.code, buffer.get()), 0);
            EXPECT_EQ(textOf(buffer.get()),
                      std::string("Error: SUPERLAYER FUNCTION CUSTOBJ ") + c.place);
        }
    });
}

TEST_F(MessageRef, NoReferenceLeavesTheBufferAsItWas) {
    messages({});
    // X01 has a location letter unknown to kind E, B01 has a blank code, and L01Q01 has a letter
    // among its three number digits, so its number is not lowered. NONE has no record, and kind H
    // is refused before the record area is selected.
    setGeneratorAreaRecords({use('E', "X01", "CUSTOBJ", "XWHATEVER"), use('E', "B01", "CUSTOBJ", ""),
                             use('L', "L01Q01", "CUSTOBJ", "Q1")});
    inOrders([] {
        RecArea& area = currentRecArea();
        // A copy, since the reference would follow the changes being checked.
        const RecArea before = area;
        const bool wasOff = messageSession().messagesOff;
        const struct {
            char kind;
            const char* number;
        } cases[] = {{'E', "X01"}, {'E', "B01"}, {'E', "NONE"}, {'L', "L01Q01"}, {'H', "X01"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(1, c.kind) + " " + c.number);
            Text buffer("kept");
            EXPECT_EQ(ERRMessageRef(c.kind, c.number, buffer.get()), -1);
            EXPECT_EQ(textOf(buffer.get()), "kept");
            // The record area and the message switch come back.
            EXPECT_EQ(currentRecArea().type, before.type);
            EXPECT_EQ(currentRecArea().buffer, before.buffer);
            EXPECT_EQ(messageSession().messagesOff, wasOff);
        }
    });
}

TEST_F(MessageRef, LiteralsAreLoweredToTheNextOnePresent) {
    messages({});
    setGeneratorAreaRecords({use('L', "L01003", "LITOBJ", "L001002"), use('L', "L02007", "ITSELF", "D001")});
    inOrders([] {
        Text buffer;
        EXPECT_EQ(ERRMessageRef('L', "L01005", buffer.get()), 0);
        EXPECT_EQ(textOf(buffer.get()), "SUPERLAYER FUNCTION LITOBJ  LOGIC-ID: 001 LINE# 002");
        // Below the first there is nothing.
        Text none;
        // The search goes through 002, 001 and 000 and ends there; it does not go up to the
        // existing 003.
        EXPECT_EQ(ERRMessageRef('L', "L01002", none.get()), -1);
        // A literal of the function by its identifier and the current literal number.
        messageSession().literalId = [](int index) -> const char* { return index == 2 ? "L02" : nullptr; };
        // Identifier "L02" and number 7 are joined to "L02007", the second record.
        messageSession().literalNumber = 7;
        Text literal;
        EXPECT_EQ(ERRLiteralText(2, literal.get()), 0);
        EXPECT_EQ(textOf(literal.get()), "SUPERLAYER FUNCTION ITSELF DEFAULT VALUE SETTING FOR  - FLD#: 001");
        Text other;
        // Index 3 has no identifier, so the key carries three blanks before 007 and no lowered
        // number matches a record.
        EXPECT_EQ(ERRLiteralText(3, other.get()), -1);
    });
}

}  // namespace
}  // namespace kalvo::test
