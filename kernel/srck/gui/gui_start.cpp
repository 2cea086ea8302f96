// The GUI start, completion and end of a session.
#include "kernel/srck/gui/gui_start.h"

#include <stdio.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernel/base/login_info.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/fsi/fs_clientlink.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/login_standins.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/gui/client_stream.h"
#include "kernel/srck/gui/gui_internal.h"
#include "kernel/srck/gui/rhint.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/sock.h"

namespace {

// Takes a GUI session from its first hint to its end. guiInit(0) reads the settings and runs the
// handshake, which sends GH_STARTUP, reads reverse hints until the client has reported itself,
// settles on a common revision and levels, and then asks for login data. guiReadLoginBlock decodes
// that reply, and guiClientCmdLine later builds an argument list from it. guiInit(1) publishes the
// client and server ids, and guiTerm closes the client's screens and drops the state. The session
// state sits in guiState(); the login codec and the argument list are kept per thread.
constexpr int kBlockCap = 65536;
// Holds the codec that encoded the login request until the reply is decoded. guiReadLoginBlock
// takes it and clears the pointer; if it is still set after the wait, the handshake frees it.
thread_local LoginInfo* tLoginCodec = nullptr;

// The result points into one buffer per thread and lasts until the next call, so use it at once
// and never hold two results together.
const char* key(const char* rest) {
    static thread_local std::string full;
    full = std::string("kalvo.virtualMachine.") + rest;
    return full.c_str();
}

void readSettings(GuiSessionState& s) {
    guiSetPrefixOnce(getConfigString(key("vm.private.hintPrefix")));
    s.crNullPad = getConfigBool(key("vm.private.crNullPad")) == 1;
    s.closeSuppressed = getConfigBool(key("vm.private.suppressCloseWin")) == 1;
    // A value outside 7 to 76 is ignored and the revision stays as it was. The handshake can still
    // lower an accepted value to the client's own.
    const int override = getConfigInt(key("vm.private.overrideHintProtocol"));
    if (override >= 7 && override <= 76) s.revision = override;
    // The split flag first: the alignment codes depend on it.
    s.truncateSplitAlignment = getConfigBool(key("vm.private.truncateSplitAlignment")) == 1;
    s.persistentItems = getConfigBool(key("vm.private.persistentItems")) == 1;
    // Set before the alignment codes are worked out, so that guiAlignCode takes the split flag
    // just read instead of asking the configuration again.
    s.initialised = true;
    // Only the first character counts. The cast keeps characters above 127 from turning negative.
    // Without a setting the format alignment is 0 and the numeric one 3, the code that 'r' gives.
    auto alignment = [](const char* setting, int unset) {
        return setting && setting[0] ? guiAlignCode(uint8_t(setting[0])) : unset;
    };
    s.formatAlign = alignment(getConfigString(key("vm.private.formatAlign")), 0);
    s.numericAlign = alignment(getConfigString(key("vm.private.numericAlign")), 3);
}

void hintsOff(GuiSessionState& s) {
    s.hintOutput = false;
    guiSetModeOn(false);
}

}  // namespace

void guiStartFromHints() { guiInit(0); }

static void guiStartHandshake(GuiSessionState& s);

// Returns 0 on success, -1 without a codec, -2 when the length is bad or the input ends early, and
// -3 when the block cannot be decoded. The stored login values change only on success.
int guiReadLoginBlock(int) {
    const int64_t length = get_dec_num(5, nullptr, nullptr);
    if (length < 0) return -2;
    std::string block;
    // Caps only the memory reserved up front; a longer block still grows as its bytes arrive.
    block.reserve(size_t(length < kBlockCap ? length : kBlockCap));
    for (int64_t i = 0; i < length; ++i) {
        const int c = rhint_getch();
        if (c < 0) {
            // The codec stays in tLoginCodec on this path, and the handshake frees it.
            sockSetNoDump(0);
            return -2;
        }
        block.push_back(char(c));
    }
    sockSetNoDump(0);
    LoginInfo* codec = tLoginCodec ? tLoginCodec : loginInfoNew();
    tLoginCodec = nullptr;
    if (!codec) return -1;
    LoginInfo* decoded = loginInfoDecode(codec, block.data(), int(block.size()));
    if (!decoded) return -3;
    // guiTerm clears the same five names, so a name added here belongs in its list too.
    guiSetLoginInfo("USERNAME", loginInfoUser(decoded));
    guiSetLoginInfo("PASSWORD", loginInfoPassword(decoded));
    guiSetLoginInfo("CMDLINE", loginInfoCmdline(decoded));
    guiSetLoginInfo("ENVIRON", loginInfoEnviron(decoded));
    guiSetLoginInfo("STATION", loginInfoStation(decoded));
    trace(gui(8), "doRetrieveLoginInfoReply: usr '%s', stn '%s', env '%s',cmd:\n",
          loginInfoUser(decoded), loginInfoStation(decoded), loginInfoEnviron(decoded));
    loginInfoFree(decoded);
    return 0;
}

