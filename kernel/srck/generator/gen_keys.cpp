// The function keys of a screen LS (gen_ls.h).
//
// Section, as the loader reads it: a count c, c entries {key, action, value (16 bits), menu},
// the function-name list and the usage-text list, each a 16-bit length and zero-terminated
// texts (both empty without keys). Actions: 1 logic, 2 LS call, 3 function link (value 2k - 1 for the k-th
// link), 4 clear, 5 function call, 6 separator.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include "kernel/base/messages.h"
#include "kernel/base/thread_state.h"
#include "kernel/config/config.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/generator/gen_ls.h"
#include "kernel/srck/generator/gen_ls_internal.h"
#include "kernel/srck/generator/lgc_compile.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/traceutil/traceutil.h"

using namespace genls_detail;

namespace {

// Builds the function-key section of one screen LS and adds its size to the caller's area.
// gen_ufkeys first collects the keys, either from ten fields of LSDEF or from up to 200 slots
// spread over LSFUN1 and LSFUN2, and writes bytes only when the list is complete, because the key
// count comes first. pfklogic turns a logic number or a global logic name into the 16-bit value of
// a key. The failures detected here raise a message, set the error flag and come back as a nonzero
// result.
constexpr int kOldKeys = 10, kNewKeys = 200;
// Indexed by Key::action, for the trace only. The entry at index 6 keeps a separator key inside
// the array.
const char* const kActionNames[] = {"Invalid UFKMASK value", "Logic", "LScall", "FN link", "Clear UFKEY", "FNcall",
                                    "Invalid UFKMASK value"};

// One collected key. The number is the zero-based slot, 0 to 199, so it fits the byte it is
// written to. The function stays empty except for actions 3 and 5, and an empty one adds nothing
// to the name list.
struct Key {
    Key(int n, int a) : number(n), action(a) {}
    int number;
    int action;
    uint16_t value = 0;
    int menu = 0;
    std::string function;  // FN link and FNcall
    std::string usage;
};

std::string rtrim(std::string t) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// Compares the text with FUNCTDEF fields 171 to 180 and gives the one-based position, so a match
// in field 173 gives 3. An empty or unknown text gives 0.
int menuNumber(const std::string& menu) {
    if (menu.empty()) return 0;
    for (int i = 0; i < 10; ++i)
        if (text(kGfFunctdef, 171 + i) == menu) return i + 1;
    return 0;
}

}  // namespace

// A target that starts with a digit is converted as a number; anything else is looked up as a
// global logic name. On failure out stays unwritten and the result is -1, which gen_ufkeys turns
// into 1.
int pfklogic(const std::string& target, uint16_t* out) {
    if (!target.empty() && isdigit(static_cast<unsigned char>(target[0]))) {
        *out = uint16_t(genLgcNum(atoi(target.c_str())));
        return 0;
    }
    int link = 0;
    const int err = getPLinkNum(target.c_str(), &link);
    if (err != 0) {
        trace(kGenTrace, "pfklogic: err %d, Global logic '%.*s'\n", err, int(target.size()), target.c_str());
        ERRSysError(err, {target.c_str()});
        setErrorFlag(true);
        return -1;
    }
    *out = uint16_t(link);
    return 0;
}

