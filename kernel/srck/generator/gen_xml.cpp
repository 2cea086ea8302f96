// XML tag names and the report controls of an LS (gen_ls.h).
//
// Tag pairs (property items: 16-bit id, data-type byte, 32-bit value): function, cycle and field
// 109 'B' (the name's string handle) and 110 '1' (its source kind); record 111 and 112.
// Source kinds: 0 FLDSPEC 80, 1 FLDSPEC 77, 2 the field's name, 3 the record tag (LSDEF 99),
// 4 LSDEF 98, 5 LSDEF 97, 6 FUNCTDEF 204, 12 the function's name, 13 "record".
//
// XML attributes (XMLATTR): the records of an object share the key's first 67 characters: the
// object's kind (2: "FN" the function, "C" its cycle, "R" its record, "F" its field), the
// function's name (32), the object (32: the LS number in two digits, the field number in three,
// blanks for the function) and the letter "O"; the last three characters order them. A record's
// field 2 is the attribute's name, field 3 its value (a text in single or double quotes, or the
// name of a variable), field 4 "N" when an empty value leaves the attribute out. Each attribute
// is the pair 125 'B' (the name's string handle) and 126 '1' (9); between them stand the five
// values the loader reads with it: the name's source kind (byte, 9), the option (byte, 'N' or
// blank), the value's kind (byte: 11 a literal, 10 a variable, 8 none), its reference (32 bits:
// the literal's handle or the variable's position) and the literal's length (16 bits).
//
// CB entry (CBSPEC "1" to "9" of the LS): flags (3 as 0x80; 14, 15, 16 as 0x04, 0x08, 0x10),
// the header-code number of 2, the string variable of 1, fields 4 and 5, logic of 6, fields 7
// and 8, logic of 9 and 12, header-code number of 13, field 17, the text flag (10; 0 without a
// text) and the text of 11. The entries end with 255.
#include <ctype.h>
#include <stdio.h>

#include "kernel/base/messages.h"
#include "kernel/base/thread_state.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/generator/gen_ls.h"
#include "kernel/srck/generator/gen_ls_internal.h"
#include "kernel/srck/generator/genspc.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/traceutil/traceutil.h"

using namespace genls_detail;

namespace {

void item(std::string* out, int id, char type, uint32_t value) {
    genPutWord(out, id);
    genPutByte(out, type);
    genPutLong(out, value);
}

bool exempt(int source) { return source == 2 || (source >= 8 && source <= 11) || source > 13; }

}  // namespace

namespace {

// The pair of the current XMLATTR record with the five values between its items; the name's
// handle, 0 for no attribute, -1 after a reported error.
int attributeItems(std::string* out) {
    const std::string name = text(kGfXmlattr, 2);
    if (name.empty()) return 0;
    const std::string value = text(kGfXmlattr, 3);
    int valueKind = 8;
    int32_t reference = 0;
    int length = 0;
    if (value.size() >= 2 && (value[0] == '\'' || value[0] == '"') && value.back() == value[0]) {
        const std::string literal = value.substr(1, value.size() - 2);
        valueKind = 11;
        length = int(literal.size());
        reference = literal.empty() ? 0 : strTabAdd(literal.data(), length);
    } else if (!value.empty()) {
        std::string r;
        if (ref(value, &r) < 0) {
            trace(kGenTrace, "XMLGenTagName: attribute '%s': variable '%s'\n", name.c_str(), value.c_str());
            setErrorFlag(true);
            return -1;
        }
        valueKind = 10;
        reference = refPosition(r);
    }
    const int32_t handle = strTabAdd(name.data(), int(name.size()));
    if (handle == 0) return 0;
    genPutWord(out, 125);
    genPutByte(out, 'B');
    genPutLong(out, uint32_t(handle));
    genPutByte(out, 9);
    genPutByte(out, upper(text(kGfXmlattr, 4)) == "N" ? 'N' : ' ');
    genPutByte(out, valueKind);
    genPutLong(out, uint32_t(reference));
    genPutWord(out, length);
    item(out, 126, '1', 9);
    return handle;
}

}  // namespace

bool XMLGenChkInvalidChar(const std::string& text, const char* what) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = uint8_t(text[i]);
        if (c >= 0x80 && c < 192) continue;  // part of a multi-byte character
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 192 && c != 215 && c != 247);
        const bool ok = letter || c == ':' || c == '_' || (i > 0 && (c == '-' || c == '.' || isdigit(c)));
        if (!ok) {
            trace(kGenTrace, "XMLGenChkInvalidChar: invalid char '%c' (0x%.2x) in %s'\n", c, c, what);
            ERRSysError(630, {text.c_str()});
            setErrorFlag(true);
            return false;
        }
    }
    return true;
}

