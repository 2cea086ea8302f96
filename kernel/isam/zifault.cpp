/*
 * Counts passes through one named point and, at the chosen pass, announces itself and then ends or
 * stops the process. The point comes from an environment text, parsed once, or directly from a
 * test; both ways end in the same arming function. The armed flag is the gate: call sites test it
 * first, and only then does a pass compare names and draw a number from the shared counter.
 */
#include "kernel/isam/zifault.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mutex>

std::atomic<bool> ziFaultArmed{false};

namespace {

struct ArmedPoint {
    char name[64] = {};
    long pass = 0;
    ZiFaultAction action = ZiFaultAction::none;
};

ArmedPoint armed;                 // written only while ziFaultArmed is false
std::atomic<long> passes{0};
std::atomic<void (*)(const char*, ZiFaultAction)> hook{nullptr};
std::once_flag environmentRead;

const char* actionName(ZiFaultAction a) {
    switch (a) {
    case ZiFaultAction::kill: return "kill";
    case ZiFaultAction::abort: return "abort";
    case ZiFaultAction::stop: return "stop";
    case ZiFaultAction::none: break;
    }
    return "none";
}

}  // namespace

bool ziFaultParse(const char* text, char* name, size_t nameSize, long& pass, ZiFaultAction& action) {
    const char* c1 = text ? strchr(text, ':') : nullptr;
    const char* c2 = c1 ? strchr(c1 + 1, ':') : nullptr;
    // The name must be non-empty and leave room for its terminator in nameSize bytes.
    if (!c1 || !c2 || c1 == text || static_cast<size_t>(c1 - text) >= nameSize) return false;
    char* end = nullptr;
    const long n = strtol(c1 + 1, &end, 10);
    // The number must end exactly at the second colon, so "2x" is refused. An empty number does
    // end there, but strtol answers 0 for it and the n < 1 test refuses it.
    if (end != c2 || n < 1) return false;
    const char* act = c2 + 1;
    if (strcmp(act, "kill") == 0)
        action = ZiFaultAction::kill;
    else if (strcmp(act, "abort") == 0)
        action = ZiFaultAction::abort;
    else if (strcmp(act, "stop") == 0)
        action = ZiFaultAction::stop;
    else
        return false;
    // Name and pass are stored after the last check, so a refused text leaves every output as it
    // was.
    memcpy(name, text, static_cast<size_t>(c1 - text));
    name[c1 - text] = '\0';
    pass = n;
    return true;
}

void ziFaultArm(const char* name, long pass, ZiFaultAction action) {
    // The flag is lowered before the fields change and raised after they are complete; the count
    // restarts with every arming.
    ziFaultArmed.store(false);
    passes.store(0);
    if (!name || !*name || action == ZiFaultAction::none) return;
    snprintf(armed.name, sizeof armed.name, "%s", name);
    armed.pass = pass;
    armed.action = action;
    ziFaultArmed.store(true);
}

void ziFaultArmFromEnvironment() {
    std::call_once(environmentRead, [] {
        const char* text = getenv("KALVO_FAULT");
        if (!text || !*text) return;
        char name[sizeof armed.name];
        long pass = 0;
        ZiFaultAction action = ZiFaultAction::none;
        if (!ziFaultParse(text, name, sizeof name, pass, action)) {
            fprintf(stderr, "KALVO_FAULT \"%s\" is not <name>:<n>:kill|abort|stop; nothing armed\n", text);
            return;
        }
        ziFaultArm(name, pass, action);
    });
}

void ziFaultSetHook(void (*h)(const char*, ZiFaultAction)) { hook.store(h); }

void ziFaultPass(const char* name) {
    if (strcmp(name, armed.name) != 0) return;
    // fetch_add gives each passing thread its own number, so one arming acts at a single pass and
    // later passes run on.
    const long n = passes.fetch_add(1) + 1;
    if (n != armed.pass) return;
    // The longest line is 12 + 63 + 1 + 19 + 1 + 5 + 1 = 102 characters, so it fits.
    char line[128];
    const int len = snprintf(line, sizeof line, "KALVO_FAULT %s %ld %s\n", name, n, actionName(armed.action));
    // Written directly, not through stdio, because SIGKILL would discard buffered output.
    if (len > 0) (void)!write(STDERR_FILENO, line, static_cast<size_t>(len));
    if (auto* h = hook.load()) h(name, armed.action);
    switch (armed.action) {
    case ZiFaultAction::kill:
        raise(SIGKILL);
        break;
    case ZiFaultAction::abort: {
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        abort();
    }
    case ZiFaultAction::stop:
        raise(SIGSTOP);
        break;
    case ZiFaultAction::none:
        break;
    }
}
