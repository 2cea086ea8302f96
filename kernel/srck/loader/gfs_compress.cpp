// Compression of a function's chains in GENFILE: every record but a chain's last becomes full.
//
// The records are walked in key order from the function's 'A' record "00" (the lowest type
// letter), each one read with the record lock, its data moved into an output record and the input
// deleted; a full output record is written with continuation byte 1 under the next output
// sequence. Output keys always stay below the input just deleted (a chain never gains records),
// so the walk onward (SY_GE from the deleted key) never meets a record written by itself.
#include <string.h>

#include <algorithm>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/loader/gfs_internal.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kGen(int level) { return TR_AREA_GEN * 16 + level; }
constexpr int kOwner = 32;

// FUNCTDEF as the file layer opens it: 32-byte keys (kernel-file entry: key length, name length,
// the name, NUL).
const unsigned char kFunctdefEntry[] = {32, 8, 'F', 'U', 'N', 'C', 'T', 'D', 'E', 'F', 0};

// The function's FUNCTDEF record held with the record lock while it lives, on a file handle of
// its own (the running function's files are left alone). Regeneration locks the same record.
class FunctdefLock {
public:
    FunctdefLock() { setrcb(&file_, kFunctdefEntry); }
    ~FunctdefLock() {
        if (file_.isfd != -1) gfsFileAccess().close(&file_);
    }
    FunctdefLock(const FunctdefLock&) = delete;
    FunctdefLock& operator=(const FunctdefLock&) = delete;

    // Takes the lock, waiting while another session holds it: 0 (also when there is no record
    // to hold), or -1 when the wait was interrupted.
    int acquire(const unsigned char* owner) {
        const GfsFileAccess access = gfsFileAccess();
        ZMStrBuffer<8> name;
        ZMStrAssignSz(name.get(), "FUNCTDEF");
        for (;;) {
            unsigned char key[kOwner];
            memcpy(key, owner, sizeof key);
            unsigned char record[512];
            // No wait inside the read (caller flag 1): this loop waits and traces itself.
            if (access.read(&file_, record, sizeof record, key, SY_EQ, 1, 1) >= 0) return 0;
            if (fileLayer().filerrno != FS_ELOCKED) {
                trace(kGen(2), "GfsCompress: no FUNCTDEF record of '%.32s' to lock (%d)\n",
                      reinterpret_cast<const char*>(owner), fileLayer().filerrno);
                return 0;
            }
            trace(kGen(2), "GfsCompress: FUNCTDEF '%.32s' locked by another session, waiting\n",
                  reinterpret_cast<const char*>(owner));
            if (ERRLockWait(name.get(), 0) == 0) return -1;
        }
    }

private:
    rcb file_{};
};

class Compressor {
public:
    Compressor(GfsStream& s) : s_(s), in_(gfs::record(s)), access_(gfsFileAccess()) {}

    int run() {
        unsigned char owner[kOwner];
        memcpy(owner, in_, sizeof owner);
        unsigned char key[kGfsKeyLength];
        memcpy(key, owner, sizeof owner);
        memcpy(key + kOwner, "A 00", 4);
        if (connect() < 0) return 1;
        int n = access_.read(s_.file, in_, kGfsRecordMax + 1, key, SY_EQ, 1, 0);
        if (n < 0) return 1;
        startChain();
        for (;;) {
            if (n < kGfsHeaderLength || n > kGfsRecordMax ||
                (in_[kGfsContinuation] != 0 && in_[kGfsContinuation] != 1)) {
                trace(kGen(1), "GfsCompress: record '%.36s' is damaged (length %d)\n",
                      reinterpret_cast<const char*>(in_), n);
                return 3;
            }
            memcpy(key, in_, sizeof key);
            if (int rc = take(n); rc != 0) return rc;
            n = access_.read(s_.file, in_, kGfsRecordMax + 1, key, SY_GE, 1, 0);
            if (n < 0 || memcmp(in_, owner, sizeof owner) != 0) break;
            if (in_[32] != out_[32] || in_[33] != out_[33]) {
                if (write(0) < 0) return 2;
                startChain();
            }
        }
        // A chain without data keeps its one record.
        return write(0) < 0 ? 2 : 0;
    }

private:
    int connect() {
        return s_.file && (s_.file->isfd != -1 || access_.connect(s_.file) >= 0) ? 0 : -1;
    }

