// Values between a bus request, the task parameters and the functions of a task: the request's
// input block into the task parameters (TSKParmIn), the task parameters into and out of each
// function's call interface (TSKMoveFunctionParms), and the request's system-variable text.
//
// Input block (the request's input parameters): u16 count, then per parameter u16 name length
// and the name (in the request's code set), then its value:
//   | name form | value                                                                    |
//   |-----------|--------------------------------------------------------------------------|
//   | "N()"     | u16 bytes that follow (the count included), u16 element count, then per  |
//   |           | element u16 length and the bytes                                         |
//   | "N", "N(i)"| the length (u16 below revision 3, u32 from 3) and the bytes             |
#include <stdio.h>
#include <string.h>

#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/loader/fnload_internal.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/session/bus_service.h"
#include "kernel/srck/session/task.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

using namespace zmlayout;

namespace {

// Decodes the values a bus request sends for a task, stores them in the task's slots, and copies
// those slots to and from a function's own parameters. TSKParmIn walks the input block with a
// bounded Cursor, converts names and values to the session's code set, resolves each name through
// TSKGetParm and writes through storeValue, which TSKMoveSysVars shares for system variables.
// TSKMoveFunctionParms matches the function's parameter table to the task parameters by name.
// TSKParmIn works on the job at the head of the chain, TSKMoveFunctionParms on the active job.
// When a later value fails, the values stored before it stay.
constexpr int kTrace = TR_AREA_TASK * 16 + 1;
constexpr int kTraceData = TR_AREA_TASK * 16 + 9;
// Room given to the conversion of one element of a whole array; a value sent on its own gets
// kCsBufferSize - 1 instead.
constexpr int kMaxElementValue = 4096;

// The cast holds only for a node of kind 0, so a head of another kind counts as no task, and
// TSKParmIn then returns 0 without reading its input.
TaskBlock* headTask() {
    JobNode* head = jobHead();
    return head && head->kind == 0 ? reinterpret_cast<TaskBlock*>(head) : nullptr;
}

// A bounded cursor over the input block.
struct Cursor {
    // Once a read runs short, at moves to end and bad stays set, so a caller may do several reads
    // and test bad once, provided it uses no pointer from bytes() before that test.
    const unsigned char* at;
    const unsigned char* end;
    bool bad = false;
    // Reads a big-endian number of width bytes: 01 02 with width 2 gives 0x0102, 258. A short read
    // returns 0, which looks like a real zero until bad is checked.
    uint32_t get(int width) {
        if (end - at < width) {
            bad = true;
            at = end;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < width; ++i) v = v << 8 | *at++;
        return v;
    }
    // Returns a pointer into the block itself, not a copy, so it lasts only as long as the input
    // does. A length of 0 is valid even at the end of the block.
    const unsigned char* bytes(uint32_t n) {
        if (uint32_t(end - at) < n) {
            bad = true;
            at = end;
            return nullptr;
        }
        const unsigned char* p = at;
        at += n;
        return p;
    }
};

// From the request's code set to the session's.
bool toSession(const unsigned char* text, int length, int room, std::string* out) {
    // The result is copied into out at once, so no caller depends on how long the conversion
    // buffer keeps its contents. When the conversion gives no text, out is left as it was.
    int n = 0;
    bool cut = false;
    const unsigned char* c = csConvert(text, length, room, csRequest(), csSession(), &n, &cut);
    if (!c) return false;
    out->assign(reinterpret_cast<const char*>(c), size_t(n));
    return true;
}

// Stores a text into a task or system-variable slot by its kind: 0 stored, 1 a number that
// does not parse.
int storeValue(unsigned char* slot, const std::string& value) {
    unsigned char* v = slot + kSlotString;
    // The low two bits of the slot's leading u16 give the kind: 3 is a number, 2 a wide string,
    // and the rest are handled as a byte string. The value itself starts kSlotString bytes into
    // the slot.
    switch (getUint16(slot) & 3) {
        case 3: {
            if (value.size() > 38) return 1;
            ZMStrBuffer<40> text;
            ZMStrAssignN(text.get(), value.data(), int(value.size()));
            // The parse reports failure through the session's error flag. The flag is cleared
            // first so that an older error isn't taken for a bad number, and restored afterwards
            // so that the caller sees no change.
            const bool saved = errorFlag();
            setErrorFlag(false);
            stoN(text.get(), reinterpret_cast<ZMNum*>(v));
            const bool bad = errorFlag();
            setErrorFlag(saved);
            return bad ? 1 : 0;
        }
        case 2: {
            auto* w = reinterpret_cast<ZMWStr*>(v);
            // Text longer than the wide string's capacity is cut without an error. Each byte
            // becomes one unit, and the uint8_t cast keeps bytes above 0x7F from being
            // sign-extended into wrong units.
            const int n = int(value.size()) < wstrCapacity(w) ? int(value.size()) : wstrCapacity(w);
            for (int i = 0; i < n; ++i) wstrSetUnit(w, i, uint8_t(value[size_t(i)]));
            wstrSetLength(w, n);
            return 0;
        }
        default: ZMStrAssignN(reinterpret_cast<ZMStr*>(v), value.data(), int(value.size())); return 0;
    }
}

// Serves two cases with one report: a whole array with more elements than the task declares, and a
// single subscript outside the array, where count carries the subscript. Returns 5 so that callers
// can pass the result straight on.
int tooMany(const TaskBlock* task, int count, int size) {
    const std::string c = std::to_string(count), n = std::to_string(size);
    evtReport(EVT_WARNING, 0xC0000219u, 3, task->job.name, c.c_str(), n.c_str());
    setFailReason(5, 118);
    return 5;
}

int badNumber(const TaskBlock* task, const std::string& name, const std::string& value) {
    // Only the event's copy of the value is limited to 255 bytes.
    const std::string shown = value.substr(0, 255);
    evtReport(EVT_WARNING, 0xC0000216u, 3, task->job.name, name.c_str(), shown.c_str());
    setFailReason(5, 119);
    return 5;
}

// Sets no fail reason: a malformed name makes TSKGetParm return null, and TSKParmIn then skips
// that parameter and reads on.
void getParmError(const char* format, const std::string& name) {
    trace(kTrace, format, name.c_str());
    evtReport(EVT_WARNING, 0xC0000218u, 1, name.c_str());
}

}  // namespace

