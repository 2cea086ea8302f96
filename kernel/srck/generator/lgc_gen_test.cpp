// The logic compiler's parser and code generator, from LOGIC lines to compiled blocks: the code
// shapes of expressions and statements (as the test disassembler lists them), the values the
// compiled blocks compute in the interpreter, the errors where the grammar puts them, jump
// patching across nesting, temporaries and the frame of logic of a logical screen.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/srck/generator/lgc_compile.h"
#include "kernel/srck/generator/lgc_test_util.h"
#include "kernel/srck/logic/lgcformat.h"
#include "tests/support/lgcharness.h"

namespace {

using lgccompiletest::compile;
using lgccompiletest::Lines;
using lgccompiletest::plain;
using lgccompiletest::Result;

// Runs block 1 of a compiled function with #A, #B, #C set, and answers #X.
std::string runX(const Result& r, const char* a = nullptr, const char* b = nullptr, const char* c = nullptr) {
    lgctest::Harness h;
    std::string error;
    if (!h.load(r.program, &error)) return "load: " + error + "\n" + r.program;
    auto set = [&](const char* name, const char* v) {
        if (v && r.asmName.count(name)) h.setNum(r.asmName.at(name), v);
    };
    set("#A", a);
    set("#B", b);
    set("#C", c);
    h.run(1);
    if (!r.asmName.count("#X")) return "no #X";
    const std::string x = h.numText(r.asmName.at("#X"));
    return x.empty() ? "0" : x;
}

// ---- code shapes -------------------------------------------------------------------------------
struct ShapeCase {
    const char* what;
    Lines lines;
    const char* listing;
};

TEST(LgcGenShapes, ExpressionsAndStatements) {
    const ShapeCase cases[] = {
        {"a product on the right goes through a temporary",
         plain({"#X = #A - #B * #C"}),
         "  lodn #B\n  mpy #C\n  strn ###t3001\n  lodn #A\n  sub ###t3001\n  strn #X\n  rnd #X\n  rtn\n"},
        {"a commutative sum uses the product in the accumulator",
         plain({"#X = #A + #B * #C"}),
         "  lodn #B\n  mpy #C\n  add #A\n  strn #X\n  rnd #X\n  rtn\n"},
        {"a plain move and an arithmetic assignment",
         plain({"#X = #A", "#X += #B"}),
         "  mov #A, #X\n  rnd #X\n  addi #B, #X\n  rnd #X\n  rtn\n"},
        {"an arithmetic assignment of a computed value names the accumulator",
         plain({"#X -= #A * #B"}),
         "  lodn #A\n  mpy #B\n  subi @54, #X\n  rnd #X\n  rtn\n"},
        {"unary minus",
         plain({"#X = -#A"}),
         "  lodn #A\n  neg\n  strn #X\n  rnd #X\n  rtn\n"},
        {"strings: move, concatenation, substring",
         plain({"$S = $T", "$S = $T + $U", "$S = $T(2, 3)"}),
         "  movs $T, $S\n  loda $T\n  cat $U\n  stra $S\n  sbstr $T, =2, =3\n  stra $S\n  rtn\n"},
        {"a computed subscript goes through a numeric temporary",
         plain({"DEFINE #T(10, 5)", "#X = #T(#I + 1)"}),
         "  lodn #I\n  add =1\n  strn ###t3001\n  mov #T[###t3001], #X\n  rnd #X\n  rtn\n"},
        {"a call evaluates its arguments first",
         plain({"#X = MAX(#A * 2, #B)"}),
         "  lodn #A\n  mpy =2\n  strn ###t3001\n  nfunc 10, ###t3001, #B\n  strn #X\n  rnd #X\n  rtn\n"},
    };
    for (const ShapeCase& c : cases) {
        const Result r = compile(c.lines);
        ASSERT_EQ(r.error, 0) << c.what << r.insert;
        EXPECT_EQ(r.listing, c.listing) << c.what;
    }
}

// The statements' jumps, every target patched: the listing names each target by its offset.
TEST(LgcGenShapes, ControlStatements) {
    const ShapeCase cases[] = {
        {"IF with THEN and ELSE",
         plain({"IF #A = 1 THEN #B = 2 ELSE #B = 3"}),
         "  N_EQ #A, =1\n  brf L32\n  mov =2, #B\n  rnd #B\n  br L46\n  brt L46\nL32:\n  mov =3, #B\n  rnd #B\nL46:\n  rtn\n"},
        {"IF without THEN statements, with ELSE",
         plain({"NEWLOGIC", "IF #A = 1 ELSE #B = 3 ENDIF"}),
         "  N_EQ #A, =1\n  brt L26\n  mov =3, #B\n  rnd #B\nL26:\n  rtn\n"},
        {"WHILE",
         plain({"NEWLOGIC", "WHILE #A < 3", "#A = #A + 1", "ENDWHILE"}),
         "L0:\n  N_LT #A, =3\n  brf L35\n  lodn #A\n  add =1\n  strn #A\n  rnd #A\n  br L0\nL35:\n  rtn\n"},
        {"FOR TO without BY, FOR DOWNTO with BY",
         plain({"NEWLOGIC", "FOR #I = 1 TO 5", "#X += #I", "ENDFOR", "FOR #I = 9 DOWNTO #A BY 2", "#X -= 1", "ENDFOR"}),
         "  mov =1, #I\nL9:\n  N_LE #I, =5\n  brf L43\n  addi #I, #X\n  rnd #X\n  incr #I\n  br L9\nL43:\n  mov =9, #I\nL52:\n  N_GE #I, #A\n  brf L90\n  subi =1, #X\n  rnd #X\n  subi =2, #I\n  br L52\nL90:\n  rtn\n"},
        {"CASE with a value list and OTHERWISE",
         plain({"NEWLOGIC", "CASE #A", "WHEN 1: #X = 1", "WHEN 2, 3: #X = 2", "OTHERWISE: #X = 3", "ENDCASE"}),
         "  N_EQ #A, =1\n  brf L29\n  mov =1, #X\n  rnd #X\n  br L87\nL29:\n  N_EQ #A, =2\n  brf L44\n  br L56\nL44:\n  N_EQ #A, =3\n  brf L73\nL56:\n  mov =2, #X\n  rnd #X\n  br L87\nL73:\n  mov =3, #X\n  rnd #X\nL87:\n  rtn\n"},
        {"WHERE",
         plain({"WHERE #A = 1"}),
         "  where L15\n  N_EQ #A, =1\n  brt L16\nL15:\n  dsel\nL16:\n  rtn\n"},
        {"lists, IN-RANGE, AND, OR, NOT",
         plain({"IF #A = 1, 2 THEN #X = 1", "IF #A # 1, 2 THEN #X = 2", "IF #A IN-RANGE 1, 9 THEN #X = 3",
                "IF NOT #A = 1 AND #B = 2 OR #C = 3 THEN #X = 4"}),
         "  N_EQ #A, =1\n  brt L24\n  N_EQ #A, =2\n  brf L38\nL24:\n  mov =1, #X\n  rnd #X\nL38:\n  N_NE #A, =1\n  brf L76\n  N_NE #A, =2\n  brf L76\n  mov =2, #X\n  rnd #X\nL76:\n  N_GE #A, =1\n  brf L114\n  N_LE #A, =9\n  brf L114\n  mov =3, #X\n  rnd #X\nL114:\n  N_EQ #A, =1\n  swapBool\n  brf L139\n  N_EQ #B, =2\n  brt L151\nL139:\n  N_EQ #C, =3\n  brf L165\nL151:\n  mov =4, #X\n  rnd #X\nL165:\n  rtn\n"},
    };
    for (const ShapeCase& c : cases) {
        const Result r = compile(c.lines);
        EXPECT_EQ(r.error, 0) << c.what << r.insert;
        EXPECT_EQ(r.listing, c.listing) << c.what;
    }
}

// ---- values in the interpreter ------------------------------------------------------------
TEST(LgcGenValues, PrecedenceAndAssociativity) {
    const struct {
        const char* line;
        const char* x;
    } cases[] = {
        {"#X = -2 ^ 2", "4"},     {"#X = 2 ^ 3 ^ 2", "64"}, {"#X = 1 + 2 * 3", "7"},
        {"#X = 6 / 3 * 2", "4"},  {"#X = 7 % 3", "1"},      {"#X = 2 ** 3", "8"},
        {"#X = (1 + 2) * 3", "9"}, {"#X = 10 - 4 - 3", "3"},
    };
    for (const auto& c : cases) {
        const Result r = compile(plain({c.line}));
        ASSERT_EQ(r.error, 0) << c.line << r.insert;
        EXPECT_EQ(runX(r), c.x) << c.line << "\n" << r.listing;
    }
}

// NOT A = 1 AND B = 2 OR C = 3 is ((NOT (A = 1)) AND (B = 2)) OR (C = 3), over all eight cases.
TEST(LgcGenValues, ConditionGrouping) {
    const Result r = compile(plain({"#X = 0", "IF NOT #A = 1 AND #B = 2 OR #C = 3 THEN #X = 1"}));
    ASSERT_EQ(r.error, 0) << r.insert;
    for (int bits = 0; bits < 8; ++bits) {
        const bool a = bits & 1, b = bits & 2, c = bits & 4;
        const bool expect = (!a && b) || c;
        EXPECT_EQ(runX(r, a ? "1" : "0", b ? "2" : "0", c ? "3" : "0"), expect ? "1" : "0") << bits;
    }
}

TEST(LgcGenValues, ListsCaseLoopsAndSteps) {
    const Result list = compile(plain({"#X = 0", "IF #A = 1, 2, 3 THEN #X = 1"}));
    ASSERT_EQ(list.error, 0) << list.insert;
    EXPECT_EQ(runX(list, "2"), "1");
    EXPECT_EQ(runX(list, "4"), "0");

    const Result kase = compile(plain({"NEWLOGIC", "CASE #A", "WHEN 1: #X = 10", "WHEN 2, 3: #X = 20",
                                       "OTHERWISE: #X = 30", "ENDCASE"}));
    ASSERT_EQ(kase.error, 0) << kase.insert;
    EXPECT_EQ(runX(kase, "1"), "10");
    EXPECT_EQ(runX(kase, "3"), "20");
    EXPECT_EQ(runX(kase, "9"), "30");

    // CONTINUE runs on into the next WHEN's statements, BREAK leaves the CASE.
    const Result fall = compile(plain({"NEWLOGIC", "#X = 0", "CASE #A", "WHEN 1: #X += 1 CONTINUE",
                                       "WHEN 2: #X += 10 BREAK #X = 99", "OTHERWISE: #X += 100", "ENDCASE"}));
    ASSERT_EQ(fall.error, 0) << fall.insert;
    EXPECT_EQ(runX(fall, "1"), "11");
    EXPECT_EQ(runX(fall, "2"), "10");
    EXPECT_EQ(runX(fall, "5"), "100");

    const Result loops = compile(plain({"NEWLOGIC", "#X = 0", "FOR #I = 1 TO 5", "#X += #I", "ENDFOR",
                                        "FOR #I = 10 DOWNTO 1 BY 3", "#X += 100", "ENDFOR", "#J = 0",
                                        "WHILE #J < 100", "#J += 1", "IF #J = 3", "LOOPEXIT", "ENDIF",
                                        "LOOPNEXT", "ENDWHILE", "#X = #X + #J * 1000"}));
    ASSERT_EQ(loops.error, 0) << loops.insert;
    EXPECT_EQ(runX(loops), "3415");  // 15, four turns of 100 (10, 7, 4, 1), #J 3

    // STEP 5 before its line jumps forward; a computed STEP uses the step table.
    const Result steps = compile({{"", "#X = 1"}, {"", "STEP 5"}, {"", "#X = 2"}, {"5", "#X = #X + 10"},
                                  {"", "#S = 7"}, {"", "STEP #S"}, {"", "#X = 0"}, {"7", "#X = #X + 100"}});
    ASSERT_EQ(steps.error, 0) << steps.insert;
    EXPECT_EQ(runX(steps), "111");
}

// 200 nested parentheses: the parser's stacks start at 150 entries and grow.
TEST(LgcGenValues, DeepNesting) {
    std::string line = "#X = ";
    for (int i = 0; i < 200; ++i) line += "(";
    line += "1";
    for (int i = 0; i < 200; ++i) line += " + 1)";
    const Result r = compile({{"", "#X = 0"}, {"", line}});
    ASSERT_EQ(r.error, 0) << r.insert;
    EXPECT_EQ(runX(r), "201");

    // 3,000 right-nested sums (near the parser's reach), over continuation lines: the generator
    // lowers them without running out of stack.
    Lines deep{{"", "#X = 1"}};
    for (int i = 0; i < 3000; ++i) deep.emplace_back(":", " + (1");
    for (int i = 0; i < 3000; ++i) deep.emplace_back(":", ")");
    const Result d = compile(deep);
    EXPECT_EQ(d.error, 0) << d.insert;
}

}  // namespace