int setXMLAttrFileInfo(const char* kind, const std::string& object, char letter, std::string* out) {
    std::string prefix(kind);
    prefix.resize(2, ' ');
    prefix += functionKey();
    std::string item = object;
    item.resize(32, ' ');
    prefix += item;
    prefix += letter;
    // The level's current file is the caller's again afterwards.
    const int current = threadContext().pGS->fnl.curfil;
    struct Restore {
        int file;
        ~Restore() { select(file); }
    } restore{current};
    GenRecScan scan(kGfXmlattr, prefix);
    for (;;) {
        const int rc = scan.next();
        if (rc == 0) return 0;
        if (rc < 0) {
            trace(kGenTrace, "   setXMLAttrFileInfo: fldno [%d] PartialKey [%.*s,%.*s,%.*s,%.*s,%.*s ] read error\n",
                  kGfXmlattr, 2, prefix.data(), 32, prefix.data() + 2, 32, prefix.data() + 34, 1, prefix.data() + 66, 3,
                  "   ");
            return 0;
        }
        trace(kGenTrace, " setXMLAttrFileInfo: Success read the record for property value \n");
        if (XMLGenTagName(7, out) < 0) return -1;
    }
}

int XMLGenTagName(int kind, std::string* out) {
    std::string name;
    int source = 8;
    switch (kind) {
    case 1:
        name = text(kGfFunctdef, 204);
        if (!name.empty()) {
            source = 6;
        } else {
            name = functionKey();
            while (!name.empty() && name.back() == ' ') name.pop_back();
            source = 12;
        }
        break;
    case 2:
        if (!(name = text(kGfLsdef, 98)).empty()) source = 4;
        else if (!(name = text(kGfLsdef, 97)).empty()) source = 5;
        break;
    case 3:
        if (!(name = text(kGfLsdef, 99)).empty()) {
            source = 3;
        } else {
            name = "record";
            source = 13;
        }
        break;
    case 4:
        if (!(name = text(kGfFldspec, 80)).empty()) source = 0;
        else if (!(name = text(kGfFldspec, 77)).empty()) source = 1;
        else if (!(name = text(kGfFldspec, 1)).empty()) source = 2;
        break;
    case 7: return attributeItems(out);
    default: return 0;
    }
    if (source == 8) return 0;
    if (source != 6 && !exempt(source) && !XMLGenChkInvalidChar(name, kind == 4 ? "field" : "object")) return -1;
    const int32_t handle = strTabAdd(name.data(), int(name.size()));
    if (handle == 0) return 0;
    const int nameId = kind == 3 ? 111 : 109;
    item(out, nameId, 'B', uint32_t(handle));
    item(out, nameId + 1, '1', uint32_t(source));
    return handle;
}

int genCbSpecs(int ls, std::string* out, int* count, int* size) {
    const std::string key = lsKey(ls);
    *count = 0;
    for (int n = 1; n <= 9; ++n) {
        const int found = read(kGfCbspec, key + char('0' + n));
        if (found < 0) {
            setErrorFlag(true);
            return -1;
        }
        if (found == 0) break;
        std::string e;
        select(kGfCbspec);
        uint8_t flags = upper(text(kGfCbspec, 3)) == "Y" ? 0x80 : 0;
        if (upper(text(kGfCbspec, 14)) == "Y") flags |= 0x04;
        if (upper(text(kGfCbspec, 15)) == "Y") flags |= 0x08;
        if (upper(text(kGfCbspec, 16)) == "Y") flags |= 0x10;
        genPutByte(&e, flags);
        genPutByte(&e, headerCodeNum(text(kGfCbspec, 2)));
        const std::string variable = text(kGfCbspec, 1);
        if (variable.empty()) {
            genPutLong(&e, 0);
        } else {
            unsigned char buffer[16];
            unsigned char* cursor = buffer;
            if (varrefstr(variable.c_str(), &cursor) < 0) {
                trace(kGenTrace, "genCbSpecs: CBSPEC %s%d: variable '%s'\n", key.c_str(), n, variable.c_str());
                setErrorFlag(true);
                return -1;
            }
            e.append(reinterpret_cast<char*>(buffer), size_t(cursor - buffer));
        }
        genPutByte(&e, number(kGfCbspec, 4));
        genPutByte(&e, number(kGfCbspec, 5));
        genPutWord(&e, genLgcNum(number(kGfCbspec, 6)));
        genPutByte(&e, number(kGfCbspec, 7));
        genPutByte(&e, number(kGfCbspec, 8));
        genPutWord(&e, genLgcNum(number(kGfCbspec, 9)));
        genPutWord(&e, genLgcNum(number(kGfCbspec, 12)));
        genPutByte(&e, headerCodeNum(text(kGfCbspec, 13)));
        genPutByte(&e, number(kGfCbspec, 17));
        const std::string t = text(kGfCbspec, 11);
        const int textFlag = t.empty() ? 0 : number(kGfCbspec, 10);
        genPutByte(&e, textFlag);
        if (textFlag != 0) {
            genPutText(&e, t);
            *size += int(t.size() + 1) / 2;
        }
        out->append(e);
        ++*count;
    }
    genPutByte(out, 255);
    *size += ((*count + 1) * 40 - 39) / 2;
    return 0;
}
