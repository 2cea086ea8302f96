// The field generator (gen_fld.h).
#include "kernel/srck/generator/gen_fld.h"
#include "kernel/srck/loader/spec_ls.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "kernel/base/messages.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/generator/gen_ls.h"
#include "kernel/srck/generator/gen_props.h"
#include "kernel/srck/generator/gen_records.h"
#include "kernel/srck/generator/gen_tags.h"
#include "kernel/srck/generator/genspc.h"
#include "kernel/srck/generator/lgc_compile.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kTraceGen = 56;
constexpr int kFileLsdef = 2;
// The numbers select the record file in the genRec calls. Each file keeps one current record, so
// the readers below work on whatever genRecRead last loaded from that file.
constexpr int kFileFldspec = 8;
constexpr int kFileRbhdr = 17;
constexpr int kFileRbspec = 18;
constexpr int kTagKindField = 4;
constexpr int kPropertyItemBytes = 7;  // id, data type, value

using NameCode = GenNameCode;
// The GUI kinds of FLDSPEC field 36.
constexpr NameCode kKinds[] = {
    {"ACTIVEX", 'o'}, {"B", 'b'},           {"BUTTON", 'b'},      {"C", 'c'},         {"CHART", '~'},
    {"CHECKBOX", 'x'}, {"COMBOBOX", 'c'},   {"COMBOBOX_DD", 'c'}, {"E", 'e'},         {"EDITBOX_ML", 'e'},
    {"EDITBOX_SL", 'e'}, {"EXPANDER", 'z'}, {"I", 'i'},           {"ICON", 'i'},      {"L", 'l'},
    {"LISTBOX", 'l'}, {"N", ' '},           {"PAGING_ICON", 'p'}, {"RADIOGROUP", 'r'}, {"RG", 'r'},
    {"SLIDER", 'H'},  {"SPINNER", 'Q'},     {"X", 'x'},           {"Y", 'b'},
};
// Each code is the number written to the field item. For validations, genfldOne adds 1000 before
// writing it.
constexpr NameCode kJustifications[] = {{"LFB", 1}, {"LFZ", 2}, {"RFB", 3}, {"RFZ", 4}};
constexpr NameCode kValidations[] = {{"ALPHA", 5},   {"DATE", 1},    {"DATE4", 7}, {"NONZERO", 8},
                                     {"NUMERIC", 2}, {"TIME", 6},    {"Y", 4},     {"Y/N", 3}};
constexpr NameCode kEditCodes[] = {{"DATE", 1}, {"DATE4", 5}, {"PHONE", 4}, {"SSNO", 3}, {"TIME", 2}};

// The array reference lets the compiler supply the table length. Callers treat a negative result
// as an unknown name.
template <size_t N>
int codeOf(const NameCode (&table)[N], const std::string& name) {
    return genNameCode(table, N, name);
}

using Bytes = GenBytes;

// This and the three helpers after it read the FLDSPEC record loaded at the start of genfldOne, so
// they mean nothing before that read succeeds.
std::string fld(int field) { return genRecText(kFileFldspec, field); }
int fldNumber(int field) { return genRecNumber(kFileFldspec, field); }
bool fldYes(int field) { return fld(field) == "Y"; }
// Answers 0 for an empty field, so comparing the result with a letter simply fails.
char firstLower(int field) {
    const std::string t = fld(field);
    return t.empty() ? 0 : char(tolower(uint8_t(t[0])));
}
// Looser than fldYes, which accepts only an exact "Y": here ZMStrIsYes decides, and an empty field
// is a no without asking it.
bool affirmative(int field) {
    const std::string t = fld(field);
    if (t.empty()) return false;
    ZMStrBuffer<32> text;
    ZMStrAssignSz(text.get(), t.c_str());
    return ZMStrIsYes(text.get());
}

// The field being generated, for the error reports.
struct Current {
    int d = 0;
    std::string name;
    std::string sequence;
};
// genfldOne refills this at the start of each field, which lets report() name the field without
// every caller passing it along. Being thread-local, it keeps generators on different threads
// apart.
thread_local Current tCurrent;

