// The sample's screen function CUSTEDIT and report CUSTLIST generated from their repository
// records (etc/sample/app.repo) and loaded back in a test session: the loaded LS control blocks,
// field specifications, FCBs with their record programs and key parts, screen format items and
// the report format area against values worked out by hand from the records; a second load
// generates nothing.
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fcb.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/prp_loader.h"
#include "kernel/srck/loader/spec_formats.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/values/session_seams.h"
#include "tests/support/load_session.h"
#include "tests/support/repobuild.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

const std::string kSample = KALVO_SOURCE_DIR "/etc/sample/app.repo";
const std::string kTerminal = "kalvo.virtualMachine.vm.public.terminal.type=VT220\n";

std::string hexOf(const void* data, size_t n) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X ", static_cast<const unsigned char*>(data)[i]);
        out += b;
    }
    return out;
}

time_t pinned() { return localMoment(2026, 3, 14, 10, 20, 30); }

struct LoadedFile {
    std::string name;
    int keylen = -1, spectype = -1, ftype = -1, ropts = -1, maxrcl = -1, nkpart = -1, keyopt = -1, keyend = -1;
    int nskip = -1;
    uint8_t lsmode[4] = {};
    int16_t hooks[8] = {};
    std::string kpart;  // nkpart x 12 bytes
    std::string fdata;  // nskip x 5 bytes
};
// What one load of a function left.
struct Loaded {
    int result = -1;
    int generations = 0;
    int nls = -1, nflds = -1, filcnt = -1, nfmt = -1, gendate = -1, gentime = -1;
    std::vector<Lscb> lss;
    std::vector<FldSpec> fields;
    std::vector<LoadedFile> files;
    std::vector<std::vector<FormatCB>> formats;  // screen functions: the items of each format
    std::string reportArea;                      // non-screen functions
    std::vector<int32_t> formatOffsets;
    RptCb rcb{};
    uint32_t rcbFirstPart = 0;  // the first sort part's position
    std::vector<RptCtl> rptctl;
    std::vector<std::string> rptText;
};

class SampleRoundTrip : public SessionTest {
protected:
    // Builds the sample, with `edit` applied to its text.
    void build(const std::function<void(std::string&)>& edit = {}) {
        Description d;
        std::string error;
        std::string text = readFile(kSample);
        if (edit) edit(text);
        ASSERT_TRUE(parseDescription(text, "app.repo", &d, &error)) << error;
        ASSERT_EQ(buildRepository(d, zanpath, true, &error), kBuildOk) << error;
    }

