// The session host's entries of the message layer's links table.
#include "kernel/srck/context/message_links.h"

#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "kernel/base/messages.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/sql/qgsession.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/generator/genspc.h"
#include "kernel/srck/logic/lgc_builtins.h"
#include "kernel/srck/session/bus_service.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/text_window.h"

namespace {

std::once_flag gOnce;

// Reads MSGF through the session's record-read hook. A message lookup reports other errors:
// it leaves the file layer's error state as it found it.
int readMessage(const char* key, unsigned char* record, int capacity) {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs || !gs->mem.msgf) return -1;
    FileLayerState& files = fileLayer();
    const int32_t filerrno = files.filerrno;
    const int16_t iost = files.iost;
    const int pending = fsFileErrno();
    char k[kMessageKeyLength + 1];
    memcpy(k, key, kMessageKeyLength);
    k[kMessageKeyLength] = '\0';
    int length = connrcb(gs->mem.msgf) < 0 ? -1 : 0;
    if (length == 0) length = files.hooks.read(gs->mem.msgf, record, capacity, k, SY_EQ, 0, 0);
    files.filerrno = filerrno;
    files.iost = iost;
    fsSetFileErrno(pending);
    return length;
}

void setLogicPoint(int code) { threadContext().logicPoint = code; }

bool busMode() {
    const GlobalStructure* gs = threadContext().pGS;
    return (gs && gs->busSession) || isBusMode();
}

void endSession(int code) { zanxit(code); }

// The pending file error of the session (outside one there is none, and no interface state is
// made for it).
int pendingFileError() { return threadContext().pGS ? fsFileErrno() : 0; }
void setPendingFileError(int number) {
    if (threadContext().pGS) fsSetFileErrno(number);
}

void armSqlTimer(int seconds, SqlTimerCallback callback, const char* data, const char* statusText,
                 void* argument) {
    UTBSetTimer(seconds, seconds, callback, data, statusText, argument);
}

// A message use: while generating from the generation's DBSLREF, else the stand-in's records.
int areaRead(const char* key, int keyLength, unsigned char* record, int capacity) {
    return genRunning() ? genMessageRefRead(key, keyLength, record, capacity)
                        : generatorAreaRead(key, keyLength, record, capacity);
}

void debuggerNotice() { zanDbgCheckBreak(134, static_cast<void*>(nullptr)); }

// The message output's screen calls over the terminal layer's message window.
void putText(const char* text, int length) {
    if (text && length > 0) crtPut(reinterpret_cast<const uint8_t*>(text), length);
}
void messageAttribute(MessageAttribute attribute) {
    screenOutput().currentAttr = attrStackByte(attribute == MessageAttribute::kHelp ? AS_HELP : AS_MESSAGE);
}
void copyMessageWindow() {
    if (TextWindow* line = winMessageLine()) winRefresh(line);
}
void userMessage(const char* text, int wait) {
    ZMStrBuffer<250> message;
    const int length = text ? int(strlen(text)) : 0;
    ZMStrAssignN(message.get(), text ? text : "", length < 250 ? length : 250);
    umsgShow(message.get(), wait);
}

// The logic's UMSG on the session's screen: the text with its inserts for %1 .. %n on the
// message line, where a terminal waits for a key; a GUI client gets it as a hint.
void showUserMessage(const ZMStr* text, int, const ZMStr* const* inserts) {
    char message[kMessageBuffer] = "";
    if (text && zmlayout::strText(text))
        snprintf(message, sizeof message, "%.*s", zmlayout::strLength(text), zmlayout::strText(text));
    int length = int(strlen(message));
    int n = 0;
    for (const ZMStr* const* insert = inserts; insert && *insert; ++insert)
        length = ERRSubstParam(0x88, message, int(sizeof message), ++n, *insert);
    ZMStrBuffer<250> shown;
    ZMStrAssignN(shown.get(), message, std::min(length, 250));
    umsgShow(shown.get(), -1);
}

}  // namespace

void linkMessagesToSession() {
    std::call_once(gOnce, [] {
        MessageLinks t = messageLinks();
        t.readMessage = readMessage;
        t.literal = sessionLiteral;
        t.setLogicPoint = setLogicPoint;
        t.busMode = busMode;
        t.sendBusStatus = ZMBsendStatus;
        t.endSession = endSession;
        t.pendingFileError = pendingFileError;
        t.setPendingFileError = setPendingFileError;
        t.armSqlTimer = armSqlTimer;
        t.disarmSqlTimer = UTBClearTimer;
        t.sqlAlarmOff = [] { return qgEnvFlag(1) != 0; };
        t.debuggerNotice = debuggerNotice;
        t.erdCreate = ERDCreate;
        t.erdSet = ERDSet;
        t.erdFlush = ERDFlush;
        t.erdFree = ERDFree;
        t.erdMarkRewrite = ERDMarkRewrite;
        t.rollcheck = rollcheckRecorded;
        t.translateMessage = Lexicon_TranslateMessage;
        t.readAreaRecord = areaRead;
        t.msgWinSelect = msgWinSelect;
        t.msgWinRestore = msgWinRestore;
        t.clrLine = clrLine;
        t.crtPut = putText;
        t.winSetCurAttr = messageAttribute;
        t.msgWinCopy = copyMessageWindow;
        t.scrMarkPending = scrMarkPending;
        t.fnkStackClear = fnkStackClear;
        t.crtFlush = crtFlush;
        t.umsgWait = userMessage;
        setMessageLinks(t);
        linkScreenSeams();
    });
}

void initMessageOutput(GlobalStructure*) {
    ERRInitSession();
    fsBindPendingErrorClear(ERRClearLastError);
    sessionOnRelease(ERRFreeDetail);
    // The binding gives the thread a file-system interface state even where no file is ever
    // opened; it goes with the session's memory (a state the file layer ended is gone already).
    sessionOnRelease(fsSessionEnd);
}

void linkUserMessagesToScreen() { lgcMessageHooks().umsg = showUserMessage; }
