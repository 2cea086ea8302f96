// Function validation: where the next function name comes from, the FUNCTDEF read, the batch
// queue, the security check, the function password and the menu definition
// (kernel/srck/loader/fnload.h).
#include <stdio.h>
#include <string.h>

#include <string>

#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fieldmap.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/upcalls.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnload_internal.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_files.h"
#include "kernel/srck/loader/upcalls.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;
using namespace ldf;

namespace {

// Settles which function runs next and prepares the level for it. LDFCheckLink puts a name into
// funp, or returns LDF_ASK when LDFAskFunction has to prompt for one. LDFvalfun then reads the
// definition, sets title and queue, runs the security and password checks and has LDFLoadFDef copy
// the definition into the load state. A refusal puts a replacement name into funp and comes back
// as LDF_RETRY, so that validation has to run again for that name. The steps share the fnl level,
// loadState() and the thread's error flag, which several of them save and restore.
constexpr int kTraceLink = TR_AREA_USER * 16 + 2;
constexpr int kTraceValfun = TR_AREA_IO * 16 + 10;
constexpr int kTraceMenu = TR_AREA_GUI * 16 + 9;
constexpr int kGhFunctName = 29;
constexpr int kTitleMax = 300;
constexpr int kPasswordTries = 3;

std::string sv(int number) { return trimmed(sysVarStr(number)); }
bool isSet(int number) { return !sv(number).empty(); }

// Empties a system variable of any kind.
void clearSysVar(int number) {
    if (ZMStr* s = sysVarStr(number)) ZMStrAssignSz(s, "");
    if (ZMWStr* w = sysVarWStr(number)) wstrSetLength(w, 0);
    if (ZMNum* n = sysVarNum(number)) itoN(0, n);
}

}  // namespace

namespace ldf {

// Puts the error flag back after the message, so that a mistake the dialogue recovers from, such
// as a wrong password, is not taken later for a failed load.
void reportError(int number, std::initializer_list<const char*> args) {
    const bool error = errorFlag();
    baseSysError(number, args);
    setErrorFlag(error);
}

std::string fieldRaw(int file, int n) {
    const FCB* fcb = FILGetpFCB(file);
    return fcb ? repoFieldText(fcb, n) : std::string();
}
std::string fieldText(int file, int n) { return rtrim(fieldRaw(file, n)); }
double fieldNumber(int file, int n) {
    const FCB* fcb = FILGetpFCB(file);
    const unsigned char* slot = fcb ? repoFieldSlot(fcb, n) : nullptr;
    // The number counts when both low bits of the slot's leading word are set: 3 or 7 passes, 1 or
    // 2 gives 0. A file without an FCB gives 0 as well.
    if (!slot || (getUint16(slot) & 3) != 3) return 0;
    double v = 0;
    Ntod(reinterpret_cast<const ZMNum*>(slot + 2), &v);
    return v;
}

}  // namespace ldf

// Uses up linkPending, so that the next LDFCheckLink looks at the other sources again.
void LDFSetLinkFun() {
    fnl& f = lvl();
    LoadState& ls = loadState();
    setName(f.funp, ls.linkName);
    ZMStrAssign(f.cfunp, f.funp);
    ls.linkPending = false;
}

// A match (1) overwrites the variable passed in. LDFCheckLink passes SV_PFUNCT itself, which then
// holds the exit name; without a match (2) it stays as it is.
int LDFIsExitFunction(ZMStr* name) {
    threadContext().logicPoint = 116;
    if (isSet(SV_XFUNCT) && trimmed(name) == sv(SV_XFUNCT)) {
        setName(name, loadState().exitName);
        return 1;
    }
    return 2;
}

// LDFvalfun ends here when a definition cannot be read or the security check raises an error. An
// exit or default function is swapped for exitName (1); other names stay and give 2.
int LDFCheckExit(ZMStr* name) {
    const std::string n = trimmed(name);
    if ((isSet(SV_XFUNCT) && n == sv(SV_XFUNCT)) || (isSet(SV_DFUNCT) && n == sv(SV_DFUNCT))) {
        setName(name, loadState().exitName);
        return 1;
    }
    return 2;
}

