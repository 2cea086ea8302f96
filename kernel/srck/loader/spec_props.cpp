// The properties of a loaded function's objects, its client properties ('Y'), its sign-on
// objects ('O') and their tag names and positions ('Z') (spec_formats.h).
//
// Property list, behind an object's record (revision 4 and above), entries until the id 0xFFFF:
//   | id          | rest of the entry                      | effect                               |
//   |-------------|----------------------------------------|--------------------------------------|
//   | 168         | a data-type byte, a 32-bit position    | the drop-data variable (no subscript)|
//   | 203         | a byte (ignored), a 32-bit value       | kept in the lscb or the object       |
//   | 230/231/232 | 32 bits (ignored), the ActiveX item    | StoreCtlId / StoreDefProps /         |
//   |             |                                        | exStoreEventTbl (prp_loader.h)       |
//   | known id    | a data-type byte, a 32-bit value       | the property store                   |
//   | other       | a 32-bit length, that many bytes       | skipped                              |
// 'Y': per entry (count from data item 4) a 16-bit id, a kind byte ("N" numeric) and a client
// byte ("M" an MFC property).
// 'O': 200, P and P values, 0xFFFE, the pair total n, the name count N, per name 203, its value,
// f and f pairs of two 32-bit values, 0xFFFC; 0xFFFF; then 201 (anything else: no maps), M, per
// map 202, its index, c and c values, 0xFFFD; 0xFFFF.
// 'Z': a 16-bit count, per entry a 16-bit name length, the name and a 32-bit position.
#include <string.h>

#include <algorithm>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/lookups.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/thread_state.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/spec_formats.h"
#include "kernel/srck/loader/spec_internal.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/loader/spec_neighbours.h"
#include "kernel/srck/loader/upcalls.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Reads the property, client-property, sign-on and tag-name streams of the current function and
// hands their values to the stores. loadProperty reads inline from the stream that is already
// open, so it must be called right behind an object's record. The 'Y', 'Z' and 'O' loaders open
// their own chain and take one that cannot be opened as no data: they reset the spec flags and
// return 0. Damaged data ends a load with -1. The sign-on tables live per thread in sso, which
// loadSSO empties and refills and a session release callback frees.
thread_local SsoObjects sso;
// The session structure the release callback was last registered for. Comparing it with the
// current one keeps repeated loads in one session from registering the callback again.
thread_local const GlobalStructure* ssoRegisteredFor = nullptr;
thread_local int32_t functionValue203 = 0;

constexpr int kPropTrace = 8;  // the session's trace level above 7
constexpr int kNameMax = 32;

void note(const std::string& s) { specStandinLog().push_back(s); }

