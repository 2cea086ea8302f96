#include "kernel/srck/function/selection_list.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/field_editors.h"
#include "kernel/srck/function/field_standins.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

constexpr int kTraceList = TR_AREA_CRT * 16 + 4;
constexpr int kKeyPrefixHeader = 4;  // the flag word and 2 spare bytes
constexpr int kNumberKeySize = 20;
constexpr int kMaxRows = 65535;

int keyValueSize(SelKeyKind kind, int capacity) {
    switch (kind) {
        case SelKeyKind::kText: return capacity + 2;
        case SelKeyKind::kWide: return (capacity + 1) * 2;
        case SelKeyKind::kNumber: return kNumberKeySize;
    }
    return 0;
}

unsigned char* rowAt(const SelList& l, int i) { return l.rows + size_t(i) * l.rowlen; }

bool visible(const SelList& l, int row) { return row >= l.top && row < l.top + l.depth; }

// The answer letters of the session: accept, no, cancel.
int answerLetter(int index) {
    const char* answers = kernelMessage(2);
    if (!answers || strlen(answers) < 3) answers = "YNC";
    return upchar(static_cast<unsigned char>(answers[index]));
}

// The row's key value as text into `reply`.
void keyToReply(const SelList& l, int i, ZMStr* reply) {
    const unsigned char* value = rowAt(l, i) + kKeyPrefixHeader;
    ZMStrAssignSz(reply, "");
    switch (l.keyKind) {
        case SelKeyKind::kText: {
            const ZMStr* s = reinterpret_cast<const ZMStr*>(value);
            ZMStrAssign(reply, s);
            break;
        }
        case SelKeyKind::kWide: {
            const ZMWStr* s = reinterpret_cast<const ZMWStr*>(value);
            if (wstrLength(s) > 0) ZMWStrAppendSubBytes(reply, s, 1, wstrLength(s));
            break;
        }
        case SelKeyKind::kNumber: Ntos(reinterpret_cast<const ZMNum*>(value), reply); break;
    }
}

// After a move of `cur` (`singleDown` for one row down): 1 when it stays in view and the window
// is full, else 2 with the window scrolled to it.
int afterMove(SelList& l, bool singleDown) {
    if (visible(l, l.cur)) return l.top + l.depth - 1 > l.count ? 2 : 1;
    if (singleDown && l.cur == l.top + l.depth) ++l.top;
    else l.top = l.cur;
    return 2;
}

}  // namespace

int selLSBuild(SelList& l, char kind, SelKeyKind keyKind, int keyCapacity, int textWidth, int depth,
               int column, int row) {
    selLSFree(l);
    l = SelList{};
    l.kind = kind;
    l.keyKind = keyKind;
    l.keyCapacity = static_cast<uint8_t>(std::clamp(keyCapacity, 0, 250));
    l.keylen = static_cast<uint16_t>(kKeyPrefixHeader + keyValueSize(keyKind, l.keyCapacity));
    l.keycol = 1;
    l.textlen = static_cast<uint8_t>(std::clamp(textWidth, 1, 254));
    l.width = static_cast<uint16_t>(l.textlen + 1);
    l.rowlen = static_cast<uint16_t>((l.keylen + l.textlen + 1 + 7) & ~7);
    l.depth = static_cast<uint8_t>(std::clamp(depth, 1, 255));
    l.column = column;
    l.row = row;
    const int64_t size = int64_t(l.depth) * l.rowlen * 2;
    l.rows = static_cast<unsigned char*>(calloc(size_t(size), 1));
    if (!l.rows) {
        baseSysError(900);
        return -1;
    }
    l.bufsize = size;
    memset(rowAt(l, 0) + l.keylen, ' ', l.textlen);  // the title row: blank
    return 0;
}

int selLSGrow(SelList& l, int64_t n) {
    if (n <= 0) return 0;
    int64_t size = l.bufsize;
    while (size < l.bufsize + n) size = std::max<int64_t>(size * 2, l.rowlen * 2);
    auto* rows = static_cast<unsigned char*>(realloc(l.rows, size_t(size)));
    if (!rows) {
        baseSysError(900);
        return -1;
    }
    memset(rows + l.bufsize, 0, size_t(size - l.bufsize));
    l.rows = rows;
    l.bufsize = size;
    return 0;
}