    static void capture(Loaded* l) {
        const FnSpec& s = fnspec();
        l->nls = s.nls;
        l->nflds = s.nflds;
        l->filcnt = s.filcnt;
        l->nfmt = s.nfmt;
        l->gendate = s.gendate;
        l->gentime = s.gentime;
        for (int i = 1; i <= s.nls; ++i) {
            const Lscb* cb = lsControlBlock(i);
            if (!cb) continue;
            l->lss.push_back(*cb);
            const char* base = reinterpret_cast<const char*>(s.lstab);
            if (cb->rcbOff) {
                memcpy(&l->rcb, base + 2 * cb->rcbOff, sizeof l->rcb);
                if (l->rcb.nparts) memcpy(&l->rcbFirstPart, base + 2 * cb->rcbOff + sizeof(RptCb), 4);
            }
            if (cb->nrptctl && cb->rptIndexOff)
                for (int c = 0; c < cb->nrptctl; ++c) {
                    uint16_t at;
                    memcpy(&at, base + 2 * cb->rptIndexOff + 2 * c, 2);
                    RptCtl ctl;
                    memcpy(&ctl, base + 2 * at, sizeof ctl);
                    l->rptctl.push_back(ctl);
                    l->rptText.push_back(std::string(base + 2 * at + sizeof ctl, ctl.textLength));
                }
        }
        for (int n = 1; n <= s.nflds; ++n)
            if (const FldSpec* f = fieldSpec(n)) l->fields.push_back(*f);
        for (int i = 1; i <= s.filcnt; ++i) {
            const FCB* fcb = fcbAt(i);
            if (!fcb) continue;
            LoadedFile f;
            const ZMStr* name = reinterpret_cast<const ZMStr*>(fcb->fname);
            f.name.assign(zmlayout::strText(name), size_t(zmlayout::strLength(name)));
            f.keylen = fcb->rcb.keylen;
            f.spectype = fcb->spectype;
            f.ftype = fcb->rcb.ftype;
            f.ropts = fcb->rcb.ropts;
            f.maxrcl = fcb->rcb.maxrcl;
            f.nkpart = fcb->nkpart;
            f.keyopt = fcb->keyopt;
            f.keyend = fcb->keyend;
            f.nskip = fcb->nskip;
            memcpy(f.lsmode, fcb->lsmode, 4);
            memcpy(f.hooks, fcb->hooks, sizeof f.hooks);
            if (fcb->kpart) f.kpart.assign(reinterpret_cast<const char*>(fcb->kpart), size_t(12 * fcb->nkpart));
            if (fcb->fdata) f.fdata.assign(reinterpret_cast<const char*>(fcb->fdata), size_t(5 * fcb->nskip));
            l->files.push_back(f);
        }
        if (s.fmtarea) l->reportArea.assign(reinterpret_cast<const char*>(s.fmtarea), size_t(s.fmtareaSize));
        l->formatOffsets = formatState().offsets;
        if (!s.fmtarea)
            for (int f = 1; f <= s.nfmt; ++f) {
                std::vector<FormatCB> items;
                for (int i = 1; const FormatCB* cb = formatItem(f, i); ++i) items.push_back(*cb);
                l->formats.push_back(items);
            }
    }

    // Loads each function in turn, the way a link reaches it, in one session.
    SessionEnd load(const std::vector<std::string>& names, std::vector<Loaded>* out) {
        return runSession(kTerminal, [&] {
            ASSERT_EQ(prepareSessionData(0, "DEMO", "001", true), 0);
            sessionSeams().now = pinned;
            ASSERT_EQ(openLoadLevels(), 0);
            for (const std::string& name : names) {
                loadStandinLog().clear();
                Loaded l;
                l.result = loadAsLink(name);
                for (const std::string& line : loadStandinLog())
                    if (line == "genspc") ++l.generations;
                capture(&l);
                out->push_back(l);
            }
        });
    }
    std::map<std::string, std::string> records(const std::string& file) {
        return readZanRecords(zanpath + "/" + file + ".zan");
    }
};

std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out.push_back(char(uint8_t(b)));
    return out;
}
// A translated position as the loader stores it (host order).
std::string word(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The sample built and both functions loaded (and generated) once in a session.
class SampleFunctions : public SampleRoundTrip {
protected:
    void SetUp() override {
        SampleRoundTrip::SetUp();
        build();
        const SessionEnd end = load({"CUSTEDIT", "CUSTLIST"}, &first_);
        ASSERT_FALSE(end.exitStatus.has_value()) << end.trace;
        ASSERT_EQ(first_.size(), 2u);
        for (const Loaded& l : first_) ASSERT_EQ(l.result, 0) << end.trace;
        trace_ = end.trace;
    }
    std::vector<Loaded> first_;
    std::string trace_;
};

// The customer file as both functions load it: an ISAM file of the system's own engine (kind 0,
// type 1), its own 8-byte key $CUSTNO, no flags, no hooks but `afterRead` (the logic number of
// the after-read hook, 0 for none), no record length; the record program's
// layout in FILEDEF order: the three strings by length (8, 40, 30), the number as NUMBER
// (16 | 0x8000) with its picture 999V99 (unsigned, three digits, two decimals); the key part
// $CUSTNO: ALPHA (type 0), not signed, 8 characters at offset 0, one part, key 0 selected.
void expectCustomerFile(const LoadedFile& f, const std::string& modes, uint32_t custno, int afterRead = 0) {
    EXPECT_EQ(f.name, "CUST");
    EXPECT_EQ(f.spectype, 1);
    EXPECT_EQ(f.ftype, 0);
    EXPECT_EQ(f.keylen, 8);
    EXPECT_EQ(f.ropts, 0);
    EXPECT_EQ(f.maxrcl, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.lsmode), 4), modes);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f.hooks[i], i == 1 ? afterRead : 0) << "hook " << i;
    EXPECT_EQ(f.nskip, 4);
    EXPECT_EQ(hexOf(f.fdata.data(), f.fdata.size()),
              hexOf(bytes({0x00, 0x00, 0x00, 8, 0, 0x00, 0x00, 0x00, 40, 0, 0x00, 0x00, 0x00, 30, 0, 0x80, 0x10, 0,
                           3, 2})
                        .data(),
                    20));
    EXPECT_EQ(f.nkpart, 1);
    EXPECT_EQ(hexOf(f.kpart.data(), f.kpart.size()), hexOf((word(custno) + bytes({0, 0, 1, 8, 0, 0, 0, 0})).data(), 12));
    EXPECT_EQ(f.keyend, 1);
    EXPECT_EQ(f.keyopt, 0);
}

