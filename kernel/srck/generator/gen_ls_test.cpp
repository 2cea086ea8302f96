// The LS steps of function generation over a real ISAM repository: the LS item, file entries
// with record programs and key tables, function keys, report controls, sort items and XML tag
// names, as bytes of the 'D' chain written by hand and as the loader (LDFLoadOrGen, gtspec)
// reads them back; every failure leaves FUNCTDEF and GENFILE as they were.
#include "kernel/srck/generator/gen_ls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/fcb.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/srck/context/base_links.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/gfs_test_util.h"
#include "kernel/srck/loader/prp_loader.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/values/session_seams.h"
#include "tests/support/genfile_writer.h"
#include "tests/support/load_session.h"
#include "tests/support/repo_writer.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

using Fields = std::map<int, RepoValue>;

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(char(uint8_t(b)));
    return s;
}
std::string be32(uint32_t v) { return bytes({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)}); }

// The bytes in hex, for failure messages.
std::string hexOf(const std::string& s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

std::string padded(const std::string& name, size_t width = 32) {
    std::string s = name;
    s.resize(width, ' ');
    return s;
}
std::string lsKey(int ls) {
    char n[16];
    snprintf(n, sizeof n, "%02d", ls);
    return padded("CUSTMAINT") + n;
}
RepoValue t(const char* s) { return repoText(s); }
// The bytes of the field item the fixture gives every field it is not told about.
constexpr int kFieldItem = 66;
RepoValue n(int v) { return repoNumber(std::to_string(v)); }


struct LoadedFile {
    std::string name;
    int keylen = 0, spectype = 0, ropts = 0, nkpart = 0;
    std::string keyParts;  // nkpart x 12 bytes as loaded
};
struct Seen {
    int load = -1;
    int nls = -1, filcnt = -1;
    std::vector<Lscb> lss;
    std::vector<LoadedFile> files;
    std::string a, d, j;
    int version = -1;
    std::string trace;
    bool ended = false;
};

class GenLs : public GfsTest {
protected:
    void SetUp() override {
        GfsTest::SetUp();
        setLoadNeighbours({});
        function("S");
    }
    void TearDown() override {
        setLoadNeighbours({});
        GfsTest::TearDown();
    }

public:  // the case tables fill the records through these
    std::map<RepoFile, std::vector<RepoRecord>> records_;
    // Run in the session before the function is loaded (and generated).
    std::function<void()> beforeLoad_;
    void add(RepoFile file, const std::string& key, Fields fields) {
        records_[file].push_back(RepoRecord{key, std::move(fields)});
    }
    // The function of type `type` with logic 001 "#A = 1" as its entry logic.
    void function(const char* type) {
        records_[RF_FUNCTDEF] = {RepoRecord{"CUSTMAINT", {{1, t(type)}, {10, repoNumber("0")}, {29, n(1)}}}};
        char key[48];
        snprintf(key, sizeof key, "%-32.32s%-3.3s%04d", "CUSTMAINT", "001", 1);
        records_[RF_LOGIC] = {RepoRecord{key, {{2, t("#A = 1")}}}};
    }
    void ls(int number, Fields fields) { add(RF_LSDEF, lsKey(number), std::move(fields)); }
    void filespec(int lsNumber, int seq, Fields fields) {
        char s[16];
        snprintf(s, sizeof s, "%02d", seq);
        add(RF_FILESPEC, lsKey(lsNumber) + s, std::move(fields));
    }
    void filehdr(const std::string& name, Fields fields) { add(RF_FILEHDR, name, std::move(fields)); }
    // FILEDEF elements "001" upward: kind, variable, length, storage (more fields in `extra`).
    struct Element {
        const char* kind;
        const char* variable;
        int length;
        const char* storage;
        Fields extra = {};
    };
    void filedef(const std::string& name, const std::vector<Element>& elements) {
        for (size_t i = 0; i < elements.size(); ++i) {
            char s[16];
            snprintf(s, sizeof s, "%03d", int(i) + 1);
            Fields f = elements[i].extra;
            f[1] = t(elements[i].kind);
            f[2] = t(elements[i].variable);
            if (elements[i].length) f[3] = n(elements[i].length);
            if (*elements[i].storage) f[5] = t(elements[i].storage);
            add(RF_FILEDEF, padded(name) + s, f);
        }
    }

    // LS 1 (fields 1 to 1, mode A) with the one file CUST of key length `keyLength` laid out by
    // `elements`; the records of an earlier case are gone.
    void oneFileLs(int keyLength, const std::vector<Element>& elements) {
        for (RepoFile f : {RF_LSDEF, RF_FILESPEC, RF_FILEHDR, RF_FILEDEF}) records_.erase(f);
        ls(1, {{2, t("A")}, {9, n(1)}, {10, n(1)}});
        filespec(1, 1, {{1, t("CUST")}, {2, t("L")}});
        filehdr("CUST", {{5, n(keyLength)}, {12, t("CISAM")}});
        filedef("CUST", elements);
    }

    // Every field an LS shows has its FLDSPEC record and every header code other than the
    // report's P and F its line; the cases give what they look at, the rest is filled in here.
    void completeFieldsAndHeaders() {
        std::set<std::string> have;
        for (const RepoRecord& r : records_[RF_FLDSPEC]) have.insert(r.key);
        for (const RepoRecord& r : records_[RF_HDR]) have.insert(r.key);
        auto numberOf = [](const Fields& f, int field) {
            const auto at = f.find(field);
            return at == f.end() ? 0 : atoi(at->second.text.c_str());
        };
        auto line = [&](const std::string& code) {
            if (code.empty() || code == "P" || code == "F") return;
            const std::string key = padded("CUSTMAINT") + code.substr(0, 1) + "01";
            if (have.insert(key).second) add(RF_HDR, key, {{1, n(1)}});
        };
        for (const RepoRecord& r : records_[RF_LSDEF]) {
            for (int d = numberOf(r.fields, 9); d >= 1 && d <= numberOf(r.fields, 10); ++d) {
                char s[16];
                snprintf(s, sizeof s, "%03d", d);
                const std::string key = padded("CUSTMAINT") + s;
                if (have.insert(key).second) add(RF_FLDSPEC, key, {{1, t("@DATE")}, {2, t("6.0")}, {11, n(d)}, {12, n(1)}});
            }
            for (int field : {1, 82, 83}) {
                const auto at = r.fields.find(field);
                if (at != r.fields.end()) line(at->second.text);
            }
        }
        for (const RepoRecord& r : records_[RF_CBSPEC])
            for (int field : {2, 13}) {
                const auto at = r.fields.find(field);
                if (at != r.fields.end()) line(at->second.text);
            }
    }

    void writeAll() {
        completeFieldsAndHeaders();
        std::vector<RepoFile> all = kGenerationFiles;
        all.insert(all.end(), {RF_FUNCTDEF, RF_LOGIC});
        for (RepoFile file : all) writeRepoFile(zanpath, repoFileTable[file], records_[file]);
    }

    static time_t pinned() { return localMoment(2026, 2, 3, 9, 5, 7); }
    void startSession(bool load) {
        prepareSessionData(0, "OP1", "X01", true);
        sessionSeams().now = pinned;
        fnLevel('I');
        if (load) fnLevel('N');
        else ZMStrAssignSz(threadContext().pGS->fnl.cfunp, "CUSTMAINT");
        ASSERT_EQ(GfsInit(), 0);
        setErrorFlag(false);
    }

    // Generates and loads the function; then reads its chains and FUNCTDEF field 10 as stored.
    // `anyEnd`: the session may end (a load that stops beyond the LS records).
    Seen run(bool fails = false, bool anyEnd = false) {
        writeAll();
        Seen seen;
        const SessionEnd end = runSession("", [&] {
            startSession(true);
            if (beforeLoad_) beforeLoad_();
            seen.load = loadAsLink("CUSTMAINT");
            const FnSpec& s = fnspec();
            seen.nls = s.nls;
            seen.filcnt = s.filcnt;
            for (int i = 1; i <= s.nls; ++i)
                if (const Lscb* cb = lsControlBlock(i)) seen.lss.push_back(*cb);
            for (int i = 1; i <= s.filcnt; ++i) {
                const FCB* fcb = fcbAt(i);
                if (!fcb) continue;
                LoadedFile f;
                const ZMStr* name = reinterpret_cast<const ZMStr*>(fcb->fname);
                f.name.assign(zmlayout::strText(name), size_t(zmlayout::strLength(name)));
                f.keylen = fcb->rcb.keylen;
                f.spectype = fcb->spectype;
                f.ropts = fcb->rcb.ropts;
                f.nkpart = fcb->nkpart;
                if (fcb->kpart) f.keyParts.assign(reinterpret_cast<const char*>(fcb->kpart), size_t(12 * fcb->nkpart));
                seen.files.push_back(f);
            }
        });
        seen.trace = end.trace;
        seen.ended = end.exitStatus.has_value();
        if (!anyEnd) {
            EXPECT_EQ(seen.ended, fails) << end.trace;
        }
        runSession("", [&] {
            startSession(false);
            seen.a = readChain('A');
            seen.d = readChain('D');
            seen.j = readChain('J');
            ASSERT_TRUE(alcfiFUNCTDEF(1));
            FCB* fcb = FILGetpFCB(1);
            repoSetKey(fcb, "CUSTMAINT", 32);
            ASSERT_GE(dioRead(0), 0);
            int version = 0;
            repoFieldNumber(fcb, 10, &version);
            seen.version = version;
        });
        return seen;
    }
    // The data of each stored 'D' record of the function.
    std::vector<std::string> dRecords() {
        std::vector<std::string> records;
        runSession("", [&] {
            startSession(false);
            for (const std::string& r : storedRecords(sessionGenfile(), padded("CUSTMAINT") + "D"))
                records.push_back(r.substr(kGfsHeaderLength));
        });
        return records;
    }
    // A failed generation: the error in the trace, FUNCTDEF and GENFILE untouched.
    void expectFailure(const std::string& error) {
        const Seen seen = run(true);
        EXPECT_NE(seen.trace.find("ERRSysError: " + error), std::string::npos) << seen.trace;
        EXPECT_EQ(seen.version, 0);
        EXPECT_EQ(seen.a, "<none>");
        EXPECT_EQ(seen.d, "<none>");
    }
};

// ---- the LS item -------------------------------------------------------------------------------

// A screen LS with fields 1 to 2, modes "ACD", a border and a title, no files and no keys.
TEST_F(GenLs, ScreenLsItemAndItsLoad) {
    ls(1, {{1, t("A")}, {2, t("ACD")}, {9, n(1)}, {10, n(2)}, {11, n(3)}, {32, t("C")}, {58, t("Customers")},
           {68, n(1)}, {69, n(2)}, {70, n(79)}, {71, n(23)}});
    const Seen seen = run();
    ASSERT_EQ(seen.load, 0) << seen.trace;
    // Flags: byte 1 0x04 (several letters) | A 0x08 | C 0x10 | D 0x20; byte 3 0x01 (field 65 does
    // not begin with "n") | 0x04 (field 67 does not begin with "y").
    std::string expected = bytes({0x00, 0x3C, 0x00, 0x05, 0x00, 0x00});
    expected += bytes({0, 0});                          // row 1: logic of 74
    expected += bytes({0, 0, 0, 0, 0, 0});              // row 2
    expected += bytes({1, 2, 1, 1, 3, 0, 1, 0, 1});     // rows 3-6: header "A" is code 1, "C" key 1
    expected += bytes({0, 0, 0, 0, 0, 0});              // rows 8, 9: no window
    expected += bytes({1, 2, 79, 23});                  // row 11: the border
    expected += bytes({9}) + "Customers";               // row 12
    expected += be32(0);                                // row 14: no text
    expected += bytes({0xFF, 0xFF});                    // no properties
    expected += bytes({0xFF, 0, 0, 0});                 // no files
    expected += be32(0);                                // trailer: no variable
    expected += bytes({0, 0, 0, 0, 0});                 // no function keys
    ASSERT_GE(seen.d.size(), expected.size());
    EXPECT_EQ(seen.d.substr(0, expected.size()), expected);
    ASSERT_EQ(seen.lss.size(), 1u);
    const Lscb& cb = seen.lss[0];
    EXPECT_EQ(cb.flags[1], 0x3C);
    EXPECT_EQ(cb.layout[0], 1);
    EXPECT_EQ(cb.layout[1], 2);
    EXPECT_EQ(cb.bsx, 1);
    EXPECT_EQ(cb.bex, 79);
    EXPECT_EQ(cb.primaryFile, 0);
    EXPECT_EQ(cb.nfnkeys, 0);
    // Option 1: 176 bytes for the LS and one word for its keys; two field items of 66 bytes
    // (the fixture's numeric @DATE fields: six flag bytes, a 4-byte reference, rows 2 to 5 of 8
    // bytes, no justification, rows 7 to 19 of 47 bytes and the radio-group 0, the end word);
    // format A, one line without pieces (row, position word, 0) and 255: 5 bytes.
    const int option1 = 177 + 2 * kFieldItem + 5;
    EXPECT_NE(seen.a.find(bytes({0, 1, option1 >> 8, option1 & 0xFF, 0, 5})), std::string::npos);
}

TEST_F(GenLs, LsNumbersStopAtTheFirstGapAndRangesNest) {
    ls(1, {{2, t("A")}, {9, n(1)}, {10, n(10)}});
    ls(2, {{2, t("C")}, {9, n(3)}, {10, n(8)}});
    ls(4, {{2, t("A")}, {9, n(11)}, {10, n(12)}});
    const Seen seen = run();
    ASSERT_EQ(seen.load, 0) << seen.trace;
    EXPECT_EQ(seen.nls, 2);
    ASSERT_EQ(seen.lss.size(), 2u);
    EXPECT_EQ(seen.lss[1].layout[0], 3);
    EXPECT_EQ(seen.lss[1].layout[1], 8);
    // The cross-reference: L 3, directory 01 00, LS 1's list (field 3, LS 2).
    const size_t at = seen.a.find(bytes({0, 3, 1, 0, 1, 3, 2}));
    EXPECT_NE(at, std::string::npos);
}

TEST_F(GenLs, WindowEndAndBitsZeroedByField66) {
    ls(1, {{2, t("A")}, {9, n(1)}, {10, n(1)}, {34, n(2)}, {35, n(3)}, {36, n(40)}, {37, n(10)},
           {66, t("y")}, {77, t("EE")}, {78, t("Y")}});
    const Seen seen = run();
    ASSERT_EQ(seen.load, 0) << seen.trace;
    // Behind the 9 layout bytes: start 2, 3; end and the two bit bytes 0.
    const std::string rows = seen.d.substr(6 + 2 + 6 + 9, 6);
    EXPECT_EQ(rows, bytes({2, 3, 0, 0, 0, 0}));
}

TEST_F(GenLs, LsErrors) {
    struct Case {
        const char* what;
        std::function<void(GenLs*)> records;
        const char* error;
    };
    const Case cases[] = {
        {"no LSDEF", [](GenLs*) {}, "62"},
        {"enhanced paging on LS 1", [](GenLs* f) { f->ls(1, {{2, t("A")}, {9, n(1)}, {10, n(1)}, {79, t("E")}}); },
         "633"},
        {"enhanced paging after an LS with an update kind",
         [](GenLs* f) {
             f->ls(1, {{2, t("A")}, {9, n(1)}, {10, n(1)}, {79, t("S")}, {27, n(1)}});
             f->ls(2, {{2, t("A")}, {9, n(2)}, {10, n(2)}, {79, t("E")}});
         },
         "633"},
        {"a range that leaves the enclosing LS",
         [](GenLs* f) {
             f->ls(1, {{2, t("A")}, {9, n(1)}, {10, n(10)}});
             f->ls(2, {{2, t("A")}, {9, n(3)}, {10, n(12)}});
         },
         "144"},
        {"command key I", [](GenLs* f) { f->ls(1, {{2, t("A")}, {9, n(1)}, {10, n(1)}, {32, t("I")}}); }, "212"},
        {"a window LS without files", [](GenLs* f) { f->ls(1, {{2, t("A")}, {9, n(1)}, {10, n(1)}, {79, t("L")}}); },
         "105"},
        {"no modes on LS 1", [](GenLs* f) { f->ls(1, {{9, n(1)}, {10, n(1)}}); }, "61"},
        {"an unknown mode letter", [](GenLs* f) { f->ls(1, {{2, t("AX")}, {9, n(1)}, {10, n(1)}}); }, "61"},
        {"no fields at all", [](GenLs* f) { f->ls(1, {{2, t("A")}}); }, "112"},
        {"a sort start above the LS's files",
         [](GenLs* f) { f->ls(1, {{2, t("A")}, {3, t("Y")}, {9, n(1)}, {10, n(1)}, {16, n(2)}}); }, "96"},
        {"a window whose start lies below its end",
         [](GenLs* f) {
             f->ls(1, {{2, t("A")}, {9, n(1)}, {10, n(1)}, {34, n(2)}, {35, n(5)}, {36, n(40)}, {37, n(3)}});
         },
         "217"},
        {"a window LS's field 26 wider than its columns",
         [](GenLs* f) {
             f->ls(1, {{2, t("A")}, {9, n(1)}, {10, n(1)}, {79, t("L")}, {27, n(1)}, {24, n(10)}, {25, n(20)},
                       {26, n(12)}});
         },
         "221"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        records_.erase(RF_LSDEF);
        c.records(this);
        expectFailure(c.error);
    }
}

TEST_F(GenLs, EnhancedPagingOnLs2AfterAnEmptyUpdateKind) {
    ls(1, {{2, t("A")}, {9, n(1)}, {10, n(1)}});
    ls(2, {{2, t("A")}, {9, n(2)}, {10, n(2)}, {79, t("E")}});
    const Seen seen = run();
    EXPECT_EQ(seen.load, 0) << seen.trace;
    ASSERT_EQ(seen.lss.size(), 2u);
    EXPECT_EQ(seen.lss[1].flags[5] & 0x01, 0x01);
}

// With a tag the title carries fields 101 to 103 as pieces while the whole stays within 250 bytes.
TEST_F(GenLs, TitlePiecesStopAt250Bytes) {
    struct Case {
        size_t titleLength;
        bool pieceFits;
    };
    const Case cases[] = {{239, true}, {240, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.titleLength);
        records_.erase(RF_LSDEF);
        const std::string title(c.titleLength, 'T');
        ls(1, {{2, t("A")}, {9, n(1)}, {10, n(1)}, {58, t(title.c_str())}, {97, t("CUSTLS")},
               {101, t("ABCDEFGHIJ")}, {102, t("K")}});
        const Seen seen = run();
        ASSERT_EQ(seen.load, 0) << seen.trace;
        // Row 12 behind the flags, rows 1 to 6 (17 bytes) and rows 8, 9, 11 (10 bytes).
        const std::string expected = c.pieceFits ? bytes({250}) + title + bytes({10}) + "ABCDEFGHIJ"
                                                 : bytes({int(c.titleLength)}) + title;
        EXPECT_EQ(seen.d.substr(6 + 17 + 10, expected.size() + 1), expected + bytes({0})) << hexOf(seen.d.substr(0, 40));
    }
}

// ---- files -------------------------------------------------------------------------------------

TEST(GenTables, CheckByteKindsAndStorage) {
    EXPECT_EQ(genCheckByte("AB"), 0xC4);
    EXPECT_EQ(genCheckByte(""), 0);
    EXPECT_EQ(genFileKindCode("SEQ"), 1);
    EXPECT_EQ(genFileKindCode("ORA2"), 13);
    EXPECT_EQ(genFileKindCode(""), 0);
    EXPECT_EQ(genFileKindCode("ORACLE"), -1);
    EXPECT_EQ(genStorageCode("ZONED"), 1);
    EXPECT_EQ(genStorageCode("NUMBER"), 6);
    EXPECT_EQ(genStorageCode("NUMBERS"), -1);
    struct Map {
        int code, type, mapped;
    };
    const Map maps[] = {{6, 17, 16}, {6, 10, 8}, {22, 9, 24}, {22, 10, 23}, {22, 13, 30}, {22, 34, 38},
                        {22, 35, 35}, {22, 17, 22}, {8, 34, 36}, {7, 35, 37}, {8, 17, 8}};
    for (const Map& m : maps) EXPECT_EQ(dbStorageType(m.code, m.type), m.mapped) << m.code << " " << m.type;
    int sign, integer, decimals;
    ASSERT_TRUE(genPicture("S9(5)V99", &sign, &integer, &decimals));
    EXPECT_EQ(sign, 1);
    EXPECT_EQ(integer, 5);
    EXPECT_EQ(decimals, 2);
    EXPECT_FALSE(genPicture("9(", &sign, &integer, &decimals));
    EXPECT_FALSE(genPicture("X(5)", &sign, &integer, &decimals));
}

// CUST (key part $CNO of 6, field $CNAME of 20) in LS 1 and LS 2: a whole entry with its key
// table first, then the reference to file 1.
TEST_F(GenLs, AFileInTwoLssAndItsKeyTable) {
    ls(1, {{2, t("ACD")}, {9, n(1)}, {10, n(1)}});
    ls(2, {{2, t("A")}, {9, n(2)}, {10, n(2)}});
    for (int l : {1, 2}) filespec(l, 1, {{1, t("CUST")}, {2, t("L")}, {6, n(2)}});
    filehdr("CUST", {{5, n(6)}, {6, t("cust.zan")}, {12, t("CISAM")}, {21, t("AB")}, {32, n(26)}});
    filedef("CUST", {{"AK", "$CNO", 6, "ALPHA"}, {"A", "$CNAME", 20, "ALPHA"}});
    const Seen seen = run();
    ASSERT_EQ(seen.load, 0) << seen.trace;
    std::string entry = bytes({3, 1, 2, 3, 2, 0});        // modes: L is 3; empty C, D as the LS allows
    entry += std::string(16, '\0');                       // eight logic numbers
    entry += bytes({4}) + "CUST";
    entry += bytes({99, 0x00, 0x00, 17, 6});              // code set, flags, type CISAM, key 6
    entry += bytes({8}) + "cust.zan";
    entry += bytes({0, 0xC4, 0, 26});                     // no driver, check byte of "AB", width
    const size_t at = seen.d.find(entry);
    ASSERT_NE(at, std::string::npos);
    std::string program = be32(107) + bytes({0, 0, 0, 6});  // $CNO: ALPHA, 6
    program += be32(108) + bytes({0, 0, 0, 20});           // $CNAME
    program += be32(0xFFFFFFFF);
    program += be32(107) + bytes({0, 0, 1, 6, 0, 0, 0, 0});  // the key part at offset 0
    program += be32(uint32_t(-1)) + bytes({0});
    program += bytes({0xFF, 1, 1, 2});                      // LS 1's files: 1 to 1, largest 6 is 2
    EXPECT_EQ(seen.d.substr(at + entry.size(), program.size()), program);
    // LS 2: the entry up to the width, then the layout of file 1.
    std::string second = entry;
    second[1] = 99;  // LS 2 has A only: empty C and D give 99
    second[2] = 99;
    const size_t at2 = seen.d.find(second + bytes({0xF0, 0, 0, 1}) + bytes({0xFF, 2, 2, 2}), at + 1);
    EXPECT_NE(at2, std::string::npos);
    ASSERT_EQ(seen.files.size(), 2u);
    EXPECT_EQ(seen.files[0].name, "CUST");
    EXPECT_EQ(seen.files[0].keylen, 6);
    EXPECT_EQ(seen.files[0].nkpart, 1);
    EXPECT_EQ(seen.files[1].nkpart, 1);  // the shared layout
    ASSERT_EQ(seen.lss.size(), 2u);
    EXPECT_EQ(seen.lss[0].primaryFile, 1);
    EXPECT_EQ(seen.lss[1].primaryFile, 2);
}

TEST_F(GenLs, FileVariants) {
    struct Case {
        const char* what;
        std::function<void(GenLs*)> records;
        std::string piece;  // expected in 'D'
    };
    const Case cases[] = {
        {"a company file's key is 3 shorter",
         [](GenLs* f) {
             f->filehdr("CUST", {{1, t("Y")}, {5, n(9)}, {12, t("CISAM")}});
             f->filedef("CUST", {{"AK", "$CNO", 6, "ALPHA"}});
         },
         bytes({4}) + "CUST" + bytes({99, 0x10, 0, 17, 6})},
        {"a view keeps its name with the key length it gives the base file",
         [](GenLs* f) {
             f->filehdr("CUST", {{5, n(8)}, {12, t("CISAM")}, {29, t("CUSTBASE")}});
             f->filehdr("CUSTBASE", {{5, n(12)}, {12, t("CISAM")}});
             f->filedef("CUSTBASE", {{"AK", "$CNO", 6, "ALPHA"}});
         },
         bytes({4}) + "CUST" + bytes({99, 0, 0, 17, 8, 8}) + "CUSTBASE"},
        {"a sequential file has no key length",
         [](GenLs* f) {
             f->filehdr("CUST", {{5, n(8)}, {12, t("SEQ")}});
             f->filedef("CUST", {{"A", "$LINE", 80, "ALPHA"}});
         },
         bytes({4}) + "CUST" + bytes({99, 0x04, 0, 2, 0})},
        {"a driver block",
         [](GenLs* f) {
             f->filehdr("CUST", {{5, n(6)}, {12, t("CISAM")}, {8, t("DRV")}, {17, n(1)}, {20, n(4)}});
             f->filedef("CUST", {{"AK", "$CNO", 6, "ALPHA"}});
         },
         bytes({0, 8}) + "DRV     " + bytes({1, 0, 0, 4})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        records_.erase(RF_FILEHDR);
        records_.erase(RF_FILEDEF);
        records_.erase(RF_LSDEF);
        records_.erase(RF_FILESPEC);
        ls(1, {{2, t("A")}, {9, n(1)}, {10, n(1)}});
        filespec(1, 1, {{1, t("CUST")}, {2, t("L")}});
        c.records(this);
        const Seen seen = run();
        EXPECT_EQ(seen.load, 0) << seen.trace;
        EXPECT_NE(seen.d.find(c.piece), std::string::npos);
    }
}

// A numeric field with a picture and a marker, a group of three without variable holding the
// element where the packed rest begins (FILEHDR field 31).
TEST_F(GenLs, RecordProgramMarkersAndGroups) {
    ls(1, {{2, t("A")}, {9, n(1)}, {10, n(1)}});
    filespec(1, 1, {{1, t("CUST")}, {2, t("L")}});
    filehdr("CUST", {{5, n(6)}, {12, t("CISAM")}, {31, n(4)}});
    filedef("CUST", {{"AK", "$CNO", 6, "ALPHA"},
                     {"N", "#BAL", 0, "PACKED", {{6, t("S999V9")}, {9, t("Y")}}},
                     {"GS", "", 0, "", {{4, n(3)}}},
                     {"A", "$LINE", 10, "ALPHA"},
                     {"GE", "", 0, ""}});
    const Seen seen = run();
    ASSERT_EQ(seen.load, 0) << seen.trace;
    std::string program = be32(107) + bytes({0, 0, 0, 6});
    program += be32(0x80000000u) + be32(108) + bytes({0x80, 0x02, 0, 4, 1, 3, 1});  // PACKED, 4, S 3 1
    program += bytes({0xB0, 0, 0, 3}) + be32(0xF0000000u) + be32(109) + be32(0xFFFFFFFFu);
    program += be32(0xFFFFFFFFu);
    program += be32(107) + bytes({0, 0, 1, 6, 0, 0, 0, 0}) + be32(0xFFFFFFFFu) + bytes({0});
    program += bytes({0xFF, 1, 1, 0});
    const size_t at = seen.d.find(program);
    ASSERT_NE(at, std::string::npos) << hexOf(seen.d);
    ASSERT_EQ(seen.files.size(), 1u);
    EXPECT_EQ(seen.files[0].nkpart, 1);
    EXPECT_EQ(seen.files[0].keyParts.substr(4, 6), bytes({0, 0, 1, 6, 0, 0}));
}

// A selection on $KIND between the alternatives $KA (a field of 4) and $KB (fields of 2 and 5),
// then the key part $TAIL behind the longest alternative: at offset 6 + 1 + 7.
TEST_F(GenLs, RecordProgramSelections) {
    struct Case {
        const char* what;
        const char* opening;  // RS or RF
        bool defaultEnd;      // RD before RE
        std::string head;     // the selection's words behind $KIND's element
        std::string end;      // what ends it
    };
    const std::string kindElement = be32(108) + bytes({0, 0, 0, 1});
    const std::string alternatives =
        be32(109) + be32(110) + bytes({0, 0, 0, 4}) + be32(0xFFFFFFFFu) + be32(111) + be32(112) + bytes({0, 0, 0, 2}) +
        be32(113) + bytes({0, 0, 0, 5});
    const Case cases[] = {
        {"RS laid out", "RS", false, be32(0xC000006Cu), be32(0xFFFFFFFFu) + be32(0)},
        {"RF with RD before its end", "RF", true, be32(0xD000006Cu) + be32(0x6C), be32(0xFFFFFFFFu) + be32(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Element> elements = {{"AK", "$CNO", 6, "ALPHA"}, {"A", "$KIND", 1, "ALPHA"},
                                         {c.opening, "$KIND", 0, ""},  {"R", "$KA", 0, ""},
                                         {"A", "$AX", 4, "ALPHA"},     {"R", "$KB", 0, ""},
                                         {"A", "$BX", 2, "ALPHA"},     {"A", "$BY", 5, "ALPHA"}};
        if (c.defaultEnd) elements.push_back({"RD", "", 0, ""});
        elements.push_back({"RE", "", 0, ""});
        elements.push_back({"AK", "$TAIL", 3, "ALPHA"});
        oneFileLs(9, elements);
        const Seen seen = run();
        ASSERT_EQ(seen.load, 0) << seen.trace;
        std::string program = be32(107) + bytes({0, 0, 0, 6}) + kindElement + c.head + alternatives + c.end;
        program += be32(114) + bytes({0, 0, 0, 3}) + be32(0xFFFFFFFFu);
        program += be32(107) + bytes({0, 0, 1, 6, 0, 0, 0, 0});
        program += be32(114) + bytes({0, 0, 1, 3, 0, 0, 0, 14}) + be32(uint32_t(-2)) + bytes({0});
        EXPECT_NE(seen.d.find(program), std::string::npos) << hexOf(seen.d);
        ASSERT_EQ(seen.files.size(), 1u);
        EXPECT_EQ(seen.files[0].nkpart, 2);
    }
}

TEST_F(GenLs, RecordProgramSelectionErrors) {
    struct Case {
        const char* what;
        std::vector<Element> elements;  // behind the key part $CNO
        const char* error;
    };
    const Case cases[] = {
        {"an end without a selection", {{"RE", "", 0, ""}}, "128"},
        {"a default end without a selection", {{"RD", "", 0, ""}}, "128"},
        {"a selection whose first element is no alternative",
         {{"RS", "$CNO", 0, ""}, {"A", "$X", 2, "ALPHA"}}, "134"},
        {"RF followed by its end", {{"RF", "$CNO", 0, ""}, {"RE", "", 0, ""}}, "134"},
        {"a subscripted selector", {{"RS", "$CNO(1)", 0, ""}}, "130"},
        {"a selection left open", {{"RS", "$CNO", 0, ""}, {"R", "$KA", 0, ""}, {"A", "$X", 2, "ALPHA"}}, "138"},
        {"an alternative outside a selection", {{"R", "$KA", 0, ""}}, "64"},
        {"a field after the default end",
         {{"RS", "$CNO", 0, ""}, {"R", "$KA", 0, ""}, {"RD", "", 0, ""}, {"A", "$X", 2, "ALPHA"}, {"RE", "", 0, ""}},
         "64"},
        {"a group end inside a selection",
         {{"RS", "$CNO", 0, ""}, {"R", "$KA", 0, ""}, {"GE", "", 0, ""}, {"RE", "", 0, ""}}, "132"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Element> elements = {{"AK", "$CNO", 6, "ALPHA"}};
        elements.insert(elements.end(), c.elements.begin(), c.elements.end());
        oneFileLs(6, elements);
        expectFailure(c.error);
    }
}

TEST_F(GenLs, Ora2DeclaresItsTwoColumns) {
    ls(1, {{2, t("A")}, {9, n(1)}, {10, n(1)}});
    filespec(1, 1, {{1, t("CUST")}, {2, t("L")}});
    filehdr("CUST", {{5, n(6)}, {12, t("ORA2")}});
    filedef("CUST", {{"AK", "$CNO", 6, "ALPHA"}, {"A", "$CNAME", 20, "ALPHA"}});
    // The load rebuilds the table from the file's FILEHDR definition, as the server's SQL layer
    // reads it.
    const SqlNeighbours saved = sqlNeighbours();
    linkSqlToSession();
    const Seen seen = run();
    setSqlNeighbours(saved);
    EXPECT_EQ(seen.load, 0) << seen.trace;
    // The function's SQL section: table CUST (no stamps in FILEHDR) with the two columns.
    const std::string expected = std::string("\x09" "CUSTMAINT" "\x01\x30\x6C\x18" "\0\0\0\0", 18) +
                                 std::string("\0\x04" "CUST" "\0\0\0\0\0\0\0\0" "\0\x02", 16) +
                                 "\x08" "ORA2_KEY" "\x09" "ORA2_DATA" "\xFF";
    EXPECT_EQ(seen.j, expected);
}

// A PostgreSQL file's table: the FILEHDR stamps (field 28, field 47) and the FILEDEF column
// names (field 10) go into the function's SQL section; a second file of the same definition in
// the function writes nothing more.
TEST_F(GenLs, APostgresFileRecordsItsTable) {
    ls(1, {{2, t("A")}, {9, n(1)}, {10, n(1)}});
    filespec(1, 1, {{1, t("CUST")}, {2, t("L")}});
    filespec(1, 2, {{1, t("CUST")}, {2, t("L")}});
    filehdr("CUST", {{5, n(4)}, {12, t("POSTGRES")}, {28, n(20260301)}, {47, t("120000")}});
    filedef("CUST", {{"AK", "$CNO", 4, "ALPHA", {{10, t("CUSTNO")}}},
                     {"A", "$CNAME", 10, "ALPHA", {{10, t("NAME")}}},
                     {"A", "$CCITY", 10, "ALPHA", {{10, t("CITY")}}},
                     {"A", "$CBAL", 8, "ALPHA", {{10, t("BALANCE")}}}});
    const SqlNeighbours saved = sqlNeighbours();
    linkSqlToSession();
    const Seen seen = run();
    setSqlNeighbours(saved);
    EXPECT_EQ(seen.load, 0) << seen.trace;
    const std::string expected = std::string("\x09" "CUSTMAINT" "\x01\x30\x6C\x18" "\0\0\0\0", 18) +
                                 std::string("\0\x04" "CUST" "\x01\x35\x25\xCD" "\0\x01\xD4\xC0" "\0\x04", 16) +
                                 "\x06" "CUSTNO" "\x04" "NAME" "\x04" "CITY" "\x07" "BALANCE" "\xFF";
    EXPECT_EQ(seen.j, expected);
}

TEST_F(GenLs, FileErrors) {
    struct Case {
        const char* what;
        std::function<void(GenLs*)> records;
        const char* error;
    };
    const Case cases[] = {
        {"a sequential file with an update mode",
         [](GenLs* f) {
             f->filespec(1, 1, {{1, t("CUST")}, {2, t("C")}});
             f->filehdr("CUST", {{12, t("SEQ")}});
             f->filedef("CUST", {{"A", "$LINE", 80, "ALPHA"}});
         },
         "173"},
        {"no FILEHDR", [](GenLs* f) { f->filespec(1, 1, {{1, t("CUST")}, {2, t("L")}}); }, "63"},
        {"a base-file chain that returns",
         [](GenLs* f) {
             f->filespec(1, 1, {{1, t("CUST")}, {2, t("L")}});
             f->filehdr("CUST", {{5, n(6)}, {12, t("CISAM")}, {29, t("BASE")}});
             f->filehdr("BASE", {{5, n(6)}, {12, t("CISAM")}, {29, t("CUST")}});
         },
         "63"},
        {"an unknown file kind",
         [](GenLs* f) {
             f->filespec(1, 1, {{1, t("CUST")}, {2, t("L")}});
             f->filehdr("CUST", {{5, n(6)}, {12, t("ORACLE")}});
         },
         "116"},
        {"GE without a group",
         [](GenLs* f) {
             f->filespec(1, 1, {{1, t("CUST")}, {2, t("L")}});
             f->filehdr("CUST", {{5, n(6)}, {12, t("CISAM")}});
             f->filedef("CUST", {{"AK", "$CNO", 6, "ALPHA"}, {"GE", "", 0, ""}});
         },
         "132"},
        {"a group left open",
         [](GenLs* f) {
             f->filespec(1, 1, {{1, t("CUST")}, {2, t("L")}});
             f->filehdr("CUST", {{5, n(6)}, {12, t("CISAM")}});
             f->filedef("CUST", {{"AK", "$CNO", 6, "ALPHA"}, {"GS", "", 0, "", {{4, n(3)}}}, {"A", "$X", 2, "ALPHA"}});
         },
         "138"},
        {"a field without storage type",
         [](GenLs* f) {
             f->filespec(1, 1, {{1, t("CUST")}, {2, t("L")}});
             f->filehdr("CUST", {{5, n(6)}, {12, t("CISAM")}});
             f->filedef("CUST", {{"A", "$CNAME", 20, ""}});
         },
         "101"},
        {"a key longer than 250",
         [](GenLs* f) {
             f->filespec(1, 1, {{1, t("CUST")}, {2, t("L")}});
             f->filehdr("CUST", {{5, n(251)}, {12, t("CISAM")}});
         },
         "257"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (RepoFile f : {RF_LSDEF, RF_FILESPEC, RF_FILEHDR, RF_FILEDEF}) records_.erase(f);
        ls(1, {{2, t("ACD")}, {9, n(1)}, {10, n(1)}});
        c.records(this);
        expectFailure(c.error);
    }
}

// The function's files (shared ones included) and a file's key parts are counted in a byte: 255
// of each load, one more is 906.
TEST_F(GenLs, FileAndKeyPartRoom) {
    for (int files : {255, 256}) {
        SCOPED_TRACE(files);
        records_.clear();
        function("S");
        for (int l = 1, left = files; left > 0; ++l) {
            ls(l, {{2, t("A")}, {9, n(l)}, {10, n(l)}});
            for (int seq = 1; seq <= 99 && left > 0; ++seq, --left) filespec(l, seq, {{1, t("CUST")}, {2, t("L")}});
        }
        filehdr("CUST", {{5, n(6)}, {12, t("CISAM")}});
        filedef("CUST", {{"AK", "$CNO", 6, "ALPHA"}});
        if (files == 255) {
            const Seen seen = run();
            EXPECT_EQ(seen.load, 0) << seen.trace.substr(0, 4000);
            EXPECT_EQ(seen.filcnt, 255);
        } else {
            expectFailure("906");
        }
    }
    for (int parts : {255, 256}) {
        SCOPED_TRACE(parts);
        std::vector<std::string> names;
        for (int i = 0; i < parts; ++i) names.push_back("$K" + std::to_string(i));
        std::vector<Element> elements;
        for (const std::string& name : names) elements.push_back({"AK", name.c_str(), 1, "ALPHA"});
        oneFileLs(250, elements);
        if (parts == 255) {
            const Seen seen = run();
            EXPECT_EQ(seen.load, 0) << seen.trace.substr(0, 4000);
            ASSERT_EQ(seen.files.size(), 1u);
            EXPECT_EQ(seen.files[0].nkpart, 255);
        } else {
            expectFailure("906");
        }
    }
}

// The function level's option byte: bit 6 refuses mode B (4) on a screen LS's first file; bit 7
// lets a report LS's first file take its modes in any order (else A after C is 30).
TEST_F(GenLs, FirstFileModeChecksOfTheFunctionLevel) {
    struct Case {
        const char* what;
        const char* type;
        uint8_t options;
        const char* modes[4];
        const char* error;  // nullptr: generates
    };
    const Case cases[] = {
        {"screen, mode B, checked", "S", 0x40, {"B", "", "", ""}, "213"},
        {"screen, mode B, unchecked", "S", 0x00, {"B", "", "", ""}, nullptr},
        {"report, add before its read", "R", 0x00, {"C", "A", "", ""}, "30"},
        {"report, add before its read, no check", "R", 0x80, {"C", "A", "", ""}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        records_.clear();
        function(c.type);
        ls(1, {{2, t("ACD")}, {9, n(1)}, {10, n(1)}});
        Fields spec = {{1, t("CUST")}};
        for (int i = 0; i < 4; ++i)
            if (*c.modes[i]) spec[2 + i] = t(c.modes[i]);
        filespec(1, 1, spec);
        filehdr("CUST", {{5, n(6)}, {12, t("CISAM")}});
        filedef("CUST", {{"AK", "$CNO", 6, "ALPHA"}});
        const uint8_t options = c.options;
        beforeLoad_ = [options] { fnspec().fnopt1 = options; };
        if (c.error) {
            expectFailure(c.error);
        } else {
            const Seen seen = run();
            EXPECT_EQ(seen.load, 0) << seen.trace;
        }
    }
    beforeLoad_ = nullptr;
}

// ---- sort items ----------------------------------------------------------------------------------

TEST_F(GenLs, SortItem) {
    // Flag 0x08 (field 3 "Y"); "$N,D" descending; field 16 zero: the start byte is the first file.
    ls(1, {{2, t("A")}, {3, t("Y")}, {9, n(1)}, {10, n(1)}, {18, t("$N,D")}, {19, t("$M")}});
    filespec(1, 1, {{1, t("CUST")}, {2, t("L")}});
    filehdr("CUST", {{5, n(6)}, {12, t("CISAM")}});
    filedef("CUST", {{"AK", "$N", 6, "ALPHA"}, {"A", "$M", 10, "ALPHA"}});
    const Seen seen = run();
    ASSERT_EQ(seen.load, 0) << seen.trace;
    // Key length: the file's 6 + 1, then $N 6 and $M 10.
    const std::string sort = bytes({0x01, 1, 0, 0}) + be32(107) + be32(108) + be32(0) + bytes({23});
    ASSERT_GE(seen.d.size(), sort.size());
    EXPECT_NE(seen.d.find(sort), std::string::npos);
    ASSERT_EQ(seen.lss.size(), 1u);
    EXPECT_EQ(seen.lss[0].flags[0] & 0x08, 0x08);
}

TEST_F(GenLs, SortKeyOf250PassesAnd251Fails) {
    for (int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        records_.clear();
        function("S");
        // 1 + 249 (+ 1) bytes.
        ls(1, {{2, t("A")}, {3, t("Y")}, {9, n(1)}, {10, n(1)}, {18, t("$K")}, {19, t("$L")}});
        char define[64];
        snprintf(define, sizeof define, "DEFINE $L(%d)", 49 + extra);
        char key[48];
        snprintf(key, sizeof key, "%-32.32s%-3.3s%04d", "CUSTMAINT", "000", 1);
        add(RF_LOGIC, key, {{2, t("DEFINE $K(200)")}});
        snprintf(key, sizeof key, "%-32.32s%-3.3s%04d", "CUSTMAINT", "000", 2);
        add(RF_LOGIC, key, {{2, t(define)}});
        if (extra == 0) {
            const Seen seen = run();
            EXPECT_EQ(seen.load, 0) << seen.trace;
            EXPECT_NE(seen.d.find(be32(0) + bytes({250})), std::string::npos);
        } else {
            expectFailure("255");
        }
    }
}

// A window LS of sort kind 1 (field 3 "Y") sorts on its key and its longest field variable; one
// of kind 0 ("S") on its key alone.
TEST_F(GenLs, FunctionSortKeyLength) {
    struct Case {
        const char* field3;
        int length;  // 6 + 1 + $N's 6, and $BIG's 100 for kind 1
    };
    const Case cases[] = {{"Y", 113}, {"S", 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field3);
        records_.clear();
        function("S");
        char key[48];
        snprintf(key, sizeof key, "%-32.32s%-3.3s%04d", "CUSTMAINT", "000", 1);
        add(RF_LOGIC, key, {{2, t("DEFINE $BIG(100)")}});
        ls(1, {{2, t("A")}, {3, t(c.field3)}, {9, n(1)}, {10, n(1)}, {18, t("$N")}, {79, t("L")}});
        add(RF_FLDSPEC, padded("CUSTMAINT") + "001", {{1, t("$BIG")}, {11, n(1)}, {12, n(1)}, {13, n(100)}});
        filespec(1, 1, {{1, t("CUST")}, {2, t("L")}});
        filehdr("CUST", {{5, n(6)}, {12, t("CISAM")}});
        filedef("CUST", {{"AK", "$N", 6, "ALPHA"}});
        const Seen seen = run();
        ASSERT_EQ(seen.load, 0) << seen.trace;
        // The 'A' record's sort-key byte: behind the stamp (24 bytes), the counts (21), the header
        // codes' count and a spare byte.
        ASSERT_GT(seen.a.size(), 47u);
        EXPECT_EQ(uint8_t(seen.a[47]), c.length) << hexOf(seen.a.substr(0, 60));
    }
}

// ---- function keys -------------------------------------------------------------------------------

TEST_F(GenLs, FunctionKeysFromLsfun) {
    ls(1, {{2, t("A")}, {9, n(1)}, {10, n(1)}});
    add(RF_LSFUN1, lsKey(1), {{601, t("F1")}, {602, t("F2")}, {603, t("F3")}});
    const Seen seen = run();
    ASSERT_EQ(seen.load, 0) << seen.trace;
    const std::string keys = bytes({3, 0, 3, 0, 1, 0, 1, 3, 0, 3, 0, 2, 3, 0, 5, 0}) + bytes({0, 9}) + "F1" +
                             bytes({0}) + "F2" + bytes({0}) + "F3" + bytes({0}) + bytes({0, 3, 0, 0, 0});
    EXPECT_NE(seen.d.find(be32(0) + keys), std::string::npos);
    ASSERT_EQ(seen.lss.size(), 1u);
    EXPECT_EQ(seen.lss[0].nfnkeys, 3);
    EXPECT_EQ(seen.lss[0].fnkeyNamesSize, 9);
    // 176 for the LS, 17 words for the keys and the field item: option 1 (no header code, no
    // format).
    const int option1 = 176 + 17 + kFieldItem;
    EXPECT_NE(seen.a.find(bytes({0, 1, option1 >> 8, option1 & 0xFF, 0, 5})), std::string::npos);
}

TEST_F(GenLs, FunctionKeyKinds) {
    struct Case {
        const char* what;
        std::function<void(GenLs*)> records;
        std::string keys;  // the key table and the two lists
    };
    const Case cases[] = {
        {"a separator",
         [](GenLs* f) {
             f->add(RF_LSFUN1, lsKey(1), {{1000, t("")}});
             f->add(RF_LSFUN2, lsKey(1), {{2, t("SEPARATOR")}});
         },
         bytes({1, 1, 6, 0, 0, 0, 0, 0, 0, 10}) + "SEPARATOR" + bytes({0})},
        {"a logic id with an LS call is a logic key",
         [](GenLs* f) { f->add(RF_LSFUN1, lsKey(1), {{1, n(1)}, {401, t("2")}}); },
         bytes({1, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0})},
        {"the old fields win over LSFUN1",
         [](GenLs* f) {
             f->records_[RF_LSDEF][0].fields[40] = t("2 03");
             f->add(RF_LSFUN1, lsKey(1), {{601, t("F1")}});
         },
         bytes({1, 2, 2, 0, 3, 0, 0, 0, 0, 1, 0})},
        {"no keys", [](GenLs*) {}, bytes({0, 0, 0, 0, 0})},
        {"a menu name of the function",
         [](GenLs* f) {
             f->records_[RF_FUNCTDEF][0].fields[172] = t("EDIT");
             f->add(RF_LSFUN1, lsKey(1), {{401, t("1")}});
             f->add(RF_LSFUN2, lsKey(1), {{201, t("EDIT")}});
         },
         bytes({1, 0, 2, 0, 1, 2, 0, 0, 0, 1, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        records_.erase(RF_LSFUN1);
        records_.erase(RF_LSFUN2);
        records_.erase(RF_LSDEF);
        ls(1, {{2, t("A")}, {9, n(1)}, {10, n(1)}});
        c.records(this);
        const Seen seen = run();
        ASSERT_EQ(seen.load, 0) << seen.trace;
        EXPECT_NE(seen.d.find(bytes({0xFF, 0, 0, 0}) + be32(0) + c.keys), std::string::npos);
    }
}

// The three parts of a function-key section are units of their own: LS 3's key table and name
// list still fit into the first 'D' record, its usage list no longer does and starts the second.
// Each LS has 200 keys that call LS 1, each with a usage text of 20 characters.
TEST_F(GenLs, FunctionKeyListsStartTheNextRecordOneByOne) {
    std::string table = bytes({200}), usage;
    Fields calls, texts;
    for (int k = 0; k < 200; ++k) {
        table += bytes({k, 2, 0, 1, 0});
        char text[24];
        snprintf(text, sizeof text, "Usage text of key%03d", k);
        usage += std::string(text) + '\0';
        calls[401 + k] = t("1");
        texts[1 + k] = t(text);
    }
    for (int number = 1; number <= 3; ++number) {
        ls(number, {{2, t("A")}, {9, n(number)}, {10, n(number)}});
        add(RF_LSFUN1, lsKey(number), calls);
        add(RF_LSFUN2, lsKey(number), texts);
    }
    const Seen seen = run();
    ASSERT_EQ(seen.load, 0) << seen.trace;
    ASSERT_EQ(seen.lss.size(), 3u);
    EXPECT_EQ(seen.lss[2].nfnkeys, 200);
    const std::vector<std::string> records = dRecords();
    ASSERT_EQ(records.size(), 2u);
    const std::string names = bytes({0, 0});
    const std::string usageList = bytes({int(usage.size()) >> 8, int(usage.size()) & 0xFF}) + usage;
    ASSERT_GT(records[0].size(), table.size() + names.size());
    EXPECT_EQ(records[0].substr(records[0].size() - table.size() - names.size()), table + names);
    EXPECT_EQ(records[1].substr(0, usageList.size()), usageList);
}

// A file entry is two units (up to its key length; from its physical name to its key table) and
// the files' trailer a third: each that no longer fits into the first 'D' record starts the
// second. LSs 1 to 3 fill the record with function keys (each key 5 bytes in the table and its
// usage text with a zero in the usage list); LS 4 has the file. A first generation finds where
// the entry lies, then the keys of LS 3 move it so that the record's end falls 2 bytes into
// each unit in turn.
TEST_F(GenLs, FileEntryUnitsStartTheNextRecordOneByOne) {
    auto define = [&](int keys3, int longer) {
        for (RepoFile f : {RF_LSDEF, RF_LSFUN1, RF_LSFUN2, RF_FILESPEC, RF_FILEHDR, RF_FILEDEF, RF_FLDSPEC})
            records_.erase(f);
        for (int number = 1; number <= 4; ++number) {
            ls(number, {{2, t("A")}, {9, n(number)}, {10, n(number)}});
            const int keys = number < 3 ? 200 : number == 3 ? keys3 : 0;
            Fields calls, texts;
            for (int k = 0; k < keys; ++k) {
                // Keys 0 and 1 of LS 3 take up to 19 more characters each than 1.
                const int length = number == 3 && k < 2 ? 1 + std::min(19, std::max(0, longer - 19 * k)) : 20;
                calls[401 + k] = t("1");
                texts[1 + k] = repoText(std::string(size_t(length), char('a' + k % 26)));
            }
            if (keys == 0) continue;
            add(RF_LSFUN1, lsKey(number), calls);
            add(RF_LSFUN2, lsKey(number), texts);
        }
        filespec(4, 1, {{1, t("CUST")}, {2, t("L")}, {6, n(2)}});
        filehdr("CUST", {{5, n(6)}, {6, t("cust.zan")}, {12, t("CISAM")}, {21, t("AB")}, {32, n(26)}});
        filedef("CUST", {{"AK", "$CNO", 6, "ALPHA"}, {"A", "$CNAME", 20, "ALPHA"}});
    };
    constexpr int kKeys = 100;
    define(kKeys, 0);
    const Seen first = run();
    ASSERT_EQ(first.load, 0) << first.trace;
    std::string head = bytes({3, 99, 99, 3, 2, 0}) + std::string(16, '\0');  // modes, field 7, logic
    head += bytes({4}) + "CUST" + bytes({99, 0x00, 0x00, 17, 6});            // name, code set, flags, type, key
    const std::string trailer = bytes({0xFF, 1, 1, 2});  // LS 4's files: 1 to 1, largest field 6 is 2
    const size_t at = first.d.find(head);
    ASSERT_NE(at, std::string::npos);
    ASSERT_LT(at + 200, size_t(kGfsDataMax)) << "all up to the entry lies in the first record";
    const size_t restAt = at + head.size();
    const size_t trailerAt = first.d.find(trailer, restAt);
    ASSERT_NE(trailerAt, std::string::npos);
    const std::string rest = first.d.substr(restAt, trailerAt - restAt);
    ASSERT_EQ(rest.substr(0, 9), bytes({8}) + "cust.zan");

    const struct {
        const char* unit;
        size_t offset;  // from the entry's start
        std::string bytes;
    } cases[] = {
        {"the entry up to its key length", 0, head},
        {"the entry's rest", head.size(), rest},
        {"the trailer", head.size() + rest.size(), trailer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        const size_t delta = size_t(kGfsDataMax) - 2 - c.offset - at;
        define(kKeys + int(delta / 26), int(delta % 26));
        const Seen seen = run();
        ASSERT_EQ(seen.load, 0) << seen.trace;
        ASSERT_EQ(seen.lss.size(), 4u);
        EXPECT_EQ(seen.lss[3].primaryFile, 1);
        EXPECT_EQ(seen.d.find(head + rest + trailer), at + delta);
        const std::vector<std::string> records = dRecords();
        ASSERT_GE(records.size(), 2u);
        EXPECT_EQ(records[0].size(), at + delta + c.offset);
        EXPECT_EQ(records[1].substr(0, c.bytes.size()), c.bytes);
    }
}

// ---- report LSs: CB entries and XML names ----------------------------------------------------------

TEST_F(GenLs, ReportLsWithCbEntriesAndXmlNames) {
    function("R");
    ls(1, {{9, n(1)}, {10, n(1)}, {98, t("cust-list")}});
    filespec(1, 1, {{1, t("CUST")}, {2, t("L")}});
    filehdr("CUST", {{5, n(6)}, {12, t("CISAM")}});
    filedef("CUST", {{"AK", "$CNO", 6, "ALPHA"}});
    add(RF_CBSPEC, lsKey(1) + "1", {{1, t("$CNO")}, {2, t("P")}, {3, t("Y")}, {4, n(1)}, {5, n(6)}, {10, n(1)},
                                    {11, t("Total")}});
    const Seen seen = run();
    ASSERT_EQ(seen.load, 0) << seen.trace;
    // Properties: the cycle's name (109, source 4) and the record's default "record" (111, 13).
    const size_t props = seen.d.find(bytes({0, 109, 'B'}));
    ASSERT_NE(props, std::string::npos);
    EXPECT_EQ(seen.d.substr(props + 7, 7), bytes({0, 110, '1', 0, 0, 0, 4}));
    EXPECT_EQ(seen.d.substr(props + 14, 3), bytes({0, 111, 'B'}));
    EXPECT_EQ(seen.d.substr(props + 21, 9), bytes({0, 112, '1', 0, 0, 0, 13, 0xFF, 0xFF}));
    // The CB entry behind the trailer: flags, header "P" (1), $CNO, 1, 6, logic 0, 0 0, 0, 0, 0,
    // 0, text flag 1 and the text; then 255; the third file byte is the CB count.
    const std::string cb = bytes({0x80, 1}) + be32(107) + bytes({1, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 5}) + "Total" +
                           bytes({0xFF});
    EXPECT_NE(seen.d.find(bytes({0xFF, 1, 1, 1}) + be32(0) + cb), std::string::npos);
    ASSERT_EQ(seen.lss.size(), 1u);
    EXPECT_EQ(seen.lss[0].nrptctl, 1);
    // The function has no XML tag item: its name, source kind 12, leads the 'A' properties.
    const size_t tag = seen.a.find(bytes({0, 109, 'B'}));
    ASSERT_NE(tag, std::string::npos);
    EXPECT_EQ(seen.a.substr(tag + 7, 9), bytes({0, 110, '1', 0, 0, 0, 12, 0xFF, 0xFF}));
}

// XMLATTR records of a cycle, its record and the function: each gives the attribute pair, its
// five values between the two items, in the order of the key's last characters.
TEST_F(GenLs, XmlAttributesOfTheCycleTheRecordAndTheFunction) {
    function("R");
    ls(1, {{9, n(1)}, {10, n(1)}, {98, t("customers")}});
    filespec(1, 1, {{1, t("CUST")}, {2, t("L")}});
    filehdr("CUST", {{5, n(6)}, {12, t("CISAM")}});
    filedef("CUST", {{"AK", "$CNO", 6, "ALPHA"}});
    const auto key = [](const char* kind, const char* object, const char* order) {
        char k[80];
        snprintf(k, sizeof k, "%-2.2s%-32.32s%-32.32s%-4.4s", kind, "CUSTMAINT", object, order);
        return std::string(k);
    };
    // Out of order in the file, and one of another letter and one of another LS that stay out.
    add(RF_XMLATTR, key("C", "01", "O2"), {{2, t("unit")}, {3, t("\"kg\"")}});
    add(RF_XMLATTR, key("C", "01", "O1"), {{2, t("currency")}, {3, t("'EUR'")}});
    add(RF_XMLATTR, key("C", "01", "X1"), {{2, t("other")}});
    add(RF_XMLATTR, key("C", "02", "O1"), {{2, t("other")}});
    add(RF_XMLATTR, key("R", "01", "O1"), {{2, t("code")}, {3, t("$CNO")}, {4, t("N")}});
    add(RF_XMLATTR, key("R", "01", "O2"), {{3, t("'no name'")}});
    add(RF_XMLATTR, key("FN", "", "O1"), {{2, t("run")}, {3, t("'nightly'")}});
    const Seen seen = run();
    ASSERT_EQ(seen.load, 0) << seen.trace;
    // Each attribute: 125 'B' <name>, then source 9, the option, the value's kind, its
    // reference and length, then 126 '1' 9.
    struct Attr {
        int option, kind, length;
    };
    const auto attributes = [&](const std::string& d, size_t from) {
        std::vector<Attr> found;
        for (size_t at = d.find(bytes({0, 125, 'B'}), from); at != std::string::npos;
             at = d.find(bytes({0, 125, 'B'}), at + 1)) {
            EXPECT_EQ(d[at + 7], 9);
            EXPECT_EQ(d.substr(at + 16, 7), bytes({0, 126, '1', 0, 0, 0, 9}));
            found.push_back(Attr{uint8_t(d[at + 8]), uint8_t(d[at + 9]),
                                 uint8_t(d[at + 14]) << 8 | uint8_t(d[at + 15])});
        }
        return found;
    };
    const size_t cycle = seen.d.find(bytes({0, 109, 'B'}));
    ASSERT_NE(cycle, std::string::npos);
    const std::vector<Attr> d = attributes(seen.d, cycle);
    ASSERT_EQ(d.size(), 3u) << hexOf(seen.d);
    EXPECT_EQ(std::make_tuple(d[0].option, d[0].kind, d[0].length), std::make_tuple(int(' '), 11, 3));  // currency
    EXPECT_EQ(std::make_tuple(d[1].option, d[1].kind, d[1].length), std::make_tuple(int(' '), 11, 2));  // unit
    EXPECT_EQ(std::make_tuple(d[2].option, d[2].kind, d[2].length), std::make_tuple(int('N'), 10, 0));  // code
    // The record's attribute follows its tag pair (111, 112); the cycle's stand before it.
    const size_t record = seen.d.find(bytes({0, 111, 'B'}), cycle);
    ASSERT_NE(record, std::string::npos);
    EXPECT_LT(seen.d.find(bytes({0, 125, 'B'}), cycle), record);
    EXPECT_GT(seen.d.rfind(bytes({0, 125, 'B'})), record);
    // The variable's reference is $CNO's position.
    const size_t code = seen.d.rfind(bytes({0, 125, 'B'}));
    EXPECT_NE(be32(0), seen.d.substr(code + 10, 4));
    // The function's attribute follows its tag pair in the 'A' properties.
    const size_t tag = seen.a.find(bytes({0, 109, 'B'}));
    ASSERT_NE(tag, std::string::npos);
    const std::vector<Attr> a = attributes(seen.a, tag);
    ASSERT_EQ(a.size(), 1u) << hexOf(seen.a);
    EXPECT_EQ(std::make_tuple(a[0].option, a[0].kind, a[0].length), std::make_tuple(int(' '), 11, 7));
}

// A function of kind D: its LS trailer carries seven layout bytes behind the variable.
TEST_F(GenLs, KindDTrailer) {
    function("D");
    ls(1, {{9, n(1)}, {10, n(1)}, {30, n(2)}, {82, t("X")}, {84, n(7)}, {87, t("Y")}, {90, t("Y")}});
    // Loading such a function stops at its formats until the format generator writes them; the
    // generation itself succeeds.
    const Seen seen = run(false, true);
    EXPECT_EQ(seen.version, 8);
    // Header code X comes after P and F; fields 87 and 90 are bits 4 and 7; no CB entry.
    EXPECT_NE(seen.d.find(bytes({0xFF, 0, 0, 0}) + be32(0) + bytes({3, 0, 2, 7, 0, 0, 0x90, 0xFF})), std::string::npos)
        << hexOf(seen.d);
}

TEST_F(GenLs, ReportErrors) {
    struct Case {
        const char* what;
        std::function<void(GenLs*)> records;
        const char* error;
    };
    const Case cases[] = {
        {"a cycle tag beginning with a digit",
         [](GenLs* f) { f->records_[RF_LSDEF][0].fields[98] = t("9AB"); }, "630"},
        {"a numeric CB variable",
         [](GenLs* f) { f->add(RF_CBSPEC, lsKey(1) + "1", {{1, t("#N")}}); }, "69"},
        {"an LS without files in a function of two",
         [](GenLs* f) {
             f->records_[RF_FILESPEC].clear();
             f->ls(2, {{9, n(1)}, {10, n(1)}});
         },
         "113"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (RepoFile f : {RF_LSDEF, RF_FILESPEC, RF_FILEHDR, RF_FILEDEF, RF_CBSPEC}) records_.erase(f);
        function("R");
        ls(1, {{9, n(1)}, {10, n(1)}});
        filespec(1, 1, {{1, t("CUST")}, {2, t("L")}});
        filehdr("CUST", {{5, n(6)}, {12, t("CISAM")}});
        filedef("CUST", {{"AK", "$CNO", 6, "ALPHA"}});
        c.records(this);
        expectFailure(c.error);
    }
}

TEST_F(GenLs, XmlNameRule) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {{"9AB", false}, {"_9AB", true}, {"a-b.c", true}, {"-ab", false}, {"ab c", false},
                          {":x1", true},  {"\xC4pfel", true}, {"a\xD7", false}};
    inSession([&] {
        for (const Case& c : cases) {
            setErrorFlag(false);
            EXPECT_EQ(XMLGenChkInvalidChar(c.text, "field"), c.valid) << c.text;
        }
        setErrorFlag(false);
        // A field without tag items and name gets no pair.
        std::string pairs;
        EXPECT_EQ(XMLGenTagName(4, &pairs), 0);
        EXPECT_EQ(pairs, "");
    });
}

}  // namespace
}  // namespace kalvo::test
