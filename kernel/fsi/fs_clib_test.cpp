// The C-Library driver on real files.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kernel/fsi/fsi_session.h"
#include "kernel/fsi/fsi_test_util.h"

namespace kalvo::test {
namespace {

// Drives the C-Library driver through the public fs_ calls, and in a few places directly, on files
// made in the test's own directory. SetUp starts a session and sets the driver up, without which
// it would refuse the calls that follow. The helpers open, next, put and accessOf build the FSIREQ
// for one call and answer its FS code, so a test reads as a sequence of codes and records. Results
// are then checked against the bytes on disk, the error stack or the session's state.
class Clib : public FsiTest {
  protected:
    void SetUp() override {
        FsiTest::SetUp();
        startSession();
        ASSERT_EQ(setup("C-Library"), 0);
    }

    // The name's length travels beside the request and not in it. The default mode 1 opens
    // read-only.
    uint16_t open(const std::string& file, uint16_t* handle, uint8_t type = FS_TEXTSEQ,
                  uint16_t mode = 1) {
        FSIREQ r = request("C-Library", file);
        FSIFILEINFO info{};
        info.fileType = type;
        return fs_attach(mode, static_cast<uint16_t>(file.size()), &r, handle, &info, nullptr);
    }

    // Reads one record with FS_NEXT into a buffer of `size` bytes.
    uint16_t next(uint16_t handle, std::string* record, uint16_t size = 256) {
        // buffer is filled through the request's data pointer. size goes in as the capacity and
        // length comes back as the bytes stored, so a record may hold NUL bytes. A failed read
        // gives an empty record.
        std::string buffer(size, '\0');
        FSIREQ r{buffer.data(), "C-Library", nullptr, nullptr};
        uint16_t length = 0;
        const uint16_t rc = fs_read(handle, FS_NEXT, &r, &size, &length);
        *record = rc ? std::string() : buffer.substr(0, length);
        return rc;
    }

    // The record comes by value because the request needs a pointer to writable data. It carries
    // no line feed; for a text file the driver adds one.
    uint16_t put(uint16_t handle, std::string record, uint16_t mode = FS_INSERT) {
        FSIREQ r{record.data(), "C-Library", nullptr, nullptr};
        uint16_t length = static_cast<uint16_t>(record.size());
        return fs_write(handle, mode, &r, &length);
    }

    uint16_t accessOf(const std::string& file, uint16_t mode) {
        FSIREQ r = request("C-Library", file);
        return fs_access(mode, static_cast<uint16_t>(file.size()), &r);
    }
};

TEST_F(Clib, TextLinesDropCarriageReturnsAndStartOverAfterEnd) {
    // The explicit length of 13 keeps the NUL byte from ending the string early. The content
    // covers a CR LF end, an empty line, control bytes inside a line and a last line without a
    // line feed.
    const std::string file = makeFile("mixed.txt", std::string("A\r\nBB\n\nz\0\x1Az\nC", 13));
    uint16_t h = 0;
    ASSERT_EQ(open(file, &h), 0);
    std::string rec;
    const std::string expected[] = {"A", "BB", "", std::string("z\0\x1Az", 4), "C"};
    for (const std::string& want : expected) {
        ASSERT_EQ(next(h, &rec), 0);
        EXPECT_EQ(rec, want);
    }
    EXPECT_EQ(next(h, &rec), FS_EENDOFFILE);
    // The end of file has cleared positioned, so this read rewinds and finds the first line again.
    ASSERT_EQ(next(h, &rec), 0);
    EXPECT_EQ(rec, "A");
    EXPECT_EQ(fs_detach(h), 0);
}

TEST_F(Clib, LongLineIsCutAtTheBufferAndTheNextReadStartsAtTheNextLine) {
    const std::string file = makeFile("long.txt", std::string(300, 'x') + "\nnext\n");
    uint16_t h = 0;
    ASSERT_EQ(open(file, &h), 0);
    std::string rec;
    // Of the 300 bytes, 100 are kept and 200 dropped; the rest of the line does not come back as a
    // second record.
    ASSERT_EQ(next(h, &rec, 100), 0);
    EXPECT_EQ(rec, std::string(100, 'x'));
    ASSERT_EQ(next(h, &rec, 100), 0);
    EXPECT_EQ(rec, "next");
    EXPECT_EQ(next(h, &rec, 100), FS_EENDOFFILE);
}

TEST_F(Clib, LinesAcrossReadAheadBoundariesComeWhole) {
    // 250-byte lines of varying text, CR LF ends: the ends fall anywhere in a block read.
    std::string content;
    // With its number and line end a line takes 252 to 255 bytes, and the 200 lines together
    // 50757, so one pass needs at least seven blocks of 8192.
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
        lines.push_back(std::string(250, static_cast<char>('a' + i % 26)) + std::to_string(i));
        content += lines.back() + (i % 3 ? "\n" : "\r\n");
    }
    const std::string file = makeFile("many.txt", content);
    uint16_t h = 0;
    ASSERT_EQ(open(file, &h), 0);
    std::string rec;
    // The second pass starts from the rewind after end of file and would fail if bytes of the last
    // block were still in the read-ahead buffer.
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string& want : lines) {
            ASSERT_EQ(next(h, &rec, 300), 0);
            ASSERT_EQ(rec, want);
        }
        EXPECT_EQ(next(h, &rec, 300), FS_EENDOFFILE);
    }
}

