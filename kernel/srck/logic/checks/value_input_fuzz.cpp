// Fuzz target: typed input and client replies through the value readers.
//
// The input: a first byte picks @DTFMT (0 to 2) and the check (1001 to 1008), the next two give
// the lengths of the parts that follow: $INPUT for the check, a text for arrSplit into an array of
// three 5-character strings, and the rest as bytes for ZMStrToWStr and back in a single-byte and
// in a UTF-8 session.
//
// Checks: no write passes a capacity (sanitizers, and the lengths stay within the capacities), a
// date check that passes leaves $INPUT as eight digits, and valid UTF-8 comes back unchanged.
#include <stdint.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/wide_text.h"
#include "kernel/srck/logic/lgc_arrays.h"
#include "kernel/srck/logic/lgc_input.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/values/lstr.h"
#include "tests/support/codeset_load.h"
#include "tests/support/codeset_writer.h"
#include "tests/support/fuzz/fuzz_support.h"
#include "tests/support/lgcharness.h"

using kalvo::fuzz::fail;

namespace {

const CodeSet* utf8() {
    static const std::unique_ptr<CodeSet> cs = [] {
        for (const kalvo::test::CodeSetSource& s : kalvo::test::standardCodeSets()) {
            if (s.name != "UTF8") continue;
            return kalvo::test::loadCodeSet("UTF8", kalvo::test::codeSetRecordMap(kalvo::test::codeSetRecords(s)));
        }
        return std::unique_ptr<CodeSet>();
    }();
    if (!cs) fail("no UTF-8 code set");
    return cs.get();
}

lgctest::Harness& harness() {
    static lgctest::Harness* h = [] {
        auto* made = new lgctest::Harness();
        std::string error;
        if (!made->load(".array ARR str 5 3\n.block 1 \"001\"\n  rtn\n", &error)) fail(error.c_str());
        return made;
    }();
    return *h;
}

bool validUtf8(const unsigned char* p, int n) {
    for (int i = 0; i < n;) {
        const unsigned char b = p[i];
        int k = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (k == 0 || i + k > n) return false;
        uint32_t v = k == 1 ? b : b & (0x7F >> k);
        for (int j = 1; j < k; ++j) {
            if ((p[i + j] & 0xC0) != 0x80) return false;
            v = v << 6 | (p[i + j] & 0x3F);
        }
        static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (v < minimum[k] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        i += k;
    }
    return true;
}

void roundTrip(const CodeSet* cs, const unsigned char* bytes, int n) {
    uint16_t units[256];
    const int count = bytesToWide(cs, bytes, n, units, 255);
    if (count < 0 || count > 255) fail("more units than the room");
    unsigned char back[600];
    const int m = wideToBytes(cs, units, count, back, 512);
    if (m < 0 || m > 512) fail("more bytes than the room");
    // A UTF-8 text that fits whole in 255 units comes back as it was.
    if (cs && validUtf8(bytes, n) && n <= 255 && (m != n || memcmp(back, bytes, size_t(n)) != 0))
        fail("valid UTF-8 changed on its way back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    lgctest::Harness& h = harness();
    const int dtfmt = data[0] % 3, code = 1001 + (data[0] / 3) % 8;
    size_t inputLength = data[1], splitLength = data[2];
    const uint8_t* rest = data + 3;
    size_t left = size - 3;
    if (inputLength > left) inputLength = left;
    left -= inputLength;
    if (splitLength > left) splitLength = left;
    left -= splitLength;

    itoN(dtfmt, sysVarNum(SV_DTFMT));
    itoN(0, sysVarNum(SV_INPUT_NUM));
    ZMStr* input = lstrInput();
    lstrAssignN(input, reinterpret_cast<const char*>(rest), int(inputLength));
    h.errors().clear();
    lgcInputCheck(code);
    input = lstrInput();
    if (zmlayout::strLength(input) > zmlayout::strCapacity(input)) fail("$INPUT past its capacity");
    if ((code == 1001 || code == 1007) && h.errors().empty()) {
        const char* t = zmlayout::strText(input);
        if (zmlayout::strLength(input) != 8) fail("a passing date check left no eight digits");
        for (int i = 0; i < 8; ++i)
            if (t[i] < '0' || t[i] > '9') fail("a passing date check left no eight digits");
    }

    ZMStrBuffer<250> text;
    lstrAssignN(text.get(), reinterpret_cast<const char*>(rest + inputLength), int(splitLength));
    unsigned char code4[4];
    lgcPut32(code4, kLgcRef);
    h.level().lgccode = code4;
    h.level().lgcpc = 0;
    uint32_t arrayRef = 0;
    for (const lgcasm::Var& v : h.program().vars)
        if (v.name == "ARR") arrayRef = kLgcRef | uint32_t(v.word);
    arrSplit(arrayRef, text.get());
    ArrayInfo info;
    h.level().lgcpc = 0;
    getArrayInfo(arrayRef, &info);
    for (int k = 0; k < info.count; ++k) {
        const ZMStr* e = reinterpret_cast<const ZMStr*>(info.first + 2 * k * info.size);
        if (zmlayout::strLength(e) > zmlayout::strCapacity(e)) fail("an element past its capacity");
    }

    const uint8_t* bytes = rest + inputLength + splitLength;
    roundTrip(nullptr, bytes, int(left > 500 ? 500 : left));
    roundTrip(utf8(), bytes, int(left > 500 ? 500 : left));
    return 0;
}
