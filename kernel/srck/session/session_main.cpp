// The body of a session thread and its small services.
#include "kernel/srck/session/session_main.h"
#include "kernel/srck/session/bus_report.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <locale.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kernel/base/containers.h"
#include "kernel/base/env.h"
#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fsi.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/login_standins.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/procfun.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/gui/gui_hints.h"
#include "kernel/srck/gui/gui_start.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/session/bus_service.h"
#include "kernel/srck/session/kernel_args.h"
#include "kernel/srck/session/login.h"
#include "kernel/srck/session/runloop.h"
#include "kernel/srck/session/session_thread.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/sock.h"
#include "kernel/zmbus/zmbus.h"

namespace {

constexpr int kTrace = TR_AREA_MISC * 16 + 1;
// The ISAM engine's error when every session slot of the process is taken.
constexpr int kIsamNoSessionSlot = 130;
// The session main's test compares this text literally, so a new version text has to change there
// as well.
constexpr char kVersion[] = "9.50.14 (9.50.14.0) PR";

// Atomic because all session threads share it; the three records below exist once per thread and
// need no lock.
std::atomic<SessionBody> gBody{nullptr};
thread_local SessionMainControl tControl;
// getSessionRequest hands out this record's address, and zanxit frees the request through it, so
// the pointer belongs to the calling thread only.
thread_local SessionRequest tRequest;
thread_local SessionSettings tSettings;

// A session's locale: the environment's, with LC_NUMERIC kept "C" so that number texts written
// through snprintf keep "." whatever the environment says. Built once; setlocale is never called
// (it is process-wide).
locale_t sessionLocale() {
    // The static initialiser runs once even when several session threads get here together. The
    // locale is never freed, since each of those threads keeps using it.
    static locale_t locale = [] {
        locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
        // newlocale fails when the environment names a locale the system lacks; "C" is the
        // fallback.
        if (!l) l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        if (l) {
            // On success newlocale takes over its base l, which must not be used again. On failure
            // l is untouched and stays the answer, so it is replaced only when c is set.
            locale_t c = newlocale(LC_NUMERIC_MASK, "C", l);
            if (c) l = c;
        }
        return l;
    }();
    return locale;
}

// The services the session's layers reach through process-wide links.
void bindSessionLinks() {
    // The links are process-wide while each session thread calls this, so call_once keeps two
    // starting sessions from writing them at the same time.
    static std::once_flag once;
    std::call_once(once, [] {
        ProcfunLinks& links = procfunLinks();
        links.JOBSetActiveStatus = JOBSetActiveStatus;
        links.setFailReason = setFailReason;
    });
}

// A socket of -1 means none was opened, and closeStatsClient then skips the close.
struct StatsdClient {
    int socket = -1;
    sockaddr_in server{};
};

// Prepares a UDP socket and the server's address without sending anything. inet_pton takes only a
// dotted IPv4 address, so a host name such as "localhost" gives null, as does a failing socket
// call. The caller owns the result and gives it up through closeStatsClient.
void* statsdOpen(const char* host, int port) {
    // The range is checked before the cast to 16 bits, which would turn 65537 into port 1.
    if (!host || port <= 0 || port > 65535) return nullptr;
    auto* client = new StatsdClient;
    client->server.sin_family = AF_INET;
    client->server.sin_port = htons(uint16_t(port));
    // The address is tested first, so a bad one opens no socket and deleting the client is enough.
    if (inet_pton(AF_INET, host, &client->server.sin_addr) != 1 ||
        (client->socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) < 0) {
        delete client;
        return nullptr;
    }
    return client;
}

// Asks the session's live mode, not tSettings.gui: a batch-queue session has guiMode 0 even when
// the configuration enables the GUI.
bool guiOn() {
    GlobalStructure* g = threadContext().pGS;
    return g && g->guiMode != 0;
}

void guiHint(int hint, const std::string& text) { guiHintText(hint, text.c_str(), int(text.size())); }
constexpr int kHintMessage = 4;

// Steps 7 and 8: the logon and the user's ids.
void logOn(const KernelArgs& args, bool queueSession, bool busRoad) {
    ThreadContext& tc = threadContext();
    // These are the weakest values: a GUI client's own line replaces them, and the user's profile
    // goes over both.
    const char* operatorId = args.operatorId;
    const char* coDiv = args.coDiv;
    if (guiOn()) {
        // The client's own command line ("ZAN" and its words) gives the operator.
        int clientCount = 0;
        char** clientArgv = nullptr;
        if (guiClientCmdLine(&clientCount, &clientArgv)) {
            // Both ids come from the client's line together, even where it leaves one out; the
            // server's value is then not kept.
            const KernelArgs& client = krnlParseArgs(clientCount, clientArgv, KernelArgsOrigin::Client);
            operatorId = client.operatorId;
            coDiv = client.coDiv;
        }
        char reason[256] = {};
        const int valid = doValidateLoginInfo(1, guiGetLoginInfo("USERNAME"), guiGetLoginInfo("PASSWORD"),
                                              reason, sizeof reason);
        if (!valid) {
            trace(kTrace, "main: Login validation failed :- %s\n", reason);
            guiHint(kHintMessage, reason);
            sysexit(-1);
        }
        trace(kTrace, "main: Login validation succeeded\n");
    } else if (!busRoad && !queueSession && tc.clientSocket != -1) {
        // Only a terminal client with a socket is asked here. Bus sessions, batch-queue sessions
        // and sessions without a client socket go on to the profile directly.
        if (!userid()) sysexit(-1);
    }
    char profileCoDiv[4] = {}, profileOperator[33] = {};
    applyUserProfile(profileCoDiv, profileOperator);
    // Each id is chosen by itself: with an empty profile co/div and profile operator OP9, a
    // command line of OP1 X01 gives OP9 with X01.
    const char* finalCoDiv = profileCoDiv[0] ? profileCoDiv : coDiv;
    const char* finalOperator = profileOperator[0] ? profileOperator : operatorId;
    UTBSetUserIds(finalCoDiv, finalOperator);
    trace(kTrace, "main: operator '%s' co/div '%s'\n", finalOperator ? finalOperator : "",
          finalCoDiv ? finalCoDiv : "");
}

}  // namespace

