// The session's code sets: loading from CODESET, the session's table, names and classes.
#include "kernel/srck/context/codeset.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "kernel/base/thread_state.h"
#include "kernel/fsi/fieldconv.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/srck/context/codeset_internal.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Turns fixed-width text records into code sets and answers a session's questions about its
// characters. csFind looks among the sets the thread already holds and only then loads one through
// fileRecord; csByNumber resolves a number to a name and goes on through csFind. The sets live in
// one thread-local state whose entry 0 is the built-in ASCII set, the fallback when no other is
// chosen. cs::state() creates that entry on first use, so the lookups need no call before them.
// csSetSession also passes its choice on to the string and file layers.
constexpr int kRecordRoom = 256;

// ---- parsing records -------------------------------------------------------------------------

// The decimal number in text[from, from + width): blanks around the digits, all blanks 0. False
// for another character, a field beyond the text, or a value above `limit`.
bool number(const unsigned char* text, int length, int from, int width, unsigned limit, unsigned* value) {
    if (from + width > length) return false;
    int i = from;
    const int end = from + width;
    while (i < end && text[i] == ' ') ++i;
    unsigned v = 0;
    int digits = 0;
    while (i < end && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + unsigned(text[i] - '0');
        // Testing after each digit also rules out wrap-around: the limits passed are at most
        // 0xFFFF, so v * 10 + 9 stays far inside 32 bits.
        if (v > limit) return false;
        ++i;
        ++digits;
    }
    while (i < end && text[i] == ' ') ++i;
    // Refuses digits split by a blank: in "4 2" the skip of trailing blanks stops at the 2.
    if (i != end) return false;
    *value = digits ? v : 0;
    return true;
}

// Reads the record of `key`: its text (after the key) and length, or -1 when there is none or it
// is shorter than its key.
int readText(CsRecordReader read, void* context, const char* key, unsigned char* record, const unsigned char** text) {
    const int n = read(context, key, record, kRecordRoom);
    // The reader's -1 falls under the first test. A record that is just its key passes with text
    // length 0, which the callers refuse as too short.
    if (n < kCsKeyLength || n > kRecordRoom) return -1;
    *text = record + kCsKeyLength;
    return n - kCsKeyLength;
}

// Columns 0-5 hold the number, 6-11 the default character and 12 the maximum bytes: "    42
// 631" gives 42, 63 and 1. The set is changed only after all three fields have passed.
bool parseHeader(CodeSet& cs, const unsigned char* t, int n) {
    unsigned value = 0, defaultChar = 0, maxBytes = 0;
    if (!number(t, n, 0, 6, 0xFFFF, &value) || !number(t, n, 6, 6, 255, &defaultChar) ||
        !number(t, n, 12, 1, 9, &maxBytes) || maxBytes < 1 || maxBytes > 3) {
        return false;
    }
    cs.number = uint16_t(value);
    cs.defaultChar = uint8_t(defaultChar);
    cs.maxBytes = uint16_t(maxBytes);
    return true;
}

// Eight flag columns are followed by numbers of width 6, 4, 6 and 6 at 8, 14, 18 and 24, which
// makes the 30 characters asked for; text beyond them is ignored.
bool parseByte(CodeSet& cs, int byte, const unsigned char* t, int n) {
    if (n < 30) return false;
    // The last column is compared with 'U', the others with 'Y'. Another character leaves the bit
    // clear and does not fail the record: "YNNNYNNU" gives display, alpha and upper.
    static const struct {
        int at;
        char mark;
        uint8_t bit;
    } kFlags[] = {{0, 'Y', CS_DISPLAY}, {1, 'Y', CS_DBCS_FIRST}, {2, 'Y', CS_DBCS_SECOND}, {3, 'Y', CS_CONTROL},
                  {4, 'Y', CS_ALPHA},   {5, 'Y', CS_NUMERIC},    {6, 'Y', CS_PUNCT},       {7, 'U', CS_UPPER}};
    uint8_t classes = 0;
    for (const auto& f : kFlags)
        if (t[f.at] == f.mark) classes |= f.bit;
    unsigned wide = 0, collation = 0, unicode = 0, partner = 0;
    if (!number(t, n, 8, 6, 0xFFFF, &wide) || !number(t, n, 14, 4, 0xFFFF, &collation) ||
        !number(t, n, 18, 6, 0xFFFF, &unicode) || !number(t, n, 24, 6, 0xFFFF, &partner)) {
        return false;
    }
    cs.classes[byte] = classes;
    cs.wide[byte] = uint16_t(wide);
    cs.collation[byte] = uint16_t(collation);
    cs.unicode[byte] = uint16_t(unicode);
    cs.casePartner[byte] = uint16_t(partner);
    // One byte that does not sort at its own value marks the whole set; add() carries the mark
    // over to the session.
    if (collation != unsigned(byte)) cs.nonBinary = true;
    return true;
}