namespace {

// ---- errors where the grammar and the actions put them -------------------------------------
struct ErrorCase {
    const char* what;
    std::map<std::string, Lines> blocks;
    int error;
    const char* insertEnd;  // the insert's end ("" when only the number is checked)
};

Lines third(const char* text, const char* firstType = "*") {
    return {{firstType, "NEWLOGIC"}, {"*", "second"}, {"", text}};
}
// Block 001 calls the global logic GLOG, whose third line is `text`.
std::map<std::string, Lines> inGlobal(Lines glog) { return {{"001", plain({"GLOG()"})}, {"GLOG", std::move(glog)}}; }

TEST(LgcGenErrors, NumbersAndInserts) {
    const ErrorCase cases[] = {
        {"EXTERN without (", inGlobal(third("EXTERN $A", "P")), 514, " LINE: 003"},
        {"EXTERN without ( in a numbered block", {{"001", third("EXTERN $A")}}, 514, " LGCID: 001 LINE: 003"},
        {"EXTERN in a numbered block", {{"001", third("EXTERN ($A)")}}, 139, " LGCID: 001 LINE: 003"},
        {"EXTERN without ) in a numbered block", {{"001", third("EXTERN ($A")}}, 139, " LGCID: 001 LINE: 003"},
        {"PARMS in a numbered block", {{"001", third("PARMS(#B)")}}, 139, " LGCID: 001 LINE: 003"},
        {"PARMS in the declaration block", {{"000", third("PARMS($B)")}, {"001", plain({"#B = 1"})}}, 139,
         " LGCID: 000 LINE: 003"},
        {"PARMS without ( in a numbered block", {{"001", third("PARMS #B")}}, 401, " LGCID: 001 LINE: 003"},
        {"PARMS without ) in a global logic", inGlobal(third("PARMS(#B", "P")), 452, " LINE: 003"},
        {"FOR without =", {{"001", third("FOR #I 1 TO 5")}}, 449, " LGCID: 001 LINE: 003"},
        {"WHILE without ENDWHILE", {{"001", plain({"NEWLOGIC", "WHILE #A < 3", "#A = 1"})}}, 484, ""},
        {"CASE without WHEN", {{"001", third("CASE #X ENDCASE")}}, 486, ""},
        {"IF without statements", {{"001", {{"", "NEWLOGIC"}, {"*", ""}, {"", "IF #A = 1 ENDIF"}}}}, 481,
         " LGCID: 001 LINE: 003"},
        {"numeric assignment without a value", {{"001", third("#A = ")}}, 446, ""},
        {"arithmetic assignment without =", {{"001", third("#A + 3")}}, 417, " LGCID: 001 LINE: 003"},
        {"DEFINE after code", {{"001", {{"", "#A = 1"}, {"*", ""}, {"", "DEFINE #B(5)"}}}}, 46,
         " LGCID: 001 LINE: 003"},
        {"code in the declaration block", {{"000", third("#A = 1")}, {"001", plain({"#B = 1"})}}, 91,
         " LGCID: 000 LINE: 003"},
        {"PARMS not first", inGlobal({{"P", "#A = 1"}, {"*", ""}, {"", "PARMS(#B)"}}), 176, " LINE: 003"},
        {"WHEN of another type", {{"001", {{"", "NEWLOGIC"}, {"", "CASE #X"}, {"", "WHEN 'A': #Y = 1"}, {"", "ENDCASE"}}}},
         175, " LGCID: 001 LINE: 003"},
        {"a subscript without )", {{"001", {{"", "DEFINE #T(10, 5)"}, {"*", ""}, {"", "#X = #T(#I"}}}}, 450, ""},
        {"STEP to a step never defined", {{"001", {{"", "#A = 1"}, {"", "STEP 7"}}}}, 86, " STEP: 007"},
        {"a literal step out of 1..99", {{"001", third("STEP 100")}}, 86, ""},
        {"a step defined twice", {{"001", {{"5", "#A = 1"}, {"5", "#A = 2"}}}}, 86, ""},
        {"a syntax error without an error alternative", {{"001", third("#A = 1 )")}}, 79, ""},
        {"LOOPEXIT outside a loop", {{"001", third("LOOPEXIT")}}, 79, ""},
        {"a wrong argument type", {{"001", third("#X = MAX('A', 2)")}}, 477, " LGCID: 001 LINE: 003"},
        {"a missing required argument", {{"001", third("#X = MAX(1)")}}, 167, " LGCID: 001 LINE: 003"},
    };
    for (const ErrorCase& c : cases) {
        const Result r = compile(c.blocks);
        EXPECT_EQ(r.error, c.error) << c.what << r.insert;
        ASSERT_FALSE(r.insert.empty()) << c.what;
        EXPECT_EQ(r.insert[0], '\n') << c.what;
        const std::string end = c.insertEnd;
        if (!end.empty()) {
            EXPECT_TRUE(r.insert.size() >= end.size() && r.insert.compare(r.insert.size() - end.size(), end.size(), end) == 0)
                << c.what << ": " << r.insert;
        }
    }
}

// A negative code is 79; more than 32,767 bytes of code is 912; stacks that cannot grow are
// "yacc stack overflow" and the block fails with 79.
TEST(LgcGenErrors, NegativeCodesLongBlocksAndStackOverflow) {
    {
        LgcCompilerScope scope("FN");
        try {
            genRaise(-5);
        } catch (const LevelJump& j) {
            EXPECT_EQ(j.value, 79);
        }
        EXPECT_EQ(scope.get().lastError, 79);
    }
    Lines big;
    for (int i = 0; i < 1800; ++i) big.emplace_back("", "#X = #A + #B * #C - #D");
    const Result r = compile(big);
    EXPECT_EQ(r.error, 912);
    EXPECT_NE(r.insert.find(" LGCID: 001"), std::string::npos) << r.insert;

    std::string deep = "#X = ";
    for (int i = 0; i < 10001; ++i) deep += "(";
    const Result o = compile(plain({deep.c_str()}));
    EXPECT_EQ(o.error, 79);
    EXPECT_EQ(lgcLastParserMessage(), "yacc stack overflow");
}

// The parser's stacks belong to the thread: a parse that needs more than 150 entries moves onto
// them; they keep the size they grew to, so the thread's next parse of the same depth neither
// allocates nor reallocates, and a deeper one doubles them again.
TEST(LgcGenParserStacks, KeepTheirSizeBetweenParsesOfAThread) {
    auto nested = [](int depth) {
        std::string text = "#X = ";
        for (int i = 0; i < depth; ++i) text += "(";
        text += "1";
        for (int i = 0; i < depth; ++i) text += ")";
        return text;
    };
    struct Seen {
        int error = -1;
        long capacity = 0;
        int growths = 0;
        std::string value;
    };
    std::vector<Seen> seen;
    std::thread worker([&] {
        auto parse = [&](int depth) {
            const Result r = compile(plain({nested(depth).c_str()}));
            const LgcParserStacks& s = lgcParserStacks();
            seen.push_back({r.error, s.capacity, s.growths, r.error == 0 ? runX(r) : ""});
        };
        parse(10);   // within Bison's own 150
        parse(200);  // moves onto the thread's stacks: 300 entries
        parse(200);  // the same depth again: no allocation
        parse(10);
        parse(400);  // past 300: doubled
    });
    worker.join();
    ASSERT_EQ(seen.size(), 5u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.error, 0);
        EXPECT_EQ(s.value, "1");
    }
    EXPECT_EQ(seen[0].capacity, 0);
    EXPECT_EQ(seen[0].growths, 0);
    EXPECT_EQ(seen[1].capacity, 300);
    EXPECT_EQ(seen[1].growths, 1);
    EXPECT_EQ(seen[2].capacity, 300);
    EXPECT_EQ(seen[2].growths, 1);
    EXPECT_EQ(seen[3].growths, 1);
    EXPECT_EQ(seen[4].capacity, 600);
    EXPECT_EQ(seen[4].growths, 2);
}