TEST_F(Clib, BinaryFileReadsRunsOfTheBufferSize) {
    // The literal is split after \x1A because the digits that follow would otherwise be taken into
    // the hex escape.
    const std::string file = makeFile("bin", std::string("0123\0\x1A" "6789", 10));
    uint16_t h = 0;
    ASSERT_EQ(open(file, &h, FS_BINSEQ), 0);
    std::string rec;
    // Ten bytes in runs of four leave a last run of two, which is a record and not yet the end of
    // the file.
    for (size_t want : {4u, 4u, 2u}) {
        ASSERT_EQ(next(h, &rec, 4), 0);
        EXPECT_EQ(rec.size(), want);
    }
    EXPECT_EQ(next(h, &rec, 4), FS_EENDOFFILE);
}

TEST_F(Clib, AppendModesAddALineAndTheNextReadRewinds) {
    const std::string file = makeFile("append.txt", "A\n");
    uint16_t h = 0;
    ASSERT_EQ(open(file, &h, FS_TEXTSEQ, 2), 0);
    ASSERT_EQ(put(h, "X"), 0);
    ASSERT_EQ(fs_detach(h), 0);
    EXPECT_EQ(readFile(file), "A\nX\n");

    // Mode 3 reads and appends on one handle. The first read leaves the offset past A, yet Y lands
    // at the end of the file, and the write makes the next read start over, so it gives A again
    // and not X.
    ASSERT_EQ(open(file, &h, FS_TEXTSEQ, 3), 0);
    std::string rec;
    ASSERT_EQ(next(h, &rec), 0);
    ASSERT_EQ(put(h, "Y"), 0);
    ASSERT_EQ(next(h, &rec), 0);
    EXPECT_EQ(rec, "A");
    ASSERT_EQ(fs_detach(h), 0);
    EXPECT_EQ(readFile(file), "A\nX\nY\n");
}

TEST_F(Clib, CreateTruncatesAndMode4Rewrites) {
    const std::string file = makeFile("made.txt", "old\n");
    FSIFILEINFO info{};
    info.fileType = FS_TEXTSEQ;
    // The first name exists and must lose its content; the second does not and must be made.
    for (const std::string& name : {file, path("new.txt")}) {
        FSIREQ r = request("C-Library", name);
        ASSERT_EQ(fs_create(static_cast<uint16_t>(name.size()), &r, nullptr, &info, nullptr), 0);
        EXPECT_EQ(readFile(name), "");
    }
    struct stat st;
    ASSERT_EQ(stat(path("new.txt").c_str(), &st), 0);
    // creat asks for 0600, and a usual umask takes away group and other bits only, so the mode
    // comes out unchanged.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    uint16_t h = 0;
    ASSERT_EQ(open(file, &h, FS_BINSEQ, 4), 0);
    // A binary file gets no line feed, so the file holds exactly the three bytes.
    ASSERT_EQ(put(h, "raw"), 0);
    ASSERT_EQ(fs_detach(h), 0);
    EXPECT_EQ(readFile(file), "raw");
}

