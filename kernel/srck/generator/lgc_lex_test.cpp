// The token reader: the token streams of logic lines, inserted tokens, line types, built-ins
// with their special readings, objects and members, global logics by name, and its errors.
#include <ctype.h>

#include <gtest/gtest.h>

#include "kernel/srck/generator/lgc_compile.h"
#include "kernel/srck/generator/lgc_compile_test_util.h"
#include "kernel/sql/qggen_test_util.h"
#include "kernel/sql/sql_state.h"
#include "kernel/srck/generator/lgc_lex.h"
#include "kernel/srck/generator/lgc_symtab.h"

namespace {

using lgctest::Lines;
using lgctest::plain;

class LexTest : public lgctest::CompilerTest {};

struct StreamCase {
    Lines lines;
    const char* tokens;
};

TEST_F(LexTest, TokenStreams) {
    const StreamCase cases[] = {
        // The old one-line IF: "(" and ")" around the condition, closed at its line's end.
        {plain({"IF #A = 1 THEN #B = 2, #C = 3"}), "IF ( #A = 1 ) THEN #B = 2 #C = 3 NEWLINE ENDIF"},
        {plain({"IF #A = 1 ELSE #B = 2"}), "IF ( #A = 1 ) ENDIF ELSE #B = 2 NEWLINE ENDIF"},
        {plain({"IF #A = 1 THEN #B = 2 ELSE #B = 3", "#C = 1"}),
         "IF ( #A = 1 ) THEN #B = 2 ENDIF ELSE #B = 3 NEWLINE ENDIF #C = 1"},
        // ";" closes it early.
        {plain({"IF #A = 1 THEN #B = 2; #C = 3"}), "IF ( #A = 1 ) THEN #B = 2 NEWLINE ENDIF #C = 3"},
        // A continuation line keeps it open; line breaks are white space otherwise.
        {Lines{{"", "IF #A = 1 THEN #B = 2,"}, {":", " #C = 3"}}, "IF ( #A = 1 ) THEN #B = 2 #C = 3 NEWLINE ENDIF"},
        {plain({"#A = 1", "#B = 2"}), "#A = 1 #B = 2"},
        // Block syntax after NEWLOGIC: IF and THEN insert nothing.
        {plain({"NEWLOGIC", "IF #A = 1 THEN", "#B = 2", "ENDIF"}), "NEWLINE IF #A = 1 THEN #B = 2 ENDIF"},
        // The closers in front of WHEN and OTHERWISE.
        {plain({"CASE #X", "WHEN 1: #A = 1", "OTHERWISE: #A = 2", "ENDCASE"}),
         "CASE #X ENDCASE WHEN 1 : #A = 1 ENDCASE OTHERWISE : #A = 2 ENDCASE"},
        // Operators: "**" is "^", "[" and "]" are parentheses, "#" alone is inequality, "%" the
        // remainder.
        {plain({"#X = #A ** #B"}), "#X = #A ^ #B"},
        {plain({"DEFINE #Y(10, 5)", "#X = #Y[3] + #Y(3)"}),
         "DEFINE DEFINE-NAME(#Y) ( 10 , 5 ) #X = #Y ( 3 ) + #Y ( 3 )"},
        {plain({"IF #A # 1 THEN #A %= 3"}), "IF ( #A # 1 ) THEN #A % = 3 NEWLINE ENDIF"},
        {plain({"#A = 7 % 3 <> 2"}), "#A = 7 % 3 < > 2"},
        // Keywords that are numbers; case does not matter for keywords.
        {plain({"#X = TRUE + false + Validate"}), "#X = 1 + 0 + 99"},
        // Literal forms and numbers: the same value is one literal.
        {plain({"$A = 'x' + \"y\" + A'z'", "!W = W'abcd'", "#N = 1.50 + 001.5"}),
         "$A = 'x' + 'y' + 'z' !W = W'abcd' #N = 1.5 + 1.5"},
        // MSG and FLD without "(" get implicit parentheses around their next token.
        {plain({"MSG 12", "MSG(13)", "FLD #F"}), "MSG ( 12 ) MSG ( 13 ) FLD ( #F )"},
        // DEFINE names up to the line's end; then names are used.
        {plain({"DEFINE $N(40), #T(10, 5)", "$N = $N"}),
         "DEFINE DEFINE-NAME($N) ( 40 ) , DEFINE-NAME(#T) ( 10 , 5 ) $N = $N"},
        // The item is declared at its ")": the next token already sees the array.
        {plain({"DEFINE #U(3, 5)", "#U(1) = 2"}), "DEFINE DEFINE-NAME(#U) ( 3 , 5 ) #U ( 1 ) = 2"},
        {plain({"DEFINE #V(, 5) #W(2)", "#V = 1"}), "DEFINE DEFINE-NAME(#V) ( , 5 ) DEFINE-NAME(#W) ( 2 ) #V = 1"},
        // Built-ins: the token of their kind, the bare first word of GMSG and TASK_EXIT.
        {plain({"#L = LEN($A)", "$B = TRIM($A)", "GMSG(HELLO, 1)", "TASK_EXIT(DONE)"}),
         "#L = LEN ( $A ) $B = TRIM ( $A ) GMSG ( 'HELLO' , 1 ) TASK_EXIT ( 'DONE' )"},
        // Keywords with signs in their names.
        {plain({"#N = LINK_CLIENT_VAR(%IN% $A, %BOTH% #B, %OUT% !C)", "DSEL-VT", "IF $A IN-RANGE 'a', 'z' THEN DSELF"}),
         "#N = LINK_CLIENT_VAR ( %IN% $A , %BOTH% #B , %OUT% !C ) DSELF IF ( $A IN-RANGE 'a' , 'z' ) THEN DSELF "
         "NEWLINE ENDIF"},
        // The %/& names.
        {plain({"%$P = %#Q + &#R"}), "%$P = %#Q + &#R"},
        // Steps: the label before the line's first token.
        {Lines{{"", "#A = 1"}, {"5", "#B = 2"}, {"12", "STEP 5"}}, "#A = 1 STEP-LABEL(5) #B = 2 STEP-LABEL(12) STEP 5"},
        // Comment lines, empty texts and the kind letters are not read as tokens.
        {Lines{{"*", "#A = 1"}, {"N", "#B = 2"}, {"", ""}, {"d", "#C = 3"}}, "#B = 2"},
        // A one-line IF on the block's last line is closed too.
        {plain({"IF #A = 1 THEN #B = 2"}), "IF ( #A = 1 ) THEN #B = 2 NEWLINE ENDIF"},
    };
    for (const StreamCase& k : cases) {
        SCOPED_TRACE(k.lines.front().second);
        EXPECT_EQ(lex(k.lines), k.tokens);
    }
}

TEST_F(LexTest, TokenClasses) {
    begin(plain({"DEFINE $T(2, 5)", "$A = %$P + $T(1) + 'x' + !W + W'ab' + %!V", "#N = %#Q + 1 + LEN($A)"}));
    std::vector<int> got;
    for (int t; (t = lgcLex()) != kTokEnd;) got.push_back(t);
    const std::vector<int> want = {
        TOK_DEFINE, TOK_DEFINE_NAME, '(', TOK_NUM_LIT, ',', TOK_NUM_LIT, ')',
        TOK_STR_VAR, '=', TOK_STR_PARM, '+', TOK_STR_ARRAY, '(', TOK_NUM_LIT, ')', '+', TOK_STR_LIT, '+',
        TOK_WIDE_VAR, '+', TOK_WIDE_LIT, '+', TOK_WIDE_PARM,
        TOK_NUM_VAR, '=', TOK_NUM_PARM, '+', TOK_NUM_LIT, '+', TOK_NUMFN_NAME, '(', TOK_STR_VAR, ')'};
    EXPECT_EQ(got, want);
}

TEST_F(LexTest, AllCommentBlockEndsAtOnce) {
    begin(Lines{{"*", "#A = 1"}, {"*", "IF"}});
    EXPECT_EQ(lgcLex(), kTokEnd);
    EXPECT_EQ(lgcLex(), kTokEnd);
}

TEST_F(LexTest, KindLetterAndDebugLines) {
    begin(Lines{{"A", "$A = 'x'"}, {"", "$B = $A"}});
    EXPECT_EQ(tokens(), "$A = 'x' $B = $A");
    EXPECT_EQ(c().lex.kind, 'A');
    // With a debugger attached "D" lines compile, and D is the kind letter.
    c().seams.debugger = true;
    begin(Lines{{"n", "#A = 1"}, {"D", "#B = 2"}});
    EXPECT_EQ(tokens(), "#A = 1 #B = 2");
    EXPECT_EQ(c().lex.kind, 'D');
}

// The statement after SQL goes to the SQL generator, which reads it from the scanner's lines up
// to ENDSQL (outside quotes); the tokens go on behind it.
TEST_F(LexTest, SqlStatementsAreNumbered) {
    kalvo::test::FakeGenSide gen;
    gen.install();
    SqlGenNeighbours n = sqlGenNeighbours();
    const SqlGenNeighbours scanner = lgcSqlScannerEntries();
    n.scanLine = scanner.scanLine;
    n.scanAdvance = scanner.scanAdvance;
    n.scanNextLine = scanner.scanNextLine;
    n.hostVariable = scanner.hostVariable;
    n.stringConstant = scanner.stringConstant;
    setSqlGenNeighbours(n);
    ASSERT_EQ(qgSqlBaseStartup(), 0);
    ASSERT_EQ(qgGnStart("F", 1), 0);
    begin(Lines{{"", "SQL SELECT A FROM T"}, {":", " WHERE B = :#K ENDSQL"},
                {"", "SQL UPDATE T SET A = 'ENDSQL'"}, {"", "ENDSQL #A = 1"}});
    EXPECT_EQ(tokens(), "SQL ( 1 ) SQL ( 2 ) #A = 1");
    ASSERT_EQ(qgGnEnd(1, 1), 0);
    const std::string j = gen.chain('J');
    EXPECT_NE(j.find("SELECT A FROM T WHERE B = "), std::string::npos) << j;
    EXPECT_NE(j.find("UPDATE T SET A = 'ENDSQL' "), std::string::npos) << j;
    // The host variable is the symbol table's #K.
    const SymNode* k = symFindName("#K");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(j.substr(j.find("SELECT A FROM T") - 8, 4), kalvo::test::be32(uint32_t(k->position)));
    // The generator's errors end the block.
    begin(plain({"SQL SELECT 'open ENDSQL"}));
    EXPECT_EQ(tokens(), "error 78");
    EXPECT_NE(c().lastInsert.find(" LGCID: "), std::string::npos) << c().lastInsert;
    EXPECT_NE(c().lastInsert.find(" LINE: 001"), std::string::npos) << c().lastInsert;
    const std::string longName = "SQL SELECT :" + std::string(251, 'V') + " ENDSQL";
    begin(plain({longName.c_str()}));
    EXPECT_EQ(tokens(), "error 771");
    begin(plain({"SQL SELECT A"}));
    EXPECT_EQ(tokens(), "error 391");
    c().seams.sqlStatement = [](int32_t*) { return 0; };
    begin(plain({"SQL SELECT ENDSQL"}));
    EXPECT_EQ(tokens(), "error 79");
    qgSqlBaseShutdown();
    gen.uninstall();
}

TEST_F(LexTest, GlobalLscallEntersItsPair) {
    begin(plain({"GLOBAL_LSCALL(GLOB, SCR1)", "GLOBAL_LSCALL(OTHER)", "GLOBAL_LSCALL(GLOB, SCR1)"}));
    EXPECT_EQ(tokens(), "GLOBAL_LSCALL ( 'GLOB' , 1 ) GLOBAL_LSCALL ( 'OTHER' , 2 ) GLOBAL_LSCALL ( 'GLOB' , 1 )");
    ASSERT_EQ(c().globalCalls.size(), 2u);
    EXPECT_EQ(c().globalCalls[0].screen, "SCR1");
    EXPECT_EQ(c().globalCalls[1].screen, "");
    EXPECT_EQ(c().globalCalls[0].block, -1);  // called from the function's own logic
    // The same pair called from a global logic's block (number 3) is an entry of its own.
    begin(plain({"GLOBAL_LSCALL(GLOB, SCR1)", "GLOBAL_LSCALL(GLOB, SCR1)"}), "CALLER", 3, true);
    EXPECT_EQ(tokens(), "GLOBAL_LSCALL ( 'GLOB' , 3 ) GLOBAL_LSCALL ( 'GLOB' , 3 )");
    ASSERT_EQ(c().globalCalls.size(), 3u);
    EXPECT_EQ(c().globalCalls[2].block, 3);
    // The pairs come from the generation area: none left is 906.
    c().areaUsed = c().areaSize - 10;
    begin(plain({"GLOBAL_LSCALL(THIRD)"}));
    EXPECT_EQ(tokens(), "error 906");
}

TEST_F(LexTest, GlobalLogicsCalledByName) {
    lines_.add("GETRATE", "", Lines{{"N", "PARMS(#P, $Q(), !W)"}, {"", "RETURN(#P)"}});
    lines_.add("DOIT", "", Lines{{"P", "#A = 1"}});
    lines_.add("ODD", "", Lines{{"", "#A = 1"}});
    begin(plain({"#R = GETRATE(1, $S, !T)", "DOIT()", "#R = GETRATE(2)"}));
    int32_t v = 0;
    EXPECT_EQ(lgcLex(&v), TOK_NUM_VAR);
    EXPECT_EQ(lgcLex(&v), '=');
    EXPECT_EQ(lgcLex(&v), TOK_NUMFN_NAME);
    // Its place in the logic list is its link number; its PARMS are the argument types.
    ASSERT_EQ(c().logicList.size(), 1u);
    EXPECT_EQ(c().logicList[0], "GETRATE");
    EXPECT_EQ(v, 1);
    ASSERT_NE(lexArgTypes(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lexArgTypes())), "\x08\x10\x04");
    lexPop();
    EXPECT_EQ(tokens(), "( 1 , $S , !T ) ROUTINE-NAME(2) ( ) #R = NUMFN-NAME(1) ( 2 )");
    EXPECT_EQ(c().logicList.size(), 2u);
    // A global logic without a kind letter, or no logic at all, is no name: 71.
    begin(plain({"ODD()"}));
    EXPECT_EQ(tokens(), "error 71");
    begin(plain({"NOSUCH()"}));
    EXPECT_EQ(tokens(), "error 71");
}

