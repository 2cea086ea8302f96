// XML tag names and the report controls of an LS (gen_ls.h).
//
// Tag pairs (property items: 16-bit id, data-type byte, 32-bit value): function, cycle and field
// 109 'B' (the name's string handle) and 110 '1' (its source kind); record 111 and 112.
// Source kinds: 0 FLDSPEC 80, 1 FLDSPEC 77, 2 the field's name, 3 the record tag (LSDEF 99),
// 4 LSDEF 98, 5 LSDEF 97, 6 FUNCTDEF 204, 12 the function's name, 13 "record".
//
// CB entry (CBSPEC "1" to "9" of the LS): flags (3 as 0x80; 14, 15, 16 as 0x04, 0x08, 0x10),
// the header-code number of 2, the string variable of 1, fields 4 and 5, logic of 6, fields 7
// and 8, logic of 9 and 12, header-code number of 13, field 17, the text flag (10; 0 without a
// text) and the text of 11. The entries end with 255.
#include <ctype.h>
#include <stdio.h>

#include "kernel/base/messages.h"
#include "kernel/base/thread_state.h"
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

void setXMLAttrFileInfo(const char*, std::string*) {}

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
