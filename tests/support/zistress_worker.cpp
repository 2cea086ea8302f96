// The worker side of zistress: one thread per owned key range, a random mix of the engine's calls
// with a model of the range, a journal of every change.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "kernel/isam/isam.h"
#include "kernel/isam/ziengine.h"
#include "kernel/isam/zifault.h"
#include "tests/support/zistress.h"

namespace zistress {

// Runs stress threads that each own one key range and check the engine's answers against an
// in-memory model. runWorker starts one StressThread per slot, whose number is also its range. The
// thread's run opens the files, repeats step until time is up or stopAll is set, then compares its
// range with the model. Ranges are disjoint, so only the owner changes its records, and any
// difference from its model is a failure. Slots in shared memory carry pid, state, progress and
// last operation. Keys hold the range in byte 0 and a big-endian number in bytes 1 to 4, so byte
// order equals numeric order.
Key ownerKey(int range, uint32_t n) {
    Key k(KEY, '\0');
    k[0] = static_cast<char>(range);
    for (int i = 0; i < 4; ++i) k[static_cast<size_t>(1 + i)] = static_cast<char>(n >> (24 - 8 * i));
    return k;
}
// Differs from the owner key of the same number only in bytes 5 to 9, so it sorts after that owner
// key and before the next number's.
Key frameKey(int range, uint32_t n) {
    Key k = ownerKey(range, n);
    memcpy(&k[5], "FRAME", 5);
    return k;
}
bool isFrameKey(const Key& k) { return k.size() == KEY && memcmp(&k[5], "FRAME", 5) == 0; }
// The size test comes first because compare throws when position 5 lies beyond the end of a
// shorter string.
bool isOwnerKey(const Key& k) { return k.size() == KEY && k.compare(5, 5, std::string(5, '\0')) == 0; }

// Key, version and length determine every byte: an FNV-1a hash of key and version seeds a
// generator that supplies the filler. A journal line can therefore stand for a whole record
// without storing its contents.
std::string recordBytes(const Key& key, int length, int version) {
    std::string r = key;
    r += static_cast<char>(version);
    uint32_t h = 2166136261u;
    for (char c : r) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    while (static_cast<int>(r.size()) < length) {
        h = h * 1103515245u + 12345u;
        r += static_cast<char>(h >> 24);
    }
    return r;
}

// Takes key, version and length from the record itself and rebuilds it, so records of other
// threads can be checked without knowing their models. The size test must precede the read of the
// version byte.
bool validRecord(const std::string& rec) {
    if (rec.size() < MIN_RECORD || rec.size() > MAX_RECORD) return false;
    return recordBytes(rec.substr(0, KEY), static_cast<int>(rec.size()), static_cast<uint8_t>(rec[KEY])) == rec;
}

std::string hex(const std::string& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}
// Two digits make one byte, so "0aff" gives 10 and 255. An odd last digit is dropped, and
// std::stoi throws on a pair that does not start as a hexadecimal number.
std::string unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

namespace {

std::string filePath(const Options& o, int f) { return o.dir + "/f" + std::to_string(f) + ".zan"; }

class StressThread {
public:
    // The models start empty, so the range must hold no owner records yet, or the first insert of
    // a present key would count as a failure. Seed and slot together give each thread its own
    // repeatable random sequence.
    StressThread(const Options& o, Shared* shared, int slot, int seconds)
        : o_(o), slot_(shared->slots[slot]), shared_(shared), range_(slot), seconds_(seconds),
          rng_(o.seed * 1000003u + static_cast<uint64_t>(slot)) {
        models_.resize(static_cast<size_t>(o.files));
        packNext_.assign(static_cast<size_t>(o.files), PACK_BASE);
    }