// exchange stores the new body and fetches the old one in one step, so a caller can put the old
// one back later.
SessionBody setSessionBody(SessionBody body) { return gBody.exchange(body); }
const SessionSettings& sessionSettings() { return tSettings; }

// Only the answer 1 from getConfigBool counts as on; any other leaves the setting off. `initial`
// is traced and changes nothing.
int check_environment(int initial) {
    trace(kTrace, "check_environment: initial=%d\n", initial);
    tSettings.gui = getConfigBool("kalvo.virtualMachine.vm.public.enableGUI") == 1;
    trace(kTrace, "check_environment: GUI %sabled\n", tSettings.gui ? "en" : "dis");
    tSettings.guiWcrt = tSettings.gui && getConfigBool("kalvo.virtualMachine.vm.private.guiWcrt") == 1;
    trace(kTrace, "check_environment: exit, gui=%c, gui_wcrt=%c\n", tSettings.gui ? 'Y' : 'N',
          tSettings.guiWcrt ? 'Y' : 'N');
    return 0;
}

int initHomeDir() {
    const char* home = getConfigString("kalvo.virtualMachine.vm.public.home");
    // A home of 255 characters is kept and one of 256 is dropped whole, never cut to a different
    // directory. srck::main ends the session when this answers 0.
    const bool kept = home && home[0] && strlen(home) < 256;
    tSettings.homeDir = kept ? home : "";
    return kept ? 1 : 0;
}

void initSignedEbcdic() {
    tSettings.signedEbcdic = getConfigBool("kalvo.virtualMachine.vm.public.signedEbcdic") == 1;
}
SessionBody sessionBody() { return gBody.load(); }
SessionMainControl& sessionMainControl() { return tControl; }

const char* kernelVersion() {
    threadContext().exit_sig = 0;
    return kVersion;
}

int fileStatusBitsNeeded(int mode, bool optionY) {
    // Indexed by access mode, each entry a mask: mode 4 needs bits 1 and 2, which is 3. A mode
    // outside 0 to 6 needs none, so mode 7 gives 0, or 4 with the option.
    static const int kBits[] = {1, 2, 4, 8, 1 | 2, 1 | 2 | 4, 2 | 4};
    int bits = mode >= 0 && mode <= 6 ? kBits[mode] : 0;
    // Or-ing leaves a mask that already has bit 4 alone (mode 5 stays 7), while mode 3 goes from 8
    // to 12.
    if (optionY) bits |= 4;
    return bits;
}