// The map of Unicode values above 255 to the lowest byte that has each.
void buildHighMap(CodeSet& cs) {
    std::vector<uint32_t> entries;
    // With the value above the byte, a plain sort orders by value and then by byte: 0x2592 at byte
    // 0x92 becomes 0x259292.
    for (int b = 0; b < 256; ++b)
        if (cs.unicode[b] > 255) entries.push_back(uint32_t(cs.unicode[b]) << 8 | uint32_t(b));
    std::sort(entries.begin(), entries.end());
    // The lowest byte of each value stays (it sorts first).
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i)
        if (kept == 0 || (entries[kept - 1] >> 8) != (entries[i] >> 8)) entries[kept++] = entries[i];
    cs.highCount = int(kept);
    // A set without values above 255 gets a null map and a count of 0, so the count must be looked
    // at first.
    cs.high.reset(kept ? new uint32_t[kept] : nullptr);
    if (kept) memcpy(cs.high.get(), entries.data(), kept * sizeof(uint32_t));
}

// Trailing blanks go before the cut to 8 characters. `out` needs room for 9 bytes, and `name` must
// not be null.
void copyName(char* out, const char* name) {
    size_t n = strlen(name);
    while (n > 0 && name[n - 1] == ' ') --n;
    if (n > 8) n = 8;
    memcpy(out, name, n);
    out[n] = '\0';
}

// ---- the session's table ---------------------------------------------------------------------

std::once_flag gFieldBinding;

// Text of a file's code set to or from the session's, in place and at the same length (a shorter
// result is blank-padded, a longer one cut).
void fieldConvert(unsigned char* text, int length, int fileCodeSet, bool toSession) {
    // May load the file's set from CODESET on first use. When it cannot be found the text stays as
    // it is.
    const CodeSet* file = csByNumber(fileCodeSet);
    if (!file) return;
    int n = 0;
    // The field's own length is also the output limit, which is what keeps the copy back inside
    // the field.
    const unsigned char* out = toSession ? csConvert(text, length, length, file, csSession(), &n)
                                         : csConvert(text, length, length, csSession(), file, &n);
    if (!out) return;
    memcpy(text, out, size_t(n));
    if (n < length) memset(text + n, ' ', size_t(length - n));
}
void fieldToSession(unsigned char* text, int length, int fileCodeSet, int) { fieldConvert(text, length, fileCodeSet, true); }
void fieldFromSession(unsigned char* text, int length, int fileCodeSet, int) {
    fieldConvert(text, length, fileCodeSet, false);
}

// The string layer's character length in the session code set.
int sessionCharClass(const unsigned char* character) { return csCharClass(*character, csSessionNumber()); }