TEST_F(LexTest, LogicListFullIs104) {
    c().logicListLimit = 1;
    lines_.add("ONE", "", Lines{{"P", "#A = 1"}});
    lines_.add("TWO", "", Lines{{"P", "#A = 1"}});
    begin(plain({"ONE()", "TWO()"}));
    EXPECT_EQ(tokens(), "error 104");
}

// The GUI objects of a few tags, with members copied from rows of the property catalogue and
// the object-method table.
bool findObject(const char* name, LgcObjectInfo* info) {
    const std::string n = name;
    if (n != "BTN" && n != "SSO") return false;
    info->objectNumber = n == "BTN" ? 5001 : 5002;
    info->type = n == "BTN" ? 43 : 17;
    return true;
}
bool findMember(int, const char* name, bool call, LgcMemberInfo* info) {
    std::string n = name;
    for (char& ch : n) ch = char(toupper(uint8_t(ch)));
    if (!call && n == "VISIBLE") *info = {TOK_NUM_ATTR, 16, ""};
    else if (!call && n == "LABEL") *info = {TOK_STR_ATTR, 5, ""};
    else if (call && n == "REFRESH") *info = {TOK_CALL_METHOD, 1, ""};
    else if (call && n == "MEANINGS") *info = {TOK_NUM_METHOD, 13, "\x01"};
    else if (call && n == "GETSTRINGVALUE") *info = {TOK_STR_METHOD, 206, ""};
    else if (call && n == "BUTTON") *info = {TOK_OBJ_METHOD_REF, 0, "\x01"};
    else return false;
    return true;
}

