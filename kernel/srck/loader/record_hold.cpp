// The record holder (kernel/srck/loader/record_hold.h).
#include "kernel/srck/loader/record_hold.h"

#include <vector>

#include "kernel/base/messages.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/traceutil/traceutil.h"

RecordHold::RecordHold(const unsigned char* entry, const char* fileName) : fileName_(fileName) {
    setrcb(&file_, entry);
}

RecordHold::~RecordHold() {
    // A session that ends while it holds the record (sysexit from the wait or the generator)
    // has shut its file system down before the unwinding gets here: the handle is gone with it,
    // and a close would only start the file system again for the ending thread.
    if (file_.isfd != -1 && fsSessionActive()) gfsFileAccess().close(&file_);
}

int RecordHold::acquire(const std::string& key, int traceLevel, const char* who, bool* waited) {
    const GfsFileAccess access = gfsFileAccess();
    ZMStrBuffer<32> name;
    ZMStrAssignSz(name.get(), fileName_.c_str());
    std::vector<char> buffer(8192);
    if (waited) *waited = false;
    // A read that meets the lock or finds no record is no error of the session.
    const bool errorBefore = errorFlag();
    for (;;) {
        std::string k = key;
        // No wait inside the read (caller flag 1): this loop waits and traces itself.
        const int n = access.read(&file_, buffer.data(), int(buffer.size()), k.data(), SY_EQ, 1, 1);
        const int filerrno = fileLayer().filerrno;
        setErrorFlag(errorBefore);
        if (n >= 0) return 1;
        if (filerrno != FS_ELOCKED) return 0;
        if (waited) *waited = true;
        trace(traceLevel, "%s: %s '%s' locked by another session, waiting\n", who, fileName_.c_str(), key.c_str());
        if (ERRLockWait(name.get(), 0) == 0) return -1;
    }
}
