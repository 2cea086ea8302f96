// Test fixtures of the file-system interface: a session per test, a recording fake driver, a
// directory-listing stand-in and small request helpers.
#pragma once

#include <dirent.h>
#include <string.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "kernel/fsi/fsi.h"
#include "kernel/fsi/fsi_errstack.h"
#include "kernel/traceutil/trace_test_util.h"

namespace kalvo::test {

// A driver that logs every call and answers scripted codes; on a failure it pushes its own
// error record, as real drivers do.
struct FakeDriver {
    struct Call {
        uint16_t service, a0, a1;
        std::string name;
    };
    std::vector<Call> calls;
    std::map<uint16_t, std::deque<uint16_t>> script;  // service -> codes to answer, in turn
    uint16_t nextHandle = 7;
    FSIERRREC err{};
    const char* rowName = "FAKE";

    int count(uint16_t service) const {
        int n = 0;
        for (const Call& c : calls) n += c.service == service;
        return n;
    }
    void answer(uint16_t service, uint16_t code, int times = 1) {
        for (int i = 0; i < times; ++i) script[service].push_back(code);
    }
};

// Two fake rows per thread, so two fakes can fail one commit.
inline thread_local FakeDriver fakeA;
inline thread_local FakeDriver fakeB;

inline uint16_t fakeServe(FakeDriver& d, uint16_t service, uint16_t a0, uint16_t a1,
                          FSIREQ* request, void* a4, void* a5) {
    std::string name;
    if (request && request->data && (service == FS_ATTACH || service == FS_CREATE)) {
        name.assign(static_cast<const char*>(request->data), a1);
    }
    d.calls.push_back({service, a0, a1, name});
    uint16_t code = 0;
    auto it = d.script.find(service);
    if (it != d.script.end() && !it->second.empty()) {
        code = it->second.front();
        it->second.pop_front();
    }
    if (code == 0 && service == FS_ATTACH) {
        *static_cast<uint16_t*>(a4) = d.nextHandle++;
        if (auto* info = static_cast<FSIFILEINFO*>(a5)) {
            info->recordLength = 80;
            info->keyLength = 4;
            info->capability2 = 1;
        }
    }
    if (code == 0 && service == FS_MSGTEXT && request && request->data) {
        snprintf(static_cast<char*>(request->data), 81, "FAKE TEXT %u", a1);
    }
    // A missing key is an ordinary outcome of a read: nothing goes on the error stack.
    const bool ordinaryRead = service == FS_READ && code == FS_ENOTFOUND;
    if (code && service != FS_MSGTEXT && !ordinaryRead) {
        d.err = FSIERRREC{d.rowName, "fakeServe", "FAKE-RTL", "fakecall", code};
        fsErrPush(&d.err);
    }
    return code;
}

inline uint16_t fakeEntryA(uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* r, void*, void* a4,
                           void* a5, void*) {
    return fakeServe(fakeA, service, a0, a1, r, a4, a5);
}
inline uint16_t fakeEntryB(uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* r, void*, void* a4,
                           void* a5, void*) {
    return fakeServe(fakeB, service, a0, a1, r, a4, a5);
}

// The directory listing stand-in over opendir/readdir: skips "." and "..", gives each name
// padded to 30 and then "Y" for a directory or "N".
inline thread_local DIR* standInDir = nullptr;
inline thread_local std::string standInPath;

inline int standInNext(char* entry, size_t size) {
    if (!standInDir) return -1;
    while (dirent* e = readdir(standInDir)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        const bool isDir = e->d_type == DT_DIR;
        snprintf(entry, size, "%-30s%s", e->d_name, isDir ? "Y" : "N");
        return 0;
    }
    closedir(standInDir);
    standInDir = nullptr;
    return 1;
}

inline int standInStart(const char* directory, char* entry, size_t size) {
    if (standInDir) closedir(standInDir);
    standInDir = opendir(directory);
    if (!standInDir) return -1;
    return standInNext(entry, size) == 0 ? 0 : 1;
}

class FsiTest : public TraceTest {
  protected:
    void SetUp() override {
        TraceTest::SetUp();
        fakeA = FakeDriver{};
        fakeB = FakeDriver{};
        fakeB.rowName = "FAKE2";
    }
    void TearDown() override {
        fsSessionEnd();
        if (standInDir) closedir(standInDir);
        standInDir = nullptr;
        TraceTest::TearDown();
    }

