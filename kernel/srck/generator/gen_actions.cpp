// The action and control-bar tables of a generated function (gen_actions.h).
#include "kernel/srck/generator/gen_actions.h"

#include <stdlib.h>

#include <string>

#include "cmdlayout/cmdlayout.h"
#include "kernel/base/lookups.h"
#include "kernel/base/messages.h"
#include "kernel/srck/generator/gen_records.h"
#include "kernel/srck/generator/lgc_compile.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Four list writers run in a fixed order for the one function key that genActionTables reads at
// the start. Each holds a record area while it scans one repository file, packs a record's key
// parts and fields into a GenBytes and hands that to putItem. A finished list is closed before the
// next begins, and the first non-zero result skips the remaining steps and becomes the return
// value. Actions and action objects also turn names into numbers on the way.
constexpr int kFileActions = 27;
constexpr int kFileActionObjects = 28;
constexpr int kFileBarItems = 29;
constexpr int kFileBarSettings = 30;
// Equal to the file number of the action objects, but passed to lgcLexSource and not to a record
// scan.
constexpr int kLexSourceActionObjects = 28;

// One list item: its length word, then its bytes.
int putItem(const GenBytes& it) {
    // High byte first. One byte would not do: an action with full texts takes 455 bytes, written
    // as 01 C7.
    unsigned char length[2] = {uint8_t(it.b.size() >> 8), uint8_t(it.b.size())};
    if (GfsPutBytes(length, 2) < 0) return -1;
    return GfsPutBytes(it.b.data(), int(it.b.size())) < 0 ? -1 : 0;
}

// The record area of a list writer, given back on every way out.
class TempArea {
public:
    // ok_ remembers whether the push succeeded, because the destructor may pop only an area that
    // was really pushed. The list writers return from inside their loops and rely on this.
    TempArea() { ok_ = pushRecArea(0, 0, &saved_) == 0; }
    ~TempArea() {
        if (ok_) popRecArea(&saved_);
    }
    bool ok() const { return ok_; }

private:
    RecArea saved_;
    bool ok_ = false;
};

// A global logic's link number: 0 and *link, or the lookup's error reported with the name.
int linkOf(const std::string& name, int* link) {
    *link = 0;
    // No global logic is a valid case: the link stays 0 and no lookup or error follows.
    if (name.empty()) return 0;
    const int rc = getPLinkNum(name.c_str(), link);
    if (rc != 0) {
        trace(56, "genActionTables: global logic '%s' cannot be resolved (%d)\n", name.c_str(), rc);
        ERRSysError(rc, {name.c_str()});
        *link = 0;
    }
    return rc;
}

int actions(const std::string& function) {
    TempArea area;
    if (!area.ok()) return -1;
    GenRecScan scan(kFileActions, function);
    for (;;) {
        const int r = scan.next();
        if (r < 0) return -1;
        if (r == 0) break;
        const std::string control = scan.keyPart(64, 32);
        const std::string logic = genRecText(kFileActions, 1);
        const std::string screen = genRecText(kFileActions, 2);
        std::string global = genRecText(kFileActions, 7);
        // The record's own field 7 wins; the model is asked only when that is empty and it knows
        // the control.
        if (global.empty() && mtAPI_ActionControlExists(control.c_str(), nullptr)) {
            const char* name = mtAPI_GetACGlobalLogicName(control.c_str(), nullptr);
            global = name ? name : "";
            while (!global.empty() && global.back() == ' ') global.pop_back();
        }
        int link = 0;
        // Resolved before the item is built, so a failed lookup leaves no part of this action in
        // the stream.
        if (const int rc = linkOf(global, &link); rc != 0) return rc;
        GenBytes it;
        it.text(scan.keyPart(32, 32), 32);
        it.text(control, 32);
        it.text(logic, 32);
        // The call number travels as decimal text, so "no global call" can be an empty text;
        // genGlobalCall is not called then.
        it.text(screen.empty() ? std::string() : std::to_string(genGlobalCall(logic, screen)), 32);
        it.text(genRecText(kFileActions, 3), 32);
        it.word(genRecNumber(kFileActions, 4));
        it.text(genRecText(kFileActions, 5), 250);
        // Only the first four characters count, and atoi stops at the first non-digit: "0012"
        // gives 12, an empty field 0.
        const std::string id = genRecText(kFileActions, 6).substr(0, 4);
        it.word(genLgcNum(atoi(id.c_str())));
        it.word(link);
        it.text(genRecText(kFileActions, 8), 32);
        if (putItem(it) != 0) return -1;
    }
    return 0;
}

int actionObjects(const std::string& function) {
    TempArea area;
    if (!area.ok()) return 1;
    GenRecScan scan(kFileActionObjects, function);
    for (;;) {
        const int r = scan.next();
        if (r < 0) return 1;
        if (r == 0) break;
        const std::string property = scan.keyPart(96, 32);
        const int id = property.empty() ? 0 : mtAPI_GetPropertyMethodID(property.c_str(), 1);
        std::string value = genRecText(kFileActionObjects, 1);
        const std::string translate = genRecText(kFileActionObjects, 2);
        // Id 512 with an empty field 2 is tagged; id 499, or a field 2 starting with "N", leaves
        // the value as stored.
        if (id >= 500 && id <= 599 && !value.empty() && (translate.empty() || translate[0] != 'N')) {
            lgcLexSource(kLexSourceActionObjects);
            value = lgcTagLiteral(value);
            lgcTranslationReset();
        }
        GenBytes it;
        it.text(scan.keyPart(32, 32), 32);
        it.text(scan.keyPart(64, 32), 32);
        it.word(id);
        // The 250 limit applies after tagging, so it covers the tagged text and not just the
        // stored one.
        it.text(value, 250);
        if (putItem(it) != 0) return -1;
    }
    return 0;
}

// The control-bar items and settings: three key parts and field 1.
int barList(int file, const std::string& function, size_t secondLength, size_t thirdAt, size_t thirdLength) {
    TempArea area;
    if (!area.ok()) return 1;
    GenRecScan scan(file, function);
    for (;;) {
        const int r = scan.next();
        if (r < 0) return 1;
        if (r == 0) break;
        GenBytes it;
        it.text(scan.keyPart(32, 32), 32);
        it.text(scan.keyPart(64, secondLength), 32);
        it.text(scan.keyPart(thirdAt, thirdLength), 32);
        it.text(genRecText(file, 1), 32);
        if (putItem(it) != 0) return -1;
    }
    return 0;
}

}  // namespace

int genActionTables() {
    const std::string function = genFunctionKey();
    trace(56, "genActionTables: entry\n");
    int rc = actions(function);
    // The end word stands where the next item's length would, and an item is far too short to have
    // that length.
    if (rc == 0) rc = GfsPutShort(-1) < 0 ? -1 : 0;
    if (rc == 0) rc = actionObjects(function);
    if (rc == 0) rc = GfsPutShort(-1) < 0 ? -1 : 0;
    if (rc == 0) rc = barList(kFileBarItems, function, 32, 96, 4);
    if (rc == 0) rc = GfsPutShort(-1) < 0 ? -1 : 0;
    if (rc == 0) rc = barList(kFileBarSettings, function, 2, 66, 4);
    if (rc == 0) rc = GfsPutShort(-1) < 0 ? -1 : 0;
    trace(56, "genActionTables: exit %d\n", rc);
    return rc;
}
