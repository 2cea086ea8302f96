// Stand-ins of the login values, the bus connection and the code sets.
#include "kernel/srck/context/login_standins.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <string>

#include "kernel/srck/context/thread_context.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

// A keyword's position here is its index into both arrays of LoginValues, so kUserName, kUserEnv
// and kPassword must follow any reordering.
constexpr const char* kKeywords[] = {"USERNAME", "USERENV", "PASSWORD",
                                     "CMDLINE",  "ENVIRON", "STATION"};
constexpr int kKeywordCount = 6;
constexpr int kUserName = 0, kUserEnv = 1, kPassword = 2;
constexpr size_t kUserNameBeforeComma = 255;

struct LoginValues {
    std::string text[kKeywordCount];
    bool present[kKeywordCount] = {};

    // Runs when the session's thread ends, so a password still stored then is overwritten before
    // its memory is released.
    ~LoginValues() { clear(kPassword); }
    void clear(int which) {
        // A plain memset ahead of the clear could be optimised away as a dead store;
        // explicit_bzero is not.
        explicit_bzero(text[which].data(), text[which].size());
        text[which].clear();
        present[which] = false;
    }
    // The answered pointer holds until the same keyword is stored or cleared again. The old text
    // is wiped before the copy, so value must not point into it.
    const char* store(int which, const char* value, size_t length) {
        clear(which);
        text[which].assign(value, length);
        present[which] = true;
        return text[which].c_str();
    }
};

thread_local LoginValues tLogin;

int keywordIndex(const char* keyword) {
    if (!keyword) return -1;
    for (int i = 0; i < kKeywordCount; ++i) {
        if (strcasecmp(keyword, kKeywords[i]) == 0) return i;
    }
    return -1;
}

struct BusStandIn {
    char sessionName[12] = {};
    int port = 0;
    bool busMode = false;
};
thread_local BusStandIn tBus;
// Shared by all threads, unlike the thread_local state above, hence atomic.
std::atomic<bool> gZMBinitFails{false};

}  // namespace

const char* guiSetLoginInfo(const char* keyword, const char* text) {
    const int which = keywordIndex(keyword);
    if (which < 0) return nullptr;
    if (which == kUserName) {
        const char* comma = text ? strchr(text, ',') : nullptr;
        if (!comma) {
            tLogin.clear(kUserEnv);
        } else {
            // "anna,prod,x" gives USERENV "prod,x" and USERNAME "anna". Only this branch applies
            // the 255 limit; a name without a comma is stored whole below.
            tLogin.store(kUserEnv, comma + 1, strlen(comma + 1));
            const size_t length = size_t(comma - text);
            return tLogin.store(kUserName, text,
                                length < kUserNameBeforeComma ? length : kUserNameBeforeComma);
        }
    }
    if (!text) {
        tLogin.clear(which);
        return nullptr;
    }
    return tLogin.store(which, text, strlen(text));
}

const char* guiGetLoginInfo(const char* keyword) {
    const int which = keywordIndex(keyword);
    // The present flag tells a stored empty text, answered as "", from an absent value, answered
    // as null.
    if (which < 0 || !tLogin.present[which]) return nullptr;
    return tLogin.text[which].c_str();
}

void ZMBsetSessionName(const char* name) {
    snprintf(tBus.sessionName, sizeof tBus.sessionName, "%s", name ? name : "");
}

int ZMBinit(int port) {
    // Recorded before the check, so ZMBport also answers a port that was refused, negative ones
    // included.
    tBus.port = port;
    if (port <= 0 || gZMBinitFails.load()) {
        trace(TR_AREA_MISC * 16 + 1, "ZMBinit: failed to connect to ZMBDaemon\n");
        tBus.busMode = false;
        return -1;
    }
    tBus.busMode = true;
    return 0;
}

bool isBusMode() { return tBus.busMode; }
const char* ZMBsessionName() { return tBus.sessionName; }
int ZMBport() { return tBus.port; }
void setZMBinitFails(bool fail) { gZMBinitFails = fail; }

void csRelease() {}
