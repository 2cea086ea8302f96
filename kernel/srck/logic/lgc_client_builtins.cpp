// The built-ins that reach past the function: DDE exchanges through the GUI client, BLOBs and
// client files, calls of another function's LS and the report device of the next report
// (kernel/srck/logic/lgc_builtins.h).
#include <string>
#include <vector>

#include "kernel/base/switchbits.h"
#include "kernel/srck/logic/lgc_builtin_args.h"
#include "kernel/srck/logic/lgc_builtins.h"
#include "kernel/srck/logic/lgc_seams.h"

// The owners above this floor: the function call (kernel/srck/function/fncall.h), the report
// device record (kernel/srck/terminal/report_device.h), the window LSs (function/ls_windows.h)
// and the paging area (function/paging.h).
int fncall(const ZMStr* name, int gfunid, int softerr);
int fnLastExitCode();
void repSetDeviceFromLogic(const char* name, int nameLength, int option, const char* text3, const char* text4);
int lsWindowLocate(int ls, int row, int column, int* outRow, int* outColumn);
int lsWindowSize(int ls, int rows, int columns, int* outRows, int* outColumns);
void pagSetArea(int ls, int rows, int columns);
bool pagAreaSize(int ls, int* rows, int* columns);

using namespace lgcbi;

namespace {

// A code appears here, in lgcClientBuiltinCodes and in the switch of lgcClientBuiltin(). One that
// is listed but has no case falls to the default there and does nothing.
enum Code : int {
    kSetRptopt = 39, kGlobalLscall = 64, kLoadBlob = 76, kStoreBlob = 77, kDdeLastError = 79, kDdeExecute = 80,
    kDdePoke = 81, kDdeRequest = 82,
};
// Service and topic plus 30 pairs.
constexpr int kDdeMaxArgs = 62;
constexpr int kTextLimit = 2000;

// Builds " item=value" for each entry of a, so the caller needs no separator in front. Where b is
// shorter the value is left empty, and a request, whose values are empty strings, reads " R1C1=".
std::string joinedPairs(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::string line;
    for (size_t i = 0; i < a.size(); ++i) line += " " + a[i] + "=" + (i < b.size() ? b[i] : std::string());
    return line;
}

// DDE_POKE and DDE_REQUEST: service, topic, then item and value (or reply variable) pairs.
void ddeExchange(bool request) {
    const int count = lgcArgCount();
    // Tested before any argument is read, so a call that is too long never reaches the link.
    if (count > kDdeMaxArgs) {
        result(-1);
        return;
    }
    const std::string service = argText(1, kTextLimit, false), topic = argText(2, kTextLimit, false);
    std::vector<std::string> items, values;
    // Takes complete pairs only. With 5 arguments the pair 3 and 4 is used, and the fifth is
    // passed over because it has no partner.
    for (int n = 3; n + 1 <= count; n += 2) {
        // A number in either half ends the built-in before the link is called, even if earlier
        // pairs were good, so no partial exchange goes out.
        if (argIsNumber(n) || argIsNumber(n + 1)) {
            result(-2);
            return;
        }
        items.push_back(argText(n, kTextLimit, false));
        // A request adds an empty value, which keeps both lists the same length; its second
        // argument is the variable that receives the reply.
        values.push_back(request ? std::string() : argText(n + 1, kTextLimit, false));
    }
    std::vector<std::string> replies;
    const int status = lgcBuiltinLinks().ddeExchange(request, service, topic, items, values, &replies);
    // A poke has no variables to fill and answers 0; the link's status is passed on for requests.
    if (!request) {
        result(0);
        return;
    }
    // Item i belongs to the variable in argument 4 + 2 * i, so 4 for the first and 6 for the
    // second. With fewer replies than items the later variables keep their contents, and surplus
    // replies are dropped.
    for (size_t i = 0; i < items.size() && i < replies.size(); ++i) storeText(int(4 + 2 * i), replies[i]);
    result(status);
}

// The link is asked once for both code and text. The text goes out only if a second argument was
// given, cut to kShortMax first, and the code goes to the first argument last.
void ddeLastError() {
    std::string text;
    const int code = lgcBuiltinLinks().ddeLastError(&text);
    if (lgcArgCount() >= 2) {
        lgcShortArg(2);
        if (int(text.size()) > kShortMax) text.resize(kShortMax);
        storeText(2, text);
    }
    storeInt(1, code);
}

// Both directions share this path and differ in the flag they pass. The link gets the pointer to
// the program's own value, and its return value becomes the built-in's result unchanged.
void blob(bool store) {
    unsigned char* value = lgcGetArg(1);
    const std::string file = argText(2, kTextLimit, false);
    result(lgcBuiltinLinks().blobFile(store, value, file));
}

// GLOBAL_LSCALL: the function of that name with the call type; the caller's exit code stays.
void globalLscall() {
    const LgcBuiltinLinks& links = lgcBuiltinLinks();
    const std::string name = argText(1, kShortMax, true);
    const int type = argInt(2);
    // The link takes a ZMStr, so the name is copied into a local buffer that lives until the call
    // is over.
    ZMStrBuffer<250> callee;
    lstrAssignN(callee.get(), name.data(), int(name.size()));
    // Has to be taken before the call, since a callee that ends on this level can overwrite the
    // field.
    const int32_t callerExit = level().exitcode;
    links.guiExpanderState(true);
    links.callFunction(callee.get(), type);
    links.guiExpanderState(false);
    // The callee's code comes from the link and not from the level, whose field is then set back
    // to the caller's value. The program's variable is written last.
    const int calleeExit = links.endedExitCode();
    level().exitcode = callerExit;
    storeInt(3, calleeExit);
}

void setRptopt() {
    // Fixed options win: the call ends before the bit is set, so nothing marks a device as chosen.
    if (bit(SB_REPORT_OPTIONS_FIXED)) return;
    setBit(SB_REPORT_DEVICE_SET);
    const int count = lgcArgCount();
    const std::string device = argText(1, kShortMax, false);
    const int option = argInt(2);
    // Declared outside the conditions because their c_str() pointers are passed on below. Those
    // pointers hold only until this function returns.
    std::string text3, text4;
    if (count >= 3) text3 = argText(3, kTextLimit, false);
    if (count >= 4) text4 = argText(4, kTextLimit, false);
    // Options 11 and 13 pass on the texts that were given; another option passes null for both,
    // even with four arguments. A text that was not given is null too, not empty.
    const bool takesTexts = option == 11 || option == 13;
    lgcBuiltinLinks().setReportDevice(device.data(), int(device.size()), option,
                                      takesTexts && count >= 3 ? text3.c_str() : nullptr,
                                      takesTexts && count >= 4 ? text4.c_str() : nullptr);
}

}  // namespace