int fileStatusScan() {
    // Each file of the function, selected in turn, against the modes of its four access slots.
    GlobalStructure* g = threadContext().pGS;
    if (!g || !g->fnl.fcbtp) return 0;
    fnl& f = g->fnl;
    // The scan borrows the function's current-file selection, so the number is saved here and
    // selected again at the end, also after a failure.
    const uint8_t saved = f.curfil;
    int result = 0;
    for (int file = 1; file <= fnspec().filcnt && result == 0; ++file) {
        f.curfil = uint8_t(file);
        // setfcb has to follow each change of curfil, because fcbp is read for the newly selected
        // file.
        setfcb();
        const FCB* fcb = f.fcbp;
        if (!fcb) continue;
        for (uint8_t mode : fcb->lsmode) {
            const int needed = fileStatusBitsNeeded(mode, fcb->encseed == 'Y');
            // All needed bits must be present: with mode 4 (needs 3) and secperm 1, the masked
            // value is 1 and the file fails.
            if ((fcb->secperm & needed) != needed) {
                threadContext().logicPoint = 116;
                result = -1;
                // This leaves only the loop over the slots; the file loop stops through its test
                // of result.
                break;
            }
        }
    }
    f.curfil = saved;
    setfcb();
    return result;
}

SessionRequest* getSessionRequest() { return &tRequest; }

int statsEnabled() { return threadContext().statsEnabled; }

// Clears the pointer and the flag together, so a second call finds nothing to close.
void closeStatsClient() {
    ThreadContext& tc = threadContext();
    // The context holds the client as void*, so only a pointer from statsdOpen may be stored
    // there.
    if (auto* client = static_cast<StatsdClient*>(tc.statsClient)) {
        if (client->socket >= 0) close(client->socket);
        delete client;
    }
    tc.statsClient = nullptr;
    tc.statsEnabled = 0;
}

void InitializeStatsDConfiguration() {
    ThreadContext& tc = threadContext();
    trace(kTrace, "InitializeStatsDConfiguration: Entry\n");
    const char* host = getConfigString("kalvo.virtualMachine.vm.public.statsDataHost");
    if (!host || !host[0] || strlen(host) > 29) {
        // A longer host is skipped, never cut to another name.
        trace(kTrace, "InitializeStatsDConfiguration: Skipping StatsD configuration\n");
        return;
    }
    const char* port = getConfigString("kalvo.virtualMachine.vm.public.statsDataPort");
    if (!port || !port[0]) {
        trace(kTrace, "InitializeStatsDConfiguration: StatsD port not specified\n");
        return;
    }
    // Only the first character is checked; atoi then stops at the first non-digit, so "8125x"
    // gives 8125. The cast matters because isdigit is undefined for negative char values.
    if (!isdigit(static_cast<unsigned char>(port[0]))) {
        trace(kTrace, "InitializeStatsDConfiguration: Invalid StatsD port specified\n");
        return;
    }
    // The session main calls this again after every restart, so the previous client is closed
    // before its pointer is overwritten.
    closeStatsClient();
    tc.statsClient = statsdOpen(host, atoi(port));
    // A host that is not a numeric address, or a port out of range, leaves statistics off here,
    // although the trace still says normal exit.
    tc.statsEnabled = tc.statsClient ? 1 : 0;
    trace(kTrace, "InitializeStatsDConfiguration: Normal Exit\n");
}

int openBatchList(char letter) {
    recordNeighbourCall(std::string("openBatchList ") + letter);
    // errno is set after the call has been recorded, so the recording cannot disturb what the
    // caller reads.
    if (tControl.batchListFd < 0) errno = tControl.batchListErrno;
    return tControl.batchListFd;
}

void setupWPXFunctionPointers(int on) {
    trace(kTrace, "Entered setupWPXFunctionPointers %s\n", on == 1 ? "TRUE" : "FALSE");
}