// Gives the name without its trailing blanks, or an empty string when there is no level or no
// name. Callers trace it with an explicit length.
std::string functionName() {
    const fnl* f = currentFnl();
    if (!f || !f->cfunp) return std::string();
    std::string s(zmlayout::strText(f->cfunp), size_t(zmlayout::strLength(f->cfunp)));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The tables come from baseAlloc and need baseFree. Assigning a fresh SsoObjects then drops the
// freed pointers, the counts and the maps together, so no count outlives its table.
void releaseSso() {
    baseFree(sso.entries);
    baseFree(sso.lists);
    baseFree(sso.pairs);
    sso = SsoObjects{};
}

void releaseAtSessionEnd() {
    releaseSso();
    // A later session's structure may lie at the same address. Without this reset loadSSO would
    // take it for the registered one and its tables would miss their release.
    ssoRegisteredFor = nullptr;
}

// The drop-data variable's reference: a position without a subscript, translated.
int32_t dropDataReference(int32_t position) {
    // Bit 31 marks a subscripted position. Such a variable is only traced: the reference becomes
    // 0, which loadProperty stores before it reads on.
    if (position == -1 || (uint32_t(position) & 0x80000000u)) {
        trace(kSpecTrace, "loadProperty: DropDataVariable is not allowed to be a subscripted array\n");
        return 0;
    }
    uint32_t src[2] = {uint32_t(position), 0x80000000u};
    uint32_t out[2] = {0, 0};
    // Position 0 has to stay reference 0, so it bypasses GetDispList, which would take a last word
    // 0 as position 1.
    if (position != 0) GetDispList(src, out);
    return int32_t(out[0]);
}

void traceKnown(int id, int objectKind, int type, int32_t value, const PRP_CB* object) {
    // The address only identifies the object in the trace. It is cut to 31 bits so that it prints
    // as a non-negative %d.
    const int where = int(reinterpret_cast<uintptr_t>(object) & 0x7FFFFFFF);
    if (type == '1') {
        trace(kPropTrace, "loadProperty: Property= %s ObjectToStore= %d : Value= %d : pPropertyCB= %d\n",
              prpPropName(id), objectKind, value, where);
    } else if (type == 'B') {
        std::string text;
        if (prpStringAt(value, &text)) {
            // For type 'B' the value is a string index. The cut to 32 characters touches this copy
            // alone, not the stored string.
            if (text.size() > kNameMax) text.resize(kNameMax);
            trace(kPropTrace, "loadProperty: Property= %s ObjectToStore= %d :  String= %s : Index= %d : pPropertyCB= %d\n",
                  prpPropName(id), objectKind, text.c_str(), value, where);
        } else {
            trace(kPropTrace, "loadProperty: fxdGetStrAndLenAtIdx(%p, %d) failed!\n", static_cast<const void*>(object),
                  value);
        }
    }
}

// Error 819 with "GENFILE" after the trace line `what`: the 'O' stream is malformed.
int malformed(const char* what) {
    trace(kSpecTrace, "%s", what);
    ERRSysError(819, "GENFILE");
    setErrorFlag(true);
    return -1;
}

int outOfHeap() {
    trace(kSpecTrace, "SSO: Out of heap space\n");
    ERRSysError(900, "");
    setErrorFlag(true);
    return -1;
}

// Allocates a zeroed table. A count of 0 or less succeeds and leaves *table as it was, so an empty
// list is not mistaken for a lack of memory.
template <class T>
bool allocTable(T** table, int32_t count) {
    if (count <= 0) return true;
    *table = static_cast<T*>(baseAlloc(sizeof(T) * size_t(count)));
    if (!*table) return false;
    memset(*table, 0, sizeof(T) * size_t(count));
    return true;
}

// Reads a 16-bit value; false (with the malformed-stream report) when the stream failed.
bool word(int* out) {
    *out = GfsGetWord();
    // The test is on the session's error flag, not on the value, so a flag that was already set
    // before the read counts as a failure too.
    return !errorFlag();
}

}  // namespace

SsoObjects& ssoObjects() { return sso; }
void ssoRelease() { releaseSso(); }
SoftProp* loadedClientProps() { return static_cast<SoftProp*>(getYPropList(threadContext().pGS)); }