// Both functions: generated once on the pinned clock, one LS of fields 1 to 4 over one file.
void expectGeneratedHeader(const Loaded& l) {
    EXPECT_EQ(l.generations, 1);
    EXPECT_EQ(l.gendate, 20260314);
    EXPECT_EQ(l.gentime, 102030);
    EXPECT_EQ(l.nls, 1);
    EXPECT_EQ(l.nflds, 4);
    EXPECT_EQ(l.filcnt, 1);
}

TEST_F(SampleFunctions, TheScreenFunctionLoadsAsItsRecordsSay) {
    const Loaded& l = first_[0];
    expectGeneratedHeader(l);
    EXPECT_EQ(l.nfmt, 1);  // header code A
    ASSERT_EQ(l.lss.size(), 1u);
    const Lscb& cb = l.lss[0];
    // Field 5 "Y" (the screen cleared before the format) 0x20; modes "ACDL": several letters 0x04,
    // A 0x08, C 0x10, D 0x20, L 0x40; field 65 not "n" 0x01 and field 67 not "y" 0x04; LS 1 of a
    // screen function gets 0x80 in byte 4 at its load.
    EXPECT_EQ(cb.flags[0], 0x20);
    EXPECT_EQ(cb.flags[1], 0x7C);
    EXPECT_EQ(cb.flags[2] & 0xD0, 0);
    EXPECT_EQ(cb.flags[3], 0x05);
    EXPECT_EQ(cb.flags[4], 0x80);
    EXPECT_EQ(cb.flags[5], 0x00);
    EXPECT_EQ(cb.kind, 99);
    // No logic on fields 74, 73, 8 and 33: the exit logic is the function's, not the LS's (it
    // would run at every EOD).
    EXPECT_EQ(cb.values[0], 0);
    EXPECT_EQ(cb.values[1], 0);
    EXPECT_EQ(cb.values[2], 0);
    EXPECT_EQ(cb.values[3], 0);
    // Fields 1 to 4, header A (the first code), no command key (99), fields 11 to 15 with 13
    // and 15 as 1 (15 kept 0-based: 0).
    EXPECT_EQ(hexOf(cb.layout, 9), hexOf(bytes({1, 4, 1, 99, 0, 0, 1, 0, 0}).data(), 9));
    EXPECT_EQ(cb.window, 0);
    EXPECT_EQ(cb.wsx | cb.wsy | cb.wex | cb.wey, 0);
    // No border given: the LS takes the whole 80 x 24 screen.
    EXPECT_EQ(cb.bsx, 1);
    EXPECT_EQ(cb.bsy, 1);
    EXPECT_EQ(cb.bex, 80);
    EXPECT_EQ(cb.bey, 24);
    EXPECT_EQ(cb.primaryFile, 1);
    EXPECT_EQ(cb.fileByte2, 2);
    // CUST's key is complete after field 1 (FILESPEC field 6): the LS's key part is field 1, its
    // data starts at field 2.
    EXPECT_EQ(cb.keyLast, 1);
    EXPECT_EQ(cb.firstData, 2);
    EXPECT_EQ(cb.nrptctl, 1);  // the largest FILESPEC field 6
    EXPECT_EQ(cb.nfnkeys, 0);
    EXPECT_EQ(cb.fnkeyNamesSize, 0);
    EXPECT_EQ(cb.fnkeyUsageSize, 0);

    // The fields: rows and columns 0-based, display lengths, the variables in the order FILEDEF
    // declared them, owned by LS 1, plain kind; the balance a number with its format 10.2.
    struct Field {
        int line, column, length;
    };
    const Field fields[] = {{2, 19, 8}, {3, 19, 40}, {4, 19, 30}, {5, 19, 13}};
    ASSERT_EQ(l.fields.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        const FldSpec& f = l.fields[i];
        EXPECT_EQ(f.present, 1);
        EXPECT_EQ(f.line, fields[i].line);
        EXPECT_EQ(f.column, fields[i].column);
        EXPECT_EQ(f.value1, fields[i].length);
        EXPECT_EQ(f.value2, 0);
        EXPECT_EQ(f.ownerLs, 1);
        EXPECT_EQ(f.objType, ' ');
        EXPECT_EQ(f.calledLs, 0);
        EXPECT_EQ(f.flags[0], 0);
        if (i > 0) {
            EXPECT_GT(f.pos[0], l.fields[i - 1].pos[0]);
        }
    }
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(l.fields[i].flags[1], 0);  // strings without format
    EXPECT_EQ(l.fields[3].flags[1] & 0x05, 0x05);                         // a number, its format
    EXPECT_EQ(l.fields[3].option, 10 << 8 | 2);

    ASSERT_EQ(l.files.size(), 1u);
    // Screen modes left empty: A, C, D as the LS allows them (0, 1, 2), slot 4 lookup (3).
    expectCustomerFile(l.files[0], bytes({0, 1, 2, 3}), l.fields[0].pos[0]);

    // Format A: one item per HDR line, in sequence: the row, the piece's column (the line's only
    // piece), its display attribute letter "D" taken as an alignment code (none), its text as
    // the string table's handles 1 to 5 (the function's only texts, in the order met).
    struct Item {
        int row, column;
    };
    const Item items[] = {{1, 30}, {3, 5}, {4, 5}, {5, 5}, {6, 5}};
    ASSERT_EQ(l.formats.size(), 1u);
    ASSERT_EQ(l.formats[0].size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i + 1);
        const FormatCB& item = l.formats[0][i];
        EXPECT_EQ(item.kind, items[i].row);
        EXPECT_EQ(item.item, i + 1);
        EXPECT_EQ(item.column, items[i].column);
        EXPECT_EQ(item.count, 1);
        EXPECT_EQ(item.objectKind, '?');
        EXPECT_EQ(item.alignment, 0);
        EXPECT_EQ(item.flags, 0);
        EXPECT_EQ(item.position, 0);
        EXPECT_EQ(item.tag, 0);
        EXPECT_EQ(item.refByte, 0);
        EXPECT_EQ(item.value, int32_t(i + 1));
    }
}