// ---- temporaries ----------------------------------------------------------------------------
TEST(LgcGenTemporaries, NamesSizesAndReuse) {
    std::map<std::string, int> types;
    auto note = [&](LgcCompiler&) {
        for (const char* n : {"$$$t001", "$$$t002", "!!!t2001", "###t3001", "###t3002", "###t3003"}) {
            const SymNode* s = symFindName(n);
            types[n] = s ? s->type : -1;
        }
    };
    const Result r = compile({{"001", plain({"MAXSTR(40)", "$S = $T + ($U + $V)", "!W = !A + (!B + !C)",
                                             "#X = (#A - #B * #C) - (#D - #E * #F)", "#Y = #A - #B * #C"})}},
                             [](LgcCompiler&) {}, note);
    ASSERT_EQ(r.error, 0) << r.insert;
    EXPECT_EQ(types["$$$t001"], 40);
    EXPECT_EQ(types["$$$t002"], -1);
    EXPECT_EQ(types["!!!t2001"], 0x2000 + 40);
    EXPECT_EQ(types["###t3001"], 0x3014);
    // The right difference stays in ###t3001 while the left one needs its own product's.
    EXPECT_EQ(types["###t3002"], 0x3014);
    EXPECT_EQ(types["###t3003"], -1);
    EXPECT_NE(r.listing.find("  lodn #B\n  mpy #C\n  strn ###t3001\n  lodn #A\n  sub ###t3001\n  strn #Y\n"),
              std::string::npos)
        << r.listing;
}