TEST_F(LexTest, ObjectsAndMembers) {
    c().seams.findObject = findObject;
    c().seams.findMember = findMember;
    begin(plain({"BTN.VISIBLE = 1", "BTN.Label = 'x'", "BTN.REFRESH()", "#N = BTN.MEANINGS('a')",
                 "$S = BTN.GETSTRINGVALUE()", "BTN.BUTTON('k').LABEL = 'y'"}));
    EXPECT_EQ(tokens(),
              "OBJECT-NAME NUM-ATTR = 1 OBJECT-NAME STR-ATTR = 'x' OBJECT-NAME CALL-METHOD ( ) "
              "#N = OBJECT-NAME NUM-METHOD ( 'a' ) $S = OBJECT-NAME STR-METHOD ( ) "
              "OBJECT-NAME OBJ-METHOD-REF ( 'k' ) STR-ATTR = 'y'");
    // Values: the object-number literal, the property-id literal, the method id + 256.
    begin(plain({"BTN.VISIBLE = 1 BTN.REFRESH()"}));
    int32_t v = 0;
    EXPECT_EQ(lgcLex(&v), TOK_OBJECT_NAME);
    EXPECT_STREQ(symAt(v)->text, "5001");
    EXPECT_EQ(lgcLex(&v), TOK_NUM_ATTR);
    EXPECT_STREQ(symAt(v)->text, "16");
    lgcLex(&v);
    lgcLex(&v);
    lgcLex(&v);
    EXPECT_EQ(lgcLex(&v), TOK_CALL_METHOD);
    EXPECT_EQ(v, 1 + 256);
    // A member that is neither: a property is 786, a call token 344 (no production takes it).
    begin(plain({"BTN.COLOUR = 1"}));
    EXPECT_EQ(tokens(), "error 786");
    EXPECT_EQ(lex(plain({"BTN.BLINK()"})), "OBJECT-NAME NO-MEMBER ( )");
    EXPECT_EQ(lex(plain({"NOBJ.VISIBLE = 1"})), "error 713");
    // A single sign-on object is not for logic of a logical screen.
    EXPECT_EQ(lex(plain({"SSO.VISIBLE = 1"})), "OBJECT-NAME NUM-ATTR = 1");
    begin(plain({"SSO.VISIBLE = 1"}), "SCR", 2, true);
    EXPECT_EQ(tokens(), "error 821");
}

