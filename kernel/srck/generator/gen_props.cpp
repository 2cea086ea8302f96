// The generator's property records (gen_props.h).
#include "kernel/srck/generator/gen_props.h"

#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/thread_state.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/fcb.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/generator/gen_records.h"
#include "kernel/srck/generator/gen_tags.h"
#include "kernel/srck/generator/genspc.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kTraceGen = 56;
constexpr int kObjprop = 21;
constexpr int kSoftprop = 39;
// Highest variable position treated as a system variable in a reference: position 106 gets bit 31,
// position 107 does not.
constexpr int kSystemElements = 106;

// Kept per thread and all null until prpSetCatalogue runs on that thread, so each entry is tested
// before it is called. Without a catalogue, names fall through to the soft properties.
thread_local PrpCatalogue tCatalogue;

struct SoftPropDef {
    std::string name;
    int32_t id = 0;
    int conversion = 0;
    bool mfc = false;
};
struct SoftProps {
    bool loaded = false;
    std::vector<SoftPropDef> rows;
};
thread_local SoftProps tSoft;

std::string upper(std::string text) {
    // The cast keeps bytes above 0x7F from reaching toupper as negative numbers, which is
    // undefined.
    for (char& ch : text) ch = char(toupper(static_cast<unsigned char>(ch)));
    return text;
}