// Returns 0 at the end id and -1 on a failed read, store or damaged length. Below revision 4 it
// returns 0 without reading a byte, as no list follows the record there. Each entry must be
// consumed to its last byte, even where its value is ignored, because the next id is read directly
// behind it.
int loadProperty(PRP_CB* object, ObjRef ref, int objectKind, int tag) {
    const FnSpec& s = fnspec();
    if (s.rev_no < 4) return 0;
    // A report function's field block holds only its first 32 bytes.
    PRP_CB* full = objectKind == 12 ? nullptr : object;
    // The XML tag properties' view of the object: an LS's record tag source turns the
    // attributes that follow to its record.
    ObjRef xmlRef = ref;
    for (;;) {
        const uint16_t id = GfsGetWord();
        // Tested before the id is looked at, so that the value of a failed read is taken neither
        // for the end id nor for a property.
        if (errorFlag()) return -1;
        if (id == 0xFFFF) return 0;
        switch (id) {
        case 168: {
            const int type = GfsGetByte();
            const int32_t position = GfsGetLong();
            if (errorFlag()) return -1;
            prpStoreValue(168, object, 0, dropDataReference(position), type, 0, ref);
            break;
        }
        case 203: {
            GfsGetByte();
            const int32_t value = GfsGetLong();
            if (errorFlag()) return -1;
            // The target depends on the object kind: kind 3 keeps the value in the lscb found by
            // ref.index, and drops it if there is none, while kind 8 keeps it for
            // functionProperty203. Kind 12 has full null, as its block is too short for
            // objectValue, so its value goes to the property store, as does that of a null object.
            if (objectKind == 3) {
                if (Lscb* cb = loadedLs(ref.index)) cb->objectValue = value;
            } else if (objectKind == 8) {
                functionValue203 = value;
            } else if (full) {
                full->objectValue = value;
            } else {
                prpStoreValue(203, object, 0, value, 0, 0, ref);
            }
            break;
        }
        case 230:
        case 231:
        case 232: {
            // Read only to move the stream to the ActiveX item, which the function chosen below
            // goes on to read. For kind 12 that function gets a null object.
            GfsGetLong();
            if (errorFlag()) return -1;
            const int r = id == 230 ? StoreCtlId(full) : id == 231 ? StoreDefProps(full, tag) : exStoreEventTbl(full, tag);
            if (r != 0 || errorFlag()) return -1;
            break;
        }
        default: {
            // An index below 0 means that the id is unknown. Such an entry carries its own length,
            // which lets a list with unfamiliar ids still be read to its end.
            if (prpPropIndex(id) >= 0) {
                const int type = GfsGetByte();
                const int32_t value = GfsGetLong();
                XmlAttrTail tail{};
                // Entry 125 is longer than the other known ones: three bytes, a 32-bit value and a
                // 16-bit length follow, 9 bytes in all. Left unread, they would be taken for the
                // next id.
                if (id == 125) {
                    tail.nameSource = uint8_t(GfsGetByte());
                    tail.option = uint8_t(GfsGetByte());
                    tail.valueKind = uint8_t(GfsGetByte());
                    tail.value = GfsGetLong();
                    tail.length = GfsGetWord();
                    // A variable's value is its translated position.
                    if (tail.valueKind == 10 && tail.value != 0) {
                        uint32_t src[2] = {uint32_t(tail.value), 0x80000000u};
                        uint32_t out[2] = {0, 0};
                        GetDispList(src, out);
                        tail.value = int32_t(out[0]);
                    }
                }
                if (errorFlag()) return -1;
                traceKnown(id, objectKind, type, value, object);
                prpStoreValue(id, object, 0, value, type, 0, ref);
                // These ids go to the XML tag store in addition to the property store. For ids
                // other than 125 the tail is all zero. The calls must keep stream order, since
                // xmlRef carries over from one entry to the next.
                if ((id >= 109 && id <= 112) || id == 125 || id == 126) xmlTagStore(id, value, &tail, &xmlRef);
                break;
            }
            const int32_t length = GfsGetLong();
            if (errorFlag()) return -1;
            // A length with its top bit set arrives negative. It is refused before GfsSkip is
            // called with it.
            if (length < 0) {
                specDamaged("property length");
                return -1;
            }
            if (GfsSkip(length) != length || errorFlag()) return -1;
            break;
        }
        }
    }
}

int32_t functionProperty203() { return functionValue203; }