void guiInit(int phase) {
    GuiSessionState& s = guiState();
    if (!guiModeOn()) {
        trace(gui(1), "guiInit: hints disabled\n");
        return;
    }
    // Phase 1 relies on a window handle already being in the state and does none of the start work
    // below.
    if (phase == 1) {
        char handle[32];
        snprintf(handle, sizeof handle, "HWND=%lld", static_cast<long long>(s.windowHandle));
        s.clientIdText = handle;
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        // Leaves the short host name; "app1.example" becomes "app1".
        if (char* dot = strchr(host, '.')) *dot = 0;
        char identity[49];
        // The identity holds process, thread and host, as in "4711,4712,app1", and is cut after 48
        // characters.
        snprintf(identity, sizeof identity, "%ld,%ld,%s", long(getpid()), long(gettid()), host);
        if (ZMStr* v = sysVarStr(SV_CLIENTID)) ZMStrAssignSz(v, handle);
        if (ZMStr* v = sysVarStr(SV_SERVERID)) ZMStrAssignSz(v, identity);
        guiHints(GH_FNKEY_DEFINE);
        guiHints(GH_ABOUT_INFO);
        s.aboutSent = true;
        return;
    }
    if (!s.initialised) {
        readSettings(s);
        if (guiStateStart() < 0) {
            trace(gui(0), "guiInit malloc\n");
            return;
        }
    }
    // Any answer but 0 counts as yes, whereas the other switches need exactly 1. With 0 the
    // handshake neither waits for the client nor asks for login data.
    const bool write = getConfigBool(key("vm.private.guiWcrt")) != 0;
    if (!write) trace(gui(1), "guiInit: GUI_WCRT=N: hint data will not be output\n");
    s.hintOutput = write;
    if (const GlobalStructure* gs = threadContext().pGS) {
        s.screenRows = gs->term.rows;
        s.screenColumns = gs->term.columns;
    }
    // A restart taken while the start waits ends the session.
    try {
        guiStartHandshake(s);
    } catch (const RestartException& r) {
        trace(gui(1), "guiInit: restart %d during the GUI start\n", r.status);
        sysexit(-1);
    }
}