// The order of the tests is the priority of the sources: a pending link, a name already in funp,
// LOGON while the session does not check security, the exit function, SV_DFUNCT, and last the
// prompt.
int LDFCheckLink() {
    fnl& f = lvl();
    LoadState& ls = loadState();
    if (ls.linkPending) {
        LDFSetLinkFun();
        return LDF_OK;
    }
    // A failed read is regenerated and a replacement loaded under the name funp holds.
    if (gs().genfileReadFailed || ls.replacedPending) return LDF_OK;
    if (!sessionChecksSecurity()) {
        setName(f.funp, "LOGON");
        ZMStrAssign(f.cfunp, f.funp);
        return LDF_OK;
    }
    if (LDFIsExitFunction(sysVarStr(SV_PFUNCT)) == 1) {
        LDFSetLinkFun();
        return 1;
    }
    // With DFUNCT "MENU" and PFUNCT "ORDER", MENU runs next and the result is LDF_OK. Once PFUNCT
    // is MENU too, the default would follow itself, so linkName is taken and the result is 1.
    if (isSet(SV_DFUNCT)) {
        int result;
        if (sv(SV_DFUNCT) != sv(SV_PFUNCT)) {
            setName(f.funp, sv(SV_DFUNCT));
            ZMStrAssign(f.cfunp, f.funp);
            result = LDF_OK;
        } else {
            LDFSetLinkFun();
            result = 1;
        }
        trace(kTraceLink, "LDF: no linkfunc, using '%.*s'\n", strLength(f.funp), strText(f.funp));
        return result;
    }
    setName(sysVarStr(SV_PFUNCT), "");
    ls.title.clear();
    return LDF_ASK;
}

int LDFAskFunction(int file) {
    fnl& f = lvl();
    const LoadNeighbours& nb = loadNeighbours();
    for (;;) {
        char entry[256] = {};
        const int n = nb.prompt("FUNCTION: ", entry, int(sizeof entry) - 1, false);
        if (n == -2) return 1;  // the input has gone: the session ends
        // Other negative results must not reach size_t(n) below, where they would become a huge
        // length.
        if (n < 0) {
            reportError(8);
            continue;
        }
        std::string name = rtrim(std::string(entry, size_t(n)));
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        if (name.empty()) continue;
        if (name[0] == '!') {
            sysfshel(name.c_str() + 1, 1);
            continue;
        }
        name = name.substr(0, 32);
        setName(f.funp, name);
        ZMStrAssign(f.cfunp, f.funp);
        // Turns down a function that exists but is not for the prompt. A name without a definition
        // passes, and LDFvalfun reports it when its own read fails.
        if (LDFReadFunctDef(f.funp, file) &&
            (fieldText(file, kFdNoPrompt) == "Y" || fieldText(file, kFdType).size() == 2)) {
            reportError(184, {name.c_str()});
            continue;
        }
        return 0;
    }
}

void LDFSetTitle(const ZMStr* name, const ZMStr* description) {
    LoadState& ls = loadState();
    std::string title = trimmed(name);
    const std::string d = trimmed(description);
    if (!d.empty()) title += " - " + d;
    // A 10-byte name, the 3-byte dash and a 290-byte description make 303 bytes, so the last 3 are
    // cut.
    if (title.size() > size_t(kTitleMax)) title.resize(size_t(kTitleMax));
    if (title.empty()) title = "Kal-VO";
    ls.title = title;
    if (guiClientActive()) {
        const std::string n = trimmed(name);
        const GuiHintArg args[2] = {hintText(n.data(), int(n.size())), hintText(title.data(), int(title.size()))};
        baseNeighbours().guiHintList(kGhFunctName, args, 2);
    } else {
        ls.description = d;
    }
}

void LDFShowFunction(const ZMStr* name, int) {
    const std::string n = trimmed(name);
    UTBSetFunctionName(n.c_str(), 0);
    const GlobalStructure& g = gs();
    if (g.busSession || guiClientActive()) return;
    // The function's name on the message line.
    TextWindow* previous = msgWindowEnter(1);
    crtPut(reinterpret_cast<const uint8_t*>(n.data()), int(n.size()));
    msgWindowLeave(previous);
}

// SV_PFUNCT has to take the refused name first, because funp is overwritten with the replacement,
// which is @SFUNCT when the definition names none.
void LDFRefuseFunction(int file) {
    fnl& f = lvl();
    LoadState& ls = loadState();
    if (sysVarStr(SV_PFUNCT)) ZMStrAssign(sysVarStr(SV_PFUNCT), f.funp);
    std::string replacement = fieldText(file, kFdReplacement);
    if (replacement.empty()) replacement = "@SFUNCT";
    trace(kTraceLink, "LDFRefuseFunction: '%.*s' refused, running '%s'\n", strLength(f.funp), strText(f.funp),
          replacement.c_str());
    setName(f.funp, replacement);
    ZMStrAssign(f.cfunp, f.funp);
    threadContext().logicPoint = 117;
    // replacedPending makes LDFCheckLink keep the name in funp and LDFvalfun skip the security
    // check for it; refused makes LDFvalfun return LDF_RETRY.
    ls.replacedPending = true;
    ls.refused = true;
}