// ---- the recorders of the client's hints ------------------------------------------------------
namespace {
// The recorders write one line per call with the parts separated by blanks. Tests compare these
// lines literally, so a change of wording here breaks them.
void recordDdeExecute(const std::string& service, const std::string& topic, const std::string& command) {
    lgcRecordSeam("ddeExecute " + service + " " + topic + " " + command);
}
// The reply list is left untouched, so a request with this default link changes no variable and
// answers 0.
int recordDdeExchange(bool request, const std::string& service, const std::string& topic,
                      const std::vector<std::string>& items, const std::vector<std::string>& values,
                      std::vector<std::string>*) {
    lgcRecordSeam(std::string(request ? "ddeRequest " : "ddePoke ") + service + " " + topic + " " +
                  std::to_string(items.size()) + joinedPairs(items, values));
    return 0;
}
// The text stays empty, so DDE_LAST_ERROR gives the program code 0 and, if asked for, an empty
// text.
int recordDdeLastError(std::string*) {
    lgcRecordSeam("ddeLastError");
    return 0;
}
// No client file service yet: recorded, and the move did not happen.
int recordBlobFile(bool store, unsigned char*, const std::string& file) {
    lgcRecordSeam(std::string(store ? "storeBlob " : "loadBlob ") + file);
    return -1;
}
void recordExpander(bool save) { lgcRecordSeam(save ? "guiExpander save" : "guiExpander restore"); }
// Fits fncall's three parameters to the two of the link, with softerr fixed at 0.
int callByName(const ZMStr* name, int type) { return fncall(name, type, 0); }
}  // namespace

// Fills only the members that belong to this part; lgcDefaultBuiltinLinks() sets the others and
// calls this at its end. The DDE, BLOB and expander links are recorders, while the rest lead to
// the real owners.
void lgcDefaultClientLinks(LgcBuiltinLinks& l) {
    l.ddeExecute = recordDdeExecute;
    l.ddeExchange = recordDdeExchange;
    l.ddeLastError = recordDdeLastError;
    l.blobFile = recordBlobFile;
    l.guiExpanderState = recordExpander;
    l.callFunction = callByName;
    l.endedExitCode = fnLastExitCode;
    l.setReportDevice = repSetDeviceFromLogic;
    l.windowLocate = lsWindowLocate;
    l.windowSize = lsWindowSize;
    l.setPagingArea = pagSetArea;
    l.pagingArea = pagAreaSize;
}

// The -1 ends the list, so a new code has to go in front of it.
const int16_t lgcClientBuiltinCodes[] = {kSetRptopt,    kGlobalLscall, kLoadBlob, kStoreBlob, kDdeLastError,
                                         kDdeExecute, kDdePoke,      kDdeRequest, -1};

// Runs the built-in for one code. The arguments are not passed along; each built-in fetches its
// own by position.
void lgcClientBuiltin(int code) {
    switch (code) {
    case kSetRptopt: setRptopt(); break;
    case kGlobalLscall: globalLscall(); break;
    case kLoadBlob: blob(false); break;
    case kStoreBlob: blob(true); break;
    case kDdeLastError: ddeLastError(); break;
    case kDdeExecute: {
        const std::string service = argText(1, kTextLimit, false), topic = argText(2, kTextLimit, false);
        // A long-form command without text is an empty text.
        const std::string command = argText(3, kTextLimit, false);
        // This link returns nothing, so the program gets 0 whatever became of the command.
        lgcBuiltinLinks().ddeExecute(service, topic, command);
        result(0);
        break;
    }
    case kDdePoke: ddeExchange(false); break;
    case kDdeRequest: ddeExchange(true); break;
    default: break;
    }
}