// Single sign-on objects: a local (ORDERS) and a parameter (CUSTOMER), members of the member
// list in their exact case; a GUI object beside them.
bool findSsoObject(const char* name, LgcObjectInfo* info) {
    const std::string n = name;
    if (n == "ORDERS") *info = {9, 17};
    else if (n == "CUSTOMER") *info = {10, 18};
    else if (n == "BTN") *info = {5001, 43};
    else return false;
    return true;
}
bool findSsoMember(int type, const char* name, bool call, LgcMemberInfo* info) {
    if (type != 17 && type != 18) return false;
    const struct {
        const char* name;
        bool call;
        LgcMemberInfo info;
    } rows[] = {
        {"amount", false, {TOK_NUM_ATTR, 21, "", kLgcSsoPlain}},
        {"name", false, {TOK_STR_ATTR, 22, "", kLgcSsoPlain}},
        {"submit", true, {TOK_CALL_METHOD, 0, "", kLgcSsoPlain}},
        {"total", true, {TOK_NUM_METHOD, 0, "", kLgcSsoPlain}},
        {"attach", true, {TOK_CALL_METHOD, 0, "", kLgcSsoReference}},
        {"finalize", true, {TOK_CALL_METHOD, 0, "", kLgcSsoRefused}},
    };
    for (const auto& r : rows)
        if (r.name == std::string(name) && r.call == call) {
            *info = r.info;
            return true;
        }
    return false;
}

