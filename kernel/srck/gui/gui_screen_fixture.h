// One LS of fields for the GUI field tests: a field table and an LS control block installed in
// the running function's spec, the running level's LS record, and a screen buffer laid out as
// the screen levels build it (header, BFLDA entries, BFLDB entries), all undone when it ends.
#pragma once

#include <string.h>

#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/switchbits.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/screen_buffer_layout.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_ls.h"

namespace kalvo::test {

class GuiScreen {
public:
    // Fields 1 to `fields` in one LS; `occurs[n - 1]` occurrences of field n in the buffer (none
    // given: one each).
    explicit GuiScreen(int fields, std::vector<int> occurs = {}) : fields_(size_t(fields)) {
        kept_ = fnspec();
        memset(fields_.data(), 0, fields_.size() * sizeof(FldSpec));
        memset(&cb_, 0, sizeof cb_);
        memset(&lsl_, 0, sizeof lsl_);
        cb_.layout[0] = 1;
        cb_.layout[1] = uint8_t(fields);
        FnSpec& s = fnspec();
        s.fldspecs = reinterpret_cast<unsigned char*>(fields_.data());
        s.nflds = uint8_t(fields);
        fnl& f = *currentFnl();
        keptLs_ = f.lsspec;
        keptLsl_ = f.lsl;
        keptField_ = f.curfld;
        keptSpec_ = f.fldspec;
        f.lsspec = &cb_;
        f.lsl = &lsl_;
        lsl_.lastfld = uint8_t(fields);
        if (occurs.empty()) occurs.assign(size_t(fields), 1);
        int total = 0;
        for (int n : occurs) total += n;
        buffer_.assign(4 + size_t(fields) * sizeof(BFLDA) + size_t(total) * sizeof(BFLDB) + 16, 0);
        const BufferHeader header{uint16_t(fields), int16_t(total)};
        memcpy(buffer_.data(), &header, sizeof header);
        int disp = fields * int(sizeof(BFLDA));
        for (int n = 1; n <= fields; ++n) {
            BFLDA a{uint16_t(disp), int16_t(occurs[size_t(n - 1)])};
            memcpy(buffer_.data() + 4 + (n - 1) * sizeof(BFLDA), &a, sizeof a);
            disp += occurs[size_t(n - 1)] * int(sizeof(BFLDB));
        }
        keptBuffer_ = threadContext().buflda;
        threadContext().buflda = buflda();
    }
    ~GuiScreen() {
        fnspec() = kept_;
        fnl& f = *currentFnl();
        f.lsspec = keptLs_;
        f.lsl = keptLsl_;
        f.curfld = int16_t(keptField_);
        f.fldspec = keptSpec_;
        threadContext().buflda = keptBuffer_;
    }
    GuiScreen(const GuiScreen&) = delete;
    GuiScreen& operator=(const GuiScreen&) = delete;

    FldSpec& field(int n) { return fields_[size_t(n - 1)]; }
    Lscb& ls() { return cb_; }
    LSL& level() { return lsl_; }
    BFLDA* buflda() { return reinterpret_cast<BFLDA*>(buffer_.data() + 4); }
    BufferHeader& header() { return *reinterpret_cast<BufferHeader*>(buffer_.data()); }
    BFLDB& entry(int fld, int occur = 0) {
        return reinterpret_cast<BFLDB*>(reinterpret_cast<char*>(buflda()) + buflda()[fld - 1].disp)[occur];
    }
    void pages() {
        const int k = SB_PAGING - SB_LS_OPTIONS;
        cb_.flags[k / 8] |= uint8_t(1u << (k % 8));
    }

private:
    std::vector<FldSpec> fields_;
    Lscb cb_;
    LSL lsl_;
    std::vector<unsigned char> buffer_;
    FnSpec kept_;
    void* keptLs_ = nullptr;
    void* keptLsl_ = nullptr;
    int keptField_ = 0;
    void* keptSpec_ = nullptr;
    BFLDA* keptBuffer_ = nullptr;
};

}  // namespace kalvo::test