// The error flag must be clear on entry, as LDFvalfun leaves it: a flag already set would make the
// record count as not found and refuse the function.
void LDFSecurityCheck(int file) {
    fnl& f = lvl();
    LoadState& ls = loadState();
    std::string key = fieldRaw(file, kFdSecurityKey);
    key.resize(8, ' ');
    // A called function with a blank key passes here; at level 0 a blank key is still looked up.
    if (rtrim(key).empty() && fnLevel(0) > 0) return;
    // The reserved key raises an error instead of a refusal, which sends LDFvalfun to LDFCheckExit
    // and not to LDF_RETRY.
    if (ls.securityKeysRequired && rtrim(key) == ls.reservedSecurityKey) {
        baseSysError(106);
        setErrorFlag(true);
        return;
    }
    if (!alcfiSECURITY() || !f.fcbp) {
        LDFRefuseFunction(file);
        return;
    }
    FCB* sec = f.fcbp;
    const int secFile = f.curfil;
    std::string comp = sv(SV_COMP), opr = sv(SV_OPR);
    comp.resize(3, ' ');
    opr.resize(32, ' ');
    // The parts have fixed places, 3 + 32 + 1 + 8 = 44 bytes; without the padding a short operator
    // name would shift the security key.
    const std::string full = comp + opr + " " + key;
    repoSetKey(sec, full.c_str(), 44);
    // A missing record must not leave an error behind, so the flag is saved; found is worked out
    // before it is put back.
    const bool error = errorFlag();
    fileLayer().dioflags |= DIOFLAGS_LOCKNEXT;
    const int n = dioRead(0);
    const bool found = n >= 0 && (sec->rcb.rflags & RFLAGS_FOUND) && !errorFlag();
    setErrorFlag(error);
    // Has to be read before the security file is closed below.
    const double value = found ? fieldNumber(secFile, 1) : 0;
    dconrcb(&sec->rcb);
    if (sec->rcb.isfd != -1) sysfcls(&sec->rcb);
    f.curfil = uint8_t(file);
    setfcb();
    // Equal values pass: where the definition asks for 10, a user with 10 gets in and one with 9
    // is refused.
    if (!found || value < fieldNumber(file, kFdSecurityValue)) LDFRefuseFunction(file);
}

int LDFLoadFDef(int file) {
    fnl& f = lvl();
    LoadState& ls = loadState();
    FnSpec& s = fnspec();
    f.curfil = uint8_t(file);
    setfcb();
    // The cases below set just what their kind needs, so the values of the previous function are
    // reset first.
    s.nonScreen = s.noFields = s.extFormat = false;
    ls.pageSettings = false;
    ls.menu = false;
    const std::string type = fieldText(file, kFdType);
    // In a two-letter type the second letter is the kind, so "XM" is handled like "M". An empty
    // type becomes a blank and takes the default case.
    const char letter = type.size() == 2 ? type[1] : type.empty() ? ' ' : type[0];
    switch (letter) {
        case 'U':
            s.noFields = true;
            s.nonScreen = true;
            break;
        case 'D':
            s.extFormat = true;
            ls.pageSettings = true;
            s.nonScreen = true;
            break;
        case 'R':
            s.nonScreen = true;
            break;
        case 'M': {
            ls.menu = true;
            const std::string kind = fieldText(file, kFdMenuKind);
            ls.menuKind = kind.empty() ? 'M' : kind[0];
            clearSysVar(SV_SELECT);
            break;
        }
        default:
            break;
    }
    // The running function reads its kind from the level's switch bits: no screen for the three
    // non-screen kinds, and a report for those of them that have fields.
    fnlSetBit(f, SB_NO_SCREEN, s.nonScreen);
    fnlSetBit(f, SB_REPORT, s.nonScreen && !s.noFields);
    ls.menuLayout = fieldText(file, kFdMenuLayout);
    const std::string option = fieldText(file, kFdMenuOption);
    ls.menuOption = option.empty() ? ' ' : option[0];
    for (int k = 1; k <= 10; ++k) {
        MenuEntry& e = ls.menuEntries[k - 1];
        // The parts of an entry lie in four field ranges: entry 3 takes its name from field 183,
        // option from 219, text from 229 and number from 239.
        e.name = fieldText(file, 180 + k);
        if (!e.name.empty())
            trace(kTraceMenu, "LDFLoadFDef: menu %d name '%.*s'\n", k, int(e.name.size()), e.name.c_str());
        const std::string opt = fieldText(file, 216 + k);
        e.option = !opt.empty() && ls.menuOptionsAllowed ? opt[0] : ' ';
        char number[16];
        // Pads with zeros and keeps the last four digits: 12 gives "0012" and 12345 gives "2345".
        snprintf(number, sizeof number, "%04d", int(fieldNumber(file, 236 + k)) % 10000);
        e.number = number;
        e.text = fieldText(file, 226 + k);
    }
    return type.size() == 2 ? 1 : 0;
}

