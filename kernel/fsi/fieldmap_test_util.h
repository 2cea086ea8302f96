// A level with one file for the field-conversion and field-map tests: a real FCB table (an FCB
// made by initfcb with its key), the file's program, layout and skip table placed behind it, a
// data area, work memory for the raw save area and the session's record buffer.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/thread_state.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldconv.h"
#include "kernel/fsi/fieldmap.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/traceutil/trace_test_util.h"
#include "tests/support/fieldmap_builders.h"

namespace kalvo::test {

class MapLevel : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        table.assign(1 << 17, 0);
        auto* link = reinterpret_cast<FCBLNK*>(table.data());
        link->t_end = reinterpret_cast<char*>(table.data()) + table.size() * 8;
        link->slots = 12;
        level = fnl{};
        level.fcbtp = reinterpret_cast<char*>(table.data()) + sizeof(FCBLNK);
        level.fcbalcp = level.fcbtp + 4 * 12;
        level.datap = area.base();
        work.assign(4096, 0);
        level.nextap = reinterpret_cast<char*>(work.data());
        level.sp = level.nextap + work.size() * 8;
        level.blkend = level.sp;
        setCurrentFnl(&level);
        setFileLayer(&files);
        setRecordCapacity(400);
        ERRClearLastError();
        setErrorFlag(false);
    }
    void TearDown() override {
        // The texts of long-form fields (DataArea::longText and DBLOCK's allocations).
        for (void* b = longTextListHead(); b;) {
            void* next = zmlayout::getPointer(b);
            baseFree(b);
            b = next;
        }
        setLongTextListHead(nullptr);
        setCurrentFnl(nullptr);
        setFileLayer(nullptr);
        cvtSetSignedEbcdic(-1);
        setDecimalCommaMode(false);
        setErrorFlag(false);
        TraceTest::TearDown();
    }

    void setRecordCapacity(int capacity) {
        buffer.assign(size_t(capacity) + 8, 0);
        const int16_t c = static_cast<int16_t>(capacity);
        memcpy(buffer.data(), &c, 2);
        files.rcdbuf = buffer.data();
    }

    // Makes file 1 with a key of `keyLength` and the given program, layout and skip room.
    FCB* makeFile(const Program& program, const Layout& layout = Layout{}, int nskip = 16,
                  int keyLength = 10) {
        level.curfil = 1;
        FCB* fcb = initfcb(level.fcbalcp);
        if (!fcb) throw std::runtime_error("makeFile: no room in the FCB table");
        setfcbname(fcb, "CUST", 4);
        alcfcbkey(fcb, keyLength);
        char* at = align(level.fcbalcp);
        fcb->fmap = program.place(at, level.fcbtp);
        at = align(at + 4 * program.size());
        fcb->fdata = reinterpret_cast<unsigned char*>(at);
        if (!layout.bytes.empty()) memcpy(at, layout.bytes.data(), layout.bytes.size());
        at = align(at + layout.bytes.size());
        fcb->skiptb = reinterpret_cast<unsigned char*>(at);
        fcb->nskip = static_cast<int16_t>(nskip);
        level.fcbalcp = at + 8 * nskip;
        return fcb;
    }
    static char* align(char* p) {
        return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t(7));
    }

    unsigned char* record() { return buffer.data() + 4; }
    int recordLength() {
        int16_t n;
        memcpy(&n, buffer.data() + 2, 2);
        return n;
    }
    std::string recordHex() { return hexOf(record(), size_t(recordLength())); }
    std::string recordText() {
        return std::string(reinterpret_cast<char*>(record()), size_t(recordLength()));
    }
    void setRecord(const std::vector<unsigned char>& bytes) {
        if (bytes.size() + 8 > buffer.size()) throw std::runtime_error("setRecord: too long");
        if (!bytes.empty()) memcpy(record(), bytes.data(), bytes.size());
        const int16_t n = static_cast<int16_t>(bytes.size());
        memcpy(buffer.data() + 2, &n, 2);
    }
    void setRecordText(const std::string& text) {
        setRecord(std::vector<unsigned char>(text.begin(), text.end()));
    }

    // DBLOCK of the record in the buffer (with the record lock when `locked`), BLOCK back.
    int dblock(FCB* fcb, bool locked) {
        fcb->rcb.rflags = static_cast<uint8_t>(RFLAGS_FOUND | (locked ? RFLAGS_LOCKED : 0));
        files.dioflags |= DIOFLAGS_UNPACK;
        return dioDblock();
    }
    int block() { return dioBlock(); }

    static int lastError() { return ERRLastError().number; }

    std::vector<uint64_t> table;  // the FCB table's block (8-aligned)
    std::vector<uint64_t> work;   // the level's work memory
    std::vector<unsigned char> buffer;
    DataArea area;
    fnl level{};
    FileLayerState files;
};

}  // namespace kalvo::test