// Splits a name such as "NAMES(3)" into the base "NAMES" and the subscript 3, then looks up the
// base. Empty parentheses set wholeArray. Subscript 0 stands both for no index and for an explicit
// "(0)", so the caller must check the range. With parse false the name is looked up exactly as
// given, and the array and parenthesis checks don't apply.
const TaskParam* TSKGetParm(const TaskBlock* task, const char* name, int length, bool* wholeArray, int* subscript,
                            bool parse) {
    *wholeArray = false;
    *subscript = 0;
    const std::string full(name, size_t(length < 0 ? 0 : length));
    std::string base = full;
    bool parens = false;
    if (parse) {
        const size_t open = full.find('('), close = full.find(')');
        if (close != std::string::npos && (open == std::string::npos || close < open)) {
            getParmError("TSKGetParm: ')' without '(' for '%s'\n", full);
            return nullptr;
        }
        if (open != std::string::npos) {
            // Covers a missing ')' as well, because npos never equals the last position. "A(1)x"
            // and "A(1)(2)" fail here too, since the first ')' found is not the last character.
            if (close != full.size() - 1) {
                getParmError("TSKGetParm: ')' expected at the end of '%s'\n", full);
                return nullptr;
            }
            parens = true;
            base = full.substr(0, open);
            const std::string index = full.substr(open + 1, close - open - 1);
            if (index.empty()) {
                *wholeArray = true;
            } else {
                long long value = 0;
                for (char c : index) {
                    if (c < '0' || c > '9') {
                        getParmError("TSKGetParm: non-digit in index for '%s'\n", full);
                        return nullptr;
                    }
                    // Digits stop being added once the value exceeds 0x7FFFFFFF, so the long long
                    // can't overflow however long the index is. The result is then clamped to that
                    // limit: an index of 99999999999 gives 2147483647 and doesn't wrap round to a
                    // small valid subscript.
                    if (value <= 0x7FFFFFFF) value = value * 10 + (c - '0');
                }
                *subscript = value > 0x7FFFFFFF ? 0x7FFFFFFF : int(value);
            }
        }
    }
    const TaskParam* p = taskParam(task, base.data(), int(base.size()));
    if (!p) {
        trace(kTrace, "TSKGetParm: Function Param '%s' not in Task Param List -- ignored\n", full.c_str());
        return nullptr;
    }
    const bool array = (p->flags & TASK_PARAM_ARRAY) != 0;
    if (parse && array && !parens) {
        getParmError("TSKGetParm: parentheses expected for array task parameter '%s'\n", full);
        return nullptr;
    }
    if (parse && !array && parens) {
        getParmError("TSKGetParm: parentheses found for non-array task parameter '%s'\n", full);
        return nullptr;
    }
    return p;
}