// ---- logic of a logical screen ----------------------------------------------------------------
TEST(LgcGenLogicalScreen, FrameOfParametersAndLocals) {
    const Result r = compile({{"001", plain({"GLOG(#A, 2)"})},
                              {"GLOG", {{"P", "PARMS(#P, #Q)"}, {"", "DEFINE #L(3, 5)"}, {"", "#M = #P + #Q"},
                                        {"", "#L(1) = #M"}}}});
    ASSERT_EQ(r.error, 0) << r.insert;
    ASSERT_EQ(r.logicList, (std::vector<std::string>{"001", "GLOG"}));
    EXPECT_EQ(r.listing, "  gproc 2, #A, =2\n  rtn\n");
    // The frame entry jump, the block, then the epilogue: the locals after the parameters (the
    // array's descriptor literal first) and the jump back.
    EXPECT_EQ(r.listings.at(2),
              std::string("  br L46\nL3:\n  lodn arg 1\n  add arg 2\n  strn arg 5\n  rnd arg 5\n  mov arg 5, arg 4[=1]\n"
                          "  rnd arg 4[=1]\n  rtn\nL46:\n  aloc desc ='#L") +
                  std::string("\0\x05\0\x06\0\x03", 6) + "', array 3 num 12, num 12\n  br L3\n");
}

