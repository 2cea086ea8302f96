// The archive stream on real archives and ISAM files: the bytes a dump writes, reading
// hand-made headers, restore, delete, skip, rollback of failed and cancelled dumps.
#include "utilities/seqfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "tests/support/isamcheck.h"
#include "utilities/utilities_test_util.h"

namespace kalvo::test {
namespace {

// One archive record: its big-endian length, then the body.
std::string rec(const std::string& body) {
    // The length takes two bytes, so a body may hold up to 65535 bytes. An empty body would give
    // 00 00, which are the very bytes of kEnd.
    return std::string{char(body.size() >> 8), char(body.size() & 0xFF)} + body;
}
// A record of length zero. One closes a section and one more closes the archive, so the last
// section is followed by two. The explicit count is needed because a plain literal would stop at
// its first zero byte.
const std::string kEnd("\0\0", 2);

std::string be32(uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A new-format header body.
std::string newHeader(const std::string& name, int max, int min, int keys, uint32_t next,
                      uint32_t count) {
    // The fixed part after the name is 25 bytes: max 2, min 2, key count 1, next offset 4, record
    // count 4 and 12 zeros. "CUSTOMER" thus gives a body of 33 bytes and, with its length, a
    // record of 35.
    return name + std::string{char(max >> 8), char(max), char(min >> 8), char(min), char(keys)} +
           be32(next) + be32(count) + std::string(12, '\0');
}

// Fixture that runs SeqFile against files in the test's own folder. customer() builds an ISAM
// file, dump() writes it as a section, restore() reads a whole archive back into a folder, and
// readOne() parses a single header from hand-made bytes. Messages stay queued until a test
// collects them with takeErrors().
class Archive : public UtilityTest {
protected:
    // CUSTOMER as tabmake -k8 -r200 makes it (records of up to 250 bytes), with `records`.
    std::string customer(const std::vector<std::string>& records,
                         const std::string& name = "CUSTOMER") {
        const std::string file = path(name);
        makeIsamFile(file + ".zan", 8, 200, records);
        return file;
    }
    // Dumps `name` into the archive at `archive` (opened with `mode`) in `format`.
    long dump(const std::string& archive, const std::string& name, int format = 1,
              const char* mode = "w+b", SeqOptions* given = nullptr,
              std::optional<std::string> start = {}, std::optional<std::string> end = {}) {
        SeqFile out;
        out.setFormat(format);
        // The codes -100 and -101 tell a failed setup from an answer of dumpFile, such as -1. The
        // archive is opened before the source file is looked at, so mode "w+b" empties it even
        // when the dump is refused later.
        if (out.open(archive, mode) != 0) return -100;
        IsuFile file(driver());
        isuSetName(file, name);
        if (isuCheckIsam(file) != 0 || isuOpen(file, ISU_OPEN_READ) != 0) return -101;
        // An absent key leaves that end of the range open.
        file.startKey = start;
        file.endKey = end;
        SeqOptions local;
        // Both operands are lvalues, so dumpFile works on the caller's own object and not on a
        // copy. The cancel test relies on this when its callback sets a flag in the options.
        return out.dumpFile(given ? *given : local, file);
    }
    // Restores every section of `archive` into `folder`; the records processed by each.
    std::vector<long> restore(const std::string& archive, const std::string& folder,
                              uint32_t flags = 0) {
        SeqFile in;
        EXPECT_EQ(in.open(archive, "rb"), 0);
        std::vector<long> counts;
        // Each section gets fresh options, header and target, so nothing carries over from the one
        // before. The end of the archive is not counted, while a negative answer is stored and
        // then ends the loop: a restore that fails in its first section returns {-1}.
        for (;;) {
            SeqOptions options;
            options.flags = flags;
            SeqFileHeader header;
            IsuFile target(driver());
            isuSetFolderPrefix(target, folder + "/");
            const long n = in.restoreFile(options, &header, target);
            if (n == SEQ_END_ARCHIVE) break;
            counts.push_back(n);
            if (n < 0) break;
        }
        return counts;
    }
    // The one header of an archive that holds `bytes`: readHeader's answer.
    int readOne(const std::string& bytes, SeqFileHeader* header) {
        // Every call writes the same in.seq again, which is why callers can expect path("in.seq")
        // in the messages.
        const std::string file = makeFile("in.seq", bytes);
        SeqFile in;
        EXPECT_EQ(in.open(file, "rb"), 0);
        return in.readHeader(header);
    }
};

TEST_F(Archive, ADumpWritesHeaderKeyDefinitionRecordsAndEndMarkers) {
    const std::vector<std::string> records = {"00000001alpha", "00000002beta", "00000003"};
    const std::string name = customer(records);
    const std::string archive = path("out.seq");
    ASSERT_EQ(dump(archive, name), 3) << takeErrors();
    std::string body;
    for (const std::string& r : records) body += rec(r);
    const std::string keyDef = fromHex("00 01 00 08 00 00");
    // Built with a next offset of 0 only to measure it: the offset always takes four bytes, so its
    // value does not change the length.
    const std::string headerRecord = rec(newHeader("CUSTOMER", 250, 8, 1, 0, 3));
    // The whole file: 35 for the header, 8 for the key definition, 15 + 14 + 10 for the records
    // and 4 for two end markers, 86 in all. The next offset is 86 - 2 = 84, the place of the last
    // marker, where a further section would start.
    const uint32_t size = uint32_t(headerRecord.size() + rec(keyDef).size() + body.size() + 4);
    const std::string expected =
        rec(newHeader("CUSTOMER", 250, 8, 1, size - 2, 3)) + rec(keyDef) + body + kEnd + kEnd;
    EXPECT_EQ(toHex(readFile(archive)), toHex(expected));

    // The old format: form 2, no key definition, nothing patched.
    ASSERT_EQ(dump(archive, name, 0), 3) << takeErrors();
    // The old header stores its numbers low byte first, unlike the new one: FA 00 is 250.
    EXPECT_EQ(toHex(readFile(archive)),
              toHex(rec("CUSTOMER" + fromHex("08 00 FA 00")) + body + kEnd + kEnd));
}

// Appending puts the new header where the archive's end marker stood. FILEA takes 32 bytes of
// header, 8 of key definition, 11 of record and 2 of end marker, so its next offset is 53 and
// FILEB starts at 53.
TEST_F(Archive, TwoSectionsPointOneAtTheNext) {
    const std::string a = customer({"AAAAAAAA1"}, "FILEA");
    const std::string b = customer({"BBBBBBB1", "BBBBBBB2"}, "FILEB");
    const std::string archive = path("two.seq");
    ASSERT_EQ(dump(archive, a), 1);
    // Mode "r+b" keeps the first section; "w+b" would empty the archive.
    ASSERT_EQ(dump(archive, b, 1, "r+b"), 2) << takeErrors();
    SeqFile in;
    ASSERT_EQ(in.open(archive, "rb"), 0);
    SeqFileHeader first, second, end;
    ASSERT_EQ(in.readHeader(&first), 0);
    EXPECT_EQ(first.name, "FILEA");
    EXPECT_EQ(first.recordCount, 1u);
    // skipFile has to come between two readHeader calls, as it moves the stream past the key
    // definition and records to the next header.
    ASSERT_EQ(in.skipFile(&first), 0);
    ASSERT_EQ(in.readHeader(&second), 0);
    EXPECT_EQ(int64_t(first.nextOffset), second.headerOffset);
    EXPECT_EQ(second.name, "FILEB");
    EXPECT_EQ(second.recordCount, 2u);
    // With no section after it, the last one points at the archive's end marker, two bytes before
    // the end of the file.
    EXPECT_EQ(int64_t(second.nextOffset), int64_t(readFile(archive).size()) - 2);
    ASSERT_EQ(in.skipFile(&second), 0);
    EXPECT_EQ(in.readHeader(&end), SEQ_END_ARCHIVE);
}

TEST_F(Archive, HeadersOfEachFormAreRecognised) {
    struct Case {
        const char* what;
        std::string bytes;
        int rc;
        int format;
        int keyLength, max, min;
        std::string name;
        std::string message;
    };
    // Form 1 is a name and one byte of key length; the space after the name is dropped and the
    // maximum becomes 16000. Form 2 has four bytes after the name, where C8 00 is a maximum of
    // 200. Both take the minimum from the key length. The new form has no key length in its
    // header, so 0 is expected. A new header needs a name of 1 to 50 bytes: 25 bytes are a trailer
    // alone, and 51 + 25 = 76 are too many.
    const Case cases[] = {
        {"form 1", rec("CUST " + fromHex("08")) + kEnd, 0, 0, 8, 16000, 8, "CUST", ""},
        {"form 2", rec("CUST" + fromHex("08 00 C8 00")) + kEnd, 0, 0, 8, 200, 8, "CUST", ""},
        {"new", rec(newHeader("CUSTOMER", 200, 10, 1, 0, 0)) + kEnd, 0, 1, 0, 200, 10, "CUSTOMER",
         ""},
        {"byte five from the end", rec("CUST" + fromHex("01 00 00 00 00")) + kEnd, -1, -1, 0, 0, 0,
         "", "Error reading %s; Unrecognised file format."},
        {"first name byte 0x07", rec(fromHex("07") + "UST" + fromHex("08")) + kEnd, -1, -1, 0, 0, 0,
         "", "Error reading header filename unrecognised file format."},
        {"a 3-byte body", rec(fromHex("41 00 00")) + kEnd, -1, -1, 0, 0, 0, "",
         "Error reading %s; Unrecognised file format."},
        {"a trailer alone", rec(newHeader("", 200, 10, 1, 0, 0)) + kEnd, -1, -1, 0, 0, 0, "",
         "Error reading %s; Unrecognised file format."},
        {"76 bytes", rec(newHeader(std::string(51, 'N'), 200, 10, 1, 0, 0)) + kEnd, -1, -1, 0, 0, 0,
         "", "Error reading %s; Unrecognised file format."},
        {"form 2 of key length 0", rec("CUST" + fromHex("00 00 C8 00")) + kEnd, -1, -1, 0, 0, 0, "",
         "Error reading %s; Unrecognised file format."},
        {"a cut record", fromHex("00 20") + "CUST", -1, -1, 0, 0, 0, "",
         "Error reading %s; Unexpected end-of-file (expected 32, read 4)"},
        {"no end marker", "", -1, -1, 0, 0, 0, "",
         "Error reading %s rec hdr; Unexpected end-of-file (2 bytes expected, 0 read)"},
    };
    // In the failing rows the fields after rc are placeholders, since the loop goes on to the next
    // row before it compares them.
    for (const Case& c : cases) {
        SeqFileHeader h;
        EXPECT_EQ(readOne(c.bytes, &h), c.rc) << c.what;
        std::string message = c.message;
        if (size_t at = message.find("%s"); at != std::string::npos) {
            message.replace(at, 2, path("in.seq"));
        }
        // A header that is accepted must also leave no message, hence the empty text in the good
        // rows.
        EXPECT_EQ(takeErrors(), message) << c.what;
        if (c.rc != 0) continue;
        EXPECT_EQ(h.format, c.format) << c.what;
        EXPECT_EQ(h.keyLength, c.keyLength) << c.what;
        EXPECT_EQ(h.maxRecordLength, c.max) << c.what;
        EXPECT_EQ(h.minRecordLength, c.min) << c.what;
        EXPECT_EQ(h.keyCount, 1) << c.what;
        EXPECT_EQ(h.name, c.name) << c.what;
    }
    // A file with just the end marker is a valid archive without sections, while the empty file in
    // the last row above is an error.
    SeqFileHeader h;
    EXPECT_EQ(readOne(kEnd, &h), SEQ_END_ARCHIVE);
}

TEST_F(Archive, KeyDefinitionsAndOffsetsAreChecked) {
    // 17 parts, or fewer bytes than the parts need, fail.
    std::string parts17 = fromHex("00 11");
    // Every part is a 16-bit length and a 16-bit offset, here length 1 at offset i. The count 00
    // 11 is 17.
    for (int i = 0; i < 17; ++i) parts17 += fromHex("00 01") + std::string{0, char(i)};
    const std::string header = rec(newHeader("CUST", 100, 1, 1, 0, 0));
    // The second definition announces two parts, which need 8 bytes, but holds 4. The third is too
    // short even for the count.
    for (const std::string& keyDef : {parts17, fromHex("00 02 00 04 00 00"), fromHex("00")}) {
        const std::string file = makeFile("k.seq", header + rec(keyDef) + kEnd + kEnd);
        SeqFile in;
        ASSERT_EQ(in.open(file, "rb"), 0);
        SeqFileHeader h;
        ASSERT_EQ(in.readHeader(&h), 0);
        SeqKeyDef key;
        // The two numbers are the key's position and the total, and they appear in the message as
        // "1 of 1".
        EXPECT_EQ(in.readKeyDef(&key, 1, 1), -1);
        EXPECT_EQ(takeErrors(),
                  "Error reading " + file + " key definition 1 of 1; Unrecognised file format");
    }
    // A next-section offset backwards, at its own header, or past the file counts as unknown.
    for (uint32_t next : {0u, 1u, 100000u}) {
        SeqFileHeader h;
        ASSERT_EQ(readOne(rec(newHeader("CUST", 100, 1, 1, next, 7)) + kEnd + kEnd, &h), 0);
        EXPECT_EQ(h.nextOffset, 0u) << next;
        // A refused offset does not spoil the rest of the header: the record count is still taken.
        EXPECT_EQ(h.recordCount, 7u);
    }
    SeqFileHeader h;
    // The header record takes 2 + 4 + 25 = 31 bytes and the section's end marker 2, so 33 is where
    // the archive's end marker begins. That is a valid next offset inside a file of 35 bytes.
    const std::string good = rec(newHeader("CUST", 100, 1, 1, 33, 0)) + kEnd + kEnd;
    ASSERT_EQ(readOne(good, &h), 0);
    EXPECT_EQ(h.nextOffset, 33u);
}

TEST_F(Archive, AFileTheEngineWroteRestoresAsItWas) {
    // The fixed seed gives the same records on every run.
    std::mt19937 random(64);
    std::vector<std::string> records;
    for (int i = 0; i < 600; ++i) {
        char key[16];
        snprintf(key, sizeof key, "%010u", unsigned(random()));
        std::string r = key;
        // Lengths run from 12 to 250, the file's maximum. They exceed the ten digits of the key
        // text, so resize adds filler and never cuts a digit.
        r.resize(12 + random() % 239, char('a' + i % 26));
        records.push_back(r);
    }
    const std::string name = customer(records);
    // The expected records and their number come from the file itself and not from the 600 made
    // above, because the key is just the first 8 of the 10 digits and two records may share it.
    const std::vector<std::string> stored = isamRecords(name + ".zan");
    ASSERT_EQ(dump(path("all.seq"), name), long(stored.size())) << takeErrors();
    ASSERT_EQ(mkdir(path("lower").c_str(), 0700), 0);
    EXPECT_EQ(restore(path("all.seq"), path("lower")), std::vector<long>{long(stored.size())})
        << takeErrors();
    // Without SEQ_KEEP_CASE the restored file gets a lower-case name, although the archive holds
    // CUSTOMER.
    EXPECT_EQ(isamRecords(path("lower/customer.zan")), stored);
    const IsamCheckReport report = checkIsamFile(path("lower/customer.zan"));
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_EQ(report.keyLength, 8);

    ASSERT_EQ(mkdir(path("kept").c_str(), 0700), 0);
    EXPECT_EQ(restore(path("all.seq"), path("kept"), SEQ_KEEP_CASE).size(), 1u);
    EXPECT_EQ(isamRecords(path("kept/CUSTOMER.zan")), stored);
    EXPECT_EQ(directoryEntries(path("kept")), std::vector<std::string>{"CUSTOMER.zan"});
    EXPECT_EQ(directoryEntries(path("lower")), std::vector<std::string>{"customer.zan"});
}

TEST_F(Archive, DeleteModeRemovesTheArchivesKeys) {
    const std::string name = customer({"00000001a", "00000003c"});
    ASSERT_EQ(dump(path("keys.seq"), name), 2);
    ASSERT_EQ(mkdir(path("t").c_str(), 0700), 0);
    makeIsamFile(path("t/customer.zan"), 8, 200, {"00000001x", "00000002y"});
    // Records are matched by key alone: 00000001a removes 00000001x although the data differs. The
    // answer counts the archive's records, so 00000003 is included even though the target has no
    // such key.
    EXPECT_EQ(restore(path("keys.seq"), path("t"), SEQ_DELETE), std::vector<long>{2})
        << takeErrors();
    EXPECT_EQ(isamRecords(path("t/customer.zan")), std::vector<std::string>{"00000002y"});
}

TEST_F(Archive, SkippingAnOldArchiveCountsItsSections) {
    // The first section is 8 + 7 + 7 + 2 bytes and ends at 24. The second adds 11 + 6 + 2 and ends
    // at 43, where the archive's end marker stands.
    const std::string archive =
        makeFile("old.seq", rec("FILEA" + fromHex("04")) + rec("K001x") + rec("K002y") + kEnd +
                                rec("FILEB" + fromHex("04 00 40 00")) + rec("K009") + kEnd + kEnd);
    SeqFile in;
    ASSERT_EQ(in.open(archive, "rb"), 0);
    std::vector<std::pair<uint32_t, uint32_t>> sections;  // count, next
    for (;;) {
        SeqFileHeader h;
        const int rc = in.readHeader(&h);
        if (rc == SEQ_END_ARCHIVE) break;
        ASSERT_EQ(rc, 0) << takeErrors();
        EXPECT_EQ(h.nextOffset, 0u);
        // Old headers store neither a count nor an offset. skipFile finds both by walking over the
        // records and fills them into h.
        ASSERT_EQ(in.skipFile(&h), 0) << takeErrors();
        sections.emplace_back(h.recordCount, h.nextOffset);
    }
    EXPECT_EQ(sections, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 24}, {1, 43}}));
}