// Reads CODESET through the session's kernel file, keeping the file layer's error state.
int fileRecord(void*, const char* key, unsigned char* record, int capacity) {
    GlobalStructure* gs = threadContext().pGS;
    CodeSetState& st = cs::state();
    // Answering -1 reads as "no such record". A session that has no CODESET file yet does not set
    // fileFailed, so a later call can still succeed.
    if (!gs || !gs->mem.codeset || st.fileFailed) return -1;
    FileLayerState& files = fileLayer();
    const int32_t filerrno = files.filerrno;
    const int16_t iost = files.iost;
    const int pending = fsFileErrno();
    rcb* r = gs->mem.codeset;
    int length = -1;
    if (r->isfd != -1 || connrcbQuiet(r) >= 0) {
        char k[kCsKeyLength + 1];
        // The key arrives without a terminator, so the read gets a terminated copy.
        memcpy(k, key, kCsKeyLength);
        k[kCsKeyLength] = '\0';
        length = files.hooks.read ? files.hooks.read(r, record, capacity, k, SY_EQ, 0, 0)
                                  : sysfrd(r, record, capacity, k, SY_EQ, 0, 0);
    } else {
        // Once per session: a file that does not open is not tried again.
        st.fileFailed = true;
        trace(TR_AREA_MISC * 16 + 3, "csFind: CODESET cannot be opened\n");
    }
    files.filerrno = filerrno;
    files.iost = iost;
    fsSetFileErrno(pending);
    return length;
}

// An exact comparison is enough because both the stored names and the one csFind passes have been
// through copyName.
CodeSet* loaded(const char* name) {
    for (auto& c : cs::state().sets)
        if (strcmp(c->name, name) == 0) return c.get();
    return nullptr;
}

// Takes ownership. The sets are held by pointer, so a CodeSet* given out earlier stays valid when
// the vector grows. The session's nonBinary mark stays set until the whole state is reset.
CodeSet* add(std::unique_ptr<CodeSet> c) {
    CodeSetState& st = cs::state();
    if (c->nonBinary) st.nonBinary = true;
    // Room for 10, then 5 more at a time.
    if (st.sets.size() == st.sets.capacity()) st.sets.reserve(st.sets.size() + 5);
    st.sets.push_back(std::move(c));
    return st.sets.back().get();
}

}  // namespace

namespace cs {

thread_local CodeSetState tState;

// An empty list marks a new or reset state. The session pointer is set along with entry 0 because
// byNumber follows it without a test.
CodeSetState& state() {
    if (tState.sets.empty()) {
        tState.sets.reserve(10);
        auto d = std::make_unique<CodeSet>();
        defaultCodeSet(*d);
        tState.sets.push_back(std::move(d));
        tState.session = tState.sets[0].get();
    }
    return tState;
}

// Also the starting point of csLoad. The full reset comes first, so fields not named here hold
// their initial values; bytes 128 to 255 count as displayable and map to themselves.
void defaultCodeSet(CodeSet& c) {
    c = CodeSet{};
    strcpy(c.name, "ASCII");
    c.number = kCsDefaultNumber;
    c.maxBytes = 1;
    c.defaultChar = '?';
    for (int b = 0; b < 256; ++b) {
        c.classes[b] = (b < 32 || b == 127) ? CS_CONTROL : CS_DISPLAY;
        c.collation[b] = uint16_t(b);
        c.unicode[b] = uint16_t(b);
        c.reverse[b] = uint16_t(b);
    }
}

// Searches loaded sets only and never reads the file, unlike csByNumber. The session's set is
// tried first, so it wins when two loaded sets share a number.
CodeSet* byNumber(int number) {
    CodeSetState& st = state();
    if (st.session->number == number) return st.session;
    for (auto& c : st.sets)
        if (c->number == number) return c.get();
    return nullptr;
}

}  // namespace cs

// The type is at 0, the blank-padded name at 1-8 and five digits at 9-13: 'A', "FZ" and 65 give
// "AFZ      00065". A negative sequence leaves the digits blank, as the 'H' record needs. No
// terminator is written.
void csRecordKey(char type, const char* name, int sequence, char* key) {
    memset(key, ' ', kCsKeyLength);
    key[0] = type;
    const size_t n = std::min<size_t>(strlen(name), 8);
    memcpy(key + 1, name, n);
    if (sequence >= 0) {
        char digits[8];
        snprintf(digits, sizeof digits, "%05d", sequence % 100000);
        memcpy(key + 9, digits, 5);
    }
}

