// Argument readers the built-ins of lgc_builtins.h share: numbers, texts and stores into the
// argument variables of the current frame.
#pragma once

#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmnum.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_internal.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/session_seams.h"

namespace lgcbi {

using namespace zmlayout;

inline fnl& level() { return threadContext().pGS->fnl; }
inline LSL* lsl() { return static_cast<LSL*>(level().lsl); }
inline bool bit(int n) { return fnlBit(level(), n); }
inline void setBit(int n, bool on = true) { fnlSetBit(level(), n, on); }
// The kind of the argument last fetched.
inline uint16_t kind() { return level().curtype & kSlotTypeMask & ~kSlotConstant; }

inline bool isNacc(const unsigned char* p) { return p == reinterpret_cast<unsigned char*>(sysNacc()); }
inline bool argIsNumber(int n) {
    const unsigned char* p = lgcGetArg(n);
    return isNacc(p) || kind() == kSlotTypeNumber;
}
// Argument n as an integer; 0 when absent or not a number.
inline int argInt(int n) {
    if (n > lgcArgCount()) return 0;
    const unsigned char* p = lgcGetArg(n);
    if (isNacc(p) || kind() == kSlotTypeNumber) return Ntoi(reinterpret_cast<const ZMNum*>(p));
    return 0;
}
// A string argument's text (a number's as text), at most `limit` characters; `shortForm`
// refuses a long-form string (711).
inline std::string argText(int n, int limit, bool shortForm) {
    const unsigned char* p = shortForm ? lgcShortArg(n) : lgcGetArg(n);
    std::string text;
    if (isNacc(p) || kind() == kSlotTypeNumber) {
        ZMStrBuffer<40> t;
        Ntos(reinterpret_cast<const ZMNum*>(p), t.get());
        text.assign(strText(t.get()), size_t(strLength(t.get())));
    } else if (kind() != kSlotTypeWide) {
        const ZMStr* s = reinterpret_cast<const ZMStr*>(p);
        if (shortForm && strIsLong(s)) lgcAbort();
        if (const char* t = strText(s)) text.assign(t, size_t(strLength(s)));
    }
    if (int(text.size()) > limit) text.resize(size_t(limit));
    return text;
}
// Stores a number or a text into argument n when it is a variable of that kind.
inline void storeInt(int n, int value) {
    if (n > lgcArgCount()) return;
    unsigned char* p = lgcGetArg(n);
    if (isNacc(p) || kind() != kSlotTypeNumber) return;
    itoN(value, reinterpret_cast<ZMNum*>(p));
    lgc::stored(p);
}
inline void storeText(int n, const std::string& text) {
    if (n > lgcArgCount()) return;
    unsigned char* p = lgcGetArg(n);
    if (isNacc(p) || kind() != kSlotTypeString) return;
    lstrAssignN(reinterpret_cast<ZMStr*>(p), text.data(), int(text.size()));
    lgc::stored(p);
}
inline void result(int v) { itoN(v, sysNacc()); }

}  // namespace lgcbi
