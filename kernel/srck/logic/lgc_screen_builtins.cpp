// The screen, paging, message, command and alternate-definition built-ins
// (kernel/srck/logic/lgc_builtins.h).
#include <ctype.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/zmnum.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_builtin_args.h"
#include "kernel/srck/logic/lgc_builtins.h"
#include "kernel/srck/logic/lgc_internal.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/traceutil.h"

// The owners above this floor: the session file services' command runner
// (kernel/srck/loader/fnload.h) and the bus task's end (kernel/srck/session/task.h).
int sysfshel(const char* command, int screen);
void TSKExitTask(const char* data, int length);

using namespace zmlayout;

namespace {

enum Code : int {
    kMsg = 13, kUmsg = 22, kSystem = 31, kSystemCrt = 34, kPfkeyUsage = 54, kPfkeyCap = 55, kMaxPage = 56,
    kAttribute = 59, kGmsg = 62, kSetHelpFile = 65, kPageBreak = 68, kSetLanguagePath = 69, kWinPersist = 70,
    kWinDrop = 71, kWinLocate = 51, kWinSize = 52, kPageSize = 53, kWidgetManipulate = 78, kGetLogicalPath = 85, kTaskExit = 89, kClientExecute = 90,
};
enum : int { kTagField = 4, kTagObject = 5 };
constexpr int kWidgetAttributeLimit = 12;
constexpr int kMaxAttribute = 10;
// Key numbers run from 1 to this; keyText answers an empty text for others.
constexpr int kUserKeys = 200;
constexpr int kCommandLimit = 2000;
constexpr int kPageLimitMax = 9999;
constexpr int kNewPageLineCount = 127;
// First byte of a key text that names a lexicon entry; the entry's reference starts behind it.
constexpr unsigned char kLexiconMark = 0xFF;

using namespace lgcbi;

// The inserts of arguments first.. as a null-terminated list on the function stack, freed when
// it goes.
class Inserts {
public:
    // With no argument left from `first` on, the list is the object's own one-element array
    // holding just the null end mark, and sp_ stays null. Callers can walk list() either way.
    explicit Inserts(int first) {
        if (first > lgcArgCount()) {
            list_ = empty_;
            return;
        }
        const ZMStr** list = nullptr;
        sp_ = lgcArgTexts(first, &list);
        list_ = list;
    }
    ~Inserts() {
        // Puts the function stack back to where it was before lgcArgTexts, so the texts must not
        // be used after the object is gone.
        if (sp_) setsp(sp_);
    }
    // A copy would put the stack pointer back a second time, and its list could point into the
    // other object's empty_.
    Inserts(const Inserts&) = delete;
    Inserts& operator=(const Inserts&) = delete;
    const ZMStr* const* list() const { return list_; }

private:
    const ZMStr* empty_[1] = {nullptr};
    const ZMStr* const* list_ = nullptr;
    char* sp_ = nullptr;
};

// Null strings give an empty text. The length comes from the string itself, not from a terminating
// zero.
std::string textOf(const ZMStr* s) {
    const char* t = s ? strText(s) : nullptr;
    return t ? std::string(t, size_t(strLength(s))) : std::string();
}

void maxPage() {
    LSL* l = lsl();
    // Has no effect without a level, without paging, or when the sorted bit is on.
    if (!l || !bit(SB_PAGING) || bit(SB_SORTED)) return;
    int n = argInt(1);
    // A negative count becomes 1, while 0 is passed on as it is.
    if (n < 0) n = 1;
    // With a page limit in force the number goes there, cut to 9999, and the level's own pagmax is
    // left alone.
    if (bit(SB_PAGE_LIMIT)) {
        lgcBuiltinLinks().setPageLimit(n < kPageLimitMax ? n : kPageLimitMax);
        return;
    }
    static const int kLimits[] = {0, 9, 99, 999, 9999};
    // keywid below 5 limits the count to that many digits: with keywid 3 a request for 5000 gives
    // 999. Wider ones stop at 65534.
    const int limit = l->keywid < 5 ? kLimits[l->keywid] : 65534;
    l->pagmax = int16_t(n < limit ? n : limit);
}

// WINLOCATE and WINSIZE: a window moved or sized, or its place or size into arguments 2 and 3.
void window(bool size) {
    const LgcBuiltinLinks& links = lgcBuiltinLinks();
    // All three are read before the call, because arguments 2 and 3 are also the places the answer
    // is stored in.
    const int ls = argInt(1), a = argInt(2), b = argInt(3);
    int outA = 0, outB = 0;
    const int r = size ? links.windowSize(ls, a, b, &outA, &outB) : links.windowLocate(ls, a, b, &outA, &outB);
    // Only an answer of 1 means that outA and outB are to be stored; on any other the caller's
    // variables stay untouched.
    if (r != 1) return;
    storeInt(2, outA);
    storeInt(3, outB);
}

// PAGESIZE: the paging area sized, or its rows and columns into two distinct variables.
void pageSize() {
    const LgcBuiltinLinks& links = lgcBuiltinLinks();
    const int ls = argInt(1), rows = argInt(2), columns = argInt(3);
    // One positive size is enough to make it a setting; the other is passed on as given. Only when
    // neither is positive are the sizes asked for.
    if (rows > 0 || columns > 0) {
        links.setPagingArea(ls, rows, columns);
        return;
    }
    int outRows = 0, outColumns = 0;
    // The same variable given twice would end up with the columns alone, so nothing is stored
    // then.
    if (lgcArgCount() < 3 || lgcGetArg(2) == lgcGetArg(3) || !links.pagingArea(ls, &outRows, &outColumns)) return;
    storeInt(2, outRows);
    storeInt(3, outColumns);
}

void keyText(bool usage) {
    const int key = argInt(1);
    ZMStr* out = lstrSacc();
    // A key out of range and a key without text take the same path and give an empty string.
    const char* text = key >= 1 && key <= kUserKeys ? lgcBuiltinLinks().keyText(key, usage) : nullptr;
    if (!text) {
        lstrAssignN(out, "", 0);
        return;
    }
    // Only the usage text can be a reference; a caption starting with this byte is returned
    // unchanged.
    if (usage && static_cast<unsigned char>(text[0]) == kLexiconMark) {
        // A lexicon reference entry: its translation.
        ZMStrBuffer<250> reference, noKind;
        lstrAssignSz(reference.get(), text + 1);
        lgcLexicon(reference.get(), noKind.get(), 0, 0, out);
        return;
    }
    lstrAssignSz(out, text);
}

void umsg() {
    const ZMStr* text = reinterpret_cast<const ZMStr*>(lgcShortArg(1));
    ZMStrBuffer<250> message;
    lstrMove(message.get(), text);
    int number = 0, first = 2;
    // A numeric second argument is the message number and the inserts start behind it; otherwise
    // it is the first insert and the number is 0. So (text, 5, name) gives number 5 with one
    // insert, and (text, name) gives 0 with one insert.
    if (lgcArgCount() >= 2 && argIsNumber(2)) {
        const BaseNeighbours& n = baseNeighbours();
        // In GUI mode the number is dropped, but the argument still does not count as an insert.
        // The guiModeOn hook may be unset, which counts as off.
        number = n.guiModeOn && n.guiModeOn() ? 0 : argInt(2);
        first = 3;
    }
    Inserts inserts(first);
    lgcMessageHooks().umsg(message.get(), number, inserts.list());
}

void taskExit() {
    // The text, then each value's text after a blank.
    std::string data;
    if (lgcArgCount() >= 1) {
        // The inner block ends `texts` before TSKExitTask is called, so the function stack is
        // already restored; `data` holds its own copy.
        Inserts texts(1);
        for (const ZMStr* const* t = texts.list(); *t; ++t) {
            if (t != texts.list()) data += ' ';
            data += textOf(*t);
        }
    }
    // Null tells a call without arguments from one whose texts are all empty.
    TSKExitTask(lgcArgCount() >= 1 ? data.c_str() : nullptr, int(data.size()));
}

void logicalPath() {
    const std::string name = argText(1, kCommandLimit, false);
    int error = 0;
    const char* path = altCheckPath(name.c_str(), &error);
    // The path is stored only into a string variable and only when there is one; the result is set
    // in any case.
    if (lgcArgCount() >= 2 && path) {
        unsigned char* p = lgcGetArg(2);
        if (kind() == kSlotTypeString) {
            lstrAssignSz(reinterpret_cast<ZMStr*>(p), path);
            // Clears the variable's null bit and reports the change if the variable is bound.
            lgc::stored(p);
        }
    }
    // The error is answered negated, so 0 means none.
    result(-error);
}

// WIDGET_MANIPULATE: an attribute of a field's or an object's widget.
void widgetManipulate() {
    const std::string name = argText(1, kShortMax, true);
    std::string request = argText(2, kWidgetAttributeLimit, false);
    // Makes the request independent of case; the cast keeps characters above 127 from reaching
    // toupper as negative numbers.
    for (char& c : request) c = char(toupper(static_cast<unsigned char>(c)));
    // '~' marks a request not understood and 99 is its placeholder value; the trace below shows
    // both.
    char attribute = '~';
    int value = 99;
    // The sign switches the attribute letter behind it on or off. The words are short forms:
    // DISABLE equals +D, ENABLE -D, HIDE +H and SHOW -H.
    if (request.size() == 2 && (request[0] == '+' || request[0] == '-')) {
        attribute = request[1];
        value = request[0] == '+' ? 1 : 0;
    } else if (request == "DISABLE" || request == "ENABLE") {
        attribute = 'D';
        value = request == "DISABLE" ? 1 : 0;
    } else if (request == "HIDE" || request == "SHOW") {
        attribute = 'H';
        value = request == "HIDE" ? 1 : 0;
    }
    const LgcBuiltinLinks& links = lgcBuiltinLinks();
    LgcTag tag;
    int status;
    // The answers: -1 for an unknown request, 254 for no such tag, -3 for a tag that is neither
    // field nor object, 253 for a tag without an item, 0 when the hint went out.
    if (attribute == '~') {
        status = -1;
    } else if (!links.findTag(name.c_str(), &tag)) {
        status = 254;
    } else if (tag.kind != kTagField && tag.kind != kTagObject) {
        baseSysError(223, {name.c_str()});
        status = -3;
    } else {
        // The value says "disabled", so it is turned round for the enable flag. This comes before
        // the item test: a field's state changes even when the answer is 253.
        if (tag.kind == kTagField && attribute == 'D') links.setFieldEnable(tag, value ? 0 : 1);
        if (tag.item == 0) {
            status = 253;
        } else {
            const LSL* l = lsl();
            // The last value is the high byte of the level's rowoff, or 0 without a level.
            links.widgetHint(tag.item, value, attribute, l ? (l->rowoff >> 8) & 0xFF : 0);
            status = 0;
        }
    }
    if (TrLevels()[TR_AREA_GUI] >= 8)
        trace(TR_AREA_GUI * 16 + 8, "widget_manip: tagname '%s', tagid %d, attr '%s' => attrib '%c', value %d, stat %d\n",
              name.c_str(), tag.id, request.c_str(), attribute, value, status);
    result(status);
}

// ---- the default message routines ----------------------------------------------------------
void kernelMessage(int number, const ZMStr* const* inserts) {
    std::vector<std::string> texts;
    for (const ZMStr* const* t = inserts; t && *t; ++t) texts.push_back(textOf(*t));
    std::vector<const char*> args;
    // The pointers are taken in a second pass, since a growing `texts` moves its strings and would
    // leave earlier pointers invalid. Both vectors live until sysError returns.
    for (const std::string& t : texts) args.push_back(t.c_str());
    baseNeighbours().sysError(number, args.data(), int(args.size()));
}
std::string joined(const ZMStr* const* inserts) {
    std::string line;
    for (const ZMStr* const* t = inserts; t && *t; ++t) line += " " + textOf(*t);
    return line;
}
// By default this and userMessage show nothing and only add a line to the seam record: text
// "Saved", number 0 and insert "A" are recorded as "umsg Saved 0 A".
void generalMessage(const ZMStr* message, const ZMStr* const* inserts) {
    lgcRecordSeam("gmsg " + textOf(message) + joined(inserts));
}
void userMessage(const ZMStr* text, int number, const ZMStr* const* inserts) {
    lgcRecordSeam("umsg " + textOf(text) + " " + std::to_string(number) + joined(inserts));
}

}  // namespace

