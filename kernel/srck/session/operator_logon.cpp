// The operator logon of bus requests against LOGONF.
//
// LOGONF fields read (the record's layout, repo_files.h): 2 the password (its bytes scrambled as
// the field map's encoding chain does, from 0), 3 transparent logon ('Y': no password), 4 to 7
// the names for @TFUNCT, @DFUNCT, @LFUNCT and @XFUNCT, 20 and 21 the two logon numbers, 23 the
// timeout (@TIMEOUT), 26 the operator flag ('Y').
#include <stdio.h>
#include <string.h>

#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fieldmap.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/session/bus_service.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

constexpr int kTrace = TR_AREA_KERNELMGR * 16 + 1;
constexpr int kCacheSize = 10;
constexpr int kLogonKey = 35;
constexpr int kVardefKey = 32;
enum : int {
    kPassword = 2,
    kTransparent = 3,
    kTfunct = 4,
    kNumber1 = 20,
    kNumber2 = 21,
    kTimeout = 23,
    kOperatorFlag = 26,
};
constexpr int kNameVariables[4] = {SV_TFUNCT, SV_DFUNCT, SV_LFUNCT, SV_XFUNCT};

// What a logon sets up in the session.
struct LogonValues {
    int numbers[2] = {};
    int timeout = 0;
    std::string names[4];
    bool operatorFlag = false;
    char moneySymbol = 0;  // 0: none set
};

struct LogonCacheEntry {
    char coDiv[4] = {};
    char operatorId[33] = {};
    bool filled = false;
    LogonValues values;
};

struct LogonCache {
    LogonCacheEntry entries[kCacheSize];
    int count = 0;
};
thread_local LogonCache tCache;

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string padded(const char* text, size_t width) {
    std::string s(text, strnlen(text, width));
    s.resize(width, ' ');
    return s;
}

// Sets a system variable from a text, by the kind of its slot.
void setVariable(int number, const std::string& value) {
    unsigned char* slot = sysVarSlot(number);
    if (!slot) return;
    switch (getUint16(slot) & 3) {
        case 0: ZMStrAssignN(ZMStrOfSlot(slot), value.data(), int(value.size())); break;
        case 3: {
            ZMStrBuffer<kShortMax> text;
            ZMStrAssignN(text.get(), value.data(), int(value.size() > 250 ? 250 : value.size()));
            stoN(text.get(), reinterpret_cast<ZMNum*>(slot + 2));
            break;
        }
        default: break;
    }
}

// The function level's files and work area as a logon found them: it opens its files behind
// them and gives the room back.
struct WorkArea {
    fnl& f;
    uint8_t nfiles, curfil;
    int32_t nvars;
    char* fcbalcp;
    char* varalcp;
    char* nextap;
    FCB* fcbp;
    explicit WorkArea(fnl& level)
        : f(level), nfiles(level.nfiles), curfil(level.curfil), nvars(level.nvars), fcbalcp(level.fcbalcp),
          varalcp(level.varalcp), nextap(level.nextap), fcbp(level.fcbp) {}
    ~WorkArea() {
        f.nfiles = nfiles;
        f.curfil = curfil;
        f.nvars = nvars;
        f.fcbalcp = fcbalcp;
        f.varalcp = varalcp;
        f.nextap = nextap;
        f.fcbp = fcbp;
    }
};

// Opens a repository file of the logon and reads the record of `key`: its FCB, or null (the
// file closed again) when there is none.
FCB* readRecord(char* (*open)(), const std::string& key, int keyLength) {
    fnl& f = threadContext().pGS->fnl;
    if (!open()) return nullptr;
    const int file = f.nfiles;
    FCB* fcb = FILGetpFCB(file);
    if (!fcb) return nullptr;
    f.curfil = uint8_t(file);
    setfcb();
    repoSetKey(fcb, key.c_str(), keyLength);
    const bool error = errorFlag();
    const bool found = dioRead(0) >= 0;
    setErrorFlag(error);
    if (!found) {
        dconrcb(&fcb->rcb);
        return nullptr;
    }
    return fcb;
}

// The stored password, unscrambled, compared as 4GL strings (trailing blanks ignored).
bool passwordMatches(const FCB* fcb, const char* given) {
    std::string stored = repoFieldText(fcb, kPassword);
    uint8_t chain = 0;
    dioUnscramble(reinterpret_cast<unsigned char*>(stored.data()), int(stored.size()), &chain);
    std::string typed = given;
    const bool same = trimmed(stored) == trimmed(typed);
    explicit_bzero(stored.data(), stored.size());
    explicit_bzero(typed.data(), typed.size());
    return same;
}