// Builds the key of the record that leads from a number to a name: 932 gives "X000932" and then
// blanks. Negative numbers are treated as 0.
void csNumberKey(int number, char* key) {
    memset(key, ' ', kCsKeyLength);
    char digits[8];
    snprintf(digits, sizeof digits, "X%06d", (number < 0 ? 0 : number) % 1000000);
    memcpy(key, digits, 7);
}

// The 'H' record and all 256 'A' records must be present and valid, or the result is null and the
// partial set is freed. The caller owns the result; it is not entered in the session's table.
std::unique_ptr<CodeSet> csLoad(const char* name, CsRecordReader read, void* context) {
    if (!name || strlen(name) > 8 || !read) return nullptr;
    auto c = std::make_unique<CodeSet>();
    cs::defaultCodeSet(*c);
    copyName(c->name, name);
    // Replaces the identity map from defaultCodeSet, so that a value no byte has converts to '?'.
    for (uint16_t& r : c->reverse) r = '?';
    // A separate note is needed because '?' in the map is ambiguous: it is also the proper entry
    // for value 63 when byte 63 holds it.
    bool reversed[256] = {};
    unsigned char record[kRecordRoom];
    const unsigned char* text = nullptr;
    char key[kCsKeyLength];
    csRecordKey('H', c->name, -1, key);
    int n = readText(read, context, key, record, &text);
    if (n < 0 || !parseHeader(*c, text, n)) return nullptr;
    for (int b = 0; b < 256; ++b) {
        csRecordKey('A', c->name, b, key);
        n = readText(read, context, key, record, &text);
        if (n < 0 || !parseByte(*c, b, text, n)) return nullptr;
        // The lowest byte of a value keeps it, as for the values above 255.
        const uint16_t u = c->unicode[b];
        // Values from 256 up do not fit this map; buildHighMap collects them once the bytes are
        // read.
        if (u < 256 && !reversed[u]) {
            c->reverse[u] = uint16_t(b);
            reversed[u] = true;
        }
    }
    // The list ends at the first missing sequence number: with records 1, 2 and 4 the count is 2.
    // A record that is there but malformed fails the whole load instead.
    for (int i = 1; i <= kCsMaxEquivalents; ++i) {
        csRecordKey('B', c->name, i, key);
        n = readText(read, context, key, record, &text);
        if (n < 0) break;
        unsigned first = 0, equivalent = 0;
        if (!number(text, n, 0, 5, 0xFFFF, &first) || !number(text, n, 6, 5, 0xFFFF, &equivalent)) return nullptr;
        uint16_t* e = c->equivalents[c->equivalentCount++];
        e[0] = uint16_t(first);
        e[1] = uint16_t(equivalent);
        e[2] = 0;
    }
    for (int i = 1; i <= kCsMaxCombinations; ++i) {
        csRecordKey('C', c->name, i, key);
        n = readText(read, context, key, record, &text);
        if (n < 0) break;
        unsigned first = 0, second = 0, combined = 0;
        if (!number(text, n, 0, 5, 255, &first) || !number(text, n, 6, 5, 255, &second) ||
            !number(text, n, 12, 5, 0xFFFF, &combined)) {
            return nullptr;
        }
        uint16_t* e = c->combinations[c->combinationCount++];
        // Both bytes are limited to 255 above so that they pack into 16 bits: 182 and 222 become
        // 0xB6DE.
        e[0] = uint16_t(first << 8 | second);
        e[1] = uint16_t(combined);
    }
    buildHighMap(*c);
    return c;
}