// Returns 0 when the block was read to its end, even if parameters were skipped, and 5 on failure.
// A null input gives 0, but a block of fewer than 2 bytes gives 5, because its count can't be
// read. A truncated block sets no fail reason, unlike a value or name that is refused.
int TSKParmIn(const char* input, int length) {
    TaskBlock* task = headTask();
    if (!task || !input) return 0;
    const auto* start = reinterpret_cast<const unsigned char*>(input);
    Cursor in{start, start + (length < 0 ? strlen(input) : size_t(length))};
    const int valueWidth = busState().revision < 3 ? 2 : 4;
    const int count = int(in.get(2));
    trace(kTrace, "TSKParmIn: Task '%s' NumParams = %d\n", task->job.name, count);
    for (int i = 0; i < count && !in.bad; ++i) {
        const uint32_t nameLength = in.get(2);
        const unsigned char* rawName = in.bytes(nameLength);
        if (in.bad) break;
        std::string name;
        if (!toSession(rawName, int(nameLength), 256, &name)) {
            trace(kTrace, "TSKParmIn: error performing codeset conversion of param name\n");
            setFailReason(5, 123);
            return 5;
        }
        // Measured after conversion and with any parentheses and subscript included, so "NAMES(3)"
        // counts as 8 bytes.
        if (name.size() > 32) {
            evtReport(EVT_WARNING, 0xC0000217u, 3, "32", task->job.name, name.c_str());
            setFailReason(5, 112);
            return 5;
        }
        bool whole = false;
        int subscript = 0;
        const TaskParam* p = TSKGetParm(task, name.data(), int(name.size()), &whole, &subscript, true);
        // Taken from the name alone rather than from whole, because the layout of the value must
        // be known even when TSKGetParm rejects the name.
        const bool arrayForm = name.size() >= 2 && name.compare(name.size() - 2, 2, "()") == 0;
        if (p && (task->flags & TASK_FLAG_REST)) p = nullptr;  // the body is the integrations' input
        if (p && !(p->flags & TASK_PARAM_INPUT)) p = nullptr;
        if (!p) {
            // Skipped by its layout.
            if (arrayForm) in.bytes(in.get(2));
            else in.bytes(in.get(valueWidth));
            continue;
        }
        const int dimension = taskArrayDimension(task, *p);
        if (whole) {
            const uint32_t bytes = in.get(2);
            // The array gets its own cursor, so a wrong element length can't read into the next
            // parameter. The outer cursor has already passed the whole body, and bytes left over
            // after the last element are ignored. The end is set only after in.bad is tested,
            // since the start may be null.
            Cursor array{in.bytes(bytes), nullptr};
            if (in.bad) break;
            array.end = array.at + bytes;
            const int elements = int(array.get(2));
            // Checked before the first store, so an oversized array changes none of its elements.
            // One with fewer elements than the dimension leaves the remaining slots untouched.
            if (elements > dimension) return tooMany(task, elements, dimension);
            for (int e = 0; e < elements && !array.bad; ++e) {
                const uint32_t n = array.get(2);
                const unsigned char* raw = array.bytes(n);
                if (array.bad) break;
                std::string value;
                if (!toSession(raw, int(n), kMaxElementValue, &value)) {
                    setFailReason(5, 123);
                    return 5;
                }
                unsigned char* slot = taskElement(task, p->position + uint32_t(e));
                if (slot && storeValue(slot, value) != 0) return badNumber(task, name, value);
                trace(kTraceData, "  [%d] '%s' = %d/'%.*s'\n", e + 1, name.c_str(), int(value.size()),
                      int(value.size() > 250 ? 250 : value.size()), value.c_str());
            }
            if (array.bad) {
                trace(kTrace, "TSKParmIn: array '%s' ends inside an element\n", name.c_str());
                return 5;
            }
            continue;
        }
        const uint32_t n = in.get(valueWidth);
        const unsigned char* raw = in.bytes(n);
        if (in.bad) break;
        uint32_t element = p->position;
        if (p->flags & TASK_PARAM_ARRAY) {
            // Only an element of the array: an index outside it would write past its values.
            if (subscript < 1 || subscript > dimension) return tooMany(task, subscript, dimension);
            // Subscripts start at 1 while position already names the first element: with position
            // 2, subscript 3 gives element 4.
            element = p->position + uint32_t(subscript - 1);
        }
        std::string value;
        if (!toSession(raw, int(n), kCsBufferSize - 1, &value)) {
            setFailReason(5, 123);
            return 5;
        }
        unsigned char* slot = taskElement(task, element);
        if (slot && storeValue(slot, value) != 0) return badNumber(task, name, value);
        trace(kTraceData, "  [%d] '%s' = %d/'%.*s'\n", i + 1, name.c_str(), int(value.size()),
              int(value.size() > 250 ? 250 : value.size()), value.c_str());
    }
    if (in.bad) {
        trace(kTrace, "TSKParmIn: the input block of Task '%s' ends early\n", task->job.name);
        return 5;
    }
    return 0;
}