// Returns LDF_OK once the function is loaded, LDF_RETRY when a replacement stands in funp, and the
// 1 or 2 of LDFCheckExit when the definition or the security check failed with an error.
int LDFvalfun(const ZMStr* name, int file, bool interactive) {
    GlobalStructure& g = gs();
    fnl& f = g.fnl;
    LoadState& ls = loadState();
    ThreadContext& tc = threadContext();
    const std::string requested = trimmed(name);
    if (!LDFReadFunctDef(name, file)) {
        reportError(1, {requested.c_str()});
        ls.functionLoaded = false;
        return LDFCheckExit(const_cast<ZMStr*>(name));
    }
    if (tc.debuggerAttached) trace(kTraceValfun, "LDFvalfun: validating exit function\n");
    ls.refused = false;
    if (!(isSet(SV_XFUNCT) && requested == sv(SV_XFUNCT))) {
        const std::string type = fieldText(file, kFdType);
        const char letter = type.size() == 2 ? type[1] : type.empty() ? ' ' : type[0];
        // Called functions leave the caller's title alone unless their kind is S.
        if (!(fnLevel(0) > 0 && letter != 'S')) {
            ZMStrBuffer<64> description;
            setName(description.get(), fieldText(file, kFdDescription));
            LDFSetTitle(name, description.get());
        }
        const std::string letterQ = fieldText(file, kFdQueueLetter);
        if (!ls.linkPending && !ls.inExit && !letterQ.empty()) {
            tc.queueIdToStart = letterQ[0];
            if (fieldText(file, kFdQueueKind) == "M") ls.queueName = fieldText(file, kFdQueueName);
            // The queue fields are taken before this point because the next read brings the queue
            // function's definition into the same file.
            ZMStrAssign(f.cfunp, g.writeQueueFunction.get());
            LDFReadFunctDef(f.cfunp, file);
            ls.queueSpec = true;
        }
    }
    if (!ls.replacedPending && sessionChecksSecurity() && requested != "READQUE" &&
        requested != "@QSERVER" && requested != "LOGOFF") {
        // The check reports the reserved key through the error flag, so an earlier flag is set
        // aside and put back when the check raises no error.
        const bool error = errorFlag();
        setErrorFlag(false);
        LDFSecurityCheck(file);
        if (errorFlag()) {
            setErrorFlag(false);
            return LDFCheckExit(const_cast<ZMStr*>(name));
        }
        setErrorFlag(error);
        if (ls.refused) return LDF_RETRY;
    }
    // Read untrimmed, because a scrambled password may end in a byte that looks like a blank. It
    // is trimmed once it is plain.
    std::string password = fieldRaw(file, kFdPassword);
    if (!ls.linkPending && !ls.inExit && interactive && !rtrim(password).empty()) {
        const FCB* fd = FILGetpFCB(file);
        uint8_t chain = fd ? fd->encseed : 0;
        dioUnscramble(reinterpret_cast<unsigned char*>(password.data()), int(password.size()), &chain);
        password = rtrim(password);
        const LoadNeighbours& nb = loadNeighbours();
        bool accepted = false;
        for (int attempt = 1; attempt <= kPasswordTries && !accepted; ++attempt) {
            char entry[64] = {};
            const int n = nb.prompt("PASSWORD: ", entry, int(sizeof entry) - 1, true);
            if (n < 0) break;
            accepted = rtrim(std::string(entry, size_t(n))) == password;
            // Message 114 follows the first and second wrong entry; the third leads straight to
            // the refusal.
            if (!accepted && attempt < kPasswordTries) reportError(114);
        }
        // The plain password does not outlive the check.
        memset(password.data(), 0, password.size());
        if (!accepted) {
            LDFRefuseFunction(file);
            return LDF_RETRY;
        }
    }
    // Comes after the checks, so that a refused function does not change the level's kind bits or
    // the menu data.
    LDFLoadFDef(file);
    LDFShowFunction(name, 0);
    return LDF_OK;
}