// Issues the error for the current field, sets the error flag and answers -1, so genfldOne can
// return the call directly. An empty text is passed on as a null pointer.
int report(int number, const std::string& text = std::string()) {
    genFieldError(number, tCurrent.name.c_str(), tCurrent.sequence.c_str(), text.empty() ? nullptr : text.c_str());
    setErrorFlag(true);
    return -1;
}

// The reference of `name`; false after its error (reported by the encoder).
bool reference(const std::string& name, Bytes* out, SymCurrent* after) {
    // varref advances the cursor past the bytes it encodes, so cursor - ref is the length to
    // append.
    unsigned char ref[16];
    unsigned char* cursor = ref;
    // The FLDSPEC record is selected only around the lookup. It is switched back before rc is
    // tested, so a failed lookup does not leave it selected, and the symbol state is copied out
    // before that switch.
    symSetRecord(kSymRecordFldspec, true);
    const int rc = varref(name.c_str(), &cursor);
    *after = symCurrent();
    symSetRecord(kSymRecordOther, true);
    if (rc < 0) return false;
    out->b.append(reinterpret_cast<char*>(ref), size_t(cursor - ref));
    return true;
}

// A numeric picture: integer digits, decimals and the F1 bits; false when it is no picture.
bool picture(const std::string& text, int* digits, int* decimals, uint8_t* bits) {
    // The suffixes are stripped from the end, Z first and then the minus, so their order matters:
    // "5-Z" gives 5 digits with bits 0x80, 0x40 and 0x10, while "5Z-" is no picture because the Z
    // is left among the digits.
    std::string t = text;
    uint8_t b = 0;
    if (!t.empty() && (t.back() == 'Z' || t.back() == 'z')) {
        b |= 0x80;
        t.pop_back();
    }
    if (!t.empty() && t.back() == '-') {
        b |= 0x40;
        t.pop_back();
    }
    if (t.empty()) return false;
    size_t separator = std::string::npos;
    // Only digits and one separator, comma or point, may remain. A second separator makes the text
    // no picture.
    for (size_t i = 0; i < t.size(); ++i) {
        if (isdigit(uint8_t(t[i]))) continue;
        if ((t[i] == ',' || t[i] == '.') && separator == std::string::npos) {
            separator = i;
            continue;
        }
        return false;
    }
    const std::string whole = t.substr(0, separator);
    const std::string part = separator == std::string::npos ? std::string() : t.substr(separator + 1);
    // At most three digits on each side keeps atoi far from overflow. The integer part is
    // required, so ".5" fails here and "5." fails on the next test.
    if (whole.empty() || whole.size() > 3 || part.size() > 3) return false;
    if (separator != std::string::npos && part.empty()) return false;
    *digits = atoi(whole.c_str());
    *decimals = part.empty() ? 0 : atoi(part.c_str());
    // Bit 0x10 marks a picture written without a separator, so "5" and "5.0" give the same two
    // numbers but different bits.
    if (separator == std::string::npos) b |= 0x10;
    *bits = b;
    return true;
}

// Row 5: the format. Answers 0 (out and F1 set), or the error number.
int format(const std::string& text, bool numeric, Bytes* out, uint8_t* f1) {
    // A numeric field must have a format. Any other field may go without, and then no bytes are
    // added and F1 stays as it was, so the missing 0x04 bit is what shows that the row is absent.
    if (text.empty()) return numeric ? 67 : 0;
    int digits = 0, decimals = 0;
    uint8_t bits = 0;
    // The three forms are tried in order: picture (numeric fields only), edit code name, then
    // format variable. A picture text on a non-numeric field therefore falls through to the later
    // forms.
    if (numeric && picture(text, &digits, &decimals, &bits)) {
        // Digits and decimals may total 20 and may not both be zero: "7.2" passes, "15.6" totals
        // 21 and gives 67. The pair 20.20 is the one exception to the total.
        const bool fits = (digits != 0 || decimals != 0) && digits + decimals <= 20;
        if (!fits && !(digits == 20 && decimals == 20)) return 67;
        out->byte(digits);
        out->byte(decimals);
        *f1 |= uint8_t(0x04 | bits);
        return 0;
    }
    const int code = codeOf(kEditCodes, text);
    if (code >= 0) {
        // SSNO (3) and PHONE (4) are refused for numeric fields; the date and time codes are
        // allowed.
        if (numeric && (code == 3 || code == 4)) return 67;
        // An edit code also takes two bytes, zero and the code. Bit 0x08 in F1 tells it apart from
        // a picture.
        out->byte(0);
        out->byte(code);
        *f1 |= 0x0C;
        return 0;
    }
    std::string name = text;
    // Anything else is taken as the name of a variable holding the format. A known variable whose
    // type class is 3 gets its own error, 69; one that cannot be encoded gets 67.
    const int type = varclass(name);
    if (type > 0 && symTypeClass(uint16_t(type)) == 3) return 69;
    unsigned char ref[16];
    unsigned char* cursor = ref;
    symSetRecord(kSymRecordFldspec, true);
    const int rc = varrefstr(text.c_str(), &cursor);
    symSetRecord(kSymRecordOther, true);
    if (rc < 0) return 67;
    if (cursor - ref != 4) return 67;  // a subscripted format variable: the loader reads one word
    out->b.append(reinterpret_cast<char*>(ref), 4);
    *f1 |= 0x24;
    return 0;
}