TEST_F(Clib, RefusedModesServicesAndTypes) {
    const std::string file = makeFile("t.txt", "A\n");
    uint16_t h = 0;
    ASSERT_EQ(open(file, &h), 0);
    std::string buffer(16, '\0');
    FSIREQ r{buffer.data(), "C-Library", nullptr, nullptr};
    uint16_t size = 16, length = 0;
    EXPECT_EQ(fs_read(h, FS_EQ, &r, &size, &length), FS_EBADMODE);
    EXPECT_EQ(put(h, "x", FS_FORCE), FS_EBADMODE);
    EXPECT_EQ(fs_delete(h, FS_EQ, &r), FS_EIMPLEMENT);
    // The driver holds no locks; the call succeeds because the handle is attached.
    EXPECT_EQ(fs_unlock(h), 0);

    const struct {
        uint8_t type;
        uint16_t create, attach;
    } types[] = {
        {FS_CLIENTSTREAM, FS_EIMPLEMENT, FS_EUNEXPECTED},  // unbound link: no client
        {FS_INDEXED, FS_EFILETYPE, FS_EFILETYPE},
        {FS_HASHED, FS_EFILETYPE, FS_EFILETYPE},
    };
    // Each type is tried with both create and attach, whose codes differ only for the client
    // stream: creating one is not implemented, while attaching gets as far as the missing client.
    for (const auto& c : types) {
        FSIREQ cr = request("C-Library", path("typed"));
        FSIFILEINFO info{};
        info.fileType = c.type;
        EXPECT_EQ(fs_create(static_cast<uint16_t>(path("typed").size()), &cr, nullptr, &info,
                            nullptr),
                  c.create)
            << int(c.type);
        uint16_t other = 0;
        EXPECT_EQ(open(path("typed"), &other, c.type), c.attach) << int(c.type);
    }
    // None of the refused calls may have left a file behind.
    EXPECT_NE(access(path("typed").c_str(), F_OK), 0);
}

TEST_F(Clib, TemporaryFileIsGoneAfterDetach) {
    const std::string file = makeFile("tmp.txt", "A\n");
    uint16_t h = 0;
    // The temporary bit is or-ed onto the type; the driver strips it for its type checks and
    // remembers it for the detach.
    ASSERT_EQ(open(file, &h, FS_TEXTSEQ | FS_TEMPORARY), 0);
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
    ASSERT_EQ(fs_detach(h), 0);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
}

TEST_F(Clib, RemoveNeverDeletesADirectory) {
    const std::string dir = path("dir");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    FSIREQ r = request("C-Library", dir);
    // Only a failure is asked for, not a certain code, since the errno for unlinking a directory
    // differs between systems.
    EXPECT_NE(fs_remove(static_cast<uint16_t>(dir.size()), &r), 0);
    EXPECT_EQ(access(dir.c_str(), F_OK), 0);
    const std::string file = makeFile("gone", "x");
    FSIREQ f = request("C-Library", file);
    EXPECT_EQ(fs_remove(static_cast<uint16_t>(file.size()), &f), 0);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
}