int selLSAddRow(SelList& l, const void* key, const char* text, int length) {
    if (!l.rows) return 0;
    if (l.count >= kMaxRows) {
        trace(kTraceList, "selLSAddRow: list full at %d rows, row not added\n", int(l.count));
        return 0;
    }
    const int64_t need = (int64_t(l.count) + 2) * l.rowlen;
    if (need > l.bufsize && selLSGrow(l, need - l.bufsize) < 0) return 0;
    ++l.count;
    ++l.added;
    unsigned char* r = rowAt(l, l.count);
    memset(r, 0, l.keylen);
    unsigned char* value = r + kKeyPrefixHeader;
    switch (l.keyKind) {
        case SelKeyKind::kText: {
            ZMStr* s = strInitShort(value, std::max<int>(l.keyCapacity, 1));
            const ZMStr* k = static_cast<const ZMStr*>(key);
            const int n = k ? std::min(strLength(k), int(l.keyCapacity)) : 0;
            if (n > 0) memcpy(strText(s), strText(k), size_t(n));
            strSetLength(s, n);
            break;
        }
        case SelKeyKind::kWide: {
            const ZMWStr* k = static_cast<const ZMWStr*>(key);
            value[0] = l.keyCapacity;
            ZMWStr* s = reinterpret_cast<ZMWStr*>(value);
            const int n = k ? std::min(wstrLength(k), int(l.keyCapacity)) : 0;
            for (int i = 0; i < n; ++i) wstrSetUnit(s, i, wstrUnit(k, i));
            wstrSetLength(s, n);
            break;
        }
        case SelKeyKind::kNumber: {
            const ZMNum* k = static_cast<const ZMNum*>(key);
            const int size = k ? numSize(numCapacity(k)) : 0;
            if (k && size <= kNumberKeySize) memcpy(value, k, size_t(size));
            else numInit(value, 1);
            break;
        }
    }
    unsigned char* t = r + l.keylen;
    memset(t, ' ', l.textlen);
    t[l.textlen] = 0;
    if (text && length > 0) memcpy(t, text, size_t(std::min<int>(length, l.textlen)));
    return 1;
}

const char* selLSRow(const SelList& l, int i) {
    if (!l.rows || i < 0 || i > l.count || (i == 0 && !l.titled)) return nullptr;
    return reinterpret_cast<const char*>(rowAt(l, i) + l.keylen);
}

int selLSFind(SelList& l, const char* typed, int length) {
    if (length <= 0) return -1;
    const int offset = l.keycol - 1;
    const int n = std::min(length, int(l.textlen) - offset);
    if (n <= 0) return -1;
    for (int i = 1; i <= l.count; ++i) {
        const int c = memcmp(rowAt(l, i) + l.keylen + offset, typed, size_t(n));
        if (c >= 0) {
            l.cur = static_cast<uint16_t>(i);
            return c == 0 ? 0 : 1;
        }
    }
    return -1;
}

int selLSKey(SelList& l, int key) {
    if (l.count == 0) return 4;
    const int page = l.depth;
    switch (key) {
        case 0: case 2: case 10: case 21: return 3;
        case 9: return 4;
        case 4:
            if (l.cur >= l.count) return 0;
            ++l.cur;
            return afterMove(l, true);
        case 7: case 8:
            if (l.kind == 'l') {
                fnkStackPush(key, 0);
                return 3;
            }
            [[fallthrough]];
        case 5:
            if (l.cur <= 1) return 0;
            --l.cur;
            return afterMove(l, false);
        case 12:
            doWindowMove();
            return 2;
        case 14:
            if (l.cur >= l.count) return 0;
            l.cur = static_cast<uint16_t>(std::min<int>(l.cur + page, l.count));
            return afterMove(l, false);
        case 15:
            if (l.cur <= 1) return 0;
            l.cur = static_cast<uint16_t>(std::max(l.cur - page, 1));
            return afterMove(l, false);
        case 16:
            if (l.count > page) {
                l.cur = static_cast<uint16_t>(l.count - page + 1);
                return afterMove(l, false);
            }
            [[fallthrough]];
        case 17:
            l.cur = 1;
            return afterMove(l, false);
        default: return 0;
    }
}

namespace {
void putRow(const SelList& l, int screenRow, const unsigned char* text, int attribute) {
    crtSetPos(screenRow << 8 | (l.column & 0xFF));
    crtSetAttr(attribute);
    crtPut(text, l.textlen);
}
}  // namespace

void selLSDraw(const SelList& l) {
    if (!l.rows) return;
    const std::string blank(l.textlen, ' ');
    for (int k = 0; k < l.depth; ++k) {
        const int i = l.top + k;
        const unsigned char* text = i >= 1 && i <= l.count ? rowAt(l, i) + l.keylen
                                                           : reinterpret_cast<const unsigned char*>(blank.data());
        putRow(l, l.row + k, text, attrStackByte(1));
    }
}

void selLSMark(const SelList& l, int i, bool on) {
    if (!l.rows || i < 1 || i > l.count || !visible(l, i)) return;
    putRow(l, l.row + (i - l.top), rowAt(l, i) + l.keylen, attrStackByte(on ? 2 : 1));
}