LogonValues valuesOf(const FCB* fcb) {
    LogonValues v;
    repoFieldNumber(fcb, kNumber1, &v.numbers[0]);
    repoFieldNumber(fcb, kNumber2, &v.numbers[1]);
    repoFieldNumber(fcb, kTimeout, &v.timeout);
    for (int i = 0; i < 4; ++i) v.names[i] = trimmed(repoFieldText(fcb, kTfunct + i));
    v.operatorFlag = repoFieldText(fcb, kOperatorFlag) == "Y";
    return v;
}

// VARDEF "&$@MONEYSYM": its value's first character, or 0.
char moneySymbol() {
    FCB* fcb = readRecord(alcfiVARDEF, "&$@MONEYSYM", kVardefKey);
    if (!fcb) return 0;
    const std::string value = repoFieldText(fcb, 1);
    dconrcb(&fcb->rcb);
    return value.empty() ? 0 : value[0];
}

}  // namespace

void logonCacheClear() { tCache = LogonCache{}; }

bool doOperatorLogon(const char* operatorId, const char* coDiv, const char* password) {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs || !operatorId || !coDiv || !password) return false;
    fnl& f = gs->fnl;
    const WorkArea kept(f);

    // Step 1: the cache (operator over 32 characters, co/div over 3).
    const std::string op = padded(operatorId, 32);
    std::string division = padded(coDiv, 3);
    bool defaulted = false;
    if (trimmed(division).empty()) {
        const ZMStr* comp = sysVarStr(SV_COMP);
        division = padded(comp ? std::string(strText(comp), size_t(strLength(comp))).c_str() : "", 3);
        defaulted = true;
    }
    LogonCacheEntry* cached = nullptr;
    for (int i = 0; i < tCache.count; ++i) {
        LogonCacheEntry& e = tCache.entries[i];
        if (e.filled && padded(e.operatorId, 32) == op && padded(e.coDiv, 3) == division) cached = &e;
    }

    // Step 4: the operator's record, checked before anything is set.
    trace(kTrace, "OperId '%.*s', CoDiv '%.*s'%s\n", 32, operatorId, 3, division.c_str(),
          defaulted ? " [= Default]" : "");
    FCB* fcb = readRecord(alcfiLOGONF, division + op, kLogonKey);
    if (!fcb) {
        trace(kTrace, "doOperatorLogon: Unknown %s\n", operatorId);
        return false;
    }
    if (repoFieldText(fcb, kTransparent) == "Y") {
        trace(kTrace, "doOperatorLogon: Transparent Logon enabled for %s\n", operatorId);
    } else if (!passwordMatches(fcb, password)) {
        trace(kTrace, "doOperatorLogon: Incorrect Password for %s\n", operatorId);
        dconrcb(&fcb->rcb);
        return false;
    }
    LogonValues values = cached ? cached->values : valuesOf(fcb);
    dconrcb(&fcb->rcb);

    // Steps 5 and 6: the session becomes the operator's.
    trace(kTrace, "doOperatorLogon: KalVO logon successful: %s\n", operatorId);
    const std::string company = trimmed(division);
    setVariable(SV_COMP, company);
    setVariable(SV_OPR, trimmed(op));
    UTBSetUserIds(company.c_str(), trimmed(op).c_str());
    gs->operatorFlag = values.operatorFlag ? 1 : 0;
    gs->logonNumbers[0] = values.numbers[0];
    gs->logonNumbers[1] = values.numbers[1];
    setVariable(SV_TIMEOUT, std::to_string(values.timeout));
    for (int i = 0; i < 4; ++i) setVariable(kNameVariables[i], values.names[i]);
    fnlSetBit(f, SB_LOGGED_ON, true);
    if (const char symbol = moneySymbol()) values.moneySymbol = symbol;
    if (values.moneySymbol) gs->moneySymbol = values.moneySymbol;
    if (!cached && tCache.count < kCacheSize) {
        LogonCacheEntry& e = tCache.entries[tCache.count++];
        snprintf(e.coDiv, sizeof e.coDiv, "%s", company.c_str());
        snprintf(e.operatorId, sizeof e.operatorId, "%s", trimmed(op).c_str());
        e.values = values;
        e.filled = true;
    } else if (cached) {
        cached->values.moneySymbol = values.moneySymbol;
    }
    return true;
}