    int run() {
        slot_.pid.store(getpid());
        // Stored after the pid, so whoever sees the running state also finds the pid.
        slot_.state.store(SLOT_RUNNING);
        const std::string journal = o_.dir + "/journal-" + std::to_string(range_) + ".txt";
        // Appending keeps the lines already in the journal when a worker for the same range starts
        // again.
        journal_ = open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        bool ok = journal_ >= 0 && ziStartup() == 0;
        if (!ok) fail("start: ziStartup %d", zierrno());
        for (int f = 0; ok && f < o_.files; ++f) {
            handles_.push_back(ziopen(filePath(o_, f).c_str(), ZI_OPEN_SHARED));
            if (handles_.back() < 0) ok = fail("open f%d: %d", f, zierrno());
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
        while (ok && std::chrono::steady_clock::now() < until && !shared_->stopAll.load()) {
            ok = step();
            slot_.progress.fetch_add(1);
            // Declared afresh each round because a failed exchange overwrites it with the state
            // found. The exchange touches no state other than SLOT_STOPPED.
            int stopped = SLOT_STOPPED;  // running again after SIGCONT
            slot_.state.compare_exchange_strong(stopped, SLOT_RUNNING);
        }
        // Runs only if every step succeeded; after a failure the model may no longer match the
        // file.
        for (int f = 0; ok && f < o_.files; ++f) ok = verifyRange(f);
        for (int h : handles_)
            if (h >= 0) ziclose(h);
        ziCleanup();
        if (journal_ >= 0) close(journal_);
        // The final state is published last, once handles and journal are closed.
        slot_.state.store(ok ? SLOT_DONE : SLOT_FAILED);
        return ok ? 0 : 1;
    }

private:
    // Returns false in every case so that a check can report and give up in one statement. The
    // format attribute counts the hidden this as argument 1, hence 2 and 3. Text beyond 511
    // characters is cut.
    bool fail(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char text[512];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        fprintf(stderr, "FAIL range %d (pid %d): %s (last op %s)\n", range_, getpid(), text, slot_.lastOp);
        return false;
    }
    void note(const char* op) { snprintf(slot_.lastOp, sizeof slot_.lastOp, "%s", op); }
    // Gives 0 to n - 1; n must not be zero.
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

    // Kind 'I' goes out before the engine call and 'A' after it succeeded, so an 'I' without its
    // 'A' marks a change whose outcome is open. Each line is handed over in a single write, and
    // length and version are enough to rebuild the record with recordBytes.
    void journal(char kind, int f, char op, const Key& k, int length, int version) {
        char line[128];
        const int n = snprintf(line, sizeof line, "%c %d %c %s %d %d\n", kind, f, op, hex(k).c_str(), length, version);
        if (n > 0) (void)!write(journal_, line, static_cast<size_t>(n));
    }

    // Of 100 draws, 45 write, 12 delete, 8 do a locking read, 15 scan, 10 read a neighbour, 8
    // pack-write and 2 reopen the file. False ends the thread's run.
    bool step() {
        const int f = static_cast<int>(pick(static_cast<uint32_t>(o_.files)));
        const int h = handles_[static_cast<size_t>(f)];
        std::map<Key, std::string>& model = models_[static_cast<size_t>(f)];
        const Key k = ownerKey(range_, pick(OWN_SPAN));
        const bool present = model.count(k) != 0;
        const uint32_t op = pick(100);
        if (op < 45) {  // insert, replace or write
            const int mode = op < 20 ? ZI_INSERT : op < 32 ? ZI_REPLACE : ZI_WRITE;
            const int length = MIN_RECORD + static_cast<int>(pick(MAX_RECORD - MIN_RECORD + 1));
            const int version = static_cast<int>(pick(256));
            const std::string rec = recordBytes(k, length, version);
            // A plain write changes the file in any case, an insert only if the key is absent, a
            // replace only if it is present. For insert with present true, true != true is false,
            // so no change is expected or journalled.
            const bool changes = mode == ZI_WRITE || (mode == ZI_INSERT) != present;
            note(mode == ZI_INSERT ? "insert" : mode == ZI_REPLACE ? "replace" : "write");
            if (changes) journal('I', f, 'W', k, length, version);
            const int rc = ziwrite(h, rec.data(), length, mode);
            if (changes) {
                if (rc != 0) return fail("%s f%d %s: %d", slot_.lastOp, f, hex(k).c_str(), zierrno());
                journal('A', f, 'W', k, length, version);
                model[k] = rec;
            } else if (rc == 0 || zierrno() != (mode == ZI_INSERT ? 109 : 108)) {
                // A refused call must fail with exactly the expected error: 109 for an insert of a
                // present key, 108 for a replace of an absent one.
                return fail("%s f%d %s: answered %d, error %d", slot_.lastOp, f, hex(k).c_str(), rc, zierrno());
            }
            return true;
        }
        if (op < 57) {  // delete
            note("delete");
            if (present) journal('I', f, 'D', k, 0, 0);
            const int rc = zidelet(h, k.data());
            if (present) {
                if (rc != 0) return fail("delete f%d %s: %d", f, hex(k).c_str(), zierrno());
                journal('A', f, 'D', k, 0, 0);
                model.erase(k);
            } else if (rc == 0 || zierrno() != 108) {
                return fail("delete of an absent key answered %d, error %d", rc, zierrno());
            }
            return true;
        }
        if (op < 65) {  // locking read, then unlock
            note("locking read");
            char buf[MAX_RECORD];
            // The buffer passes the key in and receives the record, so it must be refilled before
            // each keyed read.
            memcpy(buf, k.data(), KEY);
            const int n = ziread(h, buf, sizeof buf, ZI_EQUAL | ZI_LOCK_FLAG);
            if (present != (n >= 0)) return fail("locking read f%d %s: %d error %d", f, hex(k).c_str(), n, zierrno());
            // The check above ensures the key is in the model here, so the subscript adds no empty
            // entry.
            if (n >= 0 && std::string(buf, static_cast<size_t>(n)) != model[k]) return fail("locking read: other record");
            note("unlock");
            const int u = ziunlok(h);
            // Unlocking is called after a miss too, but its answer counts only when a record was
            // found.
            if (present && u != 0) return fail("unlock after a locking read: %d", u);
            return true;
        }
        if (op < 80 && o_.scans) return scan(f, h, op < 73);
        if (op < 90 && o_.scans) return neighbour(f, h, k, op < 85);
        if (op < 98 && op >= 90) {  // append-packing write at the top of the range
            note("pack write");
            // The counter only rises, so each pack write of this thread to a file uses a new,
            // higher key.
            const Key pk = ownerKey(range_, packNext_[static_cast<size_t>(f)]++);
            const int length = MIN_RECORD + static_cast<int>(pick(40));
            journal('I', f, 'W', pk, length, 1);
            if (ziwrite(h, recordBytes(pk, length, 1).data(), length, ZI_WRITE | ZI_PACK_FLAG) != 0)
                return fail("pack write f%d: %d", f, zierrno());
            journal('A', f, 'W', pk, length, 1);
            model[pk] = recordBytes(pk, length, 1);
            return true;
        }
        if (op < 98) return true;  // a read left out with --no-scans
        note("close and open");
        if (ziclose(h) != 0) return fail("close f%d: %d", f, zierrno());
        // The new handle takes the same index, since handles are looked up by file number.
        handles_[static_cast<size_t>(f)] = ziopen(filePath(o_, f).c_str(), ZI_OPEN_SHARED);
        if (handles_[static_cast<size_t>(f)] < 0) return fail("reopen f%d: %d", f, zierrno());
        return true;
    }

    // A run of next (or previous) reads from a random key anywhere: keys strictly in order, valid
    // records, this range's records as the model has them, and every frame record in the stretch.
    bool scan(int f, int h, bool forward) {
        note(forward ? "next run" : "previous run");
        // Ranges are numbered from 0 across all processes; at least 1 keeps pick from dividing by
        // zero.
        const int maxRange = std::max(1, o_.procs * o_.threads);
        Key start = ownerKey(static_cast<int>(pick(static_cast<uint32_t>(maxRange))), pick(FRAME_SPAN));
        char buf[MAX_RECORD];
        memcpy(buf, start.data(), KEY);
        std::vector<std::string> seen;
        int n = ziread(h, buf, sizeof buf, forward ? ZI_GREATER_EQUAL : ZI_LESS_EQUAL);
        const int steps = 5 + static_cast<int>(pick(40));
        for (int i = 0; n >= 0 && i < steps; ++i) {
            seen.emplace_back(buf, static_cast<size_t>(n));
            n = ziread(h, buf, sizeof buf, forward ? ZI_NEXT : ZI_PREVIOUS);
        }
        // Error 110 is accepted as the end of the file in the reading direction; any other error
        // fails.
        if (n < 0 && zierrno() != 110) return fail("%s f%d: error %d", slot_.lastOp, f, zierrno());
        if (seen.empty()) return true;
        // Turned to ascending order, a backward run passes through the same checks as a forward
        // one.
        if (!forward) std::reverse(seen.begin(), seen.end());
        for (size_t i = 0; i < seen.size(); ++i) {
            if (!validRecord(seen[i])) return fail("%s f%d: damaged record %s", slot_.lastOp, f, hex(seen[i]).c_str());
            // Equal keys fail as well, so a record returned twice is caught.
            if (i > 0 && seen[i - 1].compare(0, KEY, seen[i], 0, KEY) >= 0)
                return fail("%s f%d: %s after %s", slot_.lastOp, f, hex(seen[i].substr(0, KEY)).c_str(),
                            hex(seen[i - 1].substr(0, KEY)).c_str());
        }
        // Only the stretch between the first and last key read is judged; the run may have stopped
        // anywhere, so records outside it prove nothing.
        const Key lo = seen.front().substr(0, KEY), hi = seen.back().substr(0, KEY);
        std::map<Key, std::string> got;
        for (const std::string& r : seen) got[r.substr(0, KEY)] = r;
        // Frame records of the stretch.
        for (int r = 0; r < maxRange; ++r)
            for (uint32_t x = 0; x < FRAME_SPAN; x += FRAME_STEP) {
                // Every file must already hold the frame records of all ranges, numbered 0,
                // FRAME_STEP, 2 * FRAME_STEP and so on below FRAME_SPAN. No step changes them.
                const Key fk = frameKey(r, x);
                if (fk >= lo && fk <= hi && !got.count(fk))
                    return fail("%s f%d: frame record %s missing", slot_.lastOp, f, hex(fk).c_str());
            }
        // This range's records of the stretch, exactly.
        const std::map<Key, std::string>& model = models_[static_cast<size_t>(f)];
        // A key missing from the run yields an empty string here, which differs from any model
        // record, so missing and altered records fail alike.
        for (auto it = model.lower_bound(lo); it != model.end() && it->first <= hi; ++it)
            if (got[it->first] != it->second) return fail("%s f%d: own record %s differs", slot_.lastOp, f, hex(it->first).c_str());
        // The reverse direction: an own key that was read but is not in the model should have been
        // deleted. Other ranges are skipped because their owners change them meanwhile.
        for (const auto& [key, rec] : got)
            if (key[0] == static_cast<char>(range_) && isOwnerKey(key) && !model.count(key))
                return fail("%s f%d: deleted own record %s seen", slot_.lastOp, f, hex(key).c_str());
        return true;
    }

    // A greater (or less) read from one of this range's keys: the answer lies beyond the key and
    // no nearer than the model's neighbour.
    bool neighbour(int f, int h, const Key& k, bool greater) {
        note(greater ? "greater read" : "less read");
        char buf[MAX_RECORD];
        memcpy(buf, k.data(), KEY);
        const int n = ziread(h, buf, sizeof buf, greater ? ZI_GREATER : ZI_LESS);
        if (n < 0) return zierrno() == 110 ? true : fail("%s f%d: error %d", slot_.lastOp, f, zierrno());
        const std::string rec(buf, static_cast<size_t>(n));
        const Key got = rec.substr(0, KEY);
        // A record whose key is all 0xFF bytes is let through without the content check, but still
        // has to pass the order checks.
        if (!validRecord(rec) && !(got == std::string(KEY, '\xFF'))) return fail("%s: damaged record", slot_.lastOp);
        if (greater ? got <= k : got >= k) return fail("%s f%d from %s: %s", slot_.lastOp, f, hex(k).c_str(), hex(got).c_str());
        const std::map<Key, std::string>& model = models_[static_cast<size_t>(f)];
        if (greater) {
            // The answer may be nearer than the model's next key, for instance a frame record, but
            // not farther. With own keys 3 and 9, a greater read from 3 that returns 12 has
            // skipped 9.
            auto it = model.upper_bound(k);
            if (it != model.end() && got > it->first)
                return fail("greater read f%d from %s skipped %s", f, hex(k).c_str(), hex(it->first).c_str());
        } else {
            // The entry before lower_bound is the largest model key below k; at begin there is
            // none, and std::prev would be invalid.
            auto it = model.lower_bound(k);
            if (it != model.begin() && got < std::prev(it)->first)
                return fail("less read f%d from %s skipped %s", f, hex(k).c_str(), hex(std::prev(it)->first).c_str());
        }
        return true;
    }

    // The whole range read back through the engine equals the model: by a scan, or (without
    // scans, while other processes may still change the pages around) record by record; records
    // the model lacks are found by the final check against the journals.
    bool verifyRange(int f) {
        note("verify");
        if (!o_.scans) {
            char buf[MAX_RECORD];
            for (const auto& [key, rec] : models_[static_cast<size_t>(f)]) {
                memcpy(buf, key.data(), KEY);
                const int n = ziread(handles_[static_cast<size_t>(f)], buf, sizeof buf, ZI_EQUAL);
                if (n < 0 || std::string(buf, static_cast<size_t>(n)) != rec)
                    return fail("verify f%d: %s %s", f, hex(key).c_str(), n < 0 ? "missing" : "differs");
            }
            return true;
        }
        const int h = handles_[static_cast<size_t>(f)];
        std::map<Key, std::string> got;
        char buf[MAX_RECORD];
        const Key start = ownerKey(range_, 0);
        memcpy(buf, start.data(), KEY);
        // Starts at the range's lowest key and ends at the first record of another range or the
        // first failed read. Records lost through an early end show up in the comparison.
        for (int n = ziread(h, buf, sizeof buf, ZI_GREATER_EQUAL); n >= 0 && buf[0] == static_cast<char>(range_);
             n = ziread(h, buf, sizeof buf, ZI_NEXT)) {
            const std::string rec(buf, static_cast<size_t>(n));
            // Frame records lie between the owner records but are not in the model, so they are
            // left out.
            if (isOwnerKey(rec.substr(0, KEY))) got[rec.substr(0, KEY)] = rec;
        }
        if (got != models_[static_cast<size_t>(f)])
            return fail("verify f%d: %zu records read, %zu in the model", f, got.size(), models_[static_cast<size_t>(f)].size());
        return true;
    }

    const Options& o_;
    // Lies in the shared area, where other code can follow this thread's progress.
    Slot& slot_;
    Shared* shared_;
    int range_;
    int seconds_;
    std::mt19937_64 rng_;
    int journal_ = -1;
    std::vector<int> handles_;
    // One map per file, indexed like handles_, updated only after the engine confirmed the change.
    std::vector<std::map<Key, std::string>> models_;
    std::vector<uint32_t> packNext_;
};

// The fault hook receives no context of its own, so it finds this process's slots through these
// variables.
Shared* hookShared = nullptr;
int hookFirstSlot = 0, hookThreads = 0;

// An announced stop: the watchdog leaves the process's slots alone until it runs again.
void announceStop(const char*, ZiFaultAction action) {
    if (action != ZiFaultAction::stop || !hookShared) return;
    // A stop halts the whole process, so all its threads' slots are marked; each thread sets its
    // own back to running after its next step.
    for (int i = hookFirstSlot; i < hookFirstSlot + hookThreads; ++i) hookShared->slots[i].state.store(SLOT_STOPPED);
}

}  // namespace

int runWorker(const Options& o, Shared* shared, int proc, int firstSlot, int threads, int seconds, bool serving) {
    (void)proc;
    // These must be set before the hook is installed, as it reads them when it fires.
    hookShared = shared;
    hookFirstSlot = firstSlot;
    hookThreads = threads;
    ziFaultSetHook(announceStop);
    if (serving && ziinit(1) != 0) {
        fprintf(stderr, "FAIL serving process: ziinit(1) answered 137\n");
        return 1;
    }
    std::vector<std::thread> workers;
    // Starts as failure, and each thread writes only its own element, so no lock is needed.
    std::vector<int> results(static_cast<size_t>(threads), 1);
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            StressThread w(o, shared, firstSlot + t, seconds);
            results[static_cast<size_t>(t)] = w.run();
        });
    for (std::thread& w : workers) w.join();
    // Process-wide shutdown has to wait for the joins, since the threads use the engine until they
    // end.
    ziShutdown();
    for (int r : results)
        if (r != 0) return 1;
    return 0;
}

}  // namespace zistress