// A file whose key is complete after the LS's first field: the LS's key part ends there and its
// data begins behind it.
TEST_F(SampleRoundTrip, TheFilesKeyFieldEndsTheLssKeyPart) {
    build([](std::string& text) {
        // The sample names the key field itself.
        ASSERT_NE(text.find("record FILESPEC CUSTEDIT/01/01\n  1 = CUST\n  6 = 1 "), std::string::npos);
    });
    std::vector<Loaded> loaded;
    const SessionEnd end = load({"CUSTEDIT"}, &loaded);
    ASSERT_FALSE(end.exitStatus.has_value()) << end.trace;
    ASSERT_EQ(loaded.size(), 1u);
    ASSERT_EQ(loaded[0].lss.size(), 1u);
    EXPECT_EQ(loaded[0].lss[0].keyLast, 1);
    EXPECT_EQ(loaded[0].lss[0].firstData, 2);
}

TEST_F(SampleFunctions, TheReportLoadsAsItsRecordsSay) {
    const Loaded& l = first_[1];
    expectGeneratedHeader(l);
    // A report's header codes begin with P and F; then the LS's A and the breaks' T and G.
    EXPECT_EQ(l.nfmt, 5);
    ASSERT_EQ(l.lss.size(), 1u);
    const Lscb& cb = l.lss[0];
    EXPECT_EQ(cb.flags[0], 0x08);  // sorted (field 3 "Y")
    EXPECT_EQ(cb.flags[1], 0x00);
    EXPECT_EQ(cb.flags[3], 0x00);
    EXPECT_EQ(cb.kind, 0);
    EXPECT_EQ(hexOf(cb.layout, 9), hexOf(bytes({1, 4, 3, 99, 0, 0, 1, 0, 0}).data(), 9));
    EXPECT_EQ(cb.primaryFile, 1);
    EXPECT_EQ(cb.fileByte2, 2);
    EXPECT_EQ(cb.nrptctl, 2);

    ASSERT_EQ(l.fields.size(), 4u);
    // The balance is totalled at each break and its total printed on the break line itself
    // (line 0: no line advance before it).
    const int columns[] = {1, 10, 51, 82}, lengths[] = {8, 40, 30, 13}, lines[] = {1, 1, 1, 0};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        const FldSpec& f = l.fields[i];
        EXPECT_EQ(f.line, lines[i]);
        EXPECT_EQ(f.flags[0] & 0x08, i == 3 ? 0x08 : 0);
        EXPECT_EQ(f.column, columns[i]);
        EXPECT_EQ(f.value1, lengths[i]);
        // Each field its own variable (the call interface's variables are declared first, so
        // the order of the positions is the declarations').
        for (size_t k = 0; k < i; ++k) EXPECT_NE(f.pos[0], l.fields[k].pos[0]) << k + 1;
    }
    EXPECT_EQ(l.fields[3].option, 10 << 8 | 2);
    const uint32_t custno = l.fields[0].pos[0], name = l.fields[1].pos[0], city = l.fields[2].pos[0],
                   balance = l.fields[3].pos[0];

    ASSERT_EQ(l.files.size(), 1u);
    // Slot 1 "L" (3), the rest of a report unset (99).
    // CUSTLIST's record logic is the file's after-read hook, logic 1.
    expectCustomerFile(l.files[0], bytes({3, 99, 99, 99}), custno, 1);

    // The sort: no descending part, start at the first file, no logic, one part $CITY, key
    // length 8 (the file's key) + 1 + 30.
    EXPECT_EQ(l.rcb.bytes[0], 0);
    EXPECT_EQ(l.rcb.bytes[1], 1);
    EXPECT_EQ(l.rcb.value, 0);
    EXPECT_EQ(l.rcb.nparts, 1);
    EXPECT_EQ(l.rcb.last, 39);
    EXPECT_EQ(l.rcbFirstPart, city);

    // The break on $CITY: totals printed (0x80), format T (4), no logic or skips, its text.
    ASSERT_EQ(l.rptctl.size(), 2u);
    const RptCtl& ctl = l.rptctl[0];
    EXPECT_EQ(ctl.flags, 0x80);
    EXPECT_EQ(ctl.format, 4);
    EXPECT_EQ(ctl.pos[0], city);
    EXPECT_EQ(ctl.value, 0);
    EXPECT_EQ(ctl.bytes[0] | ctl.bytes[1], 0);
    EXPECT_EQ(ctl.values[0] | ctl.values[1], 0);
    EXPECT_EQ(ctl.byte1, 0);
    EXPECT_EQ(ctl.hasText, 1);
    EXPECT_EQ(l.rptText[0], "City total");
    // The grand total's break on the task's city: totals printed, format G (5), no text.
    const RptCtl& grand = l.rptctl[1];
    EXPECT_EQ(grand.flags, 0x80);
    EXPECT_EQ(grand.format, 5);
    EXPECT_NE(grand.pos[0], city);
    EXPECT_EQ(grand.hasText, 0);

    // The format area: P and F each one line (row 1) of one text at column 1 (column, text length,
    // the text), then 0 and 255, 8-aligned; A one line (row 1) of four field items (column, text
    // length 0, kind byte, position, display length; the number with 0x04 and its format 10.2),
    // then 0 and 255.
    ASSERT_EQ(l.formatOffsets.size(), 5u);
    const std::string p = bytes({1, 1, 13}) + "Customer list" + bytes({0, 255});
    const std::string f = bytes({1, 1, 17}) + "Customers by city" + bytes({0, 255});
    EXPECT_EQ(l.formatOffsets[0], 0);
    EXPECT_EQ(l.formatOffsets[1], 24);
    EXPECT_EQ(l.formatOffsets[2], 48);
    const std::string a = bytes({1}) + bytes({1, 0, 0}) + word(custno) + bytes({8}) + bytes({10, 0, 0}) + word(name) +
                          bytes({40}) + bytes({51, 0, 0}) + word(city) + bytes({30}) + bytes({82, 0, 0x07}) +
                          word(balance) + bytes({13, 10, 2}) + bytes({0, 255});
    ASSERT_GE(l.reportArea.size(), 48 + a.size());
    EXPECT_EQ(hexOf(l.reportArea.data(), p.size()), hexOf(p.data(), p.size()));
    EXPECT_EQ(hexOf(l.reportArea.data() + 24, f.size()), hexOf(f.data(), f.size()));
    EXPECT_EQ(hexOf(l.reportArea.data() + 48, a.size()), hexOf(a.data(), a.size()));
    // T begins at the next 8-byte boundary.
    EXPECT_EQ(l.formatOffsets[3], 48 + int32_t((a.size() + 7) / 8 * 8));
}