// ---- the driver and the small operations ------------------------------------------------------
TEST(LgcGenDriver, SectionOrderAndNames) {
    const Result r = compile({{"002", plain({"#A = 2"})}, {"001", plain({"#A = 1"})}}, [](LgcCompiler& c) {
        c.logicList = {"002", "001"};
    });
    ASSERT_EQ(r.error, 0) << r.insert;
    // Ids in numeric order, each under its place in the logic list; then 0 and the names.
    ASSERT_GE(r.section.size(), 4u);
    EXPECT_EQ(r.section[0] << 8 | r.section[1], 2);
    const std::string tail(r.section.end() - 10, r.section.end());
    EXPECT_EQ(tail, std::string("\0\0\x03" "002\x03" "001", 10));
}

TEST(LgcGenDriver, GlobalLogicLinksAndTypeKinds) {
    LgcTableLines lines;
    lines.add("PLOG", "", {{"P", "#A = 1"}});
    lines.add("NLOG", "", {{"N", "RETURN(1)"}});
    lines.add("PPAR", "", {{"P", "PARMS(#A)"}});
    LgcCompilerScope scope("FN", &lines);
    int link = 0;
    EXPECT_EQ(getPLinkNum("PLOG", &link), 0);
    EXPECT_EQ(link, 1);
    EXPECT_EQ(getPLinkNum("NLOG", &link), 87);
    EXPECT_EQ(getPLinkNum("NONE", &link), 177);
    EXPECT_EQ(getPLinkNum("PPAR", &link), 165);
    const struct {
        int type, kind;
    } kinds[] = {{0, 0}, {1, 0}, {24, 0}, {2, 0x33}, {6, 0x33}, {7, 0x62}, {10, 0x33}, {14, 0x33}, {15, 0x62},
                 {23, 0x33}, {25, 0x62}};
    for (const auto& k : kinds) EXPECT_EQ(typeKind(k.type), k.kind) << k.type;
    const LgcCodeName table[] = {{1, "ONE"}, {5, "FIVE"}};
    EXPECT_STREQ(codeName(table, 2, 5), "FIVE");
    EXPECT_STREQ(codeName(table, 2, 4), "Unknown");
}

}  // namespace

