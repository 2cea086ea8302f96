// A screen LS for the screen hints' tests and benchmarks: its LS control block, field
// specifications and screen buffer filled in directly (no function loaded), made current for the
// calling session thread while the fixture lives.
#pragma once

#include <string.h>

#include <algorithm>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/srck/context/screen_buffer_layout.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/gui/gui_hints.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_ls.h"

namespace kalvo::test {

// One LS of `fields` fields (all of length 5 on row 1, field n at column 10 n) with one
// occurrence each, made current; the screen buffer and the tables are the fixture's own.
struct ScreenFixture {
    FnSpec saved = fnspec();
    std::vector<uint16_t> lsTable;
    std::vector<FldSpec> fields;
    std::vector<unsigned char> buffer;
    Lscb* cb = nullptr;

    explicit ScreenFixture(int count, int occursEach = 1) {
        // the block at word 4 from the table: 8-aligned, as the loader lays it
        lsTable.assign(4 + sizeof(Lscb) / 2, 0);
        lsTable[1] = 4;
        cb = reinterpret_cast<Lscb*>(lsTable.data() + 4);
        memset(cb, 0, sizeof(Lscb));
        cb->layout[0] = 1;
        cb->layout[1] = uint8_t(count);
        fields.assign(size_t(count), FldSpec{});
        for (int n = 1; n <= count; ++n) {
            FldSpec& f = fields[size_t(n - 1)];
            memset(&f, 0, sizeof f);
            f.present = 1;
            f.value1 = 5;
            f.ownerLs = 1;
            f.flags[3] = 0x02;  // labelled
        }
        FnSpec& s = fnspec();
        s.lstab = lsTable.data();
        s.nls = 1;
        s.fldspecs = reinterpret_cast<unsigned char*>(fields.data());
        s.nflds = uint8_t(count);
        s.fnmenu_type = ' ';
        const size_t occurrences = size_t(count) * size_t(occursEach);
        buffer.assign(sizeof(BufferHeader) + size_t(count) * sizeof(BFLDA) + occurrences * sizeof(BFLDB), 0);
        auto* header = reinterpret_cast<BufferHeader*>(buffer.data());
        header->nflds = uint16_t(count);
        header->nbufldb = int16_t(occurrences);
        BFLDA* a = reinterpret_cast<BFLDA*>(header + 1);
        for (int n = 1; n <= count; ++n) {
            a[n - 1].disp = uint16_t(size_t(count) * sizeof(BFLDA) + size_t(n - 1) * size_t(occursEach) * sizeof(BFLDB));
            a[n - 1].occurs = int16_t(occursEach);
            for (int i = 0; i < occursEach; ++i) occurrence(n, i).start = int16_t(80 + 10 * n + 80 * i);
        }
        threadContext().buflda = a;
        setls(1);
    }
    ~ScreenFixture() {
        threadContext().buflda = nullptr;
        setls(0);
        fnspec() = saved;
    }
    BFLDB& occurrence(int n, int i = 0) {
        BFLDA* a = reinterpret_cast<BFLDA*>(buffer.data() + sizeof(BufferHeader));
        return reinterpret_cast<BFLDB*>(reinterpret_cast<char*>(a) + a[n - 1].disp)[i];
    }
    FldSpec& field(int n) { return fields[size_t(n - 1)]; }
};

// Marks occurrence i of field n visited with `sequence` and widens the session's visit range.
inline void visit(ScreenFixture& fx, int n, int sequence, int i = 0) {
    GuiSessionState& s = guiState();
    fx.occurrence(n, i).visit = uint16_t(sequence);
    s.visitLow = std::min(s.visitLow, n);
    s.visitHigh = std::max(s.visitHigh, n);
    ++s.visitCounter;
}

}  // namespace kalvo::test
