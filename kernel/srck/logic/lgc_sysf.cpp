// The system options (kernel/srck/logic/lgc_sysf.h).
#include "kernel/srck/logic/lgc_sysf.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kernel/base/env.h"
#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmnum.h"
#include "kernel/config/config.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/rt_cache.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_builtins.h"
#include "kernel/srck/logic/lgc_internal.h"
#include "kernel/srck/logic/lgc_painter.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/traceutil.h"

// The generated-specification stream (kernel/srck/loader/gfs_stream.h), above this floor. The
// session file services by kernel names are the file layer's (kernel/fsi/sysfile.h).
int GfsCompress(const char* name);
// The field display and the paging area (kernel/srck/function/field_display.h, cycle_seams.h).
void dpflds(int first, int last, int nologic);
void pagFindLast();

using namespace zmlayout;

namespace {

constexpr int kNameLimit = 2000;
constexpr int kTableNameLimit = 31;
constexpr int kDatabaseNameInsert = 22;
// Index of the byte cell that blocks screenSize: while its value is non-zero, option 27 neither
// resizes nor reports.
constexpr int kNoResizeCell = 2;
constexpr const char* kDefaultDataKey = "kalvo.virtualMachine.database.default.zandata";

// The profiler state used only while the links supply no hooks of their own. It is kept per
// thread.
thread_local bool tProfiler = false;

fnl& level() { return threadContext().pGS->fnl; }

// ---- arguments --------------------------------------------------------------------------------
// The value kind of the current operand's slot header, without its constant bit.
int kind() { return level().curtype & kSlotTypeMask & ~kSlotConstant; }
// The number accumulator is recognised by its address, so an argument that lives there counts as a
// number whatever curtype says.
bool isNumber(const unsigned char* p) {
    return p == reinterpret_cast<unsigned char*>(sysNacc()) || kind() == kSlotTypeNumber;
}
bool isWide() { return kind() == kSlotTypeWide; }

// A text is read with atoi, so "12ab" gives 12 and "ab" gives 0; a double-byte text gives 0. The
// text is copied by its length first because atoi needs a terminating zero.
int argInt(int n) {
    const unsigned char* p = lgcGetArg(n);
    if (isNumber(p)) return Ntoi(reinterpret_cast<const ZMNum*>(p));
    if (isWide()) return 0;
    const ZMStr* s = reinterpret_cast<const ZMStr*>(p);
    const char* t = strText(s);
    return t ? atoi(std::string(t, size_t(strLength(s))).c_str()) : 0;
}

// The argument as text of at most `limit` characters; `shortForm` refuses a long string (711).
std::string argText(int n, int limit = kNameLimit, bool shortForm = false) {
    // The three kinds end differently: a number is formatted by Ntos, a text is copied by its
    // length, and a double-byte text leaves the result empty. The cut to the limit comes last and
    // applies to numbers as well.
    const unsigned char* p = shortForm ? lgcShortArg(n) : lgcGetArg(n);
    std::string text;
    if (isNumber(p)) {
        ZMStrBuffer<40> t;
        Ntos(reinterpret_cast<const ZMNum*>(p), t.get());
        text.assign(strText(t.get()), size_t(strLength(t.get())));
    } else if (!isWide()) {
        const ZMStr* s = reinterpret_cast<const ZMStr*>(p);
        const char* t = strText(s);
        if (t) text.assign(t, size_t(strLength(s)));
    }
    if (int(text.size()) > limit) text.resize(size_t(limit));
    return text;
}

void storeInt(int n, int64_t v) {
    // An argument the caller did not pass is skipped, so an option can offer several results and
    // the logic may take only the first ones.
    if (n > lgcArgCount()) return;
    unsigned char* p = lgcGetArg(n);
    if (isNumber(p)) {
        ltoN(int32_t(v), reinterpret_cast<ZMNum*>(p));
    } else if (!isWide()) {
        const std::string t = std::to_string(v);
        lstrAssignN(reinterpret_cast<ZMStr*>(p), t.data(), int(t.size()));
    } else {
        // Nothing was written to a double-byte variable, so lgc::stored must not be told of a
        // store.
        return;
    }
    lgc::stored(p);
}

void storeText(int n, const char* text, int length) {
    if (n > lgcArgCount()) return;
    unsigned char* p = lgcGetArg(n);
    if (isWide()) return;
    // A number variable cannot take the text directly, so it goes through this buffer and stoN.
    // Only this path cuts the text to 250 characters; a text variable is handed the full length.
    ZMStrBuffer<250> t;
    if (isNumber(p)) {
        lstrAssignN(t.get(), text, length > 250 ? 250 : length);
        stoN(t.get(), reinterpret_cast<ZMNum*>(p));
    } else {
        lstrAssignN(reinterpret_cast<ZMStr*>(p), text, length);
    }
    lgc::stored(p);
}

// ---- trace ----------------------------------------------------------------------------------
bool tracing() {
    const int* levels = TrLevels();
    return levels[TR_AREA_LOGIC] >= 5 || levels[TR_AREA_USER] >= 4;
}
// A trace code is the area times 16 plus the level. The logic area is preferred when both are on.
// It is meant to be asked only after tracing() said yes, since otherwise it still answers the user
// area's code.
int traceCode() {
    return TrLevels()[TR_AREA_LOGIC] >= 5 ? TR_AREA_LOGIC * 16 + 5 : TR_AREA_USER * 16 + 4;
}

// These names serve the trace line only; lgcSysf decides by number. A name here does not mean the
// option does anything, and option 24 works although it is shown as "?".
const char* optionName(int option) {
    switch (option) {
    case 1: return "Clear_File";
    case 2: return "Create_File";
    case 3: return "Delete_File";
    case 4: return "Rename_File";
    case 5: return "Get_Store_Byte";
    case 6: return "Get_Store_Word";
    case 7: return "Alias_File";
    case 8: return "Check_File";
    case 10: return "Get_Store_Literal";
    case 11: return "Init_Line_Table";
    case 12: return "Add_To_Line_Table";
    case 13: return "Draw_Lines";
    case 14: return "Display_Attribute";
    case 15: return "Display_Field_Range";
    case 16: return "Mark_Paging_Area";
    case 17: return "Redraw_Window_Border";
    case 18: return "Init_Painter_Attr_Calls";
    case 19: return "Load_Dump_Painter_Attr_Data";
    case 20: return "Insert_Delete_Multi_Records";
    case 21: return "Get_Check_Process_Id";
    case 22: return "Get_Env_Var_Value";
    case 23: return "Get_Build_Number";
    case 26: return "Menus_and_Toolbars";
    case 27: return "Set_Screen_size";
    case 28: return "Time_Offset";
    case 31: return "Start_Batch_queue";
    case 40: return "Set Database Connection";
    case 60: return "Get_Clock";
    case 70: return "Get_Data_Length";
    case 71: return "Get_Sizeof_Float";
    case 72: return "Get_Sizeof_Double";
    case 80: return "Set_Debug_State";
    case 90: return "Stack_FNKey";
    case 91: return "Compress Genfile records";
    case 93: return "DXR Version";
    case 95: return "Start Stop OR Clear file cache ";
    case 96: return "Cache Oracle table result sets ";
    case 97: return "Issue SYSERRPARM";
    case 99: return "Dynamic profile enable disable";
    case 100: return "Get cache metrics";
    case 101: return "Zero cache metrics";
    default: return "?";
    }
}

void traceOption(int option) {
    if (!tracing()) return;
    const fnl& f = level();
    const int code = traceCode();
    trace(code, "sysf: option %d (%s)\n", option, optionName(option));
    // The function name and the LS may both be absent here, so each is tested before use. The name
    // is printed by its length.
    const ZMStr* name = f.fnname;
    const char* nameText = name ? strText(name) : nullptr;
    const LSL* lsl = static_cast<const LSL*>(f.lsl);
    const char* block = lgcBlockName(f.lgcblk);
    // A block name that starts with a non-zero number, such as "12", is labelled lgc_id; any other
    // name is labelled glogic.
    trace(code, "%s %.*s ls %d fld %d %s %s\n", " ", nameText ? strLength(name) : 0, nameText ? nameText : "",
          lsl ? lsl->curls : 0, f.curfld, atoi(block) != 0 ? "lgc_id" : "glogic", block);
}

// ---- the options ----------------------------------------------------------------------------
void cells(bool bytes) {
    // Argument 3 picks one of four cells, 0 to 3. The cells are pointers held by the thread
    // context, and one that is null makes the option do nothing.
    const int index = argInt(3);
    if (index < 0 || index > 3) return;
    ThreadContext& tc = threadContext();
    const int count = lgcArgCount();
    if (bytes) {
        uint8_t* cell = tc.sysfByteCells[index];
        if (!cell) return;
        // The argument count, which includes the option number itself, gives the direction: three
        // arguments put argument 2 into the cell, four or more read the cell back into argument 2.
        // A byte cell keeps the low 8 bits, so 300 is stored as 44.
        if (count == 3) *cell = uint8_t(argInt(2));
        else if (count >= 4) storeInt(2, *cell);
    } else {
        int32_t* cell = tc.sysfWordCells[index];
        if (!cell) return;
        if (count == 3) *cell = argInt(2);
        else if (count >= 4) storeInt(2, *cell);
    }
}

void literal() {
    const int index = argInt(2);
    // The argument counts literals from 0 while the session's functions count from 1, hence the
    // added 1 below: index 0 reaches literal 1.
    if (index < 0 || index >= kLiteralCount) return;
    const int count = lgcArgCount();
    // The direction is the reverse of the one in cells: three arguments read the literal into
    // argument 3, four or more set it from argument 3. A literal that is not there reads as an
    // empty text.
    if (count == 3) {
        const char* text = sessionLiteral(index + 1);
        storeText(3, text ? text : "", text ? int(strlen(text)) : 0);
    } else if (count >= 4) {
        const std::string text = argText(3);
        setSessionLiteral(index + 1, text.data(), int(text.size()));
    }
}

void envValue() {
    const std::string name = argText(2);
    if (name.empty()) return;
    // The first source that knows the name wins: the configuration's environment values, then the
    // user's, then the process environment. If none has it, argument 3 keeps its old value.
    const char* value = getEnvConfigValue(name.c_str());
    if (!value) value = getUserEnvValue(name.c_str());
    if (!value) value = getenv(name.c_str());
    if (value) storeText(3, value, int(strlen(value)));
}

void databaseConnection() {
    std::string name = argText(2);
    // An empty name stands for the entry SQLDEFAULT.
    if (name.empty()) name = "SQLDEFAULT";
    const std::string text = argText(3);
    const int n = envIndex(name.c_str());
    // Three failures are told apart: no entry for the name is error 900, an entry without a path
    // is error 301 with the name cut to 22 characters, and a refusal by sysf40 is error 900 again.
    if (n < 0) {
        trace(TR_AREA_LOGIC * 16 + 12, "sysf40: %s is not an existing database and no room for new one\n", name.c_str());
        baseSysError(900);
        return;
    }
    const DBMAP* map = getDBMap(n);
    const char* path = map ? dbmapPath(map) : nullptr;
    if (!path || !*path) {
        baseSysError(301, {name.substr(0, kDatabaseNameInsert).c_str()});
        return;
    }
    if (sysf40(n, text.c_str()) < 0) {
        trace(TR_AREA_LOGIC * 16 + 12, "sysf40: no space for database %s connection\n", name.c_str());
        baseSysError(900);
    }
}

// Argument 2 carries the request in and the answer out. The answer is 1 if the profiler was
// already in the wanted state and 0 after a change, so asking for 1 twice from the off state gives
// 0 and then 1. A request other than 0 or 1 also answers 0 and changes nothing.
void profiler() {
    const LgcSysfLinks& links = lgcSysfLinks();
    const int request = argInt(2);
    if (request != 0 && request != 1) {
        storeInt(2, 0);
        return;
    }
    const bool want = request == 1;
    // The two profiler links belong together. With only one of them installed, the state read here
    // would not follow the state set below.
    const bool now = links.profilerEnabled ? links.profilerEnabled() : tProfiler;
    if (now == want) {
        storeInt(2, 1);
        return;
    }
    if (links.setProfiler) links.setProfiler(want);
    else tProfiler = want;
    trace(TR_AREA_PROFILER * 16 + 2, want ? "sysf : Application profiler enabled dynamically \n"
                                          : "sysf : Application profiler disabled dynamically \n");
    storeInt(2, 0);
}

void cacheMetrics() {
    const int cache = argInt(2), set = argInt(3);
    RtCacheMetrics m;
    uint64_t c0 = 0, c1 = 0, c2 = 0;
    // An unknown set or a cache without metrics leaves the three counters at 0, so arguments 4 to
    // 7 are still written, as zeros.
    if ((set == 0 || set == 1) && getRuntimeCacheMetrics(cache, &m)) {
        c0 = set ? m.currentHits : m.totalHits;
        c1 = set ? m.currentLookups : m.totalLookups;
        c2 = set ? m.currentClears : m.totalClears;
    }
    storeInt(4, int64_t(c1));
    storeInt(5, int64_t(c0));
    storeInt(6, int64_t(c2));
    // Lookups less hits gives the misses: 10 lookups with 7 hits store 10, 7 and 3 in arguments 4,
    // 5 and 7.
    storeInt(7, int64_t(c1 - c0));
}

void screenSize() {
    const LgcSysfLinks& links = lgcSysfLinks();
    if (threadContext().sysfByteCells[kNoResizeCell] && *threadContext().sysfByteCells[kNoResizeCell]) return;
    const int rows = argInt(2), columns = argInt(3);
    // One positive size is enough to make the call a resize; with neither positive it is a query.
    // A session without a screen leaves here on a resize, but a query still goes on.
    if (rows > 0 || columns > 0) {
        if (fnlBit(level(), SB_NO_SCREEN)) return;
        if (links.resizeScreen) links.resizeScreen(rows, columns);
        else lgcRecordSeam("resizeScreen " + std::to_string(rows) + " " + std::to_string(columns));
    }
    int nowRows = 0, nowColumns = 0;
    // Asked after the resize, so the values used below are what the screen really became, which
    // may differ from the request. Without this link both stay 0.
    if (links.screenSize) links.screenSize(&nowRows, &nowColumns);
    if (rows > 0 || columns > 0) {
        if (ZMNum* v = sysVarNum(SV_CRTLEN)) itoN(nowRows, v);
    } else if (lgcArgCount() >= 3 && lgcGetArg(2) != lgcGetArg(3)) {
        storeInt(2, nowRows);
        storeInt(3, nowColumns);
    }
}

void paging() {
    const LgcSysfLinks& links = lgcSysfLinks();
    fnl& f = level();
    const int mode = argInt(2), count = argInt(3), position = argInt(4);
    // The paging calls below work on file 1. The three arguments are read before this line, and
    // curfil stays at 1 afterwards.
    f.curfil = 1;
    // The last record is looked for only while this switch is off, and that has to happen before
    // the shift.
    if (!fnlBit(f, 316)) {
        if (links.pagFindLast) links.pagFindLast();
        else lgcRecordSeam("pagFindLast");
    }
    // The mode is reduced to a flag: 0 becomes true, every other value false.
    if (links.pagShift) links.pagShift(mode == 0, count, position);
    else lgcRecordSeam("pagShift " + std::to_string(mode == 0) + " " + std::to_string(count) + " " + std::to_string(position));
}

void painterData() {
    // The data array's elements: seven strings from argument 2's first element on.
    unsigned char* first = lgcGetArg(2);
    // Lines count from 1 up to the table's size. A non-zero argument 4 loads the table from the
    // array, and zero dumps the table into it.
    const int line = argInt(3), load = argInt(4);
    if (line < 1 || line > painterTableCount()) return;
    int stride = 0, elements = 1;
    // The array header lies in the six bytes before the first element, so the address must be far
    // enough past the start of the data for those bytes to belong to it. The accumulator has no
    // such header.
    if (first != reinterpret_cast<unsigned char*>(sysNacc()) && first > reinterpret_cast<unsigned char*>(level().datap) + 6) {
        // The element distance is kept in 2-byte units: a stored 16 means 32 bytes from one
        // element to the next.
        stride = 2 * int16_t(getUint16(first - 6));
        elements = int16_t(getUint16(first - 4));
    }
    if (stride <= 0 || elements < 7) return;
    // Seven string elements inside the level's variables, or nothing (a plain variable's
    // neighbours are no array header).
    if (first + 7 * size_t(stride) > reinterpret_cast<unsigned char*>(level().varalcp)) return;
    ZMStr* rows[7];
    // Every element is checked before any is read or written, so a refused array leaves both sides
    // untouched.
    for (int i = 0; i < 7; ++i) {
        unsigned char* value = first + size_t(i) * size_t(stride);
        if ((getUint16(value - 2) & kSlotTypeMask & ~kSlotConstant) != kSlotTypeString) return;
        // A short string needs its 2 header bytes plus its capacity, and must fit in the distance
        // less the 2-byte slot header. With 32 bytes between elements the capacity can be 28 at
        // most.
        if (!strIsLong(reinterpret_cast<ZMStr*>(value)) && 2 + strCapacity(reinterpret_cast<ZMStr*>(value)) > stride - 2)
            return;
        rows[i] = reinterpret_cast<ZMStr*>(value);
    }
    if (load) {
        std::string texts[7];
        for (int i = 0; i < 7; ++i) {
            const char* t = strText(rows[i]);
            if (t) texts[i].assign(t, size_t(strLength(rows[i])));
        }
        painterTableLoad(line, texts);
    } else {
        std::string texts[7];
        // The dump is told how much each element can hold, since the capacities may differ between
        // variables.
        int capacity[7];
        for (int i = 0; i < 7; ++i) capacity[i] = strCapacity(rows[i]);
        painterTableDump(line, texts, capacity);
        for (int i = 0; i < 7; ++i) {
            lstrAssignN(rows[i], texts[i].data(), int(texts[i].size()));
            // Each element is a variable of its own, so each store is reported separately.
            lgc::stored(reinterpret_cast<unsigned char*>(rows[i]));
        }
    }
}

// The first two numbers count from 1 and the third from 0; the 17 takes off both offsets, 1 and
// 16. So 1, 1, 0 gives 0, and 15, 2, 1 gives 15 + 32 + 256 - 17 = 286.
int colourAttribute(int first) { return argInt(first) + 16 * argInt(first + 1) + 256 * argInt(first + 2) - 17; }

void lineKindAndAdd() {
    // The line kind: a number, or a text whose first character is the kind ("~" a box).
    unsigned char* p = lgcGetArg(9);
    int kind;
    if (isNumber(p)) {
        kind = Ntoi(reinterpret_cast<const ZMNum*>(p));
    } else {
        const std::string t = argText(9);
        // A digit passed as text is taken as its character: the text "5" means kind 53, while the
        // number 5 means kind 5.
        kind = t.empty() ? 0 : static_cast<unsigned char>(t[0]);
    }
    // The table is redrawn only when the line was accepted, which lineTableAdd reports as 0.
    if (lineTableAdd(argInt(2), argInt(3), argInt(4), argInt(5), kind, colourAttribute(6), 48) == 0) lineTableDraw();
}

}  // namespace