// ---- system variables --------------------------------------------------------------------------

namespace {

// Returns 0 for an unknown name, which the caller treats as having no slot. Names must match
// exactly, so a space after a comma becomes part of the next name.
int sysVarNumber(const std::string& name) {
    if (name == "@DATE") return SV_DATE;
    for (int n = 2; n < SV_LAST; ++n) {
        const char* known = sysVarName(n);
        if (known && name == known) return n;
    }
    return 0;
}

int invalidSysVar(const std::string& item) {
    trace(kTrace, "TSKMoveSysVars: invalid system variable name '%.*s'\n", int(item.size()), item.c_str());
    ERRSysError(755, {item.c_str()});
    return -1;
}

}  // namespace

// Takes "name=value" items separated by commas. There is no escape, so a value can't hold a comma,
// but it may hold '=' because only the first one splits the item. Returns 0, or -1 at the first
// bad item, with the items before it already stored.
int TSKMoveSysVars(const char* text) {
    if (!text) return 0;
    const std::string all(text);
    size_t at = 0;
    while (at <= all.size()) {
        size_t comma = all.find(',', at);
        if (comma == std::string::npos) comma = all.size();
        const std::string item = all.substr(at, comma - at);
        at = comma + 1;
        // An empty last item is accepted, so "" and a trailing comma both end normally. An empty
        // item between two commas goes on and is refused for its missing '='.
        if (item.empty() && comma == all.size()) break;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) return invalidSysVar(item);
        const std::string name = item.substr(0, eq), value = item.substr(eq + 1);
        const int number = sysVarNumber(name);
        unsigned char* slot = number ? sysVarSlot(number) : nullptr;
        if (!slot) return invalidSysVar(name);
        const int kind = getUint16(slot) & 3;
        if (kind == 1) {
            trace(kTrace, "TSKMoveSysVars: bad elem type %x\n", getUint16(slot));
            return -1;
        }
        if (storeValue(slot, value) != 0) return invalidSysVar(item);
        // Report options a peer sends may name files only below the print directory.
        if (number == SV_RPTOPT) reportDeviceSession().rptoptFromPeer = true;
    }
    return 0;
}

// ---- function parameters -----------------------------------------------------------------------