// Starts the thread's state afresh, so CodeSet pointers obtained earlier on this thread become
// invalid. The field converters are bound once per process, while the other settings are made on
// each call.
void csInit() {
    cs::tState = CodeSetState{};
    cs::state();
    std::call_once(gFieldBinding, [] { cvtBindCodeSets(fieldToSession, fieldFromSession); });
    lstrSetCodeSet(1, nullptr);
    setWideBlank(0x0020);
    fileLayer().codeset = uint8_t(kCsDefaultNumber);
}

// Frees the thread's sets, and with them the pointers csFind gave out. A later lookup builds the
// ASCII entry again.
void csRelease() { cs::tState = CodeSetState{}; }

// The result belongs to the thread's state and must not be freed. A null or blank name means the
// built-in set; null comes back only for a name that is too long or cannot be loaded.
CodeSet* csFind(const char* name) {
    CodeSetState& st = cs::state();
    if (!name) return st.sets[0].get();
    // Only blanks may follow the eighth character: "SHIFTJIS  " is accepted, but "SHIFTJIS2" is
    // refused, not cut to another set's name.
    if (strlen(name) > 8 && strspn(name + 8, " ") != strlen(name + 8)) return nullptr;
    char trimmed[9];
    copyName(trimmed, name);
    if (!trimmed[0]) return st.sets[0].get();
    if (CodeSet* c = loaded(trimmed)) return c;
    // A failed name is not remembered, so asking again reads again, unless the file itself could
    // not be opened.
    std::unique_ptr<CodeSet> c = csLoad(trimmed, fileRecord, nullptr);
    if (!c) {
        trace(TR_AREA_MISC * 16 + 3, "csFind: code set '%s' cannot be loaded\n", trimmed);
        return nullptr;
    }
    CodeSet* result = add(std::move(c));
    if (TrLevels()[TR_AREA_MISC] >= 9) csReport(result);
    return result;
}

CodeSet* csByNumber(int number) {
    if (CodeSet* c = cs::byNumber(number)) return c;
    if (number < 0 || number > 0xFFFF) return nullptr;
    char key[kCsKeyLength];
    csNumberKey(number, key);
    unsigned char record[kRecordRoom];
    const unsigned char* text = nullptr;
    const int n = readText(fileRecord, nullptr, key, record, &text);
    if (n <= 0) return nullptr;
    char name[9] = {};
    memcpy(name, text, size_t(std::min(n, 8)));
    for (char& ch : name)
        if (ch && !isprint(static_cast<unsigned char>(ch))) return nullptr;
    CodeSet* c = csFind(name);
    // The set's own header has the last word: if the name leads to a set with another number the
    // answer is null, though that set stays loaded.
    return c && c->number == number ? c : nullptr;
}

// 0xFFFF stands for a set that cannot be found; a null name gives the built-in set's number.
int csNumberOf(const char* name) {
    const CodeSet* c = csFind(name);
    return c ? c->number : 0xFFFF;
}

// Has three outcomes: a set name, an empty string for the built-in set, or null when the request
// cannot be mapped. The least size of 9 holds an eight-character name and its terminator.
const char* csRequestName(const char* requestName, char* out, int size) {
    if (!out || size < 9) return nullptr;
    out[0] = '\0';
    // A request that does not start with a digit is not an error: it yields the empty string.
    if (!requestName || !isdigit(static_cast<unsigned char>(requestName[0]))) return out;
    size_t digits = strspn(requestName, "0123456789");
    // A code page is digits alone (trailing blanks aside).
    if (strspn(requestName + digits, " ") != strlen(requestName + digits)) return nullptr;
    const std::string page(requestName, digits);
    static const struct {
        const char* page;
        const char* name;
    } kNamed[] = {{"932", "SHIFTJIS"}, {"936", "GB"}, {"949", "KSC"}, {"950", "BIG5"}, {"51932", "EUC"}, {"65001", "UTF8"}};
    if (page.find_first_not_of('0') == std::string::npos) return out;
    for (const auto& n : kNamed) {
        if (page == n.page) {
            snprintf(out, size_t(size), "%s", n.name);
            return out;
        }
    }
    // The prefix fills the name to eight characters: 850 becomes CODE0850, 1252 CODE1252 and 28591
    // COD28591. Other lengths are refused.
    if (digits == 3) snprintf(out, size_t(size), "CODE0%s", page.c_str());
    else if (digits == 4) snprintf(out, size_t(size), "CODE%s", page.c_str());
    else if (digits == 5) snprintf(out, size_t(size), "COD%s", page.c_str());
    else return nullptr;
    return out;
}