// The innermost LS holding field d (1 when none), and whether d starts a nested LS.
int owningLs(int d, bool* nestedStart) {
    // Each LS covers the fields from level to highest, and the narrowest range holding d wins.
    // With LS 1 over fields 1-20 and LS 2 over 5-9, field 5 belongs to LS 2 and starts a nested
    // LS, field 6 belongs to LS 2 without starting it, and field 1 belongs to LS 1.
    const std::vector<GenLsEntry>& lss = genState().lss;
    int owner = 0;
    int width = 1 << 30;
    *nestedStart = false;
    for (size_t i = 0; i < lss.size(); ++i) {
        const int first = lss[i].level, last = lss[i].highest;
        if (d < first || d > last) continue;
        // The <= lets a later LS win over an earlier one of the same width. LS numbers are the
        // list index plus one, which leaves 0 free to mean none found.
        if (last - first <= width) {
            width = last - first;
            owner = int(i) + 1;
        }
        if (d != first) continue;
        for (size_t j = 0; j < lss.size(); ++j) {
            if (j == i) continue;
            const int f2 = lss[j].level, l2 = lss[j].highest;
            // Two LSs with identical ranges would each lie inside the other; the j < i test counts
            // only the later one as nested.
            const bool inside = f2 <= first && last <= l2 && (l2 - f2 > last - first || j < i);
            if (inside) *nestedStart = true;
        }
    }
    return owner ? owner : 1;
}

bool firstFieldOfSomeLs(int d) {
    for (const GenLsEntry& e : genState().lss)
        if (e.level == d) return true;
    return false;
}

// The LS limit check of a radio group (LSDEF fields 6, 9, 13, 30, 31).
int radioLimit(int ls, int d) {
    // The LSDEF key is the function key followed by the two-digit LS number. A record that cannot
    // be read, or one without Y in field 6, means there is no limit to check.
    char key[40];
    snprintf(key, sizeof key, "%s%02d", genFunctionKey().c_str(), ls);
    if (!genRecRead(kFileLsdef, key)) return 0;
    if (!genRecYes(kFileLsdef, 6)) return 0;
    const int from = genRecNumber(kFileLsdef, 9), to = genRecNumber(kFileLsdef, 30);
    // Fields 9 to 30 give a range of field numbers with its own limit in field 31; a field outside
    // that range is held to field 13.
    const int limit = d >= from && d <= to ? genRecNumber(kFileLsdef, 31) : genRecNumber(kFileLsdef, 13);
    // The group's last position is its start plus its height less one: with 10 in field 12 and 4
    // in field 55 it needs 13, so a limit of 12 gives 715. The FLDSPEC record of the field must
    // still be current.
    if (limit < fldNumber(12) + fldNumber(55) - 1) return 715;
    return 0;
}

// Adds to the function's running total of radio-group bytes, kept in 16 bits. The sum is tested as
// an int before it is stored, so the total cannot wrap, and on refusal it stays unchanged.
bool addRadioBytes(int n) {
    GenState& g = genState();
    if (int(g.rbinfoSize) + n > 0xFFFF) {
        trace(kTraceGen, "genfld: radio-group bytes pass 65535\n");
        return false;
    }
    g.rbinfoSize = uint16_t(g.rbinfoSize + n);
    return true;
}

