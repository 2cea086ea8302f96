// Tests of the genfile stream: a prepared session over real GENFILE and GENFILEN files, records
// made by hand, and the stored records read back through the file layer (never through the
// stream's reader).
#pragma once

#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/loader/gfs_stream.h"

namespace kalvo::test {

// The 36-byte key of a genfile record.
inline std::string gfsKey(const std::string& owner, char type, char subtype, int sequence) {
    const char digits[3] = {char('0' + sequence / 10 % 10), char('0' + sequence % 10), 0};
    std::string key = owner.substr(0, 32);
    key.resize(32, ' ');
    return key + type + subtype + digits;
}

// A whole stored record: key, continuation byte, data.
inline std::string gfsRecord(const std::string& owner, char type, char subtype, int sequence,
                             int continuation, const std::string& data) {
    return gfsKey(owner, type, subtype, sequence) + char(continuation) + data;
}

// The records of `file` whose keys begin with `prefix`, in key order, read with SY_GE through
// the file layer.
inline std::vector<std::string> storedRecords(rcb* file, const std::string& prefix) {
    std::vector<std::string> out;
    std::string key = prefix;
    key.resize(kGfsKeyLength, '\0');
    std::vector<char> buffer(20000);
    for (;;) {
        std::string found = key;
        const int n = sysfrd(file, buffer.data(), int(buffer.size()), found.data(), SY_GE, 0, 0);
        if (n < 0) break;
        std::string record(buffer.data(), size_t(n));
        if (record.compare(0, prefix.size(), prefix) != 0) break;
        out.push_back(record);
        // The next key above this record's.
        key = record.substr(0, kGfsKeyLength);
        int i = kGfsKeyLength - 1;
        while (i >= 0 && static_cast<unsigned char>(key[size_t(i)]) == 0xFF)
            key[size_t(i--)] = '\0';
        if (i < 0) break;
        key[size_t(i)] = char(static_cast<unsigned char>(key[size_t(i)]) + 1);
    }
    return out;
}

// Waits up to 10 seconds for `flag` (set by another session's thread); its value.
inline bool waitFor(const std::atomic<bool>& flag) {
    for (int i = 0; i < 1000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return flag;
}

inline rcb* sessionGenfile() { return threadContext().pGS->mem.genfile; }

class GfsTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        writeSessionFiles();
        writeGenfiles();
    }

    // GENFILE (and an empty GENFILEN) holding `records`; records of up to 16,000 bytes fit, so
    // that overlong ones can be stored by hand.
    void writeGenfiles(const std::vector<std::string>& records = {}) {
        writeZanFile(zanpath, "GENFILE", kGfsKeyLength, records, 16000);
        writeZanFile(zanpath, "GENFILEN", kGfsKeyLength, {}, 16000);
    }

    // Runs `body` in a prepared session whose current function is `function`, the stream set up
    // (GfsInit) and the error flag clear.
    SessionEnd inSession(const std::function<void()>& body,
                         const std::string& function = "CUSTMAINT", const std::string& extra = "") {
        return runSession(extra, [&] {
            prepareSessionData(0, nullptr, nullptr, true);
            ZMStrAssignSz(threadContext().pGS->fnl.cfunp, function.c_str());
            ASSERT_EQ(GfsInit(), 0);
            setErrorFlag(false);
            body();
        });
    }
};

}  // namespace kalvo::test