class SsoTest : public LexTest {
protected:
    void SetUp() override {
        LexTest::SetUp();
        c().seams.findObject = findSsoObject;
        c().seams.findMember = findSsoMember;
        genStringTableStandin().clear();
    }
};

TEST_F(SsoTest, MembersReadAsPropertiesAndMemberCalls) {
    struct Case {
        const char* line;
        const char* tokens;
    };
    const Case cases[] = {
        {"ORDERS.amount = 1", "OBJECT-NAME NUM-ATTR = 1"},
        {"$S = ORDERS.name", "$S = OBJECT-NAME STR-ATTR"},
        {"ORDERS.Reference = CUSTOMER.Reference", "OBJECT-NAME NUM-ATTR = OBJECT-NAME NUM-ATTR"},
        {"ORDERS.submit()", "OBJECT-NAME CALL-METHOD ( 'submit' )"},
        {"ORDERS.submit($A, 'x')", "OBJECT-NAME CALL-METHOD ( 'submit' , $A , 'x' )"},
        {"#N = CUSTOMER.total[]", "#N = OBJECT-NAME NUM-METHOD ( 'total' )"},
        {"ORDERS.attach(CUSTOMER)", "OBJECT-NAME CALL-METHOD ( 'attach' , 'CUSTOMER' )"},
        {"ORDERS.attach( CUSTOMER , $A)", "OBJECT-NAME CALL-METHOD ( 'attach' , 'CUSTOMER' , $A )"},
        // A name that is no method: the token no production takes.
        {"ORDERS.cancel()", "OBJECT-NAME NO-MEMBER ( )"},
    };
    for (const Case& k : cases) EXPECT_EQ(lex(plain({k.line})), k.tokens) << k.line;

    // Values: a property reads by its descriptor's handle, Reference by the handle of its name
    // in the string table; a method is @@SSOMETHOD (50) + 256.
    c().ssoObjects.clear();
    begin(plain({"ORDERS.amount = ORDERS.Reference", "ORDERS.submit()"}));
    int32_t v = 0;
    EXPECT_EQ(lgcLex(&v), TOK_OBJECT_NAME);
    EXPECT_STREQ(symAt(v)->text, "9");
    EXPECT_EQ(lgcLex(&v), TOK_NUM_ATTR);
    EXPECT_STREQ(symAt(v)->text, "21");
    lgcLex(&v);
    lgcLex(&v);
    EXPECT_EQ(lgcLex(&v), TOK_NUM_ATTR);
    ASSERT_EQ(genStringTableStandin(), std::vector<std::string>{"Reference"});
    EXPECT_STREQ(symAt(v)->text, "1");
    lgcLex(&v);
    EXPECT_EQ(lgcLex(&v), TOK_CALL_METHOD);
    EXPECT_EQ(v, 50 + 256);
    // Each object logic names is entered once, with its tag id.
    EXPECT_EQ(c().ssoObjects, (std::vector<std::pair<std::string, int32_t>>{{"ORDERS", 9}}));
    lex(plain({"ORDERS.attach(CUSTOMER)"}));
    EXPECT_EQ(c().ssoObjects, (std::vector<std::pair<std::string, int32_t>>{{"ORDERS", 9}, {"CUSTOMER", 10}}));
}