// Start-up runs once in a fixed order: command line, modes, logon, home, file system, session
// data. The loop at the end then serves every restart, so only work that must be repeated belongs
// inside it. The thread's context needs its pGS set before this is called.
void srck::main(int argc, char** argv) {
    ThreadContext& tc = threadContext();
    // A session may run for hours: the interpreter's and the function call's seam records are
    // for tests.
    lgcSeamControl().record = false;
    fnSeamControl().record = false;
    runSessionMainHook(argc, argv);
    sockInit();
    bindSessionLinks();
    bindFunctionLoader();
    setFnExecHook(tControl.execHook ? tControl.execHook : procfun);
    runLoopReset();

    // Step 1: profiler and monitor hooks off (a session handed a bus socket profiles), events
    // from warnings up, no code sets loaded, the locale, no persistent GUI objects.
    ProfileSetHooks(0);
    setupWPXFunctionPointers(0);
    trace(kTrace, "main.c: WPX Function pointers set to FALSE\n");
    if (tc.userEntry && tc.userEntry->busSocket != -1) ProfileStartProfile();
    evtSetThreshold(EVT_WARNING);
    csInit();
    logonCacheClear();
    // uselocale switches the calling thread only, so other threads keep their own locale.
    if (locale_t l = sessionLocale()) uselocale(l);
    POTInit();

    // Step 2: the command line.
    const KernelArgs& args = krnlParseArgs(argc, argv, KernelArgsOrigin::Server);
    // The dump ends the session before the home directory is checked, so it works without one.
    if (args.dumpConfig) {
        dumpConfig();
        sysexit(0);
    }
    GlobalStructure& g = *tc.pGS;
    // Step 3: no profile ini path yet, output to standard output, the GUI settings.
    tSettings = SessionSettings{};
    if (ProfileSettings* profile = profileSettings()) profile->profIniPath[0] = '\0';
    g.batchOutput = 1;
    // Must follow the reset of tSettings above, which would wipe the GUI settings it reads.
    check_environment(1);

    // Step 4: a batch-queue (or tool) session.
    const bool toolSession = args.operatorId && strncmp(args.operatorId, "DXR", 3) == 0;
    const bool queueSession = args.operatorId && (strncmp(args.operatorId, "QUE", 3) == 0 || toolSession);
    if (queueSession) {
        g.ownQueueId = args.queueId;
        if (args.secondPositional) guiSetLoginInfo("USERNAME", args.secondPositional);
    }
    const UserBlock* entry = tc.userEntry;
    // A bus session: the command line's session name connected it to the bus daemon, or its
    // bus socket was handed over.
    const bool busRoad = isBusMode() || (entry && entry->busSocket != -1);
    if (busRoad) g.busSession = 1;

    // Steps 5 and 6: starting up; terminal or GUI mode.
    setStartingUp(true);
    clearClientStartup();
    {
        const char* type = getConfigString("kalvo.virtualMachine.vm.public.terminal.type");
        // Cuts the type to 32 characters and the terminator.
        snprintf(tSettings.terminalType, sizeof tSettings.terminalType, "%s", type ? type : "");
    }
    if (queueSession) {
        g.guiMode = 0;
        g.clientOutputSocket = 0;
    } else {
        g.guiMode = getConfigBool("kalvo.virtualMachine.vm.public.enableGUI") == 1 ? 1 : 0;
        const char* use = getConfigString("kalvo.virtualMachine.network.socket.useForClientOutput");
        // useLast wins over useForClientOutput: with useLast true and the other set to "no",
        // output still goes to the client by the last-socket rule.
        if (getConfigBool("kalvo.virtualMachine.network.socket.useLast") == 1) {
            g.clientOutputSocket = 1;
            tSettings.lastSocket = true;
        } else if (use && use[0]) {
            // The first letter decides in either case: "No" gives 0, "last" gives 1 with the
            // last-socket rule, and "yes" gives plain 1.
            g.clientOutputSocket = use[0] == 'n' || use[0] == 'N' ? 0 : 1;
            tSettings.lastSocket = use[0] == 'l' || use[0] == 'L';
        }
    }
    guiSetModeOn(g.guiMode != 0);
    setTerminalType(tSettings.terminalType);
    trace(kTrace, "main: terminal type '%s', client output %d%s\n", tSettings.terminalType, g.clientOutputSocket,
          tSettings.lastSocket ? ", last socket" : "");
    // The GUI start has to come before logOn, which reads the client's command line and login
    // values.
    if (guiOn() && !busRoad) guiInit(0);

    // Steps 7 to 9.
    logOn(args, queueSession, busRoad);
    recordNeighbourCall("wpxRegister");

    // Step 10: the home directory.
    initSignedEbcdic();
    if (!initHomeDir()) {
        trace(kTrace, "\n");
        trace(kTrace, "main: Exit - Bad Env - KALVO_HOME Path?\n");
        trace(kTrace, "\n");
        evtReport(EVT_WARNING, 0x40000000u, 1, "Exit - Bad Env - KALVO_HOME Path?");
        zanxit(1);
    }

    // Step 11: the default file system.
    if (const int e = tControl.defaultFsError ? tControl.defaultFsError : fs_fsetup(0)) {
        char text[96];
        snprintf(text, sizeof text,
                 busRoad ? "Bus mode kernel failed to initialize default filesystem, error %d"
                         : "Failed to initialize default filesystem, error %d",
                 e);
        // A GUI client gets a hint and a terminal session a debug message; a bus session has only
        // the event below.
        if (guiOn()) guiHint(kHintMessage, text);
        else if (!busRoad) recordNeighbourCall(std::string("debugMessage ") + text);
        evtReport(EVT_ERROR, 0xC0000001u, 1, text);
        if (!busRoad && !guiOn()) {
            // A terminal client is told before the connection closes: the ISAM engine's session
            // slots (MAXUSERS a process) may all be taken by other sessions.
            char reason[64];
            // The slot shortage is recognised by the engine's own error number, not by e, which is
            // the set-up call's answer.
            if (fsFileErrno() == kIsamNoSessionSlot) snprintf(reason, sizeof reason, "no file session is free");
            else snprintf(reason, sizeof reason, "the file system did not start, error %d", e);
            refuseSessionClient(reason);
        }
        sysexit(-1);
    }

    // Step 12: the logged error numbers and the session's database map.
    errLogSetInit();
    // freeEnv is registered for the session's release only when buildEnv answers 0.
    if (buildEnv(&args) == 0) sessionOnRelease(freeEnv);

    // Step 13: a batch-queue session writes to its batch list file.
    if (queueSession) {
        const int fd = openBatchList(g.ownQueueId);
        g.batchOutput = int16_t(fd);
        if (fd == -1) {
            char number[16];
            // The width pads to four places, so errno 2 is reported as "   2".
            snprintf(number, sizeof number, "%4.0d", errno);
            evtReport(EVT_ERROR, 0xC0000104u, 1, number);
            zanxit(1);
        }
    }

    // Steps 14 to 16.
    catchsig(0);
    {
        // Reads back the ids that logOn stored, so this must stay after the logon.
        const UserBlock* own = UTBGetUserEntry(-1);
        prepareSessionData(0, own ? own->operatorId : nullptr, own ? own->coDiv : nullptr, true);
    }
    // A GUI client learns the session's screen size.
    if (guiOn() && !busRoad) guiHints(GH_RESIZE_WIN);
    if (!busRoad && !toolSession) {
        // Step 15: the GUI client's second start step, else a terminal session.
        if (guiOn()) guiInit(1);
        else tSettings.terminalSession = true;
    }
    if (!busRoad) clrcrt();
    else if (zmbReportBufferInit() != 0) {
        trace(kTrace, "main: no bus report buffer\n");
        sysexit(-1);
    }

    // Steps 17 to 23: the session restart point.
    int status = 0;
    for (;;) {
        try {
            // Taken on the first pass and after a restart with status 0. Any other status goes to
            // processInterrupt, inside the try so that a restart it throws is caught below.
            if (status == 0) setInterruptsEnabled(true);
            else processInterrupt(status);
            crtFlush();
            if (queueSession) {
                // Done on every pass, so a restarted queue session returns to its reader. READQUE
                // is left as a pending link and runs after LOGON.
                ZMStrAssign(g.fnl.funp, g.readQueueFunction.get());
                ZMStrAssign(g.fnl.cfunp, g.fnl.funp);
                LoadState& ls = loadState();
                ls.linkName = "READQUE";
                ls.linkPending = true;
            }
            InitializeStatsDConfiguration();
            // A bus session whose exitInterrupt is set also takes this road instead of serving
            // requests.
            if (!busRoad || runLoopState().exitInterrupt) {
                SessionWorkspace ws;
                ZMWspInit(queueSession ? 1 : 0, &ws);
                REQInit(&tRequest, nullptr, nullptr, nullptr, nullptr);
                fnLevel('I');
                // The run loop has to be installed before ZMWspExec, which goes on into it after
                // the LOGON job.
                setSessionRunLoop(sessionRunLoop);
                ZMWspExec(&tRequest, &ws);
                REQFree(&tRequest);
                // zanxit frees the session's request again unless the session is already exiting,
                // so REQFree must accept one that has been freed.
                zanxit(0);
            }
            // The bus road serves task requests (the bus request service).
            trace(kTrace, "main: bus road\n");
            busRequestLoop(&tRequest);
        } catch (const RestartException& restart) {
            // status lives outside the try, so it carries the restart's reason into the next pass.
            // Other exceptions are not caught here and leave the function.
            status = restart.status;
        }
    }
}