// On failure the request set, the client set and the remembered name all stay as they were.
bool csLookupName(const char* requestName) {
    CodeSetState& st = cs::state();
    const std::string asked = requestName ? requestName : "";
    // The test of st.request matters on the first call: the remembered name is still empty then
    // and would match an empty request before a set was chosen.
    if (st.request && asked == st.lastRequestName) return true;
    char name[16];
    if (!csRequestName(requestName, name, sizeof name)) return false;
    const CodeSet* c = name[0] ? csFind(name) : st.sets[0].get();
    if (!c) return false;
    st.request = c;
    st.client = c;
    st.lastRequestName = asked;
    return true;
}

const CodeSet* csSession() { return cs::state().session; }
// No client set of its own means that the client follows the session, later changes of the
// session's set included.
const CodeSet* csClient() {
    CodeSetState& st = cs::state();
    return st.client ? st.client : st.session;
}
const CodeSet* csRequest() {
    CodeSetState& st = cs::state();
    return st.request ? st.request : st.sets[0].get();
}
int csSessionNumber() { return csSession()->number; }
int csClientNumber() { return csClient()->number; }
int csSessionWidth() { return csSession()->maxBytes; }
uint16_t csWideX() { return cs::state().wideX; }
uint16_t csWideY() { return cs::state().wideY; }
bool csNonBinaryCollation() { return cs::state().nonBinary; }

// Cannot fail: a name that is empty or cannot be loaded selects the built-in set.
void csSetSession(const char* name) {
    CodeSetState& st = cs::state();
    CodeSet* c = name && name[0] ? csFind(name) : nullptr;
    if (!c) c = st.sets[0].get();
    st.session = c;
    // The string layer gets the class callback only for sets with characters of more than one
    // byte; otherwise null clears an earlier one.
    lstrSetCodeSet(c->maxBytes > 1 ? 2 : 1, c->maxBytes > 1 ? sessionCharClass : nullptr);
    setWideBlank(c->wide[uint8_t(' ')] ? c->wide[uint8_t(' ')] : 0x0020);
    st.wideX = c->wide[uint8_t('X')];
    st.wideY = c->wide[uint8_t('Y')];
    fileLayer().codeset = uint8_t(c->number);
    trace(TR_AREA_MISC * 16 + 3, "csSetSession: session code set %s (%d)\n", c->name, c->number);
}

bool csSetClient(const char* name) {
    CodeSetState& st = cs::state();
    if (!name || !name[0]) {
        st.client = nullptr;
        return true;
    }
    CodeSet* c = csFind(name);
    if (!c) return false;
    // The default set is stored as null, so csClient then answers the session's set, just as after
    // an empty name. An unknown name leaves the client's set unchanged.
    st.client = c->number == kCsDefaultNumber ? nullptr : c;
    return true;
}

// ---- characters ------------------------------------------------------------------------------

int csCharClass(uint8_t byte, int number) {
    const CodeSet* c = cs::byNumber(number);
    if (!c) c = cs::state().sets[0].get();
    if (c->classes[byte] & CS_CONTROL) return 64;
    if (number == kCsUtf8) {
        if (byte < 32 || byte == 127) return 64;
        if (byte < 128) return 1;
        // Lead byte 0xC3 gives 2 and 0xE2 gives 3; other bytes from 128 up, stray continuation
        // bytes among them, count as one byte.
        if ((byte & 0xE0) == 0xC0) return 2;
        if ((byte & 0xF0) == 0xE0) return 3;
        return 1;
    }
    if (number == kCsEucJp) return byte > 128 ? 2 : 1;
    return (c->classes[byte] & CS_DBCS_FIRST) ? 2 : 1;
}