TEST_F(SsoTest, MemberErrors) {
    struct Case {
        const char* line;
        int error;
    };
    const Case cases[] = {
        {"ORDERS.colour = 1", 816},           // no member
        {"ORDERS.AMOUNT = 1", 816},           // members keep their case
        {"ORDERS.submit = 1", 820},           // a method named as a property
        {"ORDERS.attach($A)", 817},           // no object where the method needs one
        {"ORDERS.attach()", 817},
        {"ORDERS.attach(BTN)", 817},          // a GUI object is no reference
        {"ORDERS.attach(CUSTOMER.name)", 817},
        {"ORDERS.finalize()", 818},           // logic may not call it
        {"ORDERS.Reference()", 818},          // a property, no method
    };
    for (const Case& k : cases) EXPECT_EQ(lex(plain({k.line})), "error " + std::to_string(k.error)) << k.line;
    // No room to enter the object's name.
    c().ssoObjects.clear();
    c().areaSize = c().areaUsed + 39;
    EXPECT_EQ(lex(plain({"ORDERS.amount = 1"})), "error 900");
    c().areaSize = c().areaUsed + 40;
    EXPECT_EQ(lex(plain({"ORDERS.amount = 1"})), "OBJECT-NAME NUM-ATTR = 1");
    // The session's table through its seam.
    c().seams.ssoRegister = [](const char* name, int32_t) { return std::string(name) != "CUSTOMER"; };
    EXPECT_EQ(lex(plain({"ORDERS.amount = 1"})), "OBJECT-NAME NUM-ATTR = 1");
    EXPECT_EQ(lex(plain({"ORDERS.attach(CUSTOMER)"})), "error 900");
}