// The break line of format T, one line: the text "Total" at column 1, then $CITY at column 10. The load
// takes the text from the function's literal table by its handle; an empty text would read as a
// field item. The grand total's line G is the text alone, at the next 8-byte boundary.
TEST_F(SampleFunctions, TheReportsBreakLineKeepsItsText) {
    const Loaded& l = first_[1];
    ASSERT_EQ(l.formatOffsets.size(), 5u);
    ASSERT_EQ(l.fields.size(), 4u);
    const std::string t = bytes({1}) + bytes({1, 5}) + "Total" + bytes({10, 0, 0}) + word(l.fields[2].pos[0]) +
                          bytes({30}) + bytes({0, 255});
    ASSERT_GE(l.reportArea.size(), size_t(l.formatOffsets[3]) + t.size());
    EXPECT_EQ(hexOf(l.reportArea.data() + l.formatOffsets[3], t.size()), hexOf(t.data(), t.size()));
    const std::string g = bytes({1}) + bytes({1, 5}) + "Total" + bytes({0, 255});
    EXPECT_EQ(l.formatOffsets[4], l.formatOffsets[3] + int32_t((t.size() + 7) / 8 * 8));
    ASSERT_GE(l.reportArea.size(), size_t(l.formatOffsets[4]) + g.size());
    EXPECT_EQ(hexOf(l.reportArea.data() + l.formatOffsets[4], g.size()), hexOf(g.data(), g.size()));
}