int TSKMoveFunctionParms(int direction) {
    JobNode* active = JOBGetActive();
    if (!active) return 0;
    auto* task = reinterpret_cast<TaskBlock*>(active);
    const FnSpec& spec = fnspec();
    const uint32_t* table = spec.parmtab;
    const int count = table ? int(table[0]) : 0;
    const std::string function = ldf::trimmed(threadContext().pGS->fnl.cfunp);
    trace(kTrace, "TSKMoveFunctionParms: Task '%s' func '%.*s' %s, nParms %d\n", active->name, int(function.size()),
          function.c_str(), direction == 0 ? "IN" : "OUT", count);
    if (count == 0) {
        // A REST task's function without parameters works on the request and response objects.
        if ((task->flags & TASK_FLAG_REST) && direction == 0 && task->restResponse == -1) {
            task->restRequest = ZMSSO_CreateInstance("RestfulRequest");
            task->restResponse = ZMSSO_CreateInstance("RestfulResponse");
        }
        return 0;
    }
    // The pointer steps in 4-byte words, so parmsz counts units of 8 bytes. Entries vary in
    // length, and reading stops quietly at this limit even if the count promises more.
    const uint32_t* limit = table + 2 * spec.parmsz;
    const uint32_t* p = table + 1;
    const uint32_t bit = direction == 0 ? 1u : 2u;
    for (int i = 0; i < count; ++i) {
        if (p + 2 > limit) break;
        const uint32_t flags = *p++;
        const uint32_t ref = *p++;
        const bool array = (ref & kLgcRef) != 0;
        // An entry is a flags word and a reference word, then a subscript word if the reference is
        // marked as an array, then an optional name. The name's length is copied in the machine's
        // own byte order, unlike the big-endian numbers of the input block.
        const uint32_t sub = array && p < limit ? *p++ : 0;
        std::string name;
        if ((flags & 0x8000) && (!array || (sub & kLgcRef))) {
            uint16_t length;
            memcpy(&length, p, 2);
            const auto* bytes = reinterpret_cast<const char*>(p) + 2;
            const uint32_t* next = fnSkipEntryName(p, flags, array, sub);
            if (next > limit) break;
            name.assign(bytes, length);
            p = next;
        }
        const bool taskVariable = !name.empty();
        if (name.size() >= 2 && name.compare(name.size() - 2, 2, "()") == 0) name.resize(name.size() - 2);
        trace(kTraceData, " [%d] '%.*s' %snDirection %x%s\n", i, int(name.size()), name.c_str(),
              taskVariable ? "" : "bTaskVariable=FALSE ", unsigned(flags & 3),
              array && sub == kLgcRef ? ", bEntireArray=TRUE" : "");
        // Tested only after the name has been read, because the next entry starts behind it. An
        // entry may have both direction bits set and so take part in both calls.
        if (!taskVariable || !(flags & bit)) continue;
        const TaskParam* tp = taskParam(task, name.data(), int(name.size()));
        if (!tp) continue;
        uint16_t type = 0;
        int elements = 0;
        size_t stride = 0;
        unsigned char* value = fnEntryValue(ref, sub, &type, &elements, &stride);
        if (!value) {
            trace(kTrace, "TSKMoveFunctionParms: no value for '%s'\n", name.c_str());
            return -1;
        }
        trace(kTraceData, "TSKMoveFunctionParms: '%s' ref %x type %d/%d elements %d\n", name.c_str(), ref, int(type),
              int(tp->flags), elements);
        const bool taskArray = (tp->flags & TASK_PARAM_ARRAY) != 0;
        // An element count above 0 means that the function takes a whole array. Both sides must
        // agree on that, and below on the type, before any byte of this parameter is copied.
        if (taskArray != (elements > 0)) {
            ERRSysError(754, {name.c_str()});
            return -1;
        }
        const int taskType = (tp->flags & TASK_PARAM_TYPE_MASK) == TASK_TYPE_NUMBER ? 3
                             : (tp->flags & TASK_PARAM_TYPE_MASK) == TASK_TYPE_WIDE ? 2
                                                                                       : 0;
        if (taskType != type) {
            ERRSysError(753, {name.c_str()});
            return -1;
        }
        const int dimension = taskArray ? taskArrayDimension(task, *tp) : 1;
        // The shorter side decides: a task array of 3 against a function array of 5 moves 3
        // elements and leaves the function's last two as they were.
        const int n = taskArray ? (dimension < elements ? dimension : elements) : 1;
        for (int e = 0; e < n; ++e) {
            unsigned char* slot = taskElement(task, tp->position + uint32_t(e));
            if (!slot) break;
            unsigned char* own = value + size_t(e) * stride;
            if (direction == 0) fnMoveValue(own, slot + kSlotString, uint16_t(type));
            else fnMoveValue(slot + kSlotString, own, uint16_t(type));
        }
    }
    return 0;
}