TEST_F(LexTest, ObjectNamesWithoutTagsAre713) {
    EXPECT_EQ(lex(plain({"BTN.VISIBLE = 1"})), "error 713");
}

struct ErrorCase {
    Lines lines;
    int error;
    const char* insert;
};

TEST_F(LexTest, Errors) {
    const std::string long251(251, 'X');
    const ErrorCase cases[] = {
        {Lines{}, 76, "\n LGCID: 001 LINE: 001"},
        {plain({"#A = 1", "", "$A = 'abc"}), 78, "\n LGCID: 001 LINE: 003"},
        {Lines{{"", "#A = 1"}, {"Z", "#A = 2"}}, 86, "\n LGCID: 001 STEP: 000"},
        {Lines{{"0", "#A = 1"}}, 86, "\n LGCID: 001 STEP: 000"},
        {Lines{{"100", "#A = 1"}}, 86, "\n LGCID: 001 STEP: 000"},
        {Lines{{"5X", "#A = 1"}}, 86, "\n LGCID: 001 STEP: 000"},
        // 21 nested argument lists.
        {plain({"MSG(MSG(MSG(MSG(MSG(MSG(MSG(MSG(MSG(MSG(MSG(MSG(MSG(MSG(MSG(MSG(MSG(MSG(MSG(MSG(MSG(1"}), 910,
         "\n LGCID: 001 LINE: 001"},
        // A word longer than the current word is not cut.
        {plain({("$A = " + long251).c_str()}), 79, "\n LGCID: 001 LINE: 001"},
        {Lines{{"", "$A = 'abc"}, {":", std::string(250, 'y') + "'"}}, 79, "\n LGCID: 001 LINE: 002"},
        // The symbol table's, raised through the reader.
        {plain({"%X = 1"}), 72, "\n LGCID: 001 LINE: 001"},
        {plain({"#A = 1", "A = 1"}), 71, "\n LGCID: 001 LINE: 002"},
        {plain({"#A234567890123456789012345678901234 = 1"}), 74, "\n LGCID: 001 LINE: 001"},
        {plain({"#Q(1) = 2"}), 60, "\n LGCID: 001 LINE: 001"},
        {plain({"#A = 1", "#A(1) = 2"}), 60, "\n LGCID: 001 LINE: 002"},
        {plain({"!W = W'abc'"}), 39, "\n LGCID: 001 LINE: 001"},
    };
    for (const ErrorCase& k : cases) {
        SCOPED_TRACE(k.lines.empty() ? "(no lines)" : k.lines.back().second);
        EXPECT_EQ(lex(k.lines), "error " + std::to_string(k.error));
        EXPECT_EQ(c().lastError, k.error);
        EXPECT_EQ(c().lastInsert, k.insert);
    }
}

TEST_F(LexTest, LineNumbersPrintWhole) {
    Lines l(1233, {"*", "x"});
    l.emplace_back("", "$A = 'open");
    EXPECT_EQ(lex(l), "error 78");
    EXPECT_EQ(c().lastInsert, "\n LGCID: 001 LINE: 1234");
}