    // The input record's header (continuation cleared) heads the next output record.
    void startChain() {
        out_.assign(in_, in_ + kGfsHeaderLength);
        out_.resize(kGfsRecordMax);
        out_[kGfsContinuation] = 0;
        length_ = kGfsHeaderLength;
        count_ = 0;
        ended_ = false;
    }

    // Moves the input record's data into the output and deletes the input. Behind the chain's
    // last record (continuation 0) records are leftovers and only deleted. 0 or 2.
    int take(int n) {
        const bool last = in_[kGfsContinuation] == 0;
        const int data = n - kGfsHeaderLength;
        const unsigned char* from = in_ + kGfsHeaderLength;
        if (ended_) {
            trace(kGen(2), "GfsCompress: stale record '%.36s' deleted\n",
                  reinterpret_cast<const char*>(in_));
        }
        // The data is copied out before the delete, which may use the record's buffer.
        std::vector<unsigned char> pending;
        if (!ended_) pending.assign(from, from + data);
        unsigned char key[kGfsKeyLength];
        memcpy(key, in_, sizeof key);
        if (access_.del(s_.file, key, key, SY_EQ) < 0) {
            trace(kGen(1), "GfsCompress: delete of '%.36s' failed\n",
                  reinterpret_cast<const char*>(key));
            return 2;
        }
        if (ended_) return 0;
        size_t at = 0;
        while (at < pending.size()) {
            if (length_ == kGfsRecordMax) {
                if (write(1) < 0) return 2;
                length_ = kGfsHeaderLength;
                ++count_;
            }
            const size_t k = std::min(pending.size() - at, size_t(kGfsRecordMax - length_));
            memcpy(out_.data() + length_, pending.data() + at, k);
            length_ += int(k);
            at += k;
        }
        ended_ = last;
        return 0;
    }

    int write(int continuation) {
        out_[34] = static_cast<unsigned char>('0' + count_ / 10 % 10);
        out_[35] = static_cast<unsigned char>('0' + count_ % 10);
        out_[kGfsContinuation] = static_cast<unsigned char>(continuation);
        unsigned char key[kGfsKeyLength];
        memcpy(key, out_.data(), sizeof key);
        const int rc = access_.write(s_.file, out_.data(), length_, key, SY_WRITE);
        fileLayer().iost = static_cast<int16_t>(rc < 0 ? -1 : rc);
        if (rc < 0) {
            trace(kGen(1), "GfsCompress: write of '%.36s' failed\n",
                  reinterpret_cast<const char*>(key));
        }
        return rc;
    }

    GfsStream& s_;
    unsigned char* in_;
    GfsFileAccess access_;
    std::vector<unsigned char> out_;
    int length_ = kGfsHeaderLength;
    int count_ = 0;
    bool ended_ = false;
};

}  // namespace

int GfsCompress(const char* name) {
    if (GfsInit() < 0) return -1;
    GfsSetOwner(name);
    GfsStream& s = gfs::stream();
    int result;
    {
        FunctdefLock lock;
        if (lock.acquire(gfs::record(s)) < 0) {
            trace(kGen(1), "GfsCompress: wait for '%.32s' interrupted\n", name ? name : "");
            return -1;
        }
        result = Compressor(s).run();
        if (s.file && s.file->isfd != -1) gfsFileAccess().close(s.file);
    }
    trace(kGen(2), "GfsCompress: '%.32s' result %d\n", name ? name : "", result);
    // The buffer held raw records: no chain is open any more.
    memcpy(gfs::record(s) + kOwner, "    ", 4);
    s.sequence = 0;
    gfs::record(s)[kGfsContinuation] = 0;
    gfs::emptyRecord(s);
    return result;
}