// One set of links for the whole process, built on first use and handed out by reference so that
// other layers can fill in their hooks. Only the field display and pagFindLast are preset; most
// options with an empty link record their call through lgcRecordSeam instead.
LgcSysfLinks& lgcSysfLinks() {
    static LgcSysfLinks links = [] {
        LgcSysfLinks l;
        l.displayFields = [](int first, int last) { dpflds(first, last, 0); };
        l.pagFindLast = pagFindLast;
        return l;
    }();
    return links;
}

// The value last set through option 93 on this thread.
double lgcDevVersion() { return threadContext().devVersion; }

// The built-in code is ignored because this handler serves one built-in; argument 1 selects the
// option. An unknown option is traced and then does nothing.
void lgcSysf(int) {
    const int option = argInt(1);
    traceOption(option);
    const LgcSysfLinks& links = lgcSysfLinks();
    switch (option) {
    case 1:
        // No file is cleared here: the option answers with error 48 and the file name.
        baseSysError(48, {argText(2).c_str()});
        break;
    case 2: {
        const std::string name = argText(2);
        const int keyLength = argInt(3), recordLength = argInt(4);
        // A negative key length announces a key description in argument 5. Otherwise that argument
        // is not read and sysfcrt gets null.
        const std::string keyDesc = keyLength < 0 ? argText(5) : std::string();
        if (sysfcrt(name.c_str(), keyLength, recordLength, keyLength < 0 ? keyDesc.c_str() : nullptr) < 0)
            baseSysError(49, {name.c_str()});
        break;
    }
    case 3: {
        const std::string name = argText(2);
        if (sysfUnlinkName(name.c_str()) < 0) baseSysError(50, {name.c_str()});
        break;
    }
    case 4: {
        const std::string from = argText(2), to = argText(3);
        if (sysfRenameName(from.c_str(), to.c_str()) < 0) baseSysError(161, {from.c_str()});
        // Comes after the error report, so the layer's status is handed out for a failed rename as
        // well as for a good one.
        if (lgcArgCount() >= 4) storeInt(4, fileLayer().iost);
        break;
    }
    case 5: cells(true); break;
    case 6: cells(false); break;
    case 8: {
        const std::string name = argText(2);
        const int result = sysfacc(name.c_str(), 6);
        if (tracing()) trace(traceCode(), "sysf: checkfile '%s', result %d\n", name.c_str(), result);
        storeInt(3, result);
        break;
    }
    case 10: literal(); break;
    case 11: lineTableInit(argInt(2)); break;
    case 12: lineKindAndAdd(); break;
    case 13: lineTableDraw(); break;
    case 14: {
        const std::string text = argText(5, kPainterRowColumns);
        displayAttribute(argInt(2), argInt(3), argInt(4), text.data(), int(text.size()), argInt(6));
        break;
    }
    case 15: {
        fnl& f = level();
        // Kept and put back because displaying a range may move the current field, and the running
        // logic must go on with its own.
        const int16_t field = f.curfld;
        if (links.displayFields) links.displayFields(argInt(2), argInt(3));
        else lgcRecordSeam("dpflds " + std::to_string(argInt(2)) + " " + std::to_string(argInt(3)));
        f.curfld = field;
        break;
    }
    case 7: {
        // As ALIAS without its flag; a name no file has is error 162.
        const std::string name = argText(2, kShortMax, true), alias = argText(3, kShortMax, true);
        if (lgcAliasFile(name, alias, false) == 0) baseSysError(162, {name.c_str()});
        break;
    }
    case 16: markPagingArea(argInt(2), argInt(3), argInt(4), argInt(5), colourAttribute(6)); break;
    case 17:
        if (links.redrawBorder) links.redrawBorder();
        else lgcRecordSeam("redrawBorder");
        break;
    case 18: painterTableInit(argInt(2), argInt(3)); break;
    case 19: painterData(); break;
    case 20: paging(); break;
    case 21:
        // Answers 1 whenever exactly three arguments are given, without looking at argument 2. Any
        // other count stores nothing.
        if (lgcArgCount() == 3) storeInt(3, 1);
        break;
    case 22: envValue(); break;
    case 24:
        for (int n = 2; n <= 4; ++n) storeText(n, "NOT USED", 8);
        break;
    case 26: {
        const int code = argInt(3);
        storeInt(2, links.menuToolbarFunction ? links.menuToolbarFunction(code) : 0);
        break;
    }
    case 27: screenSize(); break;
    case 28: {
        GlobalStructure* gs = threadContext().pGS;
        const int mode = argInt(2);
        int result = 0;
        // Mode 1 sets the offset from argument 3 and mode 2 reads it into argument 3. Any other
        // mode leaves it alone and reports 100 in argument 4, where the valid modes report 0.
        if (mode == 1) gs->vars.timeOffset = argInt(3);
        else if (mode == 2) storeInt(3, gs->vars.timeOffset);
        else result = 100;
        storeInt(4, result);
        break;
    }
    case 31: {
        const std::string id = argText(2, 250, true);
        // Only the first character identifies the queue, so an empty text has nothing to start.
        if (id.empty()) break;
        GlobalStructure* gs = threadContext().pGS;
        // Held across the start and written back afterwards, so the session keeps its own queue id
        // whatever the start does to it.
        const char own = gs->ownQueueId;
        const char* path = getConfigString(kDefaultDataKey);
        const std::string data = lgcArgCount() >= 3 ? argText(3) : std::string();
        if (links.startBatchQueue) links.startBatchQueue(id[0], path ? path : "", data.c_str());
        else lgcRecordSeam("batchQueue " + id.substr(0, 1) + " " + (path ? path : "") + " " + data);
        gs->ownQueueId = own;
        break;
    }
    case 40: databaseConnection(); break;
    // Rounds up to 2-byte units and adds one, with the low bit of argument 4 counted as one more
    // byte. Length 6 gives 4 without the bit and 5 with it; length 5 gives 4 either way.
    case 70: storeInt(2, (argInt(3) + (argInt(4) & 1) + 3) / 2); break;
    case 71: storeInt(2, 4); break;
    case 72: storeInt(2, 8); break;
    case 80: {
        const bool on = argInt(2) != 0;
        // The thread's own flag is set whether or not a debugger link is installed.
        threadContext().debuggerAttached = on ? 1 : 0;
        if (links.setDebugFlag) links.setDebugFlag(on);
        else lgcRecordSeam(std::string("debugFlag ") + (on ? "1" : "0"));
        break;
    }
    case 90:
        if (links.stackFunctionKey) links.stackFunctionKey(argInt(2));
        else lgcRecordSeam("stackKey " + std::to_string(argInt(2)));
        break;
    case 91: {
        const std::string name = argText(2, 32);
        storeInt(3, GfsCompress(name.c_str()));
        break;
    }
    // The version is read with atof, so a text that does not start with a number sets it to 0.
    case 93: threadContext().devVersion = atof(argText(2).c_str()); break;
    case 96: {
        const std::string name = argText(2, kTableNameLimit);
        oraTableCacheAdd(name.c_str());
        break;
    }
    case 97: {
        const int number = argInt(2);
        // The error is raised only for a positive number and only if argument 3 carries the guard
        // value, so a call without it has no effect.
        if (number > 0 && argInt(3) == kSysfErrorGuard) baseSysError(number);
        break;
    }
    case 99: profiler(); break;
    case 100: cacheMetrics(); break;
    case 101: {
        // Read before the answer is stored, since argument 2 is also where the status goes: 0
        // after clearing, 1 for a cache number out of range.
        const int cache = argInt(2);
        if (cache >= 0 && cache < kRtCacheKinds) {
            zeroRuntimeCacheMetrics(cache);
            storeInt(2, 0);
        } else {
            storeInt(2, 1);
        }
        break;
    }
    default: break;  // 23, 60, 95 and the numbers without a row
    }
}
