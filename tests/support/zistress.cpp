// zistress [--dir D] [--procs P] [--threads T] [--files F] [--seconds S] [--seed N]
//          [--writethread 0|1] [--fault NAME:N:ACTION [--victim-alone]] [--lossy] [--no-scans]
//
// Creates F files in D (key 10, records up to 250 bytes: 512-byte pages) holding the frame
// records, runs P worker processes of T threads for S seconds (process 0 serves with
// WRITETHREAD 1; process 0 is the victim that --fault arms), watches every thread's progress
// (10 s without progress: a dump and failure; a stopped process is continued after 5 s), then
// opens every file exclusively, checks it with the tree checker and compares its records with
// the journals. With --victim-alone process 0 runs alone and a fresh process follows its death.
// --lossy (deferred mode with a kill) reports the files and asserts only that nothing hangs.
// --no-scans leaves out the runs of next and previous and the greater and less reads.
// --victim-threads N gives process 0 fewer threads (so that a point outside a change is the only
// thing in flight when it dies).
// Exit status: 0 pass, 1 a check failed, 2 usage, 3 a hang, 4 the armed point was never reached.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "kernel/isam/isam.h"
#include "kernel/isam/ziengine.h"
#include "platform/registry/registry.h"
#include "tests/support/isamcheck.h"
#include "tests/support/zistress.h"

