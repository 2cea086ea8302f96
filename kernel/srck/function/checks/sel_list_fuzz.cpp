// Fuzz target: what a terminal user types into a selection list, over rows of the input.
//
// Input:
//   | bytes   | meaning                                                                      |
//   |---------|------------------------------------------------------------------------------|
//   | 0       | visible rows (1 to 20)                                                       |
//   | 1       | bit 0 the list kind "l" (else "H"), bit 1 the cursor placed at row byte 2    |
//   | 2       | the starting row when bit 1 is set                                            |
//   | 3       | the number of rows (0 to 80)                                                 |
//   | then    | per row a length byte (0 to 16) and that many bytes: the row's text and key   |
//   | the rest| the bytes typed; keys 1 to 42 are ESC "k" and the key's id; 16 RETs follow    |
// Checks: the answer is 0 or -1; the reply is empty after -1, else the key of a row; the
// current row stays in the list and in view.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/function/selection_list.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/text_window.h"
#include "tests/support/fuzz/fuzz_session.h"

using kalvo::fuzz::fail;
using namespace zmlayout;

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
};

void mapKeys() {
    for (int id = 1; id <= 42; ++id) {
        const uint8_t bytes[3] = {0x1b, 'k', uint8_t(id)};
        termSetSlot(36 + id, bytes, 3);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        kalvo::fuzz::startSession("sel_list_fuzz", {});
        if (!winInitScreens()) fail("no screen windows");
        mapKeys();
        return true;
    }();
    (void)ready;
    if (size < 4 || size > 4000) return 0;
    Reader in{data, size};
    const int depth = 1 + in.byte() % 20;
    const uint8_t flags = in.byte();
    const int start = in.byte();
    const int rows = in.byte() % 81;

    SelList list;
    if (selLSBuild(list, (flags & 1) ? 'l' : 'H', SelKeyKind::kText, 16, 16, depth, 2, 1) != 0) {
        fail("the list could not be set up");
    }
    std::set<std::string> keys;
    for (int i = 0; i < rows; ++i) {
        const int wanted = in.byte() % 17;
        const int n = std::min<int>(wanted, int(size - in.at));
        const std::string row(reinterpret_cast<const char*>(data + in.at), size_t(n));
        in.at += size_t(n);
        ZMStrBuffer<16> key;
        memcpy(strText(key.get()), row.data(), row.size());
        strSetLength(key.get(), n);
        if (selLSAddRow(list, key.get(), row.data(), n) != 1) fail("a row was not added");
        keys.insert(row);
    }
    if (flags & 2) {
        list.started = true;
        list.cur = uint16_t(start);
        list.top = uint16_t(std::max(1, start - depth / 2));
    }

    pushbackClear();
    fnkStackClear();
    std::string typed(reinterpret_cast<const char*>(data + in.at), size - in.at);
    typed += std::string(16, '\r');
    pushCharString(typed.data(), int(typed.size()));

    ZMStrBuffer<40> reply;
    const int result = crtinSLS(list, reply.get());
    const std::string answer(strText(reply.get()), size_t(strLength(reply.get())));
    if (result != 0 && result != -1) fail("the picking answered outside 0 and -1");
    if (result == -1 && !answer.empty()) fail("nothing picked, but a reply");
    if (result == 0 && !keys.count(answer)) fail("the reply is no row's key");
    if (list.count > 0) {
        if (list.cur < 1 || list.cur > list.count) fail("the current row left the list");
        if (list.top < 1 || list.cur < list.top || list.cur >= list.top + list.depth) {
            fail("the current row left the window");
        }
    }
    selLSFree(list);
    fnkStackClear();
    pushbackClear();
    return 0;
}