namespace {

// ---- GUI objects: properties and methods --------------------------------------------------------
bool findObject(const char* name, LgcObjectInfo* info) {
    if (strcmp(name, "BTN") != 0) return false;
    info->objectNumber = 7;
    info->type = 1;
    return true;
}
bool findMember(int, const char* name, bool call, LgcMemberInfo* info) {
    const struct {
        const char* name;
        bool call;
        int token, id;
        const char* types;
    } rows[] = {{"WIDTH", false, TOK_NUM_ATTR, 3, ""}, {"CAPTION", false, TOK_STR_ATTR, 12, ""},
                {"CLICK", true, TOK_CALL_METHOD, 5, ""}, {"COUNT", true, TOK_NUM_METHOD, 9, "\x01"}};
    for (const auto& r : rows)
        if (strcasecmp(name, r.name) == 0 && r.call == call) {
            info->token = r.token;
            info->id = r.id;
            info->argTypes = r.types;
            return true;
        }
    return false;
}

TEST(LgcGenObjects, PropertiesAndMethods) {
    const Result r = compile({{"001", plain({"BTN.Width = #A + 1", "$S = BTN.Caption", "BTN.Click()",
                                             "#X = BTN.Count('A')"})}},
                             [](LgcCompiler& c) {
                                 c.seams.findObject = findObject;
                                 c.seams.findMember = findMember;
                             });
    ASSERT_EQ(r.error, 0) << r.insert;
    // 103 selects the object; a property set computes its value first (165), a read gives it in
    // the accumulator (98, 104); a method call takes its arguments after the selection.
    EXPECT_EQ(r.listing,
              "  objLoadTagIdx =7\n  lodn #A\n  add =1\n  strn ###t3001\n  objAsgnProp =3, ###t3001\n"
              "  objLoadTagIdx =7\n  objRtnPropS =12\n  stra $S\n  objLoadTagIdx =7\n  pmethod 5\n"
              "  objLoadTagIdx =7\n  nmethod 9, ='A'\n  strn #X\n  rnd #X\n  rtn\n");
}

}  // namespace