    // Starts the trace with `levels` (properties lines) and then the session.
    void startSession(const std::string& levels = "") {
        if (!levels.empty()) startTrace("kalvo.virtualMachine.trace.level.misc=1\n" + levels);
        fsSessionStart();
        fsBindDirListing(FsDirListing{standInStart, standInNext});
    }
    void addFakes() {
        ASSERT_EQ(fsSetDriverRow(2, "FAKE", fakeEntryA, "fakeEntryA"), 0);
        ASSERT_EQ(fsSetDriverRow(3, "FAKE2", fakeEntryB, "fakeEntryB"), 0);
    }

    // A request naming `name` on the driver `fs`; the name stays owned by the fixture.
    FSIREQ request(const std::string& fs, const std::string& name) {
        names_.push_back(name);
        fsnames_.push_back(fs);
        return FSIREQ{names_.back().data(), fsnames_.back().c_str(), nullptr, nullptr};
    }

    uint16_t setup(const std::string& fs) {
        FSIREQ r = request(fs, "");
        return fs_setup(0, &r);
    }

    // Attaches a keyed file with one character key part of keySize and the record length.
    uint16_t attach(const std::string& fs, const std::string& name, uint16_t* handle,
                    uint16_t mode = FS_RDACCESS | FS_WRACCESS, uint8_t keySize = 4,
                    uint16_t recordLength = 64, uint8_t fileType = FS_INDEXED) {
        FSIREQ r = request(fs, name);
        FSIFILEINFO info{};
        info.fileType = fileType;
        info.recordLength = recordLength;
        keydesc_ = FSIKEYDESC{};
        keydesc_.partCount = 1;
        keydesc_.parts[0].length = keySize;
        FSIKEYDESC* kd = &keydesc_;
        lastInfo = info;
        const uint16_t rc =
            fs_attach(mode, static_cast<uint16_t>(name.size()), &r, handle, &lastInfo, &kd);
        return rc;
    }

    // Writes key + data as one record.
    uint16_t put(uint16_t handle, const std::string& key, const std::string& data,
                 uint16_t mode = FS_INSERT) {
        std::string record = key + data;
        std::string k = key;
        FSIREQ r{record.data(), "MEMORY", k.data(), nullptr};
        uint16_t length = static_cast<uint16_t>(record.size());
        return fs_write(handle, mode, &r, &length);
    }

    // Reads with `mode` from `key` (updated); the record into *record.
    uint16_t get(uint16_t handle, uint16_t mode, std::string* key, std::string* record,
                 uint16_t size = 256) {
        std::string buffer(size, '\0');
        FSIREQ r{buffer.data(), "MEMORY", key->data(), nullptr};
        uint16_t length = 0;
        const uint16_t rc = fs_read(handle, mode, &r, &size, &length);
        if (record) *record = rc == 0 ? buffer.substr(0, length) : std::string();
        lastLength = length;
        return rc;
    }

    // Every record of the error pseudo file, newest first (FS_GE, then FS_NEXT).
    std::vector<std::string> errorRecords() {
        std::vector<std::string> out;
        uint16_t mode = FS_GE;
        for (;;) {
            char buffer[FS_ERRREC_SIZE];
            FSIREQ r{buffer, "FSI", nullptr, nullptr};
            uint16_t size = sizeof buffer, length = 0;
            const uint16_t rc = fs_read(fs_errhandle(), mode, &r, &size, &length);
            if (rc) break;
            out.emplace_back(buffer, length);
            mode = FS_NEXT;
        }
        return out;
    }

    FSIFILEINFO lastInfo{};
    uint16_t lastLength = 0;

  private:
    std::deque<std::string> names_;
    std::deque<std::string> fsnames_;
    FSIKEYDESC keydesc_{};
};

}  // namespace kalvo::test