TEST_F(Clib, AccessTests) {
    const std::string file = makeFile("ro", "x");
    // Share bits ask for no permission, so this comes down to a test of existence.
    EXPECT_EQ(accessOf(file, FS_RDSHARE | FS_WRSHARE), 0);
    EXPECT_EQ(accessOf(file, FS_RDACCESS | FS_WRACCESS), 0);
    EXPECT_EQ(accessOf(path("absent"), 0), FS_EFILEABSENT);
    // The driver does not call access for an empty name and reports ENOENT itself.
    EXPECT_EQ(accessOf("", 0), FS_EFILEABSENT);
    FSIFILEINFO info{};
    FSIREQ r = request("C-Library", file);
    ASSERT_EQ(fs_info(static_cast<uint16_t>(file.size()), &r, &info, nullptr), 0);
    EXPECT_EQ(info.fileType, FS_BINSEQ);
    EXPECT_EQ(info.keyCount, 0);
    // The skip returns from the test, so root runs only the checks above. The mode bits below
    // would not stop root from writing.
    if (geteuid() == 0) GTEST_SKIP() << "root passes every permission test";
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    EXPECT_EQ(accessOf(file, FS_WRACCESS), FS_EPERMISSION);
    EXPECT_EQ(accessOf(file, FS_RDACCESS), 0);
}

TEST_F(Clib, MissingFileLeavesTheRuntimeCallOnTheErrorStack) {
    uint16_t h = 0;
    ASSERT_EQ(open(path("missing.txt"), &h), FS_EFILEABSENT);
    // The file error keeps the raw errno, while the call itself answers the FS code.
    EXPECT_EQ(fsFileErrno(), ENOENT);
    const std::vector<std::string> records = errorRecords();
    ASSERT_GE(records.size(), 2u);
    // A record is laid out in fixed columns of 12, 32, 12, 32 and 6 characters, which puts the
    // text at 94. Padding may be spaces or NUL bytes, and both are trimmed.
    auto field = [](const std::string& rec, size_t at, size_t n) {
        std::string f = rec.substr(at, n);
        while (!f.empty() && (f.back() == ' ' || f.back() == '\0')) f.pop_back();
        return f;
    };
    // The record of fs_serve comes first, although the driver pushed its own earlier, when open
    // failed.
    const struct {
        const char *driver, *routine, *module, *call, *number, *text;
    } expected[] = {
        {"FSI", "fs_serve", "C-Library", "fs_clib", "10001", "FS_EFILEABSENT: File does not exist"},
        {"C-Library", "attachHandle", "C-RTL", "open", "2", "No such file or directory"},
    };
    for (size_t i = 0; i < 2; ++i) {
        const std::string& rec = records[i];
        EXPECT_EQ(field(rec, 0, 12), expected[i].driver);
        EXPECT_EQ(field(rec, 12, 32), expected[i].routine);
        EXPECT_EQ(field(rec, 44, 12), expected[i].module);
        EXPECT_EQ(field(rec, 56, 32), expected[i].call);
        EXPECT_EQ(field(rec, 88, 6), expected[i].number);
        EXPECT_EQ(std::string(rec.c_str() + 94), expected[i].text);
    }
}

TEST_F(Clib, RuntimeErrorsMapByName) {
    // The codes are written as numbers, so a changed constant shows up here. ENAMETOOLONG and EIO
    // have no case of their own and fall to 10099.
    const struct {
        int number;
        uint16_t code;
    } cases[] = {
        {ENOENT, 10001}, {EINTR, 10009},  {EBADF, 10006},  {ENOMEM, 10007},
        {EACCES, 10004}, {EEXIST, 10002}, {EINVAL, 10005}, {EMFILE, 10003},
        {ENOSPC, 10008}, {EDEADLK, 10041}, {ENAMETOOLONG, 10099}, {EIO, 10099},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fsi_internal::clibErrnoToFs(c.number), c.code) << c.number;
    }
}

TEST_F(Clib, RealFailuresGiveTheirCodes) {
    uint16_t h = 0;
    EXPECT_EQ(open(path(std::string(300, 'n')), &h), FS_EUNEXPECTED);  // ENAMETOOLONG
    // Linux answers every write to /dev/full with ENOSPC, which gives a full disk without filling
    // one.
    ASSERT_EQ(open("/dev/full", &h, FS_BINSEQ, 2), 0);
    EXPECT_EQ(put(h, "x"), FS_EFILESPACE);
    EXPECT_EQ(fs_detach(h), 0);
    // The first detach emptied the slot, so the same handle is now unknown.
    EXPECT_EQ(fs_detach(h), FS_EUNATTACHED);
}