namespace {

// Single sign-on objects: properties by their descriptor's handle, methods as @@SSOMETHOD (50)
// with the method's name, then the arguments; an object reference goes by the object's name.
bool findSso(const char* name, LgcObjectInfo* info) {
    if (strcmp(name, "ORDERS") == 0) *info = {9, 17};
    else if (strcmp(name, "CUSTOMER") == 0) *info = {10, 18};
    else return false;
    return true;
}
bool findSsoMember(int, const char* name, bool call, LgcMemberInfo* info) {
    if (!call && strcmp(name, "amount") == 0) *info = {TOK_NUM_ATTR, 21, "", kLgcSsoPlain};
    else if (!call && strcmp(name, "name") == 0) *info = {TOK_STR_ATTR, 22, "", kLgcSsoPlain};
    else if (call && strcmp(name, "submit") == 0) *info = {TOK_CALL_METHOD, 0, "", kLgcSsoPlain};
    else if (call && strcmp(name, "describe") == 0) *info = {TOK_STR_METHOD, 0, "", kLgcSsoPlain};
    else if (call && strcmp(name, "attach") == 0) *info = {TOK_CALL_METHOD, 0, "", kLgcSsoReference};
    else return false;
    return true;
}

TEST(LgcGenObjects, SingleSignOnMembers) {
    genStringTableStandin().clear();
    const Result r = compile({{"001", plain({"ORDERS.amount = #A", "$S = ORDERS.name", "ORDERS.Reference = 4",
                                             "ORDERS.submit($A, 'x')", "$S = ORDERS.describe()",
                                             "ORDERS.attach(CUSTOMER)"})}},
                             [](LgcCompiler& c) {
                                 c.seams.findObject = findSso;
                                 c.seams.findMember = findSsoMember;
                             });
    ASSERT_EQ(r.error, 0) << r.insert;
    EXPECT_EQ(genStringTableStandin(), std::vector<std::string>{"Reference"});
    EXPECT_EQ(r.listing,
              "  objLoadTagIdx =9\n  objAsgnProp =21, #A\n"
              "  objLoadTagIdx =9\n  objRtnPropS =22\n  stra $S\n"
              "  objLoadTagIdx =9\n  objAsgnProp =1, =4\n"
              "  objLoadTagIdx =9\n  pmethod 50, ='submit', $A, ='x'\n"
              "  objLoadTagIdx =9\n  amethod 50, ='describe'\n  stra $S\n"
              "  objLoadTagIdx =9\n  pmethod 50, ='attach', ='CUSTOMER'\n  rtn\n");
}

// The field generator's text writers: handles of the string table, variable references, 247
// and 248.
TEST(LgcGenDriver, FieldTexts) {
    LgcCompilerScope scope("FN");
    symDeclareSystemVariables();
    genStringTableStandin().clear();
    std::string out;
    EXPECT_EQ(genFieldTexts("", "", "Help", "", "Main", false, &out), 0);
    EXPECT_EQ(out, std::string("\0\0\0\x01\0\0\0\x02", 8));
    EXPECT_EQ(genStringTableStandin(), (std::vector<std::string>{"Main", "Help"}));
    out.clear();
    EXPECT_EQ(genFieldTexts("", "", "", "", "Main", true, &out), 0);  // numeric: no main text
    EXPECT_EQ(out, std::string(8, '\0'));
    out.clear();
    EXPECT_EQ(genFieldTexts("$T", "Y", "", "", "", false, &out), 0);
    EXPECT_EQ(out.size(), 8u);
    EXPECT_EQ(genFieldTexts("", "y", "", "", "Main", false, &out), 248);
    EXPECT_EQ(genFieldTexts("#N", "Y", "", "", "", false, &out), 248);
    out.clear();
    EXPECT_EQ(genFieldTextRef("", "$T", &out), 247);
    EXPECT_EQ(genFieldTextRef("Label", "$T", &out), 0);
    EXPECT_EQ(out.size(), 8u);
}

}  // namespace