TEST_F(Archive, ACancelledDumpLeavesTheArchiveAsItWas) {
    std::vector<std::string> records;
    // Starting at 10000000 keeps every key at exactly 8 digits and in ascending order.
    for (int i = 0; i < 1000; ++i) records.push_back(std::to_string(10000000 + i) + "data");
    const std::string name = customer(records);
    const std::string first = customer({"AAAAAAAA"}, "FIRST");
    const std::string archive = path("c.seq");
    ASSERT_EQ(dump(archive, first), 1);
    // Taken after the first dump, so it holds a complete archive with its end marker. The
    // cancelled section had replaced nothing for good if these bytes come back.
    const std::string before = readFile(archive);
    SeqOptions options;
    options.flags = SEQ_PROGRESS;
    long reported = 0;
    options.progress = [&](int kind, const SeqOptions& o, long count, const std::string& key) {
        EXPECT_EQ(kind, 1);
        reported = count;
        if (count == 499) {
            EXPECT_EQ(key, "10000498");
            // The callback sees the options as const, but the object behind them is the local
            // above, which is not const, so the flag reaches the running dump.
            const_cast<SeqOptions&>(o).flags |= SEQ_CANCEL;
        }
    };
    EXPECT_EQ(dump(archive, name, 1, "r+b", &options), SEQ_CANCELLED);
    // The 499th record has key 10000000 + 498. No later report arrives, so the dump stopped right
    // after the flag was set.
    EXPECT_EQ(reported, 499);
    EXPECT_EQ(takeErrors(), "Operation canceled by user.");
    EXPECT_EQ(readFile(archive), before);
}