TEST_F(Clib, NoDescriptorLeftGivesMaxAttach) {
    const std::string file = makeFile("any.txt", "A\n");
    // The limit is lowered in a child process, so the test runner keeps its own descriptors.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Every descriptor above the ones open now is out of reach.
        int highest = 0;
        for (int fd = 0; fd < 1024; ++fd) {
            if (fcntl(fd, F_GETFD) != -1) highest = fd;
        }
        // With the limit just above the highest open descriptor, dup can fill only the gaps below
        // it. The loop ends when none is left, and the driver's open then fails with EMFILE.
        rlimit limit{static_cast<rlim_t>(highest + 1), static_cast<rlim_t>(highest + 1)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
        while (dup(0) != -1) {
        }
        // No member calls here: the sanitizer's type check wants descriptors of its own.
        FSIREQ r{const_cast<char*>(file.c_str()), "C-Library", nullptr, nullptr};
        FSIFILEINFO info{};
        info.fileType = FS_TEXTSEQ;
        uint16_t h = 0;
        const uint16_t rc = fs_attach(1, static_cast<uint16_t>(file.size()), &r, &h, &info, nullptr);
        // The status tells what happened: 0 is the expected code, 1 would be FS_EFILEABSENT
        // (10001), and 100 any code below 10000. A 3 can only come from setrlimit, because 10003
        // is FS_EMAXATTACH itself. _exit leaves without running the parent's exit handlers a
        // second time.
        _exit(rc == FS_EMAXATTACH ? 0 : rc >= 10000 ? rc - 10000 : 100);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Clib, MessageTextsAndInquiry) {
    char text[80];
    FSIREQ r{text, "C-Library", nullptr, nullptr};
    uint16_t size = sizeof text, length = 0;
    ASSERT_EQ(fs_clib(FS_MSGTEXT, 0, ENOENT, &r, &size, &length, nullptr, nullptr), 0);
    EXPECT_STREQ(text, "No such file or directory");
    EXPECT_EQ(length, strlen(text));
    // The size includes the closing NUL, so five bytes hold four characters of the text.
    size = 5;
    ASSERT_EQ(fs_clib(FS_MSGTEXT, 0, ENOENT, &r, &size, &length, nullptr, nullptr), 0);
    EXPECT_STREQ(text, "No s");

    utsname names;
    ASSERT_EQ(uname(&names), 0);
    const struct {
        uint16_t item;
        uint16_t value;
    } items[] = {{0, 100}, {1, 100}, {2, static_cast<uint16_t>(atoi(names.release) * 101)},
                 {3, 0},   {8, 0},   {9, 1},
                 {12, 1}};
    for (const auto& c : items) {
        // Starts at 999 so that an item whose value is 0 still proves that something was written.
        uint16_t value = 999;
        FSIREQ q = request("C-Library", "");
        ASSERT_EQ(fs_inquire(c.item, &q, &value), 0);
        EXPECT_EQ(value, c.value) << c.item;
    }
    char extension[8] = "x";
    FSIREQ q = request("C-Library", "");
    // Item 11 writes a string and not a number, hence the char buffer; the old "x" must be gone.
    ASSERT_EQ(fs_inquire(11, &q, extension), 0);
    EXPECT_STREQ(extension, "");
    EXPECT_EQ(fs_inquire(13, &q, extension), FS_EARGUMENT);
}

TEST_F(Clib, QuitDetachesEverything) {
    uint16_t handles[10];
    // Ten files are more than kFirstSlots (8), so quit has to walk a table that has grown. None is
    // detached by hand.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(open(makeFile("q" + std::to_string(i), "x\n"), &handles[i], FS_TEXTSEQ), 0);
    }
    ASSERT_EQ(fs_quit(), 0);
    EXPECT_EQ(fsi_internal::session().clib.open, 0);
    EXPECT_EQ(fsi_internal::session().clib.state, FS_STOPPED);
}

}  // namespace
}  // namespace kalvo::test