static void guiStartHandshake(GuiSessionState& s) {
    guiWriteHint("GUI START\n", 10);
    s.hintOffset = 5;
    guiHints(GH_STARTUP);
    bool levelsSet = false;
    // The client's reports may come in any order, so the loop tests what has arrived and not which
    // reply this is. The generic reply is awaited only once GH_GENERIC_PROTOCOL has gone out,
    // which happens inside the loop.
    while (s.hintOutput &&
           !(s.taskInfo && s.settings && s.model && (!s.genericSent || s.genericReply))) {
        trace(gui(9), "guiInit: waiting for GH_STARTUP reply\n");
        uint8_t reply[kRhintBufferSize] = {};
        const int result = guiRhint(reply, 0, 0x408, 0);
        // A failed read does not end the session; it goes on without GUI hints.
        if (result < 0) {
            trace(gui(1), "guiInit: bad response to GH_STARTUP hint - disabling hints:\n");
            hintsOff(s);
            return;
        }
        if (s.shutdownRequested) {
            // Has to precede hintsOff, since no hint goes out once GUI mode is off.
            guiHints(GH_CLOSEDOWN);
            hintsOff(s);
            return;
        }
        if (s.taskInfo && !s.versionChecked) {
            s.versionChecked = true;
            if (s.clientRevision < 70) {
                char text[100];
                const int n = snprintf(text, sizeof text,
                                       "Incorrect GUIClient version\n(GUIClient = protocol %d; "
                                       "KERNEL proto %d requires 70 minimum)",
                                       s.clientRevision, s.revision);
                // snprintf returns the full length even when it had to cut the text, so the count
                // is held to the 99 characters that fit.
                guiHints(GH_MSG, hintargs::text(text, n < 99 ? n : 99));
                guiHints(GH_CLOSEDOWN);
                s.refused = true;
                hintsOff(s);
                zanxit(-1);
            }
            // Both sides use the lower revision: 77 here and 74 at the client gives 74, which then
            // skips the generic exchange. A newer client leaves the value alone.
            if (s.clientRevision < s.revision) s.revision = s.clientRevision;
            if (s.revision >= 76) {
                guiHints(GH_GENERIC_PROTOCOL);
            } else {
                // Below revision 76 no levels are exchanged, and with all of them at 0 every level
                // predicate is false.
                s.levelA = s.levelB = s.levelC = 0;
            }
        }
        // Runs once, when the generic reply is in, and lowers each level on its own to the
        // client's: 5 here and 3 there gives 3.
        if (s.genericReply && !levelsSet && s.genericSent) {
            levelsSet = true;
            if (s.clientLevelA < s.levelA) s.levelA = s.clientLevelA;
            if (s.clientLevelB < s.levelB) s.levelB = s.clientLevelB;
            if (s.clientLevelC < s.levelC) s.levelC = s.clientLevelC;
        }
    }
    // The same limits as the hint itself, which goes out at 17 but not at 19; otherwise the wait
    // below would be for an answer to a request never sent. An override can bring the revision
    // this low even with a current client.
    if (s.hintOutput && s.revision > 16 && s.revision != 19) {
        if (getConfigBool(key("vm.private.suppressLogonInfo")) == 1) {
            trace(gui(1), "guiInit: SUPPRESS_LOGON_INFO set\n");
        } else if ((tLoginCodec = loginInfoNew()) != nullptr) {
            char* request = loginInfoEncode(tLoginCodec);
            if (request) {
                guiHints(GH_REQUEST_LOGIN_INFO, hintargs::text(request, int(strlen(request))));
                // From the request to the end of the reply no trace or dump shows the block.
                sockSetNoDump(1);
                loginInfoFreeText(request);
            }
            trace(gui(9), "guiInit: waiting for GH_REQUEST_LOGIN_INFO reply\n");
            uint8_t reply[kRhintBufferSize] = {};
            // The result is not looked at, because the session can start without login data.
            guiRhint(reply, 0, 0x408, 0);
            // Needed even though guiReadLoginBlock lifts the ban itself: it returns early on a bad
            // length without doing so.
            sockSetNoDump(0);
            if (tLoginCodec) {
                loginInfoFree(tLoginCodec);
                tLoginCodec = nullptr;
            }
        }
    }
    if (guiModeOn()) {
        s.hintOutput = true;
        // guiTerm takes this link away again.
        guiBindClientLink();
    }
}

namespace {
// Owns the strdup copies handed out by guiClientCmdLine. The pointers last until the next
// successful split, guiFreeClientArgv or guiTerm.
thread_local std::vector<char*> tClientArgv;
}

// The closing null entry needs no special case, as free accepts a null pointer.
void guiFreeClientArgv() {
    for (char* a : tClientArgv) free(a);
    tClientArgv.clear();
}

// Splits the client's command line at blanks, with no regard for quotes, and puts "ZAN" first:
// "MENU  X" gives ZAN, MENU, X and a count of 3. Returns 0 and leaves count and argv untouched
// when there are no words or a copy fails.
int guiClientCmdLine(int* count, char*** argv) {
    const char* line = guiGetLoginInfo("CMDLINE");
    if (!line) line = "";
    std::vector<std::string> words;
    for (const char* p = line; *p;) {
        while (*p == ' ') ++p;
        const char* start = p;
        while (*p && *p != ' ') ++p;
        if (p > start) words.emplace_back(start, size_t(p - start));
    }
    trace(gui(4), "guiClientCmdLine: cmdLine '%s', param count %d\n", line, int(words.size()) + 1);
    if (words.empty()) return 0;
    guiFreeClientArgv();
    tClientArgv.push_back(strdup("ZAN"));
    for (size_t i = 0; i < words.size(); ++i) {
        tClientArgv.push_back(strdup(words[i].c_str()));
        trace(gui(5), "  argv[%d] = '%s'\n", int(i) + 1, words[i].c_str());
    }
    // Has to run before the closing null is added, because a null entry here means that strdup
    // failed.
    for (char* a : tClientArgv) {
        if (!a) {
            guiFreeClientArgv();
            return 0;
        }
    }
    tClientArgv.push_back(nullptr);
    *count = int(tClientArgv.size()) - 1;
    *argv = tClientArgv.data();
    trace(gui(5), "  returning new argv list, argc=%d\n", *count);
    return 1;
}