LgcMessageHooks lgcDefaultMessageHooks() { return {kernelMessage, generalMessage, userMessage}; }
// One set for the whole process, filled with the defaults at the first call. It is answered by
// reference, so an owner can put its own routines in.
LgcMessageHooks& lgcMessageHooks() {
    static LgcMessageHooks hooks = lgcDefaultMessageHooks();
    return hooks;
}

// Each list ends with -1 and holds the codes its dispatcher handles below. A new built-in needs an
// entry here and a case there.
const int16_t lgcScreenBuiltinCodes[] = {kPfkeyUsage, kPfkeyCap, kMaxPage, kAttribute, kSetHelpFile, kPageBreak,
                                         kWinPersist, kWinDrop, kWinLocate, kWinSize, kPageSize, kClientExecute, kWidgetManipulate, -1};
const int16_t lgcCommandBuiltinCodes[] = {kMsg, kUmsg, kSystem, kSystemCrt, kGmsg, kSetLanguagePath,
                                          kGetLogicalPath, kTaskExit, -1};

void lgcScreenBuiltin(int code) {
    const LgcBuiltinLinks& links = lgcBuiltinLinks();
    switch (code) {
    case kPfkeyUsage: keyText(true); break;
    case kPfkeyCap: keyText(false); break;
    case kMaxPage: maxPage(); break;
    case kAttribute: {
        int attribute = argInt(1);
        // A number above 10 is reported with the current field, and attribute 0 is then set
        // instead.
        if (attribute > kMaxAttribute) {
            baseSysError(215, {std::to_string(level().curfld).c_str()});
            attribute = 0;
        }
        links.setAttribute(attribute);
        break;
    }
    case kSetHelpFile: {
        const std::string name = argText(1, kShortMax, true);
        links.helpFileHint(name.data(), int(name.size()));
        result(0);
        break;
    }
    case kPageBreak:
        // In a report the break goes to the report itself; elsewhere the line count is set to 127,
        // unless page breaks are switched off.
        if (bit(SB_REPORT)) links.reportPageBreak(1);
        else if (!bit(SB_NO_PAGE_BREAK)) links.setLineCount(kNewPageLineCount);
        break;
    // The link takes the argument plus one: 0 is passed as 1.
    case kWinPersist: links.setWindowPersistence(argInt(1) + 1); break;
    // Accepted without any effect.
    case kWinDrop: break;
    case kWinLocate: window(false); break;
    case kWinSize: window(true); break;
    case kPageSize: pageSize(); break;
    case kWidgetManipulate: widgetManipulate(); break;
    case kClientExecute: {
        const std::string command = argText(1, kCommandLimit, false);
        links.clientExecuteHint(command.data(), int(command.size()));
        break;
    }
    default: break;
    }
}