TEST_F(Archive, NothingIsWrittenIntoAFileThatIsNoArchive) {
    const std::string name = customer({"00000001"});
    // "AB" has the size of an end marker but not its zeros, and a single zero byte is too short to
    // be one.
    for (const std::string& content : {std::string("AB"), std::string("\0", 1)}) {
        const std::string archive = makeFile("x.seq", content);
        EXPECT_EQ(dump(archive, name, 1, "r+b"), -1);
        EXPECT_EQ(takeErrors(), "Error reading " + archive + "; Unrecognised file format.");
        EXPECT_EQ(readFile(archive), content);
    }
}

TEST_F(Archive, ASectionPastFourGigabytesIsRolledBack) {
    const std::string name = customer({"00000001"});
    const std::string archive = path("big.seq");
    // A sparse archive ending in its end marker just below the 32-bit offsets' limit.
    const off_t length = off_t(UINT32_MAX) - 10;
    {
        FILE* f = fopen(archive.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Growing a file this way fills it with zeros, so its last two bytes read as an end
        // marker.
        ASSERT_EQ(ftruncate(fileno(f), length), 0);
        fclose(f);
    }
    // The new section would start at 4294967283, over the old marker. Its 35 + 8 + 10 + 2 bytes
    // put the next offset at 4294967338, above the 32-bit limit of 4294967295.
    EXPECT_EQ(dump(archive, name, 1, "r+b"), -1);
    EXPECT_EQ(takeErrors(), "Error writing " + archive + "; File too large.");
    struct stat st;
    ASSERT_EQ(stat(archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, length);
}

TEST_F(Archive, KeyRangesLimitTheDump) {
    const std::string name =
        customer({"00000090", "00000100", "00000150", "00000199", "00000200", "00000250"});
    // Both ends are included: 100, 150 and 199.
    ASSERT_EQ(dump(path("r.seq"), name, 1, "w+b", nullptr, "00000100", "00000199"), 3);
    ASSERT_EQ(dump(path("r.seq"), name, 1, "w+b", nullptr, std::nullopt, "000001"), 4)
        << "a short end key takes every key that starts with it";
    // The start key has nine characters for a key of eight.
    EXPECT_EQ(dump(path("r.seq"), name, 1, "w+b", nullptr, "000000001"), -1);
    EXPECT_EQ(takeErrors(), "Cannot use supplied start key value;" + std::string(26, ' ') +
                                "Value is too long (KeyLen = 8).");
    EXPECT_EQ(readFile(path("r.seq")), "") << "the refused dump wrote nothing";
}

TEST_F(Archive, RestoreRefusesWhatItCannotWriteSafely) {
    struct Case {
        const char* what;
        std::string section;
        std::string message;  // %s: the archive
    };
    const std::string keyDef = rec(fromHex("00 01 00 04 00 00"));
    // The name becomes a file name in the target folder, so separators, zero bytes, "." and ".."
    // are refused. The key rows describe parts of 2 bytes at offsets 0 and 2, and one part of 4
    // bytes at offset 2.
    const Case cases[] = {
        {"a folder", rec(newHeader("sub/x", 100, 4, 1, 0, 0)) + keyDef,
         "Error reading header filename unrecognised file format."},
        {"a backslash", rec(newHeader("sub\\x", 100, 4, 1, 0, 0)) + keyDef,
         "Error reading header filename unrecognised file format."},
        {"a zero byte", rec(newHeader(std::string("ab\0c", 4), 100, 4, 1, 0, 0)) + keyDef,
         "Error reading header filename unrecognised file format."},
        {"the parent", rec(newHeader("..", 100, 4, 1, 0, 0)) + keyDef,
         "Error reading header filename unrecognised file format."},
        {"itself", rec(newHeader(".", 100, 4, 1, 0, 0)) + keyDef,
         "Error reading header filename unrecognised file format."},
        {"two key parts",
         rec(newHeader("two", 100, 4, 1, 0, 0)) + rec(fromHex("00 02 00 02 00 00 00 02 00 02")),
         "Cannot process two; Only a key of one part at offset 0 can be restored."},
        {"a key past the start",
         rec(newHeader("off", 100, 4, 1, 0, 0)) + rec(fromHex("00 01 00 04 00 02")),
         "Cannot process off; Only a key of one part at offset 0 can be restored."},
        {"no key", rec(newHeader("none", 100, 4, 0, 0, 0)),
         "Error reading %s; Unrecognised file format."},
    };
    for (const Case& c : cases) {
        const std::string archive = makeFile("bad.seq", c.section + rec("KEYSdata") + kEnd + kEnd);
        ASSERT_EQ(mkdir(path("out").c_str(), 0700), 0);
        EXPECT_EQ(restore(archive, path("out")), std::vector<long>{-1}) << c.what;
        std::string message = c.message;
        if (size_t at = message.find("%s"); at != std::string::npos)
            message.replace(at, 2, archive);
        EXPECT_EQ(takeErrors(), message) << c.what;
        EXPECT_EQ(directoryEntries(path("out")), std::vector<std::string>{}) << c.what;
        // rmdir removes just an empty folder. If a restore left a file behind, the next mkdir
        // would fail and stop the test.
        rmdir(path("out").c_str());
    }
}

TEST_F(Archive, RecordsThatDoNotFitTheSectionFailTheRestore) {
    const std::string header =
        rec(newHeader("fit", 12, 4, 1, 0, 0)) + rec(fromHex("00 01 00 04 00 00"));
    struct Case {
        const char* what;
        std::string record;
        std::string message;
    };
    // The header allows records of 4 to 12 bytes: the first row has 4 + 9 = 13, the second 3.
    const Case cases[] = {
        {"longer than the maximum", "KEY1" + std::string(9, 'x'),
         "Error reading %s; Record longer than the maximum record length (12 bytes)."},
        {"shorter than the key", "KEY", "Error reading %s; Record shorter than the key (4 bytes)."},
    };
    for (const Case& c : cases) {
        // A good record comes first, so the failure arrives in the middle of the section and the
        // answer must still be -1, not a count of 1.
        const std::string archive =
            makeFile("fit.seq", header + rec("KEY0good") + rec(c.record) + kEnd + kEnd);
        EXPECT_EQ(restore(archive, root()), std::vector<long>{-1}) << c.what;
        std::string message = c.message;
        // Needs a %s in every row: without one, find gives npos and replace throws.
        message.replace(message.find("%s"), 2, archive);
        EXPECT_EQ(takeErrors(), message) << c.what;
    }
}

}  // namespace
}  // namespace kalvo::test