int guiTerm() {
    GuiSessionState& s = guiState();
    // Without a hint buffer there is no GUI state to take down, but an argument list may still be
    // held.
    if (!s.buffer) {
        guiFreeClientArgv();
        return 0;
    }
    if (!s.closedDown) {
        // The client's open screens, innermost first. The update mode and the shared screen
        // buffer of an LS are the screen levels' (until they are read here: mode 0, a screen
        // buffer of its own).
        const GlobalStructure* gs = threadContext().pGS;
        // Follows the saved levels outwards. With LS 3, 2 and 1 open the client gets the end of 3,
        // 2 and 1 in that order and then GH_CLOSEDOWN; LS 1 gets no GH_FLD_END.
        for (const LSL* l = gs ? static_cast<const LSL*>(gs->fnl.lsl) : nullptr; l; l = l->lslsv) {
            trace(gui(9), "guiTerm: unwind LS %d, lsl %p\n", l->curls, static_cast<const void*>(l));
            if (l->curls == 0) {
                trace(gui(9), "guiTerm: invalid lsl curls %d -- exiting unwind loop\n", l->curls);
                break;
            }
            guiHints(GH_LS_END, hintargs::screenEnd(l->curls, 0));
            if (l->curls != 1) guiHints(GH_FLD_END, hintargs::screenEnd(l->curls, 0));
        }
        guiHints(GH_CLOSEDOWN);
    }
    // Unbound before the state goes, so that the file layer keeps no link into a session that has
    // ended.
    fsBindClientLink(FsClientLink{});
    guiStateEnd();
    for (const char* k : {"USERNAME", "PASSWORD", "CMDLINE", "ENVIRON", "STATION"})
        guiSetLoginInfo(k, nullptr);
    guiFreeClientArgv();
    if (isBusMode()) guiResetState();
    return 1;
}

// ---- levels and small state operations ------------------------------------------------------

bool guiLvlA1() { return guiState().levelA > 1; }
bool guiLvlA3() { return guiState().levelA > 3; }
bool guiLvlB0() { return guiState().levelB > 0; }
bool guiLvlB2() { return guiState().levelB > 2; }
bool guiLvlB3() { return guiState().levelB > 3; }
// Despite the name this reads clientType, not clientKind; guiGreenLvlB3 is the one that reads
// clientKind.
bool guiIsClientKind3() { return guiState().clientType == 3; }
bool guiIsClientKind5() { return guiState().clientType == 5; }
bool guiGreenLvlB3() { return guiState().clientKind == 1 && guiState().levelB > 3; }
bool guiK1LvlB3() { return guiState().clientType == 1 && guiState().levelB > 3; }
// The limit is exclusive: guiKLevelA(3, 4) needs client type 3 and at least level 5.
bool guiKLevelA(int type, int n) { return guiState().clientType == type && guiState().levelA > n; }
bool guiKLevelB(int type, int n) { return guiState().clientType == type && guiState().levelB > n; }
int guiProtocolRevision() { return guiState().revision; }
void guiSetMode(int mode) { guiState().displayMode = mode; }
int guiGetMode() { return guiState().displayMode; }

int guiAlignCode(int c) {
    if (c >= 0 && c <= 15) return c;
    // Digits go on from the plain codes, so '1' is 7 and '9' is 15. The character '3' therefore
    // gives 9, while the number 3 passes through the line above unchanged.
    if (c >= '1' && c <= '9') return c - '1' + 7;
    // Setting bit 0x20 folds upper case into lower case, so 'R' and 'r' both give 3. '0' has no
    // case of its own and ends up as 0.
    switch (c | 0x20) {
    case 'b': {
        const GuiSessionState& s = guiState();
        // Before the settings are read the flag in the state means nothing yet, so the
        // configuration is asked directly.
        const bool split = s.initialised
                               ? s.truncateSplitAlignment
                               : getConfigBool("kalvo.virtualMachine.vm.private.truncateSplitAlignment") == 1;
        return split ? 7 : 6;
    }
    case 't': return 7;
    case 'c': return 4;
    case 'f': return 5;
    case 'l': return 2;
    case 'm': return 1;
    case 'r': return 3;
    default: return 0;
    }
}

int guiFormatAlign() { return guiState().formatAlign; }
int guiNumericAlign() { return guiState().numericAlign; }
bool guiTruncateSplitAlignment() { return guiState().truncateSplitAlignment; }
bool guiPersistentItems() { return guiState().persistentItems; }

// Orders entries by the 16-bit number they start with, in the form that qsort and bsearch expect;
// an entry type sorted with it must keep that number first.
int guiVisitEntryCompare(const void* a, const void* b) {
    const uint16_t x = *static_cast<const uint16_t*>(a), y = *static_cast<const uint16_t*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}
