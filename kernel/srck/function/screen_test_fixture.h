// A screen function's LSs and fields laid into the running level's spec for tests of the screen
// levels and buffers: an LS table with its control blocks and a field table, installed in
// fnspec() while the fixture lives.
#pragma once

#include <string.h>

#include <vector>

#include "kernel/base/switchbits.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_ls.h"

namespace kalvo::test {

class ScreenSpec {
public:
    ScreenSpec(int lsCount, int fieldCount) : area_(kTableBytes + size_t(lsCount) * sizeof(Lscb) + 8, 0), fields_(size_t(fieldCount)) {
        kept_ = fnspec();
        auto* table = lstab();
        for (int ls = 1; ls <= lsCount; ++ls) table[ls] = uint16_t((kTableBytes + (ls - 1) * sizeof(Lscb)) / 2);
        memset(fields_.data(), 0, fields_.size() * sizeof(FldSpec));
        FnSpec& s = fnspec();
        s.lstab = table;
        s.nls = uint8_t(lsCount);
        s.fldspecs = reinterpret_cast<unsigned char*>(fields_.data());
        s.nflds = uint8_t(fieldCount);
    }
    ~ScreenSpec() { fnspec() = kept_; }
    ScreenSpec(const ScreenSpec&) = delete;
    ScreenSpec& operator=(const ScreenSpec&) = delete;

    Lscb& ls(int n) { return *reinterpret_cast<Lscb*>(base() + kTableBytes + (n - 1) * sizeof(Lscb)); }
    FldSpec& field(int n) { return fields_[size_t(n - 1)]; }
    // LS n holds fields first to last.
    void fields(int n, int first, int last) {
        ls(n).layout[0] = uint8_t(first);
        ls(n).layout[1] = uint8_t(last);
        for (int f = first; f <= last; ++f) field(f).ownerLs = uint8_t(n);
    }
    static void setLsBit(Lscb& cb, int bit, bool on = true) {
        const int k = bit - SB_LS_OPTIONS;
        if (on) cb.flags[k / 8] |= uint8_t(1u << (k % 8));
        else cb.flags[k / 8] &= uint8_t(~(1u << (k % 8)));
    }
    static void setFieldBit(FldSpec& fs, int bit, bool on = true) {
        const int k = bit - SB_FIELD_FLAGS;
        if (on) fs.flags[k / 8] |= uint8_t(1u << (k % 8));
        else fs.flags[k / 8] &= uint8_t(~(1u << (k % 8)));
    }

private:
    static constexpr size_t kTableBytes = 64;  // up to 31 LSs
    unsigned char* base() { return reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(area_.data()) + 7) & ~uintptr_t(7)); }
    uint16_t* lstab() { return reinterpret_cast<uint16_t*>(base()); }
    std::vector<unsigned char> area_;
    std::vector<FldSpec> fields_;
    FnSpec kept_;
};

}  // namespace kalvo::test