// Empty data counts as success and puts nothing, so callers need to test only for a negative
// result.
int putBytes(const Bytes& b) { return b.b.empty() ? 0 : GfsPutBytes(b.b.data(), int(b.b.size())); }

}  // namespace

// One set per thread, handed out by reference so that callers can fill it. genfldOne accepts an
// ACTIVEX field only if its control name, field 81, is in this set.
std::set<std::string>& exDictControls() {
    static thread_local std::set<std::string> controls;
    return controls;
}

// Looks the text up in the kKinds table. What comes back in extra is used later by genfldOne,
// which searches it for a "t" followed by a number when no attribute field is set.
bool genFieldKind(const std::string& text, char* code, std::string* extra) {
    return genKindText(kKinds, sizeof kKinds / sizeof kKinds[0], text, code, extra);
}

// Builds the whole group in memory: a length byte and the header, then a length byte and data for
// each option, then a zero byte. Answers 0, a positive error number for the caller to report, or
// -1 when the put fails; written grows only on success.
int gen_radiogroup_info(int d, const std::string& tag, bool numeric, int32_t* written) {
    if (tag.empty()) {
        trace(kTraceGen, "gen_radiogroup_info: entry, fldno %d, tag '%.*s'\n", d, 0, "");
        return 726;
    }
    std::string base = genFunctionKey();
    std::string key = base + tag;
    // Blank padding to 64 characters gives the key a fixed width, so the two-digit option number
    // appended below falls at the same place for every tag.
    key.resize(64, ' ');
    if (!genRecRead(kFileRbhdr, key)) {
        trace(kTraceGen, "gen_radiogroup_info: fldno %d RBHDR '%.*s' read error\n", d, int(tag.size()), tag.c_str());
        return 727;
    }
    Bytes header;
    header.byte((genRecYes(kFileRbhdr, 1) ? 0x80 : 0) | (genRecText(kFileRbhdr, 9) == "R" ? 0x40 : 0));
    header.byte(genRecNumber(kFileRbhdr, 10));
    header.byte(genRecNumber(kFileRbhdr, 7));
    header.longword(genStringTableAdd(genRecText(kFileRbhdr, 6)));
    header.word(genRecNumber(kFileRbhdr, 8));
    Bytes out;
    out.byte(int(header.b.size()));
    out.b += header.b;
    // The size is booked before the put, so a group that fails later has already added to the
    // total.
    if (!addRadioBytes(int(header.b.size()) + 3)) return 901;
    int options = 0;
    // Options are numbered from 01 and the first missing number ends the list: with 01, 02 and 04
    // on file, two are taken. Number 21 is read only to detect a group with more than the 20
    // allowed, which gives 728, as does a group with none.
    for (int n = 1; n <= 21; ++n) {
        char seq[4];
        snprintf(seq, sizeof seq, "%02d", n);
        if (!genRecRead(kFileRbspec, key + seq)) {
            if (n == 1)
                trace(kTraceGen, "gen_radiogroup_info: fldno %d seq %d RBSPEC '%.*s' read error\n", d, n,
                      int(tag.size()), tag.c_str());
            break;
        }
        if (n == 21) return 728;
        ++options;
        std::string tip = genRecText(kFileRbspec, 4);
        // On a numeric field a lone "0" is treated as no text.
        if (numeric && tip == "0") tip.clear();
        Bytes option;
        option.byte(genRecNumber(kFileRbspec, 2));
        option.byte(genRecNumber(kFileRbspec, 3));
        option.longword(genStringTableAdd(genRecText(kFileRbspec, 1)));
        option.longword(genStringTableAdd(tip));
        const std::string suffix = genRecText(kFileRbspec, 5);
        if (!suffix.empty()) {
            // An option with a suffix gets its own tag, made of the group's tag and the suffix:
            // "GRP" and "A" register "GRPA" for field d, option n. A negative result is an error
            // number with its sign turned, so it is turned back here.
            const int r = TAGAddtagname((tag + suffix).c_str(), d, kTagKindField, n);
            if (r < 0) return -r;
        }
        out.byte(int(option.b.size()));
        out.b += option.b;
        if (!addRadioBytes(int(option.b.size()))) return 901;
        trace(kTraceGen, "genfld: rbinfo seqno %d len %d:\n", n, int(option.b.size()));
    }
    if (options == 0) return 728;
    // A zero where the next option's length would stand ends the list for the reader.
    out.byte(0);
    trace(kTraceGen, "gen_radiogroup_info: fld %d tag '%.*s', # sel %d\n", d, int(tag.size()), tag.c_str(), options);
    // This is the only put, so any error found above leaves nothing of the group in the stream.
    if (putBytes(out) < 0) return -1;
    if (written) *written += int32_t(out.b.size());
    return 0;
}