// The number of entries is not in the 'Y' stream but in propCount, so the data item that sets it
// has to be loaded first. Returns 0 also when there are no entries.
int loadMFCAndNumericProperties() {
    note("loadMFCAndNumericProperties");
    const std::string name = functionName();
    const int n = int(name.size());
    trace(kSpecTrace, "gtspec2.c: entering loadMFCAndNumericProperties\n");
    // The destructor writes the exit line on each return path below, so a new early return needs
    // no trace of its own.
    struct Exit {
        ~Exit() { trace(kSpecTrace, "gtspec2.c: exiting loadMFCAndNumericProperties\n"); }
    } exitLine;
    const int count = fnspec().propCount;
    if (count <= 0) {
        trace(kSpecTrace, "loadMFCAndNumericProperties: no Y records available for function %.*s\n", n, name.c_str());
        return 0;
    }
    if (GfsOpen('Y', ' ', 'r') != 0) {
        trace(kSpecTrace, "loadMFCAndNumericProperties: could not read any Y record for function %.*s\n", n,
              name.c_str());
        setSpecFlags(SpecFlags{false, 0});
        return 0;
    }
    SoftProp* list = loadedClientProps();
    for (int i = 0; i < count; ++i) {
        const int id = GfsGetWord();
        const int kind = GfsGetByte();
        const int client = GfsGetByte();
        if (errorFlag()) {
            specDamaged("'Y' entries");
            return -1;
        }
        // The list starts from the session's present one, and the returned pointer replaces it
        // after each entry. It goes back to the session structure only after the last entry. A
        // kind byte other than 'N' counts as type 2.
        list = softPropListSet(id, kind == 'N' ? 1 : 2, list, client == 'M');
    }
    gsSetLoadedProps(list);
    trace(kSpecTrace, "loadMFCAndNumericProperties: read %d properties for function %.*s\n", count, n, name.c_str());
    return 0;
}

// Adds each tag name with its position to the name table through nameValPut. The position is
// passed on as read, without translation to a displacement. Entries stored before a damaged one
// are not taken back.
int loadSSOTagnameAndPos() {
    note("loadSSOTagnameAndPos");
    const std::string name = functionName();
    const int n = int(name.size());
    if (GfsOpen('Z', ' ', 'r') != 0) {
        trace(kSpecTrace, "loadSSOTagnameAndPos: no Z records available for function %.*s\n", n, name.c_str());
        setSpecFlags(SpecFlags{false, 0});
        return 0;
    }
    const int count = GfsGetWord();
    if (errorFlag()) {
        specDamaged("'Z' count");
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const int length = GfsGetWord();
        char text[kNameMax + 1] = {};
        // Names are cut to 32 bytes, but the rest must still be skipped to reach the position: of
        // a name of 40 bytes, 32 are read and 8 skipped.
        const int kept = std::min(length, kNameMax);
        GfsGetBytes(text, kept);
        GfsSkip(length - kept);
        const int32_t position = GfsGetLong();
        if (errorFlag()) {
            specDamaged("'Z' entries");
            return -1;
        }
        text[kept] = '\0';
        if (nameValPut(text, position) != 0) return -1;
    }
    trace(kSpecTrace, "loadSSOTagnameAndPos: %d records read for function %.*s\n", count, n, name.c_str());
    return 0;
}