std::string rtrim(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The current record's key of a repository file.
std::string recordKey(int file) {
    // The key is taken from the FCB, so it belongs to the last read on this file. Without an FCB
    // the text is empty, which ends the scan in prpGenProperty.
    const FCB* fcb = FILGetpFCB(file);
    if (!fcb) return std::string();
    const ZMStr* key = reinterpret_cast<const ZMStr*>(fcb->fkey);
    return std::string(zmlayout::strText(key), size_t(zmlayout::strLength(key)));
}

// Reads the first record at or after `key` (first) or the next one.
bool readAt(int file, const std::string& key, bool first) {
    FCB* fcb = FILGetpFCB(file);
    if (!fcb) return false;
    fnl& f = threadContext().pGS->fnl;
    // The dio calls take no file argument and work on the selected file, so the selection comes
    // first. The file stays selected afterwards; the callers save curfil before their loop and put
    // it back after it.
    f.curfil = uint8_t(file);
    setfcb();
    if (first) {
        // Any file other than OBJPROP gets SOFTPROP's key length, so a third file would need its
        // own case here.
        const int length = repoFileTable[file == kObjprop ? RF_OBJPROP : RF_SOFTPROP].keyLength;
        const std::string padded = genKeyPart(key, size_t(length));
        repoSetKey(fcb, padded.c_str(), length);
        return dioReadStart(1) >= 0;
    }
    // `key` plays no part in this branch: the scan runs on past a wanted prefix unless the caller
    // checks each record's key.
    return dioReadNext(1) >= 0;
}

// A text's integer: its leading digits (with a sign), saturated at 32 bits.
int32_t leadingInteger(const std::string& text) {
    // strtoll stops at the first character that is no digit and gives 0 when there are none:
    // "12px" gives 12, "3000000000" gives 2147483647.
    const long long v = strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// Maps an item's data type to the kind kept in propKinds: text 3, variable 4, and the integer type
// '3' falls to 1.
int valueKind(char dataType) {
    switch (dataType) {
        case 'b': return 3;
        case 'c': return 4;
        default: return 1;
    }
}

struct ObjRecord {
    std::string property;  // the property name
    std::string code;      // field 1
    std::string value;     // field 2
};

// One OBJPROP record as a property item: 1 written, 0 skipped, -1 failed. `headerGroup`
// receives a HEADERGROUP value.
int prpAfterReadObj(const ObjRecord& r, int objectType, int mode, std::string* headerGroup) {
    const PrpCatalogue& cat = tCatalogue;
    int id = 0, conversion = 0;
    bool soft = false, mfc = false;
    // A header group has two usable names with fixed ids. Both are texts, so neither the catalogue
    // nor the soft definitions are asked.
    if (mode == kPrpHeaderGroupMode) {
        if (r.property == "TOOLTIP") id = kPrpHeaderTooltip;
        else if (r.property == "LABEL") id = kPrpHeaderLabel;
        else return 0;
        conversion = 1;
    } else {
        // The catalogue comes first, so a soft property that shares a catalogue name is not
        // reached.
        if (!cat.find || !cat.find(r.property.c_str(), &id)) id = 0;
        // The group's name is just noted here; prpGenProperty reads the group's own records once
        // its scan is over. The property itself still goes through the conversion below.
        if (id == kPrpHeaderGroup) *headerGroup = r.value;
        if (id == 0) {
            id = softPropFind(r.property, &conversion, &mfc);
            if (id == 0) return 0;
            soft = true;
            // The 'V' overrides the conversion of the type text: a soft "number" (2) becomes 6,
            // and its value is compiled as a variable name.
            if (r.code.size() >= 2 && r.code[1] == 'V') conversion = 6;
        }
    }
    // Still 0 here for a catalogue property, and for a soft one whose type text has class 0.
    if (conversion == 0) conversion = cat.conversion ? cat.conversion(id, objectType) : 0;
    if (conversion == 0) {
        trace(kTraceGen, "    prpGenProperty: Not support for Property [%s] and GUI object ID [%d].\n",
              r.property.c_str(), objectType);
        // Answering 0 drops this property alone; the object's other records are still written.
        return 0;
    }
    if (conversion > 6) {
        trace(kTraceGen, "    prpGenProperty: Invalid conversion number [%d] for property [%s]\n", conversion,
              r.property.c_str());
        return 0;
    }
    char type = '3';
    int32_t value = 0;
    switch (conversion) {
        case 1:
            type = 'b';
            // Equal texts share one handle, and an empty text gets handle 0; the item is written
            // in either case.
            value = strTabAdd(r.value.data(), int(r.value.size()));
            break;
        case 2:
            // A value the catalogue does not know drops the property with a trace line and leaves
            // the error flag alone.
            if (!soft) {
                if (!cat.valueNumber || !cat.valueNumber(id, r.value.c_str(), &value)) {
                    trace(kTraceGen, "    prpGenProperty: no value [%s] for property [%s]\n", r.value.c_str(),
                          r.property.c_str());
                    return 0;
                }
            } else {
                // NAN fails the isfinite test, so "__null__" is kept as text. "7" becomes the
                // integer 7, while "2.5" goes into the string table.
                const double number = r.value == "__null__" ? NAN : strtod(r.value.c_str(), nullptr);
                if (isfinite(number) && number == floor(number)) {
                    value = leadingInteger(r.value);
                } else {
                    type = 'b';
                    value = strTabAdd(r.value.data(), int(r.value.size()));
                }
            }
            break;
        case 3:
            if (cat.colour && cat.colour(r.value.c_str(), &value)) {
                type = '<';
            } else {
                type = 'b';
                value = strTabAdd(r.value.data(), int(r.value.size()));
            }
            break;
        case 6: {
            // Raised before the reference is compiled, so it stays set even when that fails.
            genState().propertyVariables = true;
            unsigned char ref[16];
            unsigned char* cursor = ref;
            // varrefgen writes the reference through the cursor and answers the variable's
            // position. Of the bytes written, just the first is looked at, for its subscript bit.
            const int position = varrefgen(r.value.c_str(), &cursor);
            if (position < 0) {
                // The flag makes prpGenProperty answer -1 after it has put the file selection
                // back.
                setErrorFlag(true);
                return -1;
            }
            if (ref[0] & 0x80) {
                trace(kTraceGen,
                      "\n    prpAfterReadObj: The Drop Data Variable is a subscripted array which is not supported\n");
                // The item is still written, with -1 where the position would be, and generation
                // goes on.
                value = -1;
            } else {
                // Position 5 becomes 0x80000005. The bit is set on an unsigned value because the
                // constant does not fit a signed 32-bit integer.
                value = position <= kSystemElements ? int32_t(uint32_t(position) | 0x80000000u) : position;
            }
            type = soft ? 'c' : '3';
            break;
        }
        default:  // 4 number, 5 logic id
            value = leadingInteger(r.value);
            // Conversion 5 replaces the number read from the text by genLgcNum's answer;
            // conversion 4 keeps it as read.
            if (conversion == 5) value = genLgcNum(value);
            break;
    }
    trace(kTraceGen, "    prpAfterReadObj: Write Property [%s], DataType [%x] and property value [%d] into Gen file",
          r.property.c_str(), unsigned(uint8_t(type)), int(value));
    // The write comes first, so a failed one leaves no entry in propKinds.
    if (GnPropItem(id, type, value) != 0) return -1;
    // Catalogue properties are not recorded, nor are soft texts (conversion 1) without the MFC
    // flag. A soft number kept as text, such as "2.5", is recorded with kind 3.
    if (soft && (mfc || conversion == 2 || conversion == 4 || conversion == 6))
        genState().propKinds.push_back(GenPropNode{id, valueKind(type), value, mfc});
    return 1;
}

}  // namespace

void prpSetCatalogue(const PrpCatalogue& catalogue) { tCatalogue = catalogue; }

// Exact texts must be tried before the prefixes: "number-range" also begins with "number" and
// would otherwise get 1 instead of 4. Case counts, so "Number" gives 0.
int softPropTypeClass(const std::string& type) {
    static const struct {
        const char* text;
        int cls;
    } kTypes[] = {{"number-range", 4}, {"number", 2}, {"number-positive", 2}, {"boolean", 4},
                  {"colour", 1},       {"selection", 1}, {"none", 1}};
    for (const auto& t : kTypes)
        if (type == t.text) return t.cls;
    if (type.size() == 15 && type.compare(0, 15, "number-positive") == 0) return 2;
    for (const char* word : {"number", "boolean", "colour", "selection", "none"})
        if (type.compare(0, strlen(word), word) == 0) return 1;
    return 0;
}

int loadsoftprops() {
    if (tSoft.loaded) return 0;
    // Returns before `loaded` is set, so a later call tries again.
    if (!FILGetpFCB(kSoftprop)) return -1;
    fnl& f = threadContext().pGS->fnl;
    const uint8_t current = f.curfil;
    // Set before the scan, so that a file without records also counts as loaded and is not read
    // again.
    tSoft.loaded = true;
    int rows = 0;
    for (bool found = readAt(kSoftprop, "", true); found; found = readAt(kSoftprop, "", false)) {
        const std::string key = recordKey(kSoftprop);
        SoftPropDef row;
        // The name starts at 42, behind the object code (10) and the sub-code (32); a shorter key
        // gives an empty name.
        row.name = rtrim(key.size() > 42 ? key.substr(42, 32) : std::string());
        row.id = leadingInteger(genFieldText(kSoftprop, 2));
        row.conversion = softPropTypeClass(genFieldText(kSoftprop, 1));
        row.mfc = genFieldText(kSoftprop, 6) == "Y";
        const std::string code = rtrim(key.substr(0, 10)), sub = rtrim(key.size() > 10 ? key.substr(10, 32) : "");
        trace(kTraceGen, "loadsoftprops: oobjcode %s, objSubcode %s propName %s propid %d, MFC = %d\n", code.c_str(),
              sub.c_str(), row.name.c_str(), int(row.id), int(row.mfc));
        tSoft.rows.push_back(row);
        ++rows;
    }
    // The scan changed the selection; setfcb has to follow so that the FCB in use matches the
    // restored number.
    f.curfil = current;
    setfcb();
    return rows;
}

// Finds nothing until loadsoftprops has run. The first of several rows with the same name wins. On
// 0 both outputs are left untouched, so the caller must set them beforehand.
int32_t softPropFind(const std::string& name, int* conversion, bool* mfc) {
    const std::string wanted = upper(name);
    for (const SoftPropDef& row : tSoft.rows)
        if (row.name == wanted) {
            *conversion = row.conversion;
            *mfc = row.mfc;
            return row.id;
        }
    return 0;
}

// Clears the loaded mark together with the rows, so the next loadsoftprops reads the file again.
void softPropFree() { tSoft = SoftProps{}; }

int GnPropItem(int id, char dataType, int32_t value) {
    // Unsigned, so that the shifts are plain byte cuts for negative values too. Id 207, type 'b',
    // value 5 gives 00 CF 62 00 00 00 05.
    const uint32_t v = uint32_t(value);
    const unsigned char item[7] = {uint8_t(id >> 8), uint8_t(id), uint8_t(dataType), uint8_t(v >> 24),
                                   uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return GfsPutBytes(item, 7) < 0 ? -1 : 0;
}

// The end word stands where the next item's id would be, so no property may have the id 0xFFFF.
int GnEndTable() { return GfsPutShort(-1) < 0 ? -1 : 0; }

int prpGenProperty(int objectType, const std::string& key, int item, int mode) {
    if (objectType == kPrpFunctionObject || key.empty() || !FILGetpFCB(kObjprop)) return 0;
    const int cls = tCatalogue.objectClass ? tCatalogue.objectClass(objectType) : 0;
    if ((cls == 4 || cls == 5) && fnspec().nonScreen) return 0;
    fnl& f = threadContext().pGS->fnl;
    const uint8_t current = f.curfil;
    // The blank padding to 64 characters is part of the comparison: the tag "AB" does not pick up
    // the records of "ABC".
    const std::string prefix = genKeyPart(key, 64);
    std::string headerGroup;
    int written = 0;
    for (bool found = readAt(kObjprop, prefix, true); found && !errorFlag(); found = readAt(kObjprop, prefix, false)) {
        const std::string k = recordKey(kObjprop);
        // Records come in key order, so the first other prefix ends the object's records. A match
        // also proves that the key has at least 64 characters, which the substr below needs.
        if (k.compare(0, 64, prefix) != 0) break;
        trace(kTraceGen, "    prpGenProperty: Success read the record from default property value file with\n    key = [%-72.72s]",
              k.c_str());
        ObjRecord r;
        r.property = rtrim(k.substr(64));
        if (r.property == "Default") continue;
        r.code = repoFieldText(FILGetpFCB(kObjprop), 1);
        r.value = genFieldText(kObjprop, 2);
        const int rc = prpAfterReadObj(r, objectType, mode, &headerGroup);
        // Leaves the loop instead of the function, so that the selection is still restored below.
        if (rc < 0) break;
        written += rc;
    }
    f.curfil = current;
    setfcb();
    if (errorFlag()) return -1;
    // The nested call repositions OBJPROP and so has to wait until this scan is done. In header
    // group mode no further group is followed, which keeps the recursion one level deep.
    if (!headerGroup.empty() && mode != kPrpHeaderGroupMode) {
        // The tag is added with kind 8. A negative answer is a message number negated: -801 is
        // reported as message 801.
        const int tag = TAGAddtagname(headerGroup.c_str(), item, 8, 0);
        if (tag < 0) {
            ERRSysError(-tag, {headerGroup.c_str()});
            setErrorFlag(true);
            return -1;
        }
        // The group's records lie under the same function name, with the group's name in place of
        // the object tag. Their items follow the object's own in the same table.
        const int more = prpGenProperty(objectType, key.substr(0, 32) + genKeyPart(headerGroup, 32), item,
                                        kPrpHeaderGroupMode);
        if (more < 0) return -1;
        written += more;
    }
    return written;
}

namespace {

constexpr int kLexSourceObjprop = 21;

bool objPropRead(const std::string& tag, const char* property, std::string* value) {
    if (tag.empty() || !FILGetpFCB(kObjprop)) return false;
    fnl& f = threadContext().pGS->fnl;
    const uint8_t current = f.curfil;
    // Putting the old flag back keeps a missing record from counting as an error, and keeps an
    // error that was already set.
    const bool flag = errorFlag();
    const bool found = genRecRead(kObjprop, genFunctionKey() + genKeyPart(tag, 32) + genKeyPart(property, 32));
    setErrorFlag(flag);
    if (found) {
        // When the record is missing, *value and the lexicon source stay as they were.
        if (value) *value = genFieldText(kObjprop, 2);
        lgcLexSource(kLexSourceObjprop);
    }
    f.curfil = current;
    setfcb();
    return found;
}

}  // namespace

bool objPropLabel(const std::string& tag, std::string* value) { return objPropRead(tag, "LABEL", value); }

// Being there is the whole answer, so no value is fetched; the lexicon source is set all the same.
bool objPropTextbox(const std::string& tag) { return objPropRead(tag, "TEXTBOX", nullptr); }
