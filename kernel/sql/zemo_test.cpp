// The object library: classes, slot tables, objects over several levels, and their failures.
#include "kernel/sql/zemo.h"

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/sql/sql_test_util.h"

namespace kalvo::test {
namespace {

// Three classes stacked on BASE_CLASS whose slots record their calls.
thread_local std::vector<std::string> tLog;
// Indexed by level number, 1 to 3, so that each levelVClassOf finds its own handle; per thread
// because the classes are.
thread_local ZemoClass tLevel[4];
// Levels start at 1, so 0 matches none and switches the failure off; the same holds for
// tRefuseDel.
thread_local int tFailInit = 0;   // level whose VInit fails
thread_local int tRefuseDel = 0;  // level whose VDel answers 0

// The creation arguments are logged as text, so every creation of a level class must pass a
// non-null C string.
template <int Level>
int16_t levelVInit(void*, const void* args) {
    tLog.push_back("VInit " + std::to_string(Level) + " " + static_cast<const char*>(args));
    return Level == tFailInit ? 0 : 1;
}
template <int Level>
int16_t levelVDel(void*) {
    tLog.push_back("VDel " + std::to_string(Level));
    return Level == tRefuseDel ? 0 : 1;
}
// The size is logged so that a test can see which level was asked; 64 bytes is also the size of
// the buffer a test hands in itself.
template <int Level>
size_t levelVSizeOf(const void*) {
    tLog.push_back("VSizeOf " + std::to_string(Level));
    return 64;
}
template <int Level>
ZemoClass levelVClassOf(void*) {
    return tLevel[Level];
}

// Reads the handle of the level below, so levels must be declared in rising order. Each table is
// one slot larger than its base's: level 1 has 5 slots (40 bytes), level 2 has 48 bytes, level 3
// has 56. It allocates, so it must run inside a frame.
template <int Level>
void declareLevel() {
    ZemoClass base = Level == 1 ? nullptr : tLevel[Level - 1];
    tLevel[Level] = ZemoCDeclare(("LEVEL" + std::to_string(Level)).c_str(), nullptr, base,
                                 int16_t((4 + Level) * sizeof(ZemoSlot)));
    ASSERT_NE(tLevel[Level], nullptr);
    // The new table starts as a copy of the base's slots; without this, level 2 would log its
    // calls as level 1.
    zemoSetBaseSlots(tLevel[Level], levelVInit<Level>, levelVDel<Level>, levelVSizeOf<Level>,
                     levelVClassOf<Level>);
}

void declareLevels() {
    tLog.clear();
    tFailInit = tRefuseDel = 0;
    declareLevel<1>();
    declareLevel<2>();
    declareLevel<3>();
}

// Going down from 3, each class stands at 0 when its turn comes, so its own ZemoCExit frees it and
// clears its entry. Starting at 1 would free all three through the last call and leave the first
// two entries pointing at freed cells.
void releaseLevels() {
    for (int i = 3; i >= 1; --i) ZemoCExit(&tLevel[i]);
}

int32_t count(ZemoClass h) { return (*h)->refCount; }

// Runs `body` in an entry-shaped frame that translates what reaches it.
int32_t entry(const std::function<void()>& body) {
    return zemoProtect(
        [&]() -> int32_t {
            body();
            // Also reached when an ASSERT fails in the body, since that returns from the body
            // only.
            return 0;
        },
        [](int32_t) { return qgError(ZemoXcptRaise(), nullptr); });
}

class ZemoTest : public SqlBaseTest {};

TEST_F(ZemoTest, ANullBaseIsTheRootClassAndCountsOnIt) {
    inThread([] {
        ZemoClass root = zemoBaseClass();
        ASSERT_NE(root, nullptr);
        EXPECT_STREQ((*root)->cName, "BASE_CLASS");
        EXPECT_EQ((*root)->tableSize, 32);
        EXPECT_EQ(ZemoCSizeOf(root, nullptr), sizeof(ZemoObjHeader));
        const int32_t before = count(root);
        ZemoClass c = nullptr;
        // The declaration allocates and may throw, so it needs the frame that entry gives it.
        entry([&] { c = ZemoCDeclare("PLAIN", reinterpret_cast<void*>(7), nullptr, 32); });
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(count(root), before + 1);
        EXPECT_EQ(ZemoCBase(c), root);
        EXPECT_EQ(ZemoCBase(root), nullptr);
        EXPECT_EQ(ZemoCUserData(c), reinterpret_cast<void*>(7));
        // The declaring reference is not counted: a fresh class stands at 0, and one ZemoCExit
        // takes it to -1 and frees it.
        EXPECT_EQ(count(c), 0);
        ZemoCExit(&c);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(count(root), before);
    });
}

TEST_F(ZemoTest, ALargerTableStartsWithTheBaseSlotsAndEmptyOnes) {
    inThread([] {
        entry([] {
            ZemoClass base = ZemoCDeclare("B32", nullptr, nullptr, 32);
            // Makes the base differ from BASE_CLASS, so the comparison below shows that slots come
            // from the direct base and not from the root.
            zemoSetSlot<ZEMO_VSizeOf>(base, levelVSizeOf<1>);
            ZemoClass derived = ZemoCDeclare("D48", nullptr, base, 48);
            ASSERT_NE(derived, nullptr);
            for (int slot = 0; slot < 4; ++slot) {
                EXPECT_EQ(zemoSlotRaw(*derived, slot), zemoSlotRaw(*base, slot)) << slot;
                // Equality alone would also hold if both slots were empty.
                EXPECT_NE(zemoSlotRaw(*derived, slot), nullptr) << slot;
            }
            // 48 bytes are 6 slots: 0 to 3 are copied, 4 and 5 are new and empty, and 6 is the
            // first index past the end.
            EXPECT_EQ(zemoSlotRaw(*derived, 4), nullptr);
            EXPECT_EQ(zemoSlotRaw(*derived, 5), nullptr);
            EXPECT_EQ(zemoSlotRaw(*derived, 6), nullptr);  // beyond the table
            EXPECT_EQ(count(base), 1);
            ZemoCExit(&derived);
            ZemoCExit(&base);
        });
    });
}

TEST_F(ZemoTest, NamesKeepSixteenCharactersWithoutATerminator) {
    inThread([] {
        entry([] {
            // 17 letters, one more than cName holds, so the Q is dropped.
            ZemoClass c = ZemoCDeclare("ABCDEFGHIJKLMNOPQ", nullptr, nullptr, 32);
            ASSERT_NE(c, nullptr);
            // The length is given because the full field has no terminator; reading it as a C
            // string would run on into the next field.
            EXPECT_EQ(std::string((*c)->cName, sizeof((*c)->cName)), "ABCDEFGHIJKLMNOP");
            ZemoCExit(&c);
        });
    });
}

TEST_F(ZemoTest, CreationInitialisesRootFirstAndAsksOnlyTheTopForItsSize) {
    inThread([] {
        entry([] {
            declareLevels();
            void* object = ZemoObjCreate(nullptr, tLevel[3], "args");
            ASSERT_NE(object, nullptr);
            // Only level 3 is asked, because its VSizeOf covers the whole object. BASE_CLASS is
            // initialised first too, but its slots do not log.
            EXPECT_EQ(tLog, (std::vector<std::string>{"VSizeOf 3", "VInit 1 args", "VInit 2 args",
                                                      "VInit 3 args"}));
            EXPECT_EQ(ZemoObjClassOf(object), tLevel[3]);
            // Each level holds one reference; levels 1 and 2 also one of their subclass.
            EXPECT_EQ(count(tLevel[3]), 1);
            EXPECT_EQ(count(tLevel[2]), 2);
            EXPECT_EQ(count(tLevel[1]), 2);
            tLog.clear();
            ZemoObjDelete(&object);
            EXPECT_EQ(object, nullptr);
            EXPECT_EQ(tLog, (std::vector<std::string>{"VDel 3", "VDel 2", "VDel 1"}));
            EXPECT_EQ(count(tLevel[3]), 0);
            // The object's reference is gone; the one left belongs to level 2 as a subclass.
            EXPECT_EQ(count(tLevel[1]), 1);
            releaseLevels();
        });
    });
}

TEST_F(ZemoTest, AFailingMiddleLevelUndoesTheRootAndLeavesNoReference) {
    inThread([] {
        entry([] {
            declareLevels();
            // Right after declaration these are 1, 1 and 0: levels 1 and 2 are each held by a
            // subclass, level 3 by nothing that counts.
            const int32_t counts[] = {count(tLevel[1]), count(tLevel[2]), count(tLevel[3])};
            // In memory of its own: freed (the probe's leak check sees it).
            tFailInit = 2;
            EXPECT_EQ(ZemoObjCreate(nullptr, tLevel[3], "a"), nullptr);
            // Level 2 failed, so its own VDel does not run; undoing starts at its base, and level
            // 3 was never entered.
            EXPECT_EQ(tLog, (std::vector<std::string>{"VSizeOf 3", "VInit 1 a", "VInit 2 a",
                                                      "VDel 1"}));
            // In memory the caller gave: undone, and the memory left to the caller.
            tLog.clear();
            alignas(16) unsigned char given[64];
            // A pattern whose last byte lies well past the header, so a clearing of the caller's
            // memory would show.
            memset(given, 0xAB, sizeof given);
            EXPECT_EQ(ZemoObjCreate(given, tLevel[3], "b"), nullptr);
            // No VSizeOf here: with memory given, nothing has to be allocated.
            EXPECT_EQ(tLog, (std::vector<std::string>{"VInit 1 b", "VInit 2 b", "VDel 1"}));
            EXPECT_EQ(given[sizeof given - 1], 0xAB);
            EXPECT_EQ(count(tLevel[1]), counts[0]);
            EXPECT_EQ(count(tLevel[2]), counts[1]);
            EXPECT_EQ(count(tLevel[3]), counts[2]);
            releaseLevels();
        });
    });
}

TEST_F(ZemoTest, AVDelAnsweringZeroKeepsObjectMemoryAndCounts) {
    inThread([] {
        entry([] {
            declareLevels();
            void* object = ZemoObjCreate(nullptr, tLevel[3], "x");
            ASSERT_NE(object, nullptr);
            // ZemoObjDelete may clear its argument, so the address is kept apart for the
            // comparison.
            void* const kept = object;
            tRefuseDel = 3;
            tLog.clear();
            ZemoObjDelete(&object);
            EXPECT_EQ(object, kept);
            EXPECT_EQ(tLog, (std::vector<std::string>{"VDel 3"}));
            EXPECT_EQ(count(tLevel[3]), 1);
            tRefuseDel = 0;
            // The refusal released nothing, so the second deletion starts again at level 3 and
            // runs through to the root.
            ZemoObjDelete(&object);
            EXPECT_EQ(object, nullptr);
            releaseLevels();
        });
    });
}

TEST_F(ZemoTest, ReleasingAClassAtZeroFreesItAndABaseAtZero) {
    inThread([] {
        entry([] {
            ZemoClass base = ZemoCDeclare("BASE0", nullptr, nullptr, 32);
            ZemoClass derived = ZemoCDeclare("DERIVED0", nullptr, base, 32);
            ZemoCExit(&base);  // the declaring reference: the subclass keeps it
            EXPECT_NE(base, nullptr);
            // The count went from 1 to 0, and a class is freed only below 0.
            EXPECT_EQ(count(base), 0);
            ZemoClass root = zemoBaseClass();
            const int32_t rootCount = count(root);
            ZemoCExit(&derived);  // frees the subclass, then its base
            EXPECT_EQ(derived, nullptr);
            // The derived class falls to -1 and releases its base, which falls from 0 to -1 and
            // gives back its one reference on the root. The variable base now holds a freed
            // address, so only the root's count can be checked.
            EXPECT_EQ(count(root), rootCount - 1);
        });
    });
}

TEST_F(ZemoTest, ASmallerTableThanTheBaseFailsWithTheStatusPending) {
    std::string trace = inThread(4, "", [] {
        int32_t pending = 0;
        const int32_t rc = entry([&] {
            // ZemoCDeclare answers null and leaves the status pending; the normal end of this
            // inner frame throws it on. The frame has to lie inside entry's, so that entry's
            // handler receives the throw.
            zemoProtect(
                [&] {
                    ZemoClass big = ZemoCDeclare("BIG", nullptr, nullptr, 64);
                    EXPECT_EQ(ZemoCDeclare("SMALL", nullptr, big, 40), nullptr);
                    // Read before the inner frame ends, because its end throws and nothing after
                    // it in the body would run; big is released here for the same reason.
                    pending = ZemoXcptPending();
                    ZemoCExit(&big);
                },
                [](int32_t) { ZemoXcptRaise(); });
        });
        EXPECT_EQ(pending, QGRC_FAIL);
        EXPECT_EQ(rc, QGRC_AFXERROR);
    });
    EXPECT_EQ(countMatchingLines(trace, "ZemoCDeclare XCPT_CATCH$"), 1) << trace;
}

// Every allocation of a declaration fails in turn: nothing leaks, the entry answers -300.
TEST_F(ZemoTest, AFailedAllocationInADeclarationReachesTheEntryAsOutOfMemory) {
    // The check of failed below shows that a declaration really reaches each of the three calls.
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE(call);
        const std::string trace = inThread(4, "", [&] {
            int32_t rc = 0;
            bool failed = false;
            // Starts as non-null, so the null found later must have come from ZemoCDeclare.
            ZemoClass c = reinterpret_cast<ZemoClass>(1);
            rc = entry([&] {
                zemoProtect(
                    [&] {
                        // Armed right before the declaration and disarmed right after, so that
                        // only its own allocations are counted.
                        memory.failAt(call);
                        c = ZemoCDeclare("NOMEM", nullptr, nullptr, 32);
                        failed = memory.failed();
                        memory.failAt(0);
                    },
                    [](int32_t) { ZemoXcptRaise(); });
            });
            EXPECT_EQ(c, nullptr);
            EXPECT_EQ(rc, QGRC_DRVFAIL);
            EXPECT_TRUE(failed);
        });
        EXPECT_EQ(countMatchingLines(trace, "ZemoCDeclare XCPT_CATCH$"), 1) << trace;
        EXPECT_EQ(neighbours.calls().back(), "sysError 300");
    }
}

// The base's start-up with each of its allocations failing in turn: -300 (the trace stack alone
// may be missing: the layer then traces without a stack) and nothing left after the shutdown.
TEST_F(ZemoTest, StartUpFailsCleanlyAtEveryAllocation) {
    // Starts true to enter the loop, which ends with the first start-up that needs fewer than
    // `call` allocations and so meets no failure; 40 only bounds it.
    bool failed = true;
    for (int call = 1; failed && call < 40; ++call) {
        SCOPED_TRACE(call);
        int32_t rc = 0;
        // The layer's state is per thread, so each round starts up on a fresh one.
        std::thread([&] {
            startTrace("kalvo.virtualMachine.trace.level.misc=1\n");
            memory.failAt(call);
            rc = qgSqlBaseStartup();
            failed = memory.failed();
            memory.failAt(0);
            qgSqlBaseShutdown();
            thTermThreadLocals();
        }).join();
        // Call 1 is the trace stack, whose loss start-up tolerates with 0; a failure from call 2
        // on must be reported.
        EXPECT_EQ(rc, failed && call > 1 ? QGRC_DRVFAIL : 0);
        EXPECT_EQ(memory.live(), 0);
    }
    // Shows that the loop ended on a clean start-up and not on its bound.
    EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace kalvo::test
