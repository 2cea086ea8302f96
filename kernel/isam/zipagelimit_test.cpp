// A file at the page-number limit. It is filled by appending until a write is refused with 147
// (65,534 pages of 512 bytes), then seeded deletes, inserts and replaces run on it: deletes free
// leaves now and then, and an insert or a longer record that finds too few pages for its split
// (its leaf's and every full parent's, a new root's) must be refused with nothing changed. After
// every refused write the file passes the tree checker with its free chain as it was, and the
// refused record is not there; at the end the file holds exactly the records of the model kept
// beside it. Both write modes: WRITETHREAD 0, and 1 with the child as the serving process (its
// files deferred: the file is flushed before it is checked).
//
// The engine runs in a child process (the test process never starts it); the child answers ""
// or its first failure through a shared mapping. KALVO_PAGELIMIT_SEED replays a seed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <random>
#include <string>

#include "kernel/isam/zipage.h"
#include "kernel/isam/zitest_fixture.h"
#include "tests/support/isamcheck.h"

namespace {

constexpr int kKey = 10;
constexpr int kFillLength = 120;  // 122 bytes an entry: four to a 512-byte leaf
constexpr int kSteps = 2400;      // deletes and writes after the fill
constexpr int kGap = 16;          // fill keys at every 16th number, the others for inserts

std::string keyOf(int n) {
    char k[16];
    snprintf(k, sizeof k, "K%09d", n);
    return k;
}

// What the model keeps of a record: its length and the byte it is filled with.
struct Shape {
    int length;
    char fill;
};

std::string recordOf(int n, Shape s) {
    std::string r = keyOf(n);
    r.resize(static_cast<size_t>(s.length), s.fill);
    return r;
}

struct Outcome {
    char failure[2048];
    long refused, refusedReplaces, written, tookPages, deleted, freed;
};

bool fail(Outcome* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool fail(Outcome* out, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(out->failure, sizeof out->failure, fmt, ap);
    va_end(ap);
    return false;
}

class LimitRun {
  public:
    LimitRun(Outcome* out, const std::string& file, bool deferred, unsigned seed)
        : out_(out), file_(file), deferred_(deferred), rnd_(seed) {}

    bool run() {
        handle_ = zicreat(file_.c_str(), 0600, kKey, 250);
        if (handle_ < 0) return fail(out_, "zicreat: %d", zierrno());
        entry_ = static_cast<ZICATALOG*>(ziHandle(handle_)->pCatalog);
        if (((entry_->flags & ZICAT_DEFERRED) != 0) != deferred_)
            return fail(out_, "the file is %sdeferred", deferred_ ? "not " : "");
        if (!fill()) return false;
        for (int step = 0; calls_ < kSteps; ++step)
            if (!this->step(step)) return false;
        const kalvo::test::IsamCheckReport report = check(true);
        if (!report.ok()) return fail(out_, "at the end: %s", report.text().c_str());
        return sameAsModel(report);
    }

  private:
    // Appends (append packing) until the file cannot grow: the last append is refused.
    bool fill() {
        for (int n = kGap;; n += kGap) {
            const Shape s{kFillLength, 'f'};
            const std::string r = recordOf(n, s);
            if (ziwrite(handle_, r.data(), kFillLength, ZI_INSERT | ZI_PACK_FLAG) != 0) {
                if (zierrno() != 147)
                    return fail(out_, "append of %s: %d", keyOf(n).c_str(), zierrno());
                return refusedCleanly("the last append", n, nullptr, 0);  // nothing was freed
            }
            model_[n] = s;
        }
    }

    // One delete (of a run of 4 to 12 neighbours now and then, so that leaves empty) or one
    // write: an insert of 20 to 250 bytes just after an existing record, or (15 in 100) a
    // replace with a new length, in the modes write, insert or replace, and write with packing.
    bool step(int step) {
        const unsigned what = rnd_() % 100;
        if (what < 40) return deleteRun(what < 30 ? 4 + static_cast<int>(rnd_() % 9) : 1);
        const Shape s{kKey + 10 + static_cast<int>(rnd_() % 231),
                      static_cast<char>('a' + step % 26)};
        const bool replace = what >= 85;
        auto at = model_.lower_bound(
            static_cast<int>(rnd_() % static_cast<unsigned>(model_.rbegin()->first)));
        if (at == model_.end()) at = model_.begin();
        int n = at->first;
        if (!replace)
            while (model_.count(n)) ++n;  // a free number just after an existing record
        const int modes[] = {ZI_WRITE, replace ? ZI_REPLACE : ZI_INSERT, ZI_WRITE | ZI_PACK_FLAG};
        const int mode = modes[rnd_() % 3];
        const std::string r = recordOf(n, s);
        const long freeBefore = freePages();
        ++calls_;
        if (ziwrite(handle_, r.data(), s.length, mode) == 0) {
            model_[n] = s;
            ++out_->written;
            if (freePages() < freeBefore) ++out_->tookPages;
            return true;
        }
        if (zierrno() != 147)
            return fail(out_, "step %d: write of %s (%d bytes, mode %#x): %d", step,
                        keyOf(n).c_str(), s.length, mode, zierrno());
        ++out_->refused;
        out_->refusedReplaces += replace;
        const auto old = model_.find(n);
        return refusedCleanly("a write", n, old == model_.end() ? nullptr : &old->second,
                              freeBefore);
    }

    bool deleteRun(int count) {
        auto at = model_.lower_bound(
            static_cast<int>(rnd_() % static_cast<unsigned>(model_.rbegin()->first)));
        for (int i = 0; i < count && at != model_.end() && calls_ < kSteps; ++i, ++calls_) {
            const int n = at->first;
            const long freeBefore = entry_->freeHead;
            if (zidelet(handle_, keyOf(n).data()) != 0)
                return fail(out_, "delete of %s: %d", keyOf(n).c_str(), zierrno());
            if (entry_->freeHead != freeBefore) ++out_->freed;
            at = model_.erase(at);
            ++out_->deleted;
        }
        return true;
    }

    // After a refused write of key n: the checker passes, the free chain holds what it held,
    // and the record is absent, or (replace) the old one.
    bool refusedCleanly(const char* what, int n, const Shape* old, long freeBefore) {
        const kalvo::test::IsamCheckReport report = check(false);
        if (!report.ok())
            return fail(out_, "after %s of %s was refused: %s", what, keyOf(n).c_str(),
                        report.text().c_str());
        if (report.freePages != freeBefore)
            return fail(out_, "after %s of %s was refused: %ld free pages, %ld before", what,
                        keyOf(n).c_str(), report.freePages, freeBefore);
        char buf[300] = {};
        memcpy(buf, keyOf(n).data(), kKey);
        const int got = ziread(handle_, buf, sizeof buf, ZI_EQUAL);
        if (!old && (got >= 0 || zierrno() != 108))
            return fail(out_, "after %s of %s was refused: a read of it answers %d (%d)", what,
                        keyOf(n).c_str(), got, zierrno());
        if (old && (got < 0 || std::string(buf, static_cast<size_t>(got)) != recordOf(n, *old)))
            return fail(out_, "after %s of %s was refused: the old record is not there", what,
                        keyOf(n).c_str());
        return true;
    }

    // The length of the free chain on disk, read link by link (the checker reads the whole file).
    long freePages() {
        if (deferred_) ziFlushFile(entry_, true);
        const int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        uint8_t link[2];
        long count = 0;
        for (off_t at = 13; count <= 65535 && pread(fd, link, 2, at) == 2; ++count) {
            const int next = link[0] | (link[1] << 8);
            if (next == 0) break;
            at = static_cast<off_t>(next) * entry_->pageSize + 2;
        }
        close(fd);
        return count;
    }

    // The file as it is on disk, once deferred pages are out.
    kalvo::test::IsamCheckReport check(bool withRecords) {
        if (deferred_) ziFlushFile(entry_, true);
        return kalvo::test::checkIsamFile(file_, withRecords);
    }

    bool sameAsModel(const kalvo::test::IsamCheckReport& report) {
        auto m = model_.begin();
        size_t i = 0;
        for (; i < report.records.size() && m != model_.end(); ++i, ++m)
            if (report.records[i] != recordOf(m->first, m->second))
                return fail(out_, "record %zu is \"%s\", the model has %s (%d bytes)", i,
                            report.records[i].substr(0, kKey).c_str(), keyOf(m->first).c_str(),
                            m->second.length);
        if (i != report.records.size() || m != model_.end())
            return fail(out_, "the file holds %zu records, the model %zu", report.records.size(),
                        model_.size());
        return true;
    }

    Outcome* out_;
    std::string file_;
    bool deferred_;
    std::mt19937 rnd_;
    int calls_ = 0;  // deletes and writes after the fill
    int handle_ = -1;
    ZICATALOG* entry_ = nullptr;
    std::map<int, Shape> model_;
};

int limitChild(Outcome* out, const std::string& file, int writeThread, unsigned seed) {
    if (writeThread == 1 && ziinit(1) != 0) return fail(out, "ziinit(1) failed"), 1;
    if (ziStartup() != 0) return fail(out, "ziStartup: %d", zierrno()), 1;
    const bool ok = LimitRun(out, file, writeThread == 1, seed).run();
    ziCleanup();
    ziShutdown();
    return ok ? 0 : 1;
}

class PageLimitTest : public IsamTest, public ::testing::WithParamInterface<int> {};

TEST_P(PageLimitTest, RefusedWritesAtTheLimitChangeNothing) {
    const int writeThread = GetParam();
    const char* given = getenv("KALVO_PAGELIMIT_SEED");
    const unsigned seed = given && *given ? static_cast<unsigned>(atoi(given))
                                          : 42u + static_cast<unsigned>(writeThread);
    std::cout << "KALVO_PAGELIMIT_SEED=" << seed << " WRITETHREAD " << writeThread << std::endl;
    setRegistry("WRITETHREAD", static_cast<uint32_t>(writeThread));
    auto* out = static_cast<Outcome*>(
        mmap(nullptr, sizeof(Outcome), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(out, MAP_FAILED);
    new (out) Outcome{};
    const std::string file = path("limit.zan");
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(limitChild(out, file, writeThread, seed));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(std::string(out->failure), "") << "seed " << seed;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::cout << out->written << " writes (" << out->tookPages << " took freed pages), "
              << out->refused << " refused (" << out->refusedReplaces << " replaces), "
              << out->deleted << " deletes (" << out->freed << " freed a page)" << std::endl;
    // The run means something only when inserts and replaces were refused and other writes split
    // into freed pages.
    EXPECT_GT(out->refused - out->refusedReplaces, 0);
    EXPECT_GT(out->refusedReplaces, 0);
    EXPECT_GT(out->tookPages, 0);
    if (out->failure[0]) leaveUnchecked(file);
    munmap(out, sizeof(Outcome));
}

INSTANTIATE_TEST_SUITE_P(WriteThread, PageLimitTest, ::testing::Values(0, 1));

}  // namespace