TEST_F(LexTest, ContinuedLiteralIsOneWord) {
    begin(Lines{{"", "$A = 'abc"}, {":", "def'"}});
    EXPECT_EQ(tokens(), "$A = 'abcdef'");
}

TEST_F(LexTest, InputStack) {
    begin(plain({"#A = 1"}));
    static const unsigned char a[] = {1, 0}, b[] = {8, 0};
    lexPush(a);
    lexPush(b);
    EXPECT_EQ(lexArgTypes(), b);
    lexPop();
    EXPECT_EQ(lexArgTypes(), a);
    lexPop();
    EXPECT_EQ(lexArgTypes(), nullptr);
    EXPECT_EQ(raised([] { lexPop(); }), 910);
}

TEST_F(LexTest, LogicalScreenNamesAreLocal) {
    // Block 3 in logical-screen mode: its own names carry the block's suffix and take locals;
    // EXTERN names, $INPUT and the %/& names stay the function's.
    begin(plain({"PARMS($P)", "EXTERN($E)", "$L = $E + $P + $INPUT"}), "SCR", 3, true);
    const std::string t = tokens();
    EXPECT_EQ(t, std::string("PARMS ( $P\x80\x83 ) EXTERN ( $E ) $L\x80\x83 = $E + $P\x80\x83 + $INPUT"));
    const SymNode* p = symFindName("$P\x80\x83");
    const SymNode* l = symFindName("$L\x80\x83");
    ASSERT_TRUE(p && l);
    EXPECT_EQ(p->position, 10101);
    EXPECT_EQ(l->position, 10102);
    EXPECT_GE(symFindName("$E")->position, 107);
    EXPECT_LT(symFindName("$E")->position, 10101);
    // The parameter is a frame word the caller fills, not an item of the local list.
    ASSERT_EQ(symLocals().size(), 1u);
    EXPECT_EQ(symLocals()[0].position, 10102);
    lgcEndBlock();
    EXPECT_EQ(symFindName("$L\x80\x83"), nullptr);
}

TEST_F(LexTest, ArrayParameters) {
    // PARMS NAME() passes a whole array: the item reads as a variable, its uses as an array.
    begin(plain({"PARMS($P, #ARR())", "#X = #ARR(2)"}), "SCR", 4, true);
    int32_t v = 0;
    std::vector<int> got;
    for (int t; (t = lgcLex(&v)) != kTokEnd;) got.push_back(t);
    const std::vector<int> want = {TOK_PARMS, '(', TOK_STR_VAR, ',', TOK_NUM_VAR, '(', ')', ')',
                                   TOK_NUM_VAR, '=', TOK_NUM_ARRAY, '(', TOK_NUM_LIT, ')'};
    EXPECT_EQ(got, want);
    EXPECT_EQ(symFindName("#ARR\x80\x84")->position, 10102);
    EXPECT_EQ(symFindName("#X\x80\x84")->position, 10103);
    EXPECT_EQ(symLocals().size(), 1u);
}

}  // namespace

namespace {

// The listing writes the line being read, or the block's place before its first line, to the
// terminal (no window is open here, so to standard output, between two bells on each side).
TEST_F(LexTest, ListingOfTheCurrentLine) {
    const auto listed = [](const char* text, int number) {
        testing::internal::CaptureStdout();
        genListLine(text, number);
        return testing::internal::GetCapturedStdout();
    };
    begin(lgctest::plain({"#A = 1", "#B = 2"}), "004");
    EXPECT_EQ(listed(" LINE: ", 7), "\a\a LGCID: 004 LINE: 007\a\a");
    EXPECT_EQ(listed(" STEP: ", 1234), "\a\a LGCID: 004 STEP: 1234\a\a");
    ASSERT_NE(lgcLex(), kTokEnd);
    EXPECT_EQ(listed(" LINE: ", 1), "\a\a#A = 1\a\a");
    begin(lgctest::plain({"#C = 3"}), "GLOG", 1, true);
    EXPECT_EQ(listed(" LINE: ", 0), "\a\a LGCID: GLOG LINE: 000\a\a");
}

}  // namespace