TEST_F(SampleFunctions, ASecondLoadGeneratesNothing) {
    const auto genfile = records("genfile");
    const auto functdef = records("functdef");
    std::vector<Loaded> second;
    const SessionEnd end = load({"CUSTEDIT", "CUSTLIST"}, &second);
    ASSERT_FALSE(end.exitStatus.has_value()) << end.trace;
    ASSERT_EQ(second.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(second[i].result, 0);
        EXPECT_EQ(second[i].generations, 0);
        EXPECT_EQ(second[i].nflds, first_[i].nflds);
        EXPECT_EQ(second[i].nfmt, first_[i].nfmt);
        ASSERT_EQ(second[i].files.size(), first_[i].files.size());
        // Positions are the session's own; the rest of the layout is the stored specification's.
        EXPECT_EQ(second[i].files[0].nkpart, first_[i].files[0].nkpart);
        EXPECT_EQ(second[i].files[0].fdata, first_[i].files[0].fdata);
        EXPECT_EQ(second[i].formatOffsets, first_[i].formatOffsets);
    }
    EXPECT_EQ(records("genfile"), genfile);
    EXPECT_EQ(records("functdef"), functdef);
    EXPECT_EQ(checkIsamFilesBelow(zanpath), "");
}

}  // namespace
}  // namespace kalvo::test