int crtinSLS(SelList& l, ZMStr* reply) {
    fnl& f = threadContext().pGS->fnl;
    const bool kept184 = fnlBit(f, 184), kept115 = fnlBit(f, 115);
    fnlSetBit(f, 184, true);
    fnlSetBit(f, 115, true);
    bool picked = false;
    if (l.count == 0 || !l.rows) {
        if (reply) ZMStrAssignSz(reply, "");
    } else {
        if (!l.started || l.cur < 1 || l.cur > l.count) {
            l.cur = 1;
            l.top = 1;
            l.started = true;
        }
        if (!visible(l, l.cur)) l.top = l.cur;
        std::string typed;
        bool redraw = true, done = false;
        int marked = 0;
        while (!done && l.count > 0) {
            if (redraw) {
                selLSDraw(l);
                marked = 0;
                redraw = false;
            }
            if (marked && marked != l.cur) selLSMark(l, marked, false);
            selLSMark(l, l.cur, true);
            marked = l.cur;
            crtSetPos((l.row + (l.cur - l.top)) << 8 | (l.column & 0xFF));
            crtFlush();
            const EditorInput in = editReadInput();
            int action = 0;
            if (in.kind == 0) {
                action = 3;
            } else if (in.kind == 1) {
                typed.clear();
                action = selLSKey(l, in.key);
            } else if (in.kind == 2) {
                const int c = in.count == 1 ? upchar(in.bytes[0]) : -1;
                if (typed.empty() && c == answerLetter(0)) {
                    action = 3;
                } else if (typed.empty() && c == answerLetter(2)) {
                    action = 4;
                } else {
                    typed.append(reinterpret_cast<const char*>(in.bytes), size_t(in.count));
                    if (selLSFind(l, typed.data(), int(typed.size())) >= 0) action = afterMove(l, false);
                }
            } else if (in.kind == 3 && !typed.empty()) {
                typed.pop_back();
            }
            if (action == 2) redraw = true;
            if (action == 3) {
                picked = true;
                done = true;
            } else if (action == 4) {
                done = true;
            }
        }
        if (reply) {
            if (picked) keyToReply(l, l.cur, reply);
            else ZMStrAssignSz(reply, "");
        }
        if (picked) trace(kTraceList, "crtinSLS: selected current line is %d\n", int(l.cur));
    }
    fnlSetBit(f, 184, kept184);
    fnlSetBit(f, 115, kept115);
    return picked ? 0 : -1;
}

void selLSFree(SelList& l) {
    free(l.rows);
    l.rows = nullptr;
    l.bufsize = 0;
    l.count = l.added = 0;
}

namespace {
thread_local SelLSState tState;
}  // namespace

SelLSState& selLSState() { return tState; }

void selLSInit() {
    fnl& f = threadContext().pGS->fnl;
    const FldSpec* fs = static_cast<const FldSpec*>(f.fldspec);
    SelLSState& s = tState;
    s = SelLSState{};
    s.field = f.curfld;
    if (!fs) return;
    s.kind = static_cast<char>(fs->objType);
    const int position = fldPosition();
    s.column = position & 0xFF;
    s.row = position >> 8;
    s.depth = std::max<int>(fs->height, 1);
}

void selLSFlag(int flag) { tState.dataSupplied = flag != 0; }

void selLSNoData(const char* name) { baseSysError(225, {name ? name : ""}); }

void dispSelLS() {
    fnl& f = threadContext().pGS->fnl;
    LSL* lsl = static_cast<LSL*>(f.lsl);
    trace(kTraceList, "dispSelLS: fld %d:%d\n", lsl ? int(lsl->firstfld) : 0, lsl ? int(lsl->lastfld) : 0);
    SelList* list = lsl ? static_cast<SelList*>(lsl->selarea) : nullptr;
    if (!list) return;
    tState.area = list;
    // A list of kind "l" stays with its rows: the field shows them again.
    if (list->kind == 'l') return;
    ZMStrBuffer<250> reply;
    const int picked = crtinSLS(*list, reply.get());
    const int n = picked == 0 ? strLength(reply.get()) : 0;
    if (n > 0) memcpy(f.inptxt, strText(reply.get()), size_t(n));
    f.inplen = static_cast<uint16_t>(n);
    selLSFree(*list);
}

// Stand-ins until the LS's own list is built from its fields: recorded.
int selLSBuild() {
    fnRecordSeam("selLSBuild");
    return 0;
}
int selLSAddRow() {
    fnRecordSeam("selLSAddRow");
    return 1;
}
void freeFldLst(int first, int last) {
    fnRecordSeam("freeFldLst " + std::to_string(first) + " " + std::to_string(last));
}
void freeFldEcb(int first, int last) {
    fnRecordSeam("freeFldEcb " + std::to_string(first) + " " + std::to_string(last));
}