// Checks each marker word in turn, and the first wrong one ends the load with error 819 and -1.
// The tables then stay as far as they were filled, until the next load or ssoRelease frees them.
int loadSSO() {
    note("loadSSO");
    const std::string name = functionName();
    trace(kSpecTrace, "SSO:loadSSO entry\n");
    if (GlobalStructure* gs = threadContext().pGS; gs && ssoRegisteredFor != gs) {
        sessionOnRelease(releaseAtSessionEnd);
        ssoRegisteredFor = gs;
    }
    freesso(fnLevel('?'));
    // Done before the open, so that a function without an 'O' chain ends up with empty tables and
    // not with those of the function loaded before.
    releaseSso();
    if (GfsOpen('O', ' ', 'r') != 0) {
        trace(kSpecTrace, "loadSSO: no O record read for function %.*s\n", int(name.size()), name.c_str());
        setSpecFlags(SpecFlags{false, 0});
        return 0;
    }
    constexpr const char* kReadError = "SSO: O record read error\n";
    int v = 0;
    if (!word(&v)) return malformed(kReadError);
    if (v != 200) return malformed("SSO: No eSSO record found\n");
    int params = 0;
    if (!word(&params)) return malformed(kReadError);
    // Held back here because the entry table also has room for the names, and their count comes
    // only after the parameter list.
    std::vector<int> values(static_cast<size_t>(params));
    for (int& p : values) {
        if (!word(&p)) return malformed(kReadError);
    }
    if (!word(&v)) return malformed(kReadError);
    if (v != 0xFFFE) return malformed("SSO: MISSING SSO_PARM_LIST TERMINATOR\n");
    int pairTotal = 0, names = 0;
    if (!word(&pairTotal) || !word(&names)) return malformed(kReadError);
    // Entries hold the parameters first and then the names, lists hold one item per name, and each
    // pair takes two values. With 2 parameters, 3 names and 4 pairs that makes 5 entries, 3 lists
    // and 8 pair values.
    if (!allocTable(&sso.entries, params + names) || !allocTable(&sso.lists, names) ||
        !allocTable(&sso.pairs, 2 * pairTotal))
        return outOfHeap();
    sso.entryCount = params + names;
    sso.listCount = names;
    sso.pairCount = pairTotal;
    // Parameter entries have kind 1 and no pair list, hence the -1 as list index.
    for (int i = 0; i < params; ++i) sso.entries[i] = SsoEntry{1, values[size_t(i)], -1, -1};
    // Counts the pairs handed out so far, which is also where the next name's list starts. If the
    // first name has 2 pairs and the second 1, their lists start at 0 and 2, and the second fills
    // pairs[4] and pairs[5].
    int used = 0;
    for (int j = 0; j < names; ++j) {
        if (!word(&v)) return malformed(kReadError);
        if (v != 203) return malformed("SSO: No eSSONames record\n");
        int value = 0, f = 0;
        if (!word(&value) || !word(&f)) return malformed(kReadError);
        // Must come before the loop below, which would otherwise write behind the pairs table.
        // Fewer pairs than announced are accepted, and the rest of the table stays zero.
        if (used + f > pairTotal) return malformed("SSO: more object-reference pairs than announced\n");
        for (int k = 0; k < 2 * f; ++k) sso.pairs[2 * used + k] = GfsGetLong();
        if (errorFlag()) return malformed(kReadError);
        if (!word(&v)) return malformed(kReadError);
        if (v != 0xFFFC) return malformed("SSO: MISSING SSO_TERMINATOR\n");
        // Name entries have kind 0, follow the parameters and point to their pair list by its
        // index j.
        sso.entries[params + j] = SsoEntry{0, value, -1, j};
        sso.lists[j] = SsoPairList{f, used};
        used += f;
    }
    if (!word(&v)) return malformed(kReadError);
    if (v != 0xFFFF) return malformed("SSO: MISSING SSO_LIST_TERMINATOR\n");
    // The maps are optional and the stream may end here, which sets the error flag. The flags
    // saved now are put back in that case, so the load still succeeds.
    const SpecFlags beforeMaps = specFlags();
    v = GfsGetWord();
    if (errorFlag() || v != 201) {
        trace(kSpecTrace, "SSO: No eSSOMAPLIST record, returning\n");
        setSpecFlags(beforeMaps);
        return 0;
    }
    int maps = 0;
    if (!word(&maps)) return malformed(kReadError);
    trace(kSpecTrace, "SSO: interface map count: %d\n", maps);
    // Set even when the map count is 0, which keeps an empty map list distinct from none.
    sso.hasMaps = true;
    for (int i = 0; i < maps; ++i) {
        if (!word(&v)) return malformed(kReadError);
        if (v != 202) return malformed("loadSSO: no eSSOMAP record, returning\n");
        SsoMap map;
        int count = 0;
        if (!word(&map.index) || !word(&count)) return malformed(kReadError);
        map.params.resize(size_t(count));
        for (int32_t& p : map.params) {
            int x = 0;
            if (!word(&x)) return malformed(kReadError);
            p = x;
        }
        if (!word(&v)) return malformed(kReadError);
        if (v != 0xFFFD) return malformed("SSO: MISSING SSO_MAP_TERMINATOR\n");
        trace(kSpecTrace, "SSO: [%d] map_index: %d SSO param count: %d\n", i, map.index, count);
        sso.maps.push_back(std::move(map));
    }
    if (!word(&v)) return malformed(kReadError);
    if (v != 0xFFFF) return malformed("SSO: MISSING SSO_LIST_TERMINATOR\n");
    trace(kSpecTrace, "SSO:loadSSO exit\n");
    return 0;
}