namespace zistress {
namespace {

using Clock = std::chrono::steady_clock;

std::string filePath(const Options& o, int f) { return o.dir + "/f" + std::to_string(f) + ".zan"; }

// Creates each file with the same frame records for all MAX_SLOTS ranges, whether or not the run
// has that many threads: 2000 / 50 = 40 numbers in 64 ranges, 2560 records a file. Stops at the
// first error and returns 1; the engine is still closed down on that path.
int setupFiles(const Options& o) {
    if (ziStartup() != 0) return fprintf(stderr, "setup: ziStartup %d\n", zierrno()), 1;
    int rc = 0;
    for (int f = 0; f < o.files && rc == 0; ++f) {
        const int h = zicreat(filePath(o, f).c_str(), 0600, KEY, MAX_RECORD);
        if (h < 0) {
            fprintf(stderr, "setup: zicreat f%d: %d\n", f, zierrno());
            rc = 1;
            break;
        }
        for (int r = 0; r < MAX_SLOTS && rc == 0; ++r)
            for (uint32_t x = 0; x < FRAME_SPAN; x += FRAME_STEP) {
                // The length follows from the number, so the final comparison can rebuild the
                // record without a journal: x = 0, 50, 100 give 20, 40, 30 bytes. This formula and
                // the one in compareWithJournals must stay the same.
                const std::string rec = recordBytes(frameKey(r, x), 20 + static_cast<int>(x % 30), 0);
                if (ziwrite(h, rec.data(), static_cast<int>(rec.size()), ZI_INSERT) != 0) {
                    fprintf(stderr, "setup: frame record: %d\n", zierrno());
                    rc = 1;
                    break;
                }
            }
        ziclose(h);
    }
    ziCleanup();
    ziShutdown();
    return rc;
}

// Stores the write mode in the machine part of the registry. main calls it before it forks the
// setup child and the workers, so the value is in place when they start the engine.
bool setWriteThread(int value) {
    namespace reg = platform::registry;
    reg::Key key;
    return reg::createKey(reg::Root::Machine, ZI_REGISTRY_KEY, &key) == reg::Status::Ok &&
           reg::setDword(key, "WRITETHREAD", static_cast<uint32_t>(value)) == reg::Status::Ok;
}

// Runs `body` in a child process and answers its exit status (-1 after a time-out kill).
template <typename F>
int inChild(F body, int timeoutMs) {
    // Empties the stdio buffers before the fork; otherwise the child would inherit pending text
    // and could print it a second time.
    fflush(nullptr);
    const pid_t pid = fork();
    // _exit keeps the child from running the exit handlers and static destructors it inherited
    // from the parent.
    if (pid == 0) _exit(body());
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > until) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so that no zombie is left behind.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A death by signal is told from an exit status by adding 128, as shells do: SIGKILL (9) gives
    // 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The engine's shared state, read by a fresh process (bounded: it may meet the lock of a frozen
// holder): every catalog entry in use with its lock, open count and flags, every page buffer with
// a holder or flags, every record-access block holding a record lock.
void dumpEngine() {
    // The child's result is ignored: the dump is a help for the reader of a failed run, and after
    // 5 s it is given up so that the watchdog can go on to kill the workers.
    inChild(
        [] {
            if (ziinit(0) != 0) return fprintf(stderr, "dump: ziinit failed\n"), 1;
            for (int i = 0; i < ziCatalogCount(); ++i) {
                const ZICATALOG* e = ziCatalogEntry(i);
                if (!e || e->fileId <= 0) continue;
                fprintf(stderr,
                        "dump: catalog %d file id %d flags 0x%x open count %u lock owner %d recursion %d waiting %d\n", i,
                        e->fileId, e->flags, e->openCount, e->lock.nOwner, e->lock.recursion, e->lock.waiting);
                // Record-access blocks are chained by shared-memory offsets, not pointers, so each
                // one is turned into an address of this process first. Offset 0 ends the chain,
                // and an offset without an address ends the walk early.
                for (int32_t at = e->firstRab; at != 0;) {
                    const auto* rab = static_cast<const ZIRAB*>(ziShmAddress(at));
                    if (!rab) break;
                    if (rab->lockedKey) fprintf(stderr, "dump:   record lock of handle %d owner %d\n", rab->handle, rab->owner);
                    at = rab->next;
                }
            }
            if (ZIPAGESEG* seg = ziPageSegment()) {
                fprintf(stderr, "dump: free-list lock owner %d, LRU lock owner %d\n", seg->FreeLock.nOwner, seg->LRULock.nOwner);
                for (int i = 0; i < 32; ++i)
                    if (seg->hat[i].HatLock.nOwner > 0)
                        fprintf(stderr, "dump: bucket %d lock owner %d recursion %d waiting %d\n", i,
                                seg->hat[i].HatLock.nOwner, seg->hat[i].HatLock.recursion, seg->hat[i].HatLock.waiting);
            }
            for (int i = 0; i < ziPageBufferCount(); ++i) {
                const ZIBUFFER* b = ziBufferAt(i);
                if (b && b->fileId > 0 && ((b->lock.flags & ZIPL_ANY) || b->lock.nHolder > 0))
                    fprintf(stderr, "dump: buffer %d file %d page %u state 0x%x lock flags 0x%x holder %d\n", i, b->fileId,
                            b->pageNo, b->state, b->lock.flags, b->lock.nHolder);
            }
            return 0;
        },
        5000);
}

// Prints the last four lines at most: of 10 lines it starts at index 6, of 3 lines at 0. A journal
// that does not exist prints nothing.
void printJournalTail(const Options& o, int slot) {
    std::ifstream in(o.dir + "/journal-" + std::to_string(slot) + ".txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    for (size_t i = lines.size() > 4 ? lines.size() - 4 : 0; i < lines.size(); ++i)
        fprintf(stderr, "journal %d: %s\n", slot, lines[i].c_str());
}

// The parent's view of one worker process. It owns the slots firstSlot to firstSlot + threads - 1.
// Once `ended` is set the child has been reaped and its pid must not be waited for or signalled
// again. `continueAt` has a meaning while `stopped` is set.
struct Process {
    pid_t pid = -1;
    int firstSlot = 0, threads = 0;
    bool victim = false, ended = false;
    int status = 0;
    Clock::time_point continueAt{};
    bool stopped = false;
};

// Forks one worker and records its pid in `p`; the child leaves through _exit and does not return
// to the caller. The pid is stored in the Process passed in, so this must be the element that
// supervise will watch, not a copy.
pid_t startProcess(const Options& o, Shared* sh, Process& p, int seconds, bool serving) {
    fflush(nullptr);
    p.pid = fork();
    if (p.pid == 0) {
        // Set in the child after the fork, so that the other workers and the newcomer do not
        // inherit the armed fault.
        if (p.victim && !o.fault.empty()) setenv("KALVO_FAULT", o.fault.c_str(), 1);  // before any thread
        _exit(runWorker(o, sh, 0, p.firstSlot, p.threads, seconds, serving));
    }
    return p.pid;
}

// Waits for every process; the watchdog fails the run on 10 s without progress. 0, or 3 on a hang.
int supervise(const Options& o, Shared* sh, std::vector<Process>& procs, const std::function<void()>& onVictimEnd) {
    // Both tables are indexed by slot, not by process: the last progress count seen and the time
    // it last changed.
    std::vector<uint64_t> last(MAX_SLOTS, 0);
    std::vector<Clock::time_point> since(MAX_SLOTS, Clock::now());
    // An upper bound for the whole run, whatever the slots report: with the default 5 s and 3 s
    // for the newcomer it is 98 s.
    const auto giveUp = Clock::now() + std::chrono::seconds(o.seconds + o.newcomerSeconds + 90);
    for (;;) {
        bool running = false;
        for (size_t i = 0; i < procs.size(); ++i) {
            Process& p = procs[i];
            if (p.ended) continue;
            int status = 0;
            // WUNTRACED makes a process halted by SIGSTOP show up here; without it the stop would
            // go unnoticed and nobody would send SIGCONT.
            const pid_t r = waitpid(p.pid, &status, WNOHANG | WUNTRACED);
            if (r == p.pid && WIFSTOPPED(status)) {
                fprintf(stderr, "process %d stopped; continued in 5 s\n", p.pid);
                p.stopped = true;
                // This pause has to stay well below the 10 s limit, because the other workers may
                // be waiting for a lock of the stopped process and their timers keep running.
                p.continueAt = Clock::now() + std::chrono::seconds(5);
            } else if (r == p.pid) {
                p.ended = true;
                p.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                // The callback may append the newcomer to `procs`, which can move the elements and
                // leave `p` dangling. So status and `ended` are stored before the call and `p` is
                // not touched after it. The loop goes by index and reads the size anew, so the
                // newcomer is visited in this same pass and keeps `running` true.
                if (p.victim) onVictimEnd();
                continue;
            }
            if (p.stopped && Clock::now() >= p.continueAt) {
                p.stopped = false;
                kill(p.pid, SIGCONT);
                // The continued threads get a full 10 s from now, not from before the stop.
                for (int s = p.firstSlot; s < p.firstSlot + p.threads; ++s) since[static_cast<size_t>(s)] = Clock::now();
            }
            running = true;
            for (int s = p.firstSlot; s < p.firstSlot + p.threads; ++s) {
                Slot& slot = sh->slots[s];
                const uint64_t now = slot.progress.load();
                // The timer restarts on progress, and also while the slot is not in SLOT_RUNNING
                // or its process is stopped: a thread that has not begun or has finished cannot
                // count as hung.
                if (now != last[static_cast<size_t>(s)] || slot.state.load() != SLOT_RUNNING || p.stopped) {
                    last[static_cast<size_t>(s)] = now;
                    since[static_cast<size_t>(s)] = Clock::now();
                } else if (Clock::now() - since[static_cast<size_t>(s)] > std::chrono::seconds(10)) {
                    fprintf(stderr, "WATCHDOG: range %d (pid %d) made no progress for 10 s in \"%s\"\n", s, p.pid,
                            slot.lastOp);
                    for (int t = 0; t < MAX_SLOTS; ++t)
                        if (sh->slots[t].state.load() != SLOT_UNUSED)
                            fprintf(stderr, "slot %d pid %d state %d progress %llu last op %s\n", t,
                                    sh->slots[t].pid.load(), sh->slots[t].state.load(),
                                    static_cast<unsigned long long>(sh->slots[t].progress.load()), sh->slots[t].lastOp);
                    // Taken before the workers are killed, while the locks still show who holds
                    // them and who waits.
                    dumpEngine();
                    for (int t = 0; t < MAX_SLOTS; ++t)
                        if (sh->slots[t].state.load() != SLOT_UNUSED) printJournalTail(o, t);
                    // ZISTRESS_STACKS=1: every live worker's threads as gdb sees them.
                    if (const char* stacks = getenv("ZISTRESS_STACKS"); stacks && *stacks == '1')
                        for (Process& q : procs)
                            if (!q.ended) {
                                // The order of the redirections matters: gdb's output goes to our
                                // stderr first, then its own error messages are dropped.
                                const std::string cmd = "gdb -p " + std::to_string(q.pid) +
                                                        " -batch -ex 'thread apply all bt' >&2 2>/dev/null";
                                if (system(cmd.c_str()) != 0) fprintf(stderr, "(no stacks of %d)\n", q.pid);
                            }
                    // Every remaining worker is killed and reaped before the return, since main
                    // leaves at once on a hang. SIGKILL also ends a process that is stopped.
                    for (Process& q : procs)
                        if (!q.ended) kill(q.pid, SIGKILL), waitpid(q.pid, nullptr, 0), q.ended = true;
                    return 3;
                }
            }
        }
        if (!running) return 0;
        // Catches what the slot timers cannot: a process that goes on making progress past its
        // time, or whose threads are finished while the process itself does not exit.
        if (Clock::now() > giveUp) {
            fprintf(stderr, "WATCHDOG: the run did not end in time\n");
            for (Process& q : procs)
                if (!q.ended) kill(q.pid, SIGKILL), waitpid(q.pid, nullptr, 0), q.ended = true;
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Every file opens exclusively once the workers are gone (lossy: or answers 101 or 107).
int openEachExclusively(const Options& o) {
    // Runs in a child bounded to 30 s, so a lock left by a dead worker cannot hang the run; a
    // time-out answers -1, which main counts as a failure like any other status but 0.
    return inChild(
        [&o] {
            if (ziStartup() != 0) return fprintf(stderr, "final: ziStartup %d\n", zierrno()), 1;
            int rc = 0;
            for (int f = 0; f < o.files; ++f) {
                const int h = ziopen(filePath(o, f).c_str(), ZI_OPEN_EXCLUSIVE);
                if (h >= 0) {
                    ziclose(h);
                } else if (!(o.lossy && (zierrno() == 101 || zierrno() == 107))) {
                    fprintf(stderr, "FAIL exclusive open of f%d: %d\n", f, zierrno());
                    rc = 1;
                }
            }
            ziCleanup();
            ziShutdown();
            return rc;
        },
        30000);
}

// The file's leaf records (read by the checker) against the frame and the journals.
int compareWithJournals(const Options& o, int f, const kalvo::test::IsamCheckReport& report) {
    // Compares in both directions: what must be in the file is looked up in `have`, then each
    // record found has to be accounted for. Returns the number of differences, 0 for a match.
    const Expected want = expectedFromJournals(o.dir, f);
    std::map<Key, std::string> have;
    for (const std::string& rec : report.records) have[rec.substr(0, KEY)] = rec;
    int faults = 0;
    // Counts every difference but prints the first ten, so a badly damaged file does not flood the
    // report; the total follows at the end.
    auto fault = [&](const std::string& text) {
        if (++faults <= 10) fprintf(stderr, "FAIL f%d: %s\n", f, text.c_str());
    };
    for (int r = 0; r < MAX_SLOTS; ++r)
        for (uint32_t x = 0; x < FRAME_SPAN; x += FRAME_STEP) {
            const Key k = frameKey(r, x);
            auto it = have.find(k);
            if (it == have.end() || it->second != recordBytes(k, 20 + static_cast<int>(x % 30), 0))
                fault("frame record " + hex(k) + (it == have.end() ? " missing" : " changed"));
        }
    for (const auto& [k, rec] : want.records)
        if (!want.doubtful.count(k) && (!have.count(k) || have[k] != rec))
            fault("acknowledged record " + hex(k) + (have.count(k) ? " differs" : " missing"));
    for (const auto& [k, rec] : have) {
        if (isFrameKey(k)) continue;
        if (auto d = want.doubtful.find(k); d != want.doubtful.end()) {
            // Either version of the change in flight is right, but nothing else. An absent version
            // is "", which no record equals: for a delete in doubt, a record still present must be
            // the old one.
            if (rec != d->second.first && rec != d->second.second) fault("record in doubt " + hex(k) + " is neither version");
            continue;
        }
        // Deleted keys were erased from the model during the replay, so a record that came back
        // after an acknowledged delete is caught here too.
        if (!want.records.count(k)) fault("record " + hex(k) + " was never written or was deleted");
    }
    // A key in doubt may be missing only when one of its two versions is "absent", as for an
    // insert or a delete. A replace has a record on both sides, so one of them must be there.
    for (const auto& [k, d] : want.doubtful)
        if (!have.count(k) && !d.first.empty() && !d.second.empty()) fault("record in doubt " + hex(k) + " missing");
    if (faults > 10) fprintf(stderr, "FAIL f%d: %d faults in all\n", f, faults);
    return faults;
}

int usage() {
    fprintf(stderr,
            "usage: zistress [--dir D] [--procs P] [--threads T] [--files F] [--seconds S] [--seed N]\n"
            "                [--writethread 0|1] [--fault NAME:N:kill|abort|stop [--victim-alone]] [--lossy] [--no-scans]\n                [--victim-threads N]\n");
    return 2;
}

}  // namespace

// Replays the journals of all slots for one file. An "A" line applies its change to the model; an
// "I" line without its "A" at the end leaves the key in doubt. After an acknowledged W of 30
// bytes, version 2, a last "I" for 40 bytes, version 3, gives the pair (30-byte record, 40-byte
// record). Slots can be replayed one after the other because each thread changes keys of its own
// range.
Expected expectedFromJournals(const std::string& dir, int file) {
    Expected e;
    for (int slot = 0; slot < MAX_SLOTS; ++slot) {
        std::ifstream in(dir + "/journal-" + std::to_string(slot) + ".txt");
        if (!in) continue;
        std::string line, pendingKey;
        std::pair<std::string, std::string> pending;
        bool open = false;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            char kind = 0, op = 0;
            int f = -1, length = 0, version = 0;
            std::string keyHex;
            // Lines of other files are skipped, and so is a line with fewer than six readable
            // fields.
            if (!(words >> kind >> f >> op >> keyHex >> length >> version) || f != file) continue;
            const Key k = unhex(keyHex);
            // The journal holds no record bytes; they are rebuilt from key, length and version. A
            // delete leaves "", the mark for absent.
            const std::string after = op == 'W' ? recordBytes(k, length, version) : "";
            if (kind == 'I') {
                auto it = e.records.find(k);
                // The version before the change is taken from the model as it stands at this line,
                // so the lines must be read in order.
                pending = {it == e.records.end() ? "" : it->second, after};
                pendingKey = k;
                open = true;
            } else if (kind == 'A') {
                open = false;
                if (op == 'W')
                    e.records[k] = after;
                else
                    e.records.erase(k);
            }
        }
        if (open) {
            e.doubtful[pendingKey] = pending;
            // Until it is acknowledged the change is not applied: the model keeps the old record,
            // and `doubtful` tells the comparison to accept both.
            if (!pending.first.empty()) e.records[pendingKey] = pending.first;
        }
    }
    return e;
}

}  // namespace zistress

int main(int argc, char** argv) {
    using namespace zistress;
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        // Steps over the value as well as reading it. atoi turns text that is no number into 0,
        // which the range check below refuses for procs, threads and files.
        auto num = [&](int& v) { v = atoi(argv[++i]); };
        // An option whose value is missing matches no branch and ends in the usage message.
        if (a == "--dir" && hasValue) o.dir = argv[++i];
        else if (a == "--procs" && hasValue) num(o.procs);
        else if (a == "--threads" && hasValue) num(o.threads);
        else if (a == "--files" && hasValue) num(o.files);
        else if (a == "--seconds" && hasValue) num(o.seconds);
        else if (a == "--seed" && hasValue) o.seed = strtoull(argv[++i], nullptr, 10);
        else if (a == "--writethread" && hasValue) num(o.writeThread);
        else if (a == "--fault" && hasValue) o.fault = argv[++i];
        else if (a == "--victim-alone") o.victimAlone = true;
        else if (a == "--lossy") o.lossy = true;
        else if (a == "--no-scans") o.scans = false;
        else if (a == "--victim-threads" && hasValue) num(o.victimThreads);
        else return usage();
    }
    // Overrides --procs, whatever the order of the options.
    if (o.victimAlone) o.procs = 1;
    // The newcomer needs slots of its own, so a lone victim counts as two processes: with 2
    // threads that is (1 + 1) * 2 = 4 slots. 4 processes of 16 threads just fit into 64; 4 of 17
    // are refused.
    if (o.procs < 1 || o.threads < 1 || o.files < 1 || (o.procs + (o.victimAlone ? 1 : 0)) * o.threads > MAX_SLOTS)
        return usage();
    if (o.dir.empty()) {
        char tmpl[] = "/tmp/zistress-XXXXXX";
        if (!mkdtemp(tmpl)) return perror("mkdtemp"), 2;
        o.dir = tmpl;
    }
    printf("zistress --seed %llu --dir %s --procs %d --threads %d --files %d --seconds %d --writethread %d%s%s\n",
           static_cast<unsigned long long>(o.seed), o.dir.c_str(), o.procs, o.threads, o.files, o.seconds, o.writeThread,
           o.fault.empty() ? "" : (" --fault " + o.fault).c_str(), o.victimAlone ? " --victim-alone" : "");
    // Flushed now so that the seed and the directory are on record even when the run is cut off.
    fflush(stdout);
    if (!setWriteThread(o.writeThread)) return fprintf(stderr, "cannot set WRITETHREAD\n"), 1;
    // Mapped before the first fork so that parent and workers see the same slots. An anonymous
    // mapping starts zeroed, which makes each slot SLOT_UNUSED with progress 0.
    auto* sh = static_cast<Shared*>(mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (sh == MAP_FAILED) return perror("mmap"), 1;
    // The files are made in a child, so the workers are not forked from a process that has already
    // started the engine for the setup.
    if (int rc = inChild([&o] { return setupFiles(o); }, 60000); rc != 0)
        return fprintf(stderr, "setup failed (%d)\n", rc), 1;

    std::vector<Process> procs(static_cast<size_t>(o.procs));
    // The others first, each at work before the next starts, process 0 (the victim, and the
    // serving process) last: a fault then never fires before the survivors are attached.
    for (int i = 0; i < o.procs; ++i) {
        // Rotates the order of starting: with 3 processes it is 1, 2, 0.
        const int p = (i + 1) % o.procs;
        Process& proc = procs[static_cast<size_t>(p)];
        // The slots follow from the process number, not from the order of starting: process 2 with
        // 4 threads has slots 8 to 11.
        proc.firstSlot = p * o.threads;
        // Capped at --threads, as more would run into the slots of process 1. With fewer, the rest
        // of process 0's slots stay unused.
        proc.threads = p == 0 && o.victimThreads > 0 ? std::min(o.victimThreads, o.threads) : o.threads;
        proc.victim = p == 0;
        startProcess(o, sh, proc, o.seconds, o.writeThread == 1 && p == 0);
        // Waits up to 10 s for the first thread's first progress. Process 0 is the last one, so
        // nothing has to wait for it. A failed thread ends the wait too, since no progress will
        // come.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             p != 0 && sh->slots[proc.firstSlot].progress.load() == 0 &&
             sh->slots[proc.firstSlot].state.load() != SLOT_FAILED && std::chrono::steady_clock::now() < until;) {
            // WNOWAIT leaves the ended child to be reaped by supervise, which needs its status.
            // With WNOHANG the call also answers 0 when the child still runs; si_pid tells the two
            // apart.
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(proc.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
                break;  // it ended first
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool newcomerDue = o.victimAlone;
    const int hang = supervise(o, sh, procs, [&] {
        // Runs the newcomer once at most, and only with --victim-alone; otherwise the survivors
        // are the ones who carry on.
        if (!newcomerDue) return;
        newcomerDue = false;
        Process n;
        // The victim had the slots from 0, so the newcomer takes the next block: its journals and
        // key ranges do not mix with the victim's.
        n.firstSlot = o.threads;
        n.threads = o.threads;
        procs.push_back(n);
        startProcess(o, sh, procs.back(), o.newcomerSeconds, false);
    });
    if (hang) return hang;

    int failures = 0;
    bool victimDied = false;
    for (const Process& p : procs) {
        // Just the two signals a fault dies by are excused, 128 + 9 = 137 and 128 + 6 = 134, and
        // in the victim alone; the same status in another process is a failure.
        const bool killedByFault = p.victim && !o.fault.empty() && (p.status == 128 + SIGKILL || p.status == 128 + SIGABRT);
        victimDied |= killedByFault;
        if (p.status != 0 && !killedByFault) {
            fprintf(stderr, "%s process %d ended with status %d\n", o.lossy ? "note:" : "FAIL", p.pid, p.status);
            failures += o.lossy ? 0 : 1;
        }
    }
    if (openEachExclusively(o) != 0) ++failures;
    for (int f = 0; f < o.files; ++f) {
        const kalvo::test::IsamCheckReport report = kalvo::test::checkIsamFile(filePath(o, f), true);
        printf("isamcheck f%d: %s, %ld pages, %ld free, %d violations, %d warnings\n%s", f, report.ok() ? "ok" : "BROKEN",
               report.pages, report.freePages, report.violations(), report.warnings(), report.text().c_str());
        if (o.lossy) continue;
        if (!report.ok()) ++failures;
        else failures += compareWithJournals(o, f, report) ? 1 : 0;
    }
    // A stop fault is left out because a stopped process is continued and ends normally, so there
    // is no death to show that the point was reached.
    const bool faultAsked = !o.fault.empty() && o.fault.find(":stop") == std::string::npos;
    printf("zistress: %s%s\n", failures ? "FAILED" : "passed",
           faultAsked && !victimDied ? " (the armed point was never reached)" : "");
    // A failed check takes precedence over status 4, so an unreached point does not hide it.
    if (failures) return 1;
    return faultAsked && !victimDied ? 4 : 0;
}