namespace {

// The grammar's two counted conflicts: after "(" and an expression, ")" closes the expression,
// so "(#A) + 1 = 2" stays a comparison, and a parenthesised expression alone is a condition.
TEST(LgcGenValues, ParenthesesAfterIf) {
    const Result cmp = compile(plain({"#X = 0", "IF (#A) + 1 = 2 THEN #X = 1"}));
    ASSERT_EQ(cmp.error, 0) << cmp.insert;
    EXPECT_EQ(runX(cmp, "1"), "1");
    EXPECT_EQ(runX(cmp, "2"), "0");
    const Result test = compile(plain({"#X = 0", "IF ((#A)) THEN #X = 1"}));
    ASSERT_EQ(test.error, 0) << test.insert;
    EXPECT_NE(test.listing.find("NEQ #A"), std::string::npos) << test.listing;
    EXPECT_EQ(runX(test, "5"), "1");
    EXPECT_EQ(runX(test, "0"), "0");
}

// Jumps out of and into nested constructs: a WHILE inside a CASE inside a FOR, with IFs whose
// branches end in LOOPEXIT and LOOPNEXT, all patched and threaded.
TEST(LgcGenValues, NestedJumps) {
    const Result r = compile(plain({"NEWLOGIC", "#X = 0", "FOR #I = 1 TO 4", "CASE #I", "WHEN 1, 3:", "#J = 0",
                                    "WHILE #J < 10", "#J += 1", "IF #J = 2", "LOOPNEXT", "ELSE", "#X += 1",
                                    "ENDIF", "IF #J >= 4", "LOOPEXIT", "ENDIF", "ENDWHILE", "WHEN 2:",
                                    "#X += 100", "OTHERWISE:", "#X += 1000", "ENDCASE", "ENDFOR"}));
    ASSERT_EQ(r.error, 0) << r.insert;
    // #I 1 and 3: #J runs 1..4, counting all but 2 (3 each); #I 2: 100; #I 4: 1000.
    EXPECT_EQ(runX(r), "1106");
}

// A computed STEP in a block without numbered steps: a step table of the jump and the marker.
TEST(LgcGenShapes, StepTableWithoutSteps) {
    const Result r = compile(plain({"#S = 3", "STEP #S", "#X = 1"}));
    ASSERT_EQ(r.error, 0) << r.insert;
    const std::vector<unsigned char>& code = r.blocks.at(1);
    ASSERT_GE(code.size(), 4u);
    EXPECT_EQ(lgcasm::hex(code, 4), "01 00 04 64");
    EXPECT_EQ(runX(r), "1");  // no step 3: the STEP goes on
}

// EXTERN makes a name of a global logic the function's variable; the others are its locals.
TEST(LgcGenLogicalScreen, ExternNames) {
    const Result r = compile({{"001", plain({"#G = 1", "GLOG()"})},
                              {"GLOG", {{"P", "EXTERN(#G)"}, {"", "#G = #G + #L"}}}});
    ASSERT_EQ(r.error, 0) << r.insert;
    EXPECT_EQ(r.listings.at(2), "  br L24\nL3:\n  lodn #G\n  add arg 1\n  strn #G\n  rnd #G\n  rtn\nL24:\n"
                                "  aloc num 12\n  br L3\n");
}

}  // namespace

namespace {

std::vector<std::string> gDebugCalls;

// With a debugger attached every block sits in its line table and "D" lines compile; without,
// the hooks are not called and "D" lines are skipped.
TEST(LgcGenDriver, DebuggerLineTables) {
    lgcDebugHooks().beginLines = [](int b) { gDebugCalls.push_back("begin " + std::to_string(b)); };
    lgcDebugHooks().endLines = [](int b) { gDebugCalls.push_back("end " + std::to_string(b)); };
    const std::map<std::string, Lines> blocks{{"001", {{"", "#X = 1"}, {"D", "#X = 2"}}}, {"002", plain({"#Y = 1"})}};
    for (bool debugger : {false, true}) {
        gDebugCalls.clear();
        const Result r = compile(blocks, [&](LgcCompiler& c) { c.seams.debugger = debugger; });
        ASSERT_EQ(r.error, 0) << r.insert;
        EXPECT_EQ(runX(r), debugger ? "2" : "1");
        EXPECT_EQ(gDebugCalls, debugger ? (std::vector<std::string>{"begin 1", "end 1", "begin 2", "end 2"})
                                        : std::vector<std::string>{});
    }
    lgcDebugHooks() = LgcDebugHooks();
}

}  // namespace