int gen_ufkeys(int ls, std::string* out, int* area) {
    const int saved = threadContext().pGS->fnl.curfil;
    if (getConfigBool("kalvo.virtualMachine.vm.private.gen.noUserFnKeys") == 1) {
        // Five zero bytes are a complete empty section: the count byte and the two 16-bit list
        // lengths. The area is not raised on this path.
        out->append(5, '\0');
        return 0;
    }
    std::vector<Key> keys;
    int links = 0;
    bool old = false;
    // One filled field among LSDEF 38 to 47 selects the old layout for the whole LS; LSFUN1 and
    // LSFUN2 are then not read at all.
    for (int n = 0; n < kOldKeys && !old; ++n) old = !text(kGfLsdef, 38 + n).empty();
    auto addFunction = [&](Key& k, const std::string& name) { k.function = rtrim(name); };
    if (old) {
        trace(kGenTrace, "gen_ufkeys: using old LSDEF fnkey fields for ls %d\n", ls);
        for (int n = 0; n < kOldKeys; ++n) {
            const std::string action = rawText(kGfLsdef, 38 + n);
            if (action.empty()) continue;
            // The first character is the action. Values outside 1 to 5 skip the slot, so the old
            // layout cannot produce a separator.
            const int digit = action[0] - '0';
            if (digit < 1 || digit > 5) continue;
            // The target starts at the third character: "2,15" gives action 2 and target "15".
            const std::string target = rtrim(action.size() > 2 ? action.substr(2) : std::string());
            Key k{n, digit};
            switch (digit) {
            case 1:
                // A numeric target is cut to three characters and a name to 32 before the lookup.
                if (pfklogic(target.substr(0, !target.empty() && isdigit(uint8_t(target[0])) ? 3 : 32), &k.value) != 0)
                    return 1;
                break;
            case 2: k.value = uint16_t(atoi(target.substr(0, 3).c_str())); break;
            case 3:
                addFunction(k, target.substr(0, 32));
                // Only links advance the counter. The sequence link, call, link gives the two
                // links the values 1 and 3.
                k.value = uint16_t(2 * ++links - 1);
                break;
            case 5:
                addFunction(k, target.substr(0, 32));
                k.value = uint16_t(genGlobalCall(k.function, std::string()));
                break;
            default: break;
            }
            // The steps above may call into other generators, so LSDEF is made current again
            // before the usage text is taken.
            select(kGfLsdef);
            k.usage = text(kGfLsdef, 48 + n);
            keys.push_back(k);
        }
    } else {
        const std::string key = lsKey(ls);
        // A negative result is a failure of the step, while 0 only means that the LS has no keys
        // and leads to an empty section.
        const int found = read(kGfLsfun1, key);
        if (found < 0) {
            ERRSysError(247, {key.c_str()});
            setErrorFlag(true);
            return 247;
        }
        if (found == 0) {
            trace(kGenTrace, "gen_ufkeys: no LSFUN1 or LSFUN2 record for ls %d\n", ls);
        } else {
            const int second = read(kGfLsfun2, key);
            if (second < 0) {
                ERRSysError(247, {key.c_str()});
                setErrorFlag(true);
                return 247;
            }
            for (int n = 0; n < kNewKeys; ++n) {
                const int logicNumber = number(kGfLsfun1, 1 + n);
                const std::string glogic = text(kGfLsfun1, 201 + n);
                const std::string lscall = text(kGfLsfun1, 401 + n);
                const std::string linked = text(kGfLsfun1, 601 + n);
                const std::string called = text(kGfLsfun1, 1401 + n);
                const std::string interface = text(kGfLsfun1, 1201 + n);
                // LSFUN2 is optional. Without its record usage and menu stay empty, so a slot
                // cannot become a separator and its menu number is 0.
                const std::string usage = second == 1 ? text(kGfLsfun2, 1 + n) : std::string();
                const std::string menu = second == 1 ? text(kGfLsfun2, 201 + n) : std::string();
                if (logicNumber) trace(kGenTrace, "gen_ufkeys: ufkey %d, logic id '%d'\n", n + 1, logicNumber);
                if (!glogic.empty())
                    trace(kGenTrace, "gen_ufkeys: ufkey %d, glogic id '%.*s'\n", n + 1, int(glogic.size()), glogic.c_str());
                Key k{n, 0};
                // The order of these tests is the precedence when a slot has several fields
                // filled: logic, LS call, link, function call, separator. A logic number also wins
                // over a global logic name. A slot that matches none is dropped.
                if (logicNumber || !glogic.empty()) {
                    k.action = 1;
                    if (pfklogic(logicNumber ? std::to_string(logicNumber) : glogic, &k.value) != 0) return 1;
                } else if (!lscall.empty()) {
                    k.action = 2;
                    k.value = uint16_t(atoi(lscall.c_str()));
                } else if (!linked.empty()) {
                    k.action = 3;
                    addFunction(k, linked);
                    k.value = uint16_t(2 * ++links - 1);
                } else if (!called.empty()) {
                    k.action = 5;
                    addFunction(k, called);
                    k.value = uint16_t(genGlobalCall(k.function, interface));
                } else if (usage == "SEPARATOR") {
                    k.action = 6;
                } else {
                    continue;
                }
                k.usage = usage;
                k.menu = menuNumber(menu);
                keys.push_back(k);
            }
        }
    }
    // The three units.
    genPutByte(out, int(keys.size()));
    std::string names, usage;
    for (const Key& k : keys) {
        trace(kGenTrace, "gen_ufkeys: [%d] = action %d (%s), id %d, menu %d%s\n", k.number, k.action,
              kActionNames[k.action], k.value, k.menu, k.function.empty() ? ":" : ", function:");
        genPutByte(out, k.number);
        genPutByte(out, k.action);
        genPutWord(out, k.value);
        genPutByte(out, k.menu);
        // Names are added only for keys that have a function, but a usage text is added for each
        // key, even an empty one. The n-th usage text therefore belongs to the n-th entry, while
        // the names follow the order of the links and calls.
        if (!k.function.empty()) {
            names += k.function;
            names.push_back('\0');
        }
        usage += k.usage;
        usage.push_back('\0');
    }
    // The loader reads both lists in every case: without keys they are empty.
    if (names.size() > 0xFFFF || usage.size() > 0xFFFF) {
        ERRSysError(901, {"function keys"});
        setErrorFlag(true);
        return 901;
    }
    genPutWord(out, int(names.size()));
    *out += names;
    genPutWord(out, int(usage.size()));
    *out += usage;
    int words = 1;
    if (!keys.empty()) {
        // Area size in 16-bit units, rounded up, with six bytes for each key and two for each list
        // length. Two keys with 4 bytes of names and 6 of usage texts give (4 + 2 + 6 + 2 + 12 +
        // 1) / 2 = 13. An LS without keys counts 1.
        words = int((names.size() + 2 + usage.size() + 2 + 6 * keys.size() + 1) / 2);
        trace(kGenTrace, " funcname list, size %d:\n", int(names.size()));
        trace(kGenTrace, " usage text list, size %d:\n", int(usage.size()));
    }
    *area += words;
    trace(kGenTrace, "gen_ufkeys: exit, ls %d: %d fnkeys\n", ls, int(keys.size()));
    // Gives the caller back the file that was current on entry; the error returns above leave
    // without this.
    select(saved);
    trace(kGenTrace, "gen_ufkeys: exit, err %d, curfil %d\n", 0, saved);
    return 0;
}
