// The message layer's links table with its idle defaults, and its session state.
#include "kernel/base/message_links.h"

namespace {

int idleRead(const char*, unsigned char*, int) { return -1; }
const char* idleLiteral(int) { return nullptr; }
// Also stands in for endSession, which is why ending a session returns to the caller when no host
// is installed.
void idleInt(int) {}
bool idleFalse() { return false; }
int idleStatus(int, int, int) { return 0; }
// Zero suits both of its uses: no pending file error, and no busy call made by the SQL timer.
int idleZero() { return 0; }
void idleArm(int, SqlTimerCallback, const char*, const char*, void*) {}
void idleVoid() {}
void* idleCreate() { return nullptr; }
void idleSet(void*, const char*, int, int, const char*, int) {}
void idleDetail(void*) {}
void idleTranslate(ZMStr*, const unsigned char*, int) {}
int idleAreaRead(const char*, int, unsigned char*, int) { return -1; }
void* idleSelect(int) { return nullptr; }
void idlePut(const char*, int) {}
void idleAttribute(MessageAttribute) {}
void idleWait(const char*, int) {}

// F is deduced from both arguments, so an idle function whose signature differs from the entry's
// does not compile.
template <class F>
void fill(F*& entry, F* idle) {
    if (!entry) entry = idle;
}

// Entries are listed by hand: a member added to MessageLinks needs a line here, or it stays null
// in the installed table.
MessageLinks filled(const MessageLinks& in) {
    MessageLinks t = in;
    fill(t.readMessage, idleRead);
    fill(t.literal, idleLiteral);
    fill(t.setLogicPoint, idleInt);
    fill(t.busMode, idleFalse);
    fill(t.sendBusStatus, idleStatus);
    fill(t.endSession, idleInt);
    fill(t.pendingFileError, idleZero);
    fill(t.setPendingFileError, idleInt);
    fill(t.armSqlTimer, idleArm);
    fill(t.disarmSqlTimer, idleZero);
    fill(t.sqlAlarmOff, idleFalse);
    fill(t.debuggerNotice, idleVoid);
    fill(t.erdCreate, idleCreate);
    fill(t.erdSet, idleSet);
    fill(t.erdFlush, idleDetail);
    fill(t.erdFree, idleDetail);
    fill(t.erdMarkRewrite, idleDetail);
    fill(t.rollcheck, idleInt);
    fill(t.translateMessage, idleTranslate);
    fill(t.readAreaRecord, idleAreaRead);
    fill(t.msgWinSelect, idleSelect);
    fill(t.msgWinRestore, idleDetail);
    fill(t.clrLine, idleVoid);
    fill(t.crtPut, idlePut);
    fill(t.winSetCurAttr, idleAttribute);
    fill(t.msgWinCopy, idleVoid);
    fill(t.scrMarkPending, idleVoid);
    fill(t.fnkStackClear, idleVoid);
    fill(t.crtFlush, idleVoid);
    fill(t.umsgWait, idleWait);
    return t;
}

MessageLinks& table() {
    // Built on first use, so calls made during static initialisation already find a table without
    // null entries.
    static MessageLinks t = filled(MessageLinks{});
    return t;
}

// One instance per thread, so marks set by one session thread are not seen by another.
thread_local MessageSession tSession;

}  // namespace

MessageLinks setMessageLinks(const MessageLinks& links) {
    // Copied before the overwrite; passing the returned table back to this function restores the
    // earlier state.
    MessageLinks old = table();
    table() = filled(links);
    return old;
}

// The reference stays valid across setMessageLinks, which assigns into the same object, so a held
// reference sees the new entries.
const MessageLinks& messageLinks() { return table(); }

MessageSession& messageSession() { return tSession; }