void lgcCommandBuiltin(int code) {
    switch (code) {
    case kMsg: {
        const int number = argInt(1);
        // The braces of the case end `inserts` at the break, after the hook has returned, so a
        // hook must copy any text it wants to keep.
        Inserts inserts(2);
        lgcMessageHooks().msg(number, inserts.list());
        break;
    }
    case kGmsg: {
        ZMStrBuffer<250> message;
        lstrMove(message.get(), reinterpret_cast<const ZMStr*>(lgcShortArg(1)));
        Inserts inserts(2);
        lgcMessageHooks().gmsg(message.get(), inserts.list());
        break;
    }
    case kUmsg: umsg(); break;
    case kSystem: {
        // A longer command is refused rather than cut: its beginning alone may be another command.
        const std::string command = argText(1, kCommandLimit + 1, false);
        // One character more than the limit is asked for, so that an overlong command shows: 2000
        // characters still run, 2001 are answered with -1 and never reach sysfshel.
        result(int(command.size()) > kCommandLimit ? -1 : sysfshel(command.c_str(), 0));
        break;
    }
    // Differs from the case above in the screen flag of 1 and in the shorter text limit, and has
    // no length test.
    case kSystemCrt: result(sysfshel(argText(1, kShortMax, true).c_str(), 1)); break;
    case kSetLanguagePath: altRequest(argText(1, kCommandLimit, false).c_str()); break;
    case kGetLogicalPath: logicalPath(); break;
    case kTaskExit: taskExit(); break;
    default: break;
    }
}