// Returns the bytes and stores the columns, which can differ. The result is at least 1 even for
// empty text, so scanning loops move on; it can exceed `length` when the last character is cut
// off.
int csCharWidth(const uint8_t* text, int length, int number, int* width) {
    int w = 1;
    int bytes = 1;
    if (length <= 0 || !text) {
        if (width) *width = 0;
        return 1;
    }
    const int cls = csCharClass(text[0], number);
    if (cls == 64) {
        w = 0;
    } else if (number == kCsUtf8) {
        bytes = cls;
        // Three-byte characters take two columns. For two bytes the pair decides: C3 A9 is below
        // 0xCFC0 and takes one, D0 90 is above and takes two; a cut pair takes one.
        if (cls == 3) w = 2;
        else if (cls == 2) w = (length >= 2 && ((text[0] << 8) | text[1]) >= 0xCFC0) ? 2 : 1;
    } else if (number == kCsEucJp) {
        bytes = cls;
        // A character led by 0x8E has two bytes but fills a single column.
        w = text[0] == 0x8E ? 1 : cls;
    } else {
        bytes = cls;
        w = cls == 2 ? 2 : 1;
    }
    if (width) *width = w;
    return bytes;
}

int csCharCount(const uint8_t* text, int length) {
    const int number = csSessionNumber();
    int count = 0;
    // A character cut off at the end counts as one, since its full length merely carries i past
    // the end.
    for (int i = 0; i < length; ++count) i += csCharWidth(text + i, length - i, number, nullptr);
    return count;
}

int csDisplayWidth(const uint8_t* text, int length) {
    const int number = csSessionNumber();
    int total = 0;
    for (int i = 0; i < length;) {
        int w = 0;
        i += csCharWidth(text + i, length - i, number, &w);
        total += w;
    }
    return total;
}

int csBytesForWidth(const uint8_t* text, int length, int width) {
    const int number = csSessionNumber();
    int used = 0, bytes = 0;
    while (bytes < length) {
        int w = 0;
        const int n = csCharWidth(text + bytes, length - bytes, number, &w);
        // Stops before a character that would be split by either limit. With width 3 and two UTF-8
        // characters of three bytes and two columns each, the second would reach column 4, so the
        // result is 3. Control characters have width 0 and are still taken when the width is used
        // up.
        if (used + w > width || bytes + n > length) break;
        used += w;
        bytes += n;
    }
    return bytes;
}

bool csIsUtf8(int number) { return number == kCsUtf8; }

// The caller must provide two bytes when the session's set has characters of more than one byte.
void csBlankChar(unsigned char* place) {
    place[0] = ' ';
    if (csSessionWidth() > 1) place[1] = 0;
}

// Changes the thread's own copy of a loaded set, so the mark lasts until the state is reset and
// does not reach other threads. A number that is not loaded marks nothing.
void csMarkControl(uint8_t byte, int number) {
    if (CodeSet* c = cs::byNumber(number)) c->classes[byte] |= CS_CONTROL;
    CodeSetState& st = cs::state();
    st.table.valid = false;
}

// Returns the new length and leaves the text alone. UTF-8, a set that is not loaded and a set
// without a wide blank give the length back unchanged.
int csTrimWide(const unsigned char* text, int number, int length) {
    const CodeSet* c = cs::byNumber(number);
    if (!c || number == kCsUtf8 || !c->wide[uint8_t(' ')]) return length;
    // The high byte comes first in the text: with wide blank 0x8140, six bytes ending in 81 40 81
    // 40 are trimmed to 2.
    const unsigned char high = uint8_t(c->wide[uint8_t(' ')] >> 8), low = uint8_t(c->wide[uint8_t(' ')]);
    while (length >= 2 && text[length - 2] == high && text[length - 1] == low) length -= 2;
    return length;
}