// Generates field d and answers the number of bytes put, or -1. The flag bytes F come first in the
// stream but are set by tests all the way down, so the item is gathered in memory and put only
// when they are final. An error before that point puts nothing for the field.
int32_t genfldOne(int d, int32_t* eventTableSize) {
    GenState& g = genState();
    const bool screen = !g.report;
    const bool typeD = g.headerLogicOption;
    char sequence[8];
    snprintf(sequence, sizeof sequence, "%03d", d);
    // The name stays empty until the record is read, since only the record holds it; a failed read
    // is reported under "FLDSPEC " instead.
    tCurrent = Current{d, "", sequence};
    if (!genRecRead(kFileFldspec, genFunctionKey() + sequence)) {
        tCurrent.name = "FLDSPEC ";
        return report(95);
    }
    std::string variable = fld(1);
    tCurrent.name = variable;
    // Step 2: the GUI kind.
    char kind = ' ';
    std::string extra;
    if (!genFieldKind(genRecRawText(kFileFldspec, 36), &kind, &extra)) {
        trace(kTraceGen, "genfld: fld %.3s: invalid @GUI_FLD_TYPE '%.*s'\n", sequence, int(fld(36).size()),
              fld(36).c_str());
        return report(718, fld(36));
    }
    const std::string control = fld(81);
    if (kind == 'o') {
        if (control.empty()) return report(783);
        if (!exDictControls().count(control)) return report(783, control);
    }
    if (kind == 'p' && !firstFieldOfSomeLs(d)) return report(769);
    // These flags belong to the whole function: one such field sets them, and nothing here clears
    // them.
    if (kind == 'b') g.buttonsExist = true;
    if (kind == 'i') g.iconsExist = true;
    // Step 3: the field's tag.
    const std::string tag = fld(77);
    int tagId = 0;
    if (!tag.empty()) {
        // A positive result is the tag's id and a negative one an error number with its sign
        // turned. tagId stays 0 for a field without a tag, which later suppresses the tag
        // property.
        const int r = TAGAddtagname(tag.c_str(), d, kTagKindField, 0);
        if (r < 0) return report(-r, tag);
        tagId = r;
    }
    // Step 4: flags.
    uint8_t F[6] = {0, 0, 0, 0, 0, 0};
    // Fields 5 to 10 map to bits 2 to 7: field 5 sets 0x04 and field 10 sets 0x80.
    for (int field = 5; field <= 10; ++field)
        if (fldYes(field)) F[0] |= uint8_t(1 << (field - 3));
    bool nestedStart = false;
    const int owner = owningLs(d, &nestedStart);
    // 0x05 includes the 0x04 of field 5, so the first field of a nested LS behaves as if field 5
    // were Y and also carries bit 0x01.
    if (nestedStart) F[0] |= 0x05;
    if (fldYes(30)) F[2] |= 0x01;
    // Step 5: the variable.
    if (variable.empty() && kind == '~') variable = "$~Chart_" + std::to_string(d);
    Bytes item;
    SymCurrent sym;
    // A chart without a variable has just been given a generated name, for field 12 "$~Chart_12",
    // so that there is something to encode. The reference becomes the first part of the item, and
    // sym supplies the type bits read next.
    if (!reference(variable, &item, &sym)) {
        setErrorFlag(true);
        return -1;
    }
    // Bit 0 means numeric. The value 2 exactly means wide, for which the display lengths are
    // doubled.
    const int varKind = sym.flags & 0x03;
    const bool numeric = (varKind & 0x01) != 0;
    const bool wide = varKind == 0x02;
    const bool system = !variable.empty() && variable[0] == '@';
    F[1] |= uint8_t(varKind);
    // A variable starting with "@" gets the same 0x20 bit as field 8, plus a bit of its own in
    // F[4].
    if (system) {
        F[0] |= 0x20;
        F[4] |= 0x10;
    }
    if (!screen && (F[0] & 0x08) && !numeric) return report(145);
    // Rows 2 to 4.
    const int length = fldNumber(13);
    // The sign of the length travels as a flag and the item holds the absolute value: -10 on a
    // wide field sets 0x80 and writes 20.
    if (length < 0) F[2] |= 0x80;
    int display = abs(length);
    if (display == 0 && kind == '~') display = 250;
    if (wide) display *= 2;
    item.byte(fldNumber(11));
    // In a report the high bit of this byte repeats the Y of field 30, which F[2] also carries.
    item.byte(fldNumber(12) | (!screen && fldYes(30) ? 0x80 : 0));
    item.word(display);
    item.word(genLgcNum(fldNumber(14)));
    // Row 5.
    std::string formatText = fld(2);
    // Without this a numeric radio group with no format would fail with 67. A length of 5 becomes
    // "5.0", that is 5 digits and no decimals.
    if (kind == 'r' && numeric && formatText.empty()) formatText = std::to_string(abs(length)) + ".0";
    if (const int rc = format(formatText, numeric, &item, &F[1]); rc != 0) return report(rc, formatText);
    if (fldNumber(35) & 0x800) F[2] |= 0x40;
    if (affirmative(34)) F[2] |= 0x08;
    if (kind == 'b') F[3] |= 0x01;
    if (typeD && fldYes(37)) F[3] |= 0x01;
    // For a button this bit means that field 37 does not begin with y, the reverse of the Y test
    // for the other fields.
    if (kind == 'b' && firstLower(37) != 'y') F[3] |= 0x02;
    if (typeD && fldYes(59)) F[3] |= 0x02;
    const char style46 = firstLower(46);
    if (style46 == 'g') F[3] |= 0x10;
    // Style d is style c plus a bit in F[5], so both letters set 0x20.
    if (style46 == 'c' || style46 == 'd') F[3] |= 0x20;
    if (style46 == 'd') F[5] |= 0x01;
    if (style46 == 'o') F[5] |= 0x40;
    if (style46 == 'w') F[5] |= 0x80;
    if (kind == 'x') F[4] |= 0x04;
    if (typeD && fldYes(51)) F[4] |= 0x40;
    if (typeD && fldYes(54)) F[4] |= 0x80;
    if (affirmative(78)) F[5] |= 0x02;
    // Step 7: the screen rows.
    if (screen) {
        // Field 42 is ignored when F[0] holds 0x10 or 0x20, which covers fields 7 and 8 and the
        // "@" variables. This is why the test must follow the setting of those bits.
        if (fldYes(42) && !(F[0] & 0x30)) F[3] |= 0x04;
        if (fldYes(50)) F[4] |= 0x01;
        if (kind == 'e' && fldNumber(55) > 1) F[4] |= 0x80;
        // Only non-numeric fields have the justification byte, so a reader must look at bit 0 of
        // F[1] to know where the next row starts.
        if (!(F[1] & 0x01)) {
            const std::string j = fld(3);
            const int code = j.empty() ? 0 : codeOf(kJustifications, j);
            if (code < 0) return report(65, j);
            item.byte(code);
        }
        const std::string validation = fld(4);
        int check = 0;
        if (!validation.empty()) {
            const int code = codeOf(kValidations, validation);
            if (code >= 0) {
                // Numeric fields may use DATE, TIME, DATE4 and NONZERO; other fields may use
                // everything except NONZERO.
                const bool allowed = numeric ? (code == 1 || code == 6 || code == 7 || code == 8) : code != 8;
                if (!allowed) return report(66, validation);
                // Adding 1000 sets the built-in checks apart by number: DATE is written as 1001
                // and Y/N as 1003. A name not in the table is looked up by getPLinkNum and its
                // link number is written as it comes.
                check = 1000 + code;
            } else {
                int link = 0;
                const int rc = getPLinkNum(validation.c_str(), &link);
                if (rc == 177) return report(66, validation);
                if (rc != 0) return report(rc, validation);
                check = link;
            }
        }
        item.word(check);
        item.word(genLgcNum(fldNumber(15)));
        item.word(fldNumber(35));
        item.word(genLgcNum(fldNumber(19)));
        const int called = fldNumber(33);
        // A called LS must exist in this function. Field 52 names global logic instead, and a
        // field may not have both.
        if (called > int(g.lss.size())) return report(183, std::to_string(called));
        const std::string globalLogic = fld(52);
        if (!globalLogic.empty() && called != 0) return report(651, globalLogic);
        item.byte(called);
        item.byte(owner);
        item.byte(uint8_t(kind));
        int attrs = 0;
        for (int i = 0; i < 8; ++i) {
            // Fields 59 to 66 fill bits 0 to 7 and fields 67 to 74 bits 8 to 15, so field 59 gives
            // 0x0001 and field 67 gives 0x0100.
            if (fldYes(67 + i)) attrs |= 0x100 << i;
            if (fldYes(59 + i)) attrs |= 1 << i;
        }
        // Only when none of the sixteen fields is Y does the kind text supply the value: an extra
        // of "t12" gives 12, cut to 16 bits.
        if (attrs == 0) {
            const size_t t = extra.find('t');
            if (t != std::string::npos && t + 1 < extra.size() && isdigit(uint8_t(extra[t + 1])))
                attrs = atoi(extra.c_str() + t + 1) & 0xFFFF;
        }
        item.word(attrs);
        const std::string align = fld(38);
        item.byte(align.empty() ? 0 : uint8_t(align[0]));
        // Row 13.
        std::string texts;
        // Buttons and icons have the pair of texts in every case, a combo box only when field 64
        // begins with y and field 45 is filled.
        const bool pair = kind == 'b' || kind == 'i' ||
                          (kind == 'c' && firstLower(64) == 'y' && !fld(45).empty());
        if (pair) {
            const int rc = genFieldTexts(fld(44), fld(63), fld(45), fld(64), fld(41), numeric, &texts);
            if (rc != 0) return report(rc);
            // Tells the reader that text data follows at this point; for other kinds nothing is
            // added and the bit stays clear.
            F[3] |= 0x08;
            const char v1 = firstLower(63), v2 = firstLower(64);
            if (v1 == 'y') F[4] |= 0x02;
            if (v2 == 'y') F[4] |= 0x08;
        } else if (kind == 'p') {
            const int rc = genFieldTextRef(fld(44), variable, &texts);
            if (rc != 0) {
                if (rc > 0) return report(rc);
                setErrorFlag(true);
                return -1;
            }
            F[3] |= 0x08;
            F[4] |= 0x08;
        }
        item.b += texts;
        // A paging icon writes zeros for fields 39, 40 and 76 and for the associated tag, which
        // keeps the later rows in place.
        item.longword(kind == 'p' ? 0 : genStringTableAdd(fld(39)));
        item.longword(genStringTableAdd(fld(79)));
        item.byte(kind == 'p' ? 0 : fldNumber(40));
        item.byte(fldNumber(55));
        item.word(fldNumber(57));
        int assocId = 0;
        const std::string assoc = fld(58);
        if (!assoc.empty() && kind != 'p') {
            // The associated tag is registered with field number 0, not d, because this call only
            // needs its id.
            const int r = TAGAddtagname(assoc.c_str(), 0, kTagKindField, 0);
            if (r < 0) return report(-r, assoc);
            assocId = r;
        }
        item.word(tagId);
        item.word(assocId);
        if (kind != ' ' || attrs)
            trace(kTraceGen, "genfld: fld %.3s: fld_obj_type '%c', gui_attrs %x\n", sequence, kind, unsigned(attrs));
        if (fldNumber(55) || fldNumber(57))
            trace(kTraceGen, "genfld: fld %.3s: fld height %d, style %x\n", sequence, fldNumber(55),
                  unsigned(fldNumber(57)));
        if (!tag.empty() || !assoc.empty())
            trace(kTraceGen, "genfld: fld %.3s: fldtag '%.*s' assoc_fld '%.*s'\n", sequence, int(tag.size()),
                  tag.c_str(), int(assoc.size()), assoc.c_str());
        item.longword(genStringTableAdd(fld(48)));
        item.byte(kind == 'p' ? 0 : fldNumber(76));
        item.byte(fldNumber(75) * (wide ? 2 : 1));
        item.byte(fldNumber(47) * (wide ? 2 : 1));
        item.word(genLgcNum(fldNumber(43)));
        item.word(genLgcNum(fldNumber(49)));
        // A zero word alone stands for no global logic. Otherwise the call number is followed by a
        // length byte and the name, so the item varies in size.
        if (globalLogic.empty()) {
            item.word(0);
        } else {
            item.word(genGlobalCall(globalLogic, fld(53)));
            item.byte(int(globalLogic.size()));
            item.b += globalLogic;
        }
    }
    // Rows 19 and 20.
    item.byte(fldNumber(17));
    item.byte(fldNumber(18));
    if (!screen && typeD) item.byte(fldNumber(55));
    // The field item, flags first, is one unit.
    Bytes whole;
    // F must not change after this copy; a bit set later would never reach the stream.
    for (uint8_t b : F) whole.byte(b);
    whole.b += item.b;
    if (putBytes(whole) < 0) {
        setErrorFlag(true);
        return -1;
    }
    // The bytes put (a stream's records need not be full, so positions do not measure them).
    int32_t written = int32_t(whole.b.size());
    // Step 9: the radio group.
    if (screen) {
        // On a screen something always follows the item: the radio-group block, or a single zero
        // byte for any other kind, counted as one byte below.
        if (kind == 'r') {
            if (const int rc = radioLimit(owner, d); rc != 0) return report(rc, std::to_string(d));
            const int rc = gen_radiogroup_info(d, tag, numeric, &written);
            if (rc > 0) return report(rc, tag);
            if (rc < 0) {
                setErrorFlag(true);
                return -1;
            }
        } else if (GfsPutByte(0) < 0) {
            setErrorFlag(true);
            return -1;
        } else {
            written += 1;
        }
    }
    // Step 10: a report function's field carries its XML tag name.
    if (g.menuType == 'R') {
        // The object name is the three-digit field number, as in the FLDSPEC key. The name bytes
        // are put after the item and added to the count.
        std::string names;
        char object[16];
        snprintf(object, sizeof object, "%03d", d);
        if (XMLGenTagName(4, &names) < 0 || setXMLAttrFileInfo("F", object, 'O', &names) < 0) return -1;
        if (putBytes(Bytes{names}) < 0) {
            setErrorFlag(true);
            return -1;
        }
        written += int32_t(names.size());
    }
    // Step 11: the properties (the tag item first in report-like functions), then the end word.
    (void)eventTableSize;
    if (!screen && tagId > 0) {
        if (GnPropObjTag(tagId) < 0) {
            setErrorFlag(true);
            return -1;
        }
        written += kPropertyItemBytes;
    }
    std::string propertyKey;
    // The key is built and padded as for RBHDR, function key plus tag to 64 characters; a field
    // without a tag passes an empty key.
    if (!tag.empty()) {
        propertyKey = genFunctionKey() + tag;
        propertyKey.resize(64, ' ');
    }
    const int items = prpGenProperty(genFieldObjType(kind), propertyKey, d, 0);
    if (items < 0 || GnEndTable() < 0) {
        setErrorFlag(true);
        return -1;
    }
    // Counts the items at their fixed size and two bytes for the end word: three items add 23.
    written += kPropertyItemBytes * items + 2;
    // Errors that only set the flag, without a failing return, still make the field fail here.
    return errorFlag() ? -1 : written;
}

// Generates fields 1 up to the highest field of any LS and answers their total size, or -1 at the
// first field that fails. With no LS there are no fields and the answer is 0. The event table size
// may be null; otherwise it is set to 0.
int32_t genfld(int32_t* eventTableSize, GenStruct*) {
    GenState& g = genState();
    if (eventTableSize) *eventTableSize = 0;
    int last = 0;
    for (const GenLsEntry& e : g.lss) last = std::max<int>(last, e.highest);
    // The stored count is one byte, so it is held at 255 rather than wrapping; the loop below runs
    // to the full last.
    g.nflds = uint8_t(std::min(last, 255));
    int32_t size = 0;
    for (int d = 1; d <= last; ++d) {
        const int32_t n = genfldOne(d, eventTableSize);
        if (n < 0) return -1;
        size += n;
    }
    return size;
}
