// The LS generator (gen_ls.h).
#include "kernel/srck/generator/gen_ls.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/generator/gen_ls_internal.h"
#include "kernel/srck/generator/gen_props.h"
#include "kernel/srck/generator/gen_tags.h"
#include "kernel/srck/generator/genspc.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/traceutil/traceutil.h"

namespace genls_detail {

// Turns the LSDEF records of a function into the LS items that the loader reads, one LS after
// another until a number has no record. genls drives the loop, and oneLs checks one record,
// gathers its flags and bytes, has the files, keys or report controls generated, and writes the
// pieces in loader order. The LSs share thread-local tables, in which a later LS looks up
// enclosing ranges, and the largest sort key and field number are kept. The helpers work on a
// current file and record, so code that reads another record must return to LSDEF before it goes
// on. Errors travel as a Failed exception that genls turns into -1.
void select(int file) {
    threadContext().pGS->fnl.curfil = uint8_t(file);
    setfcb();
}

// Gives 1 for a record found, 0 for none and -1 when the file has no FCB. The error flag is put
// back after the read, so a caller may probe for optional records.
int read(int file, const std::string& key) {
    if (!FILGetpFCB(file)) return -1;
    // A record that is not there is no error of the step.
    const bool flag = errorFlag();
    const bool found = genRecRead(file, key);
    setErrorFlag(flag);
    return found ? 1 : 0;
}

// The LS number has at least two digits in the key, so LS 7 is looked up with "07" behind the
// function key.
std::string lsKey(int ls) {
    char n[8];
    snprintf(n, sizeof n, "%02d", ls);
    return functionKey() + n;
}
std::string upper(std::string s) {
    for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Appends the generated reference to out rather than replacing it, so several references can be
// gathered in one string. Its length is the distance the cursor moved. On failure out is
// unchanged.
int ref(const std::string& name, std::string* out) {
    unsigned char buffer[16];
    unsigned char* cursor = buffer;
    if (varrefgen(name.c_str(), &cursor) < 0) return -1;
    out->append(reinterpret_cast<char*>(buffer), size_t(cursor - buffer));
    return 0;
}

// Uses the fallback both for a missing literal and for an empty one.
std::string literal(int number, const char* fallback) {
    const char* t = sessionLiteral(number);
    return t && *t ? std::string(t) : std::string(fallback);
}

// Leaves the LS step from any depth; genls catches the exception. A message, where one is wanted,
// must be raised before this call.
void fail() {
    setErrorFlag(true);
    throw Failed{};
}

}  // namespace genls_detail

using namespace genls_detail;

namespace {

// Reset at the start of genls and kept after it returns, because genLsTables and genSortKeyLength
// read the result on the same thread.
thread_local GenLsTables tTables;

// The error insert that names the LS: its tag or "#nn", then where the message is used.
std::string lsName(int ls, const std::string& tag) {
    char n[8];
    snprintf(n, sizeof n, "%02d", ls);
    std::string s = tag.empty() ? std::string("#") + n : tag;
    ZMStrBuffer<250> where;
    if (ERRMessageRef('G', n, where.get()) == 0)
        s += "\n" + std::string(zmlayout::strText(where.get()), size_t(zmlayout::strLength(where.get())));
    return s;
}

// Raises the message with the LS name as first insert, and a second insert if given, then throws.
// Code behind a call relies on it not returning.
[[noreturn]] void lsError(int number, int ls, const std::string& tag, const char* second = nullptr) {
    const std::string name = lsName(ls, tag);
    if (second) ERRSysError(number, {name.c_str(), second});
    else ERRSysError(number, {name.c_str()});
    fail();
}

// Falls back to 80 when there is no global structure or its column count is not positive.
int screenColumns() {
    const GlobalStructure* gs = threadContext().pGS;
    return gs && gs->term.columns > 0 ? gs->term.columns : 80;
}

// The storage length of a variable in a sort key.
int storageLength(int32_t position) {
    const SymNode* n = symAt(position);
    if (!n) return 0;
    switch (symTypeClass(n->type)) {
    case 0: return symTypeSize(n->type);
    case 2: return 2 * symTypeSize(n->type);
    case 3: return (symTypeSize(n->type) + 1) / 2 + 2;
    default: return 0;
    }
}

// Only the text is lowered, so c must be passed in lower case. An empty text matches nothing.
bool startsWith(const std::string& t, char c) { return !t.empty() && tolower(static_cast<unsigned char>(t[0])) == c; }

uint16_t logic(int field) { return uint16_t(genLgcNum(number(kGfLsdef, field))); }

// The string handle of an LSDEF text (0 when empty).
uint32_t handleOf(int field) {
    // Handle 0 stands for an empty text, which is not added to the string table.
    const std::string t = text(kGfLsdef, field);
    return t.empty() ? 0 : uint32_t(strTabAdd(t.data(), int(t.size())));
}

// The LABEL property that OBJPROP gives the object `tag` of the function.
bool objPropLabelOf(const std::string& tag, std::string* label) {
    // Tag and property name each fill exactly 32 characters of the key; shorter ones are padded
    // with blanks. The label is written only when the record is found.
    std::string objectTag = tag;
    objectTag.resize(32, ' ');
    std::string property = "LABEL";
    property.resize(32, ' ');
    if (read(kGfObjprop, functionKey() + objectTag + property) != 1) return false;
    *label = text(kGfObjprop, 2);
    return true;
}

// The six flag bytes that open an LS item. They are changed until the whole item has been built,
// which is why the item is collected separately and put behind them at the end.
struct LsFlags {
    uint8_t b[6] = {0, 0, 0, 0, 0, 0};
};

// One LS; false when LSDEF has no record for it.
bool oneLs(int ls, bool screen, bool reportType, bool extTrailer, bool previousUpdateEmpty, bool* updateEmpty,
           int* area) {
    GenLsTables& t = tTables;
    GenState& g = genState();
    // A missing record is the normal end of the LS loop and gives false; a failed read ends the
    // whole generation.
    const int r = read(kGfLsdef, lsKey(ls));
    if (r < 0) fail();
    if (r == 0) return false;
    const std::string tag = text(kGfLsdef, 97);
    LsFlags fl;
    uint8_t* b = fl.b;
    select(kGfLsdef);
    b[0] = uint8_t(getYNBits(3, 5));
    const std::string f3 = upper(text(kGfLsdef, 3));
    if (f3 == "S") b[0] |= 0x10;
    const std::string update = upper(text(kGfLsdef, 79));
    const std::string header = text(kGfLsdef, 1);
    const char u = update.empty() ? 0 : update[0];
    // The update kinds L, Y and S share flag 0x40, which selects the window layout further down. L
    // and Y then depend on the header: with one they set 0x01 in byte 1, without one 0x02 in byte
    // 4. S takes the second way in either case and adds 0x40 there. E sets only 0x01 in byte 5.
    if (u == 'L' || u == 'Y' || u == 'S') b[0] |= 0x40;
    if ((u == 'L' || u == 'Y') && !header.empty()) b[1] |= 0x01;
    if (u == 'S' || ((u == 'L' || u == 'Y') && header.empty())) b[4] |= 0x02;
    if (u == 'S') b[4] |= 0x40;
    if (u == 'E') b[5] |= 0x01;
    if (u) {
        trace(kGenTrace, "genls: ls %d LSD_LSUPDATE %c: %s%s%s%s%s\n", ls, u, (b[4] & 0x40) ? "_lsells" : "",
              (b[4] & 0x02) ? "_lsupdate" : "", (b[1] & 0x01) ? "non-optimised _lsupd" : "",
              (b[5] & 0x01) ? "enhanced paging" : "",
              ((b[4] & 0x42) || (b[1] & 0x01) || (b[5] & 0x01)) ? "" : "noop");
    }
    *updateEmpty = update.empty();
    // Field 75 counts only for an LS without flag 0x40, so the update kind must have been
    // evaluated before.
    if (!(b[0] & 0x40) && upper(text(kGfLsdef, 75)) == "Y") b[2] |= 0x40;
    if (upper(text(kGfLsdef, 76)) == "Y") b[2] |= 0x80;

    std::string item;  // from row 1; the flags go in front at the end
    if (screen) genPutWord(&item, logic(74));
    genPutWord(&item, logic(73));
    genPutWord(&item, logic(8));
    genPutWord(&item, logic(33));

    // Row 3 and the field ranges.
    const int first = number(kGfLsdef, 9), last = number(kGfLsdef, 10);
    // Both limits are written as single bytes, hence the bound of 255.
    if (first < 0 || first > 255 || last < 0 || last > 255) lsError(144, ls, tag);
    genPutByte(&item, first);
    genPutByte(&item, last);
    GenLsRange range;
    range.first = uint8_t(first);
    range.last = uint8_t(last);
    // The maximum runs over all LSs so far. Error 112 therefore comes only while no LS has a last
    // field above 0; a later LS may have 0.
    t.highestField = std::max(t.highestField, last);
    if (t.highestField == 0) lsError(112, ls, tag);
    // Ranges may nest but not overlap in part. After 1 to 10, a range 5 to 8 is nested, while 5 to
    // 12 gives error 144. The latest match wins: with 1 to 20 and 5 to 10 before it, 6 to 8 gets
    // enclosing 2. The index is one-based, and 0 means no enclosing LS.
    for (size_t i = 0; i < t.ls.size(); ++i) {
        const GenLsRange& e = t.ls[i];
        if (e.first <= first && first <= e.last) {
            if (e.last < last) lsError(144, ls, tag);
            range.nested = 1;
            range.enclosing = uint8_t(i + 1);
        }
    }
    // Enhanced paging needs an earlier LS without an update kind of its own.
    if ((b[5] & 0x01) && (ls == 1 || !previousUpdateEmpty)) {
        ERRSysError(633, {tag.c_str()});
        fail();
    }
    // Enhanced paging and window LSs record the first character of their header as a cycle id.
    if ((b[5] & 0x01) || (b[0] & 0x40)) {
        if (!header.empty()) t.cycleIds.push_back(header.substr(0, 1));
    }
    // Rows 4 and 5.
    genPutByte(&item, headerCodeNum(header));
    const std::string command = text(kGfLsdef, 32);
    int commandIndex = 99;
    if (!command.empty()) {
        // The literal holds the five commands in upper and then in lower case, so the position
        // modulo 5 ignores case. With the fallback, "d" is at 7 and gives 2, and "i" is at 9 and
        // gives 4, which is refused with 212. No command, or an unknown one, stays 99.
        const std::string keys = literal(2, "ACDLIacdli");
        const size_t at = keys.find(command[0]);
        if (at != std::string::npos) commandIndex = int(at % 5);
    }
    if (commandIndex == 4) lsError(212, ls, tag);
    genPutByte(&item, commandIndex);
    int tagId = 0;
    if (!tag.empty()) {
        tagId = TAGAddtagname(tag.c_str(), ls, 3, 0);
        // A negative result carries the message number with its sign turned.
        if (tagId < 0) lsError(-tagId, ls, tag, tag.c_str());
    }
    // Row 6.
    for (int field = 11; field <= 15; ++field) {
        int v = number(kGfLsdef, field);
        // A zero in field 13 is raised to 1, and on a screen also one in field 15; the other
        // fields keep their zero.
        if (v == 0 && (field == 13 || (screen && field == 15))) v = 1;
        genPutByte(&item, v);
    }
    int availableWidth = 0;
    if (screen) {
        select(kGfLsdef);
        const std::string modes = upper(text(kGfLsdef, 2));
        if (modes.empty()) {
            // The first LS has nothing to inherit from, so it must name its modes.
            if (ls == 1) lsError(61, ls, tag);
            const GenLsRange* outer = range.enclosing ? &t.ls[range.enclosing - 1] : nullptr;
            // Without modes of its own the LS takes the five mode bits of the enclosing LS. The
            // mask 0xF8 leaves out the low three bits, which describe that LS itself. Without an
            // enclosing LS no mode bit is added.
            b[1] |= uint8_t((outer ? outer->flags1 : 0) & 0xF8);
            b[2] |= 0x10;
        } else {
            // One mode sets 0x02 and several set 0x04, next to a bit for each letter. "AC" gives
            // 0x04 + 0x08 + 0x10 = 0x1C.
            b[1] |= modes.size() == 1 ? 0x02 : 0x04;
            for (char c : modes) {
                switch (c) {
                case 'A': b[1] |= 0x08; break;
                case 'C': b[1] |= 0x10; break;
                case 'D': b[1] |= 0x20; break;
                case 'I': b[1] |= 0x80; break;
                case 'L': b[1] |= 0x40; break;
                default: lsError(61, ls, tag);
                }
            }
            if (b[1] & 0x80) {
                if (b[0] & 0x40) b[1] |= 0x08;
                else b[1] &= uint8_t(~0x80);
            }
        }
        // Row 7: the window LS's layout.
        if (b[0] & 0x40) {
            const int f24 = number(kGfLsdef, 24), f25 = number(kGfLsdef, 25), f26 = number(kGfLsdef, 26);
            genPutByte(&item, f24);
            genPutByte(&item, f25);
            genPutByte(&item, f26);
            // With fields 24 and 25 set to 5 and 76 the width is 72. If field 25 is 0 or lies
            // before field 24, the screen width counts: 80 - 5 = 75. Field 26 must not exceed the
            // result.
            availableWidth = (f25 != 0 && f25 >= f24) ? f25 - f24 + 1 : screenColumns() - f24;
            if (f26 > availableWidth) lsError(221, ls, tag);
            genPutByte(&item, number(kGfLsdef, 30));
            genPutByte(&item, number(kGfLsdef, 31));
            const int f27 = number(kGfLsdef, 27);
            genPutWord(&item, f27);
            if (f27 != 0) {
                b[0] |= 0x04;
                b[1] &= uint8_t(~(0x08 | 0x20 | 0x80));
            }
            genPutText(&item, text(kGfLsdef, 28));
        }
        // Row 8: the window.
        uint8_t w[4];
        for (int i = 0; i < 4; ++i) w[i] = uint8_t(number(kGfLsdef, 34 + i));
        // Four zeros mean that no window was given, and the checks are skipped. Otherwise both
        // start values must be at least 1 and not beyond their end values, and field 12 must not
        // exceed the fourth value.
        if (w[0] || w[1] || w[2] || w[3]) {
            if (w[1] > w[3] || w[0] > w[2] || w[0] == 0 || w[1] == 0 || number(kGfLsdef, 12) > w[3])
                lsError(217, ls, tag);
            // The width is 0 for an LS without the row 7 layout, so this check binds only window
            // LSs.
            if (w[2] < availableWidth) lsError(222, ls, tag);
            if (b[5] & 0x01) {
                ERRSysError(633, {tag.c_str()});
                fail();
            }
        }
        // Row 9: the E and Y bits.
        const std::string e = text(kGfLsdef, 77), y = text(kGfLsdef, 78);
        uint8_t ebits = 0, ybits = 0;
        // The position of the letter is the number of the bit: "E E" gives 0x05. Characters beyond
        // the fourth are not looked at.
        for (size_t i = 0; i < 4; ++i) {
            if (i < e.size() && e[i] == 'E') ebits |= uint8_t(1 << i);
            if (i < y.size() && y[i] == 'Y') ybits |= uint8_t(1 << i);
        }
        // Clears the end values and both bit sets only after the checks, which therefore still
        // apply to the values as entered.
        if (startsWith(text(kGfLsdef, 66), 'y')) w[2] = w[3] = ebits = ybits = 0;
        item.append(reinterpret_cast<const char*>(w), 4);
        genPutByte(&item, ebits);
        genPutByte(&item, ybits);
        for (int field = 68; field <= 71; ++field) genPutByte(&item, number(kGfLsdef, field));
        // Row 12: the title, pieces behind with a tag.
        std::string title = text(kGfLsdef, 58);
        if (!tag.empty()) {
            std::string label;
            if (objPropLabelOf(tag, &label)) title = label;
            // The label lookup reads OBJPROP, so the LSDEF record of this LS is read again before
            // its fields 101 to 103 are used.
            read(kGfLsdef, lsKey(ls));
            std::string pieces = title.substr(0, std::min<size_t>(title.size(), 250));
            for (int field : {101, 102, 103}) {
                const std::string p = text(kGfLsdef, field);
                // The first empty piece ends the list, and so does one that would take the title
                // above 250 bytes, counting one more byte than its text. Later pieces are then not
                // tried.
                if (p.empty() || pieces.size() + 1 + p.size() > 250) break;
                genPutText(&pieces, p);
            }
            title = pieces;
        }
        if (title.size() > 250) title.resize(250);
        genPutText(&item, title);
        if (startsWith(text(kGfLsdef, 95), 'y')) b[4] |= 0x80;
        // The handle of field 96 is present only with flag 0x80, so the flag must be decided
        // before this point.
        if (b[4] & 0x80) genPutLong(&item, handleOf(96));
        genPutLong(&item, handleOf(81));
        // Row 15.
        if (b[0] & 0x40) {
            // Both branches write four bytes, which keeps the layout the same. With field 64 = 12,
            // field 14 = 20, field 30 = 3 and field 31 = 40 they are 8, 3, 12 and 37. Without
            // field 64 the bytes come from fields 91 to 94.
            if (hasNumber(kGfLsdef, 64)) {
                const int v = number(kGfLsdef, 64);
                const int f14 = number(kGfLsdef, 14), f30 = number(kGfLsdef, 30), f31 = number(kGfLsdef, 31);
                genPutByte(&item, f14 - v);
                genPutByte(&item, f30);
                genPutByte(&item, v);
                genPutByte(&item, f31 == 0 ? 0 : f31 - f30);
            } else {
                for (int field = 91; field <= 94; ++field) genPutByte(&item, number(kGfLsdef, field));
            }
        }
        const std::string f65 = text(kGfLsdef, 65), f67 = text(kGfLsdef, 67);
        // The defaults differ: an empty field 65 or 67 sets its bit, while field 59 needs a "y".
        if (!startsWith(f65, 'n')) b[3] |= 0x01;
        if (startsWith(text(kGfLsdef, 59), 'y')) b[3] |= 0x02;
        if (!startsWith(f67, 'y')) b[3] |= 0x04;
        if (b[0] & 0x40)
            for (int i = 0; i < 4; ++i) {
                const std::string v = text(kGfLsdef, 60 + i);
                if (!v.empty() && !startsWith(v, 'n')) b[3] |= uint8_t(0x08 << i);
            }
        // Saved only after modes and field 27 have had their effect, since a nested LS without
        // modes inherits these bits.
        range.flags1 = b[1];
    } else {
        if (startsWith(text(kGfLsdef, 95), 'y')) b[4] |= 0x80;
    }
    // The entry must be in the table before genfil runs; the file count, first file and key length
    // read from it below are not set in this function.
    t.ls.push_back(range);
    g.lss.push_back(GenLsEntry{range.first, range.last});

    // The LS item, then its properties: the tag item, the XML names of a report's cycle and
    // record, the OBJPROP values of its tag, the end word.
    std::string head(reinterpret_cast<const char*>(b), 6);
    head += item;
    if (GfsPutBytes(head.data(), int(head.size())) < 0) fail();
    if (tagId > 0 && GnPropObjTag(tagId) < 0) fail();
    if (reportType) {
        std::string names;
        select(kGfLsdef);
        char object[16];
        snprintf(object, sizeof object, "%02d", ls);
        if (XMLGenTagName(2, &names) < 0 || setXMLAttrFileInfo("C", object, 'O', &names) < 0) fail();
        if (XMLGenTagName(3, &names) < 0 || setXMLAttrFileInfo("R", object, 'O', &names) < 0) fail();
        if (!names.empty() && GfsPutBytes(names.data(), int(names.size())) < 0) fail();
    }
    if (!tag.empty() && prpGenProperty(19, functionKey() + tag, ls, 0) < 0) fail();
    if (GnEndTable() != 0) fail();

    // The files.
    select(kGfLsdef);
    GenPieces files;
    const int fileRc = genfil(ls, &files);
    // These two codes get their message here, with the name of the LS; other failures end the step
    // without a further message.
    if (fileRc == 30 || fileRc == 213) lsError(fileRc, ls, tag);
    if (fileRc != 0) fail();
    GenLsRange& mine = t.ls.back();

    // The trailer.
    std::string trailer;
    select(kGfLsdef);
    const std::string countVar = text(kGfLsdef, 80);
    // The slot is four bytes in both cases: a zero, or the reference of a class 3 variable. A
    // reference of another length would shift what follows, so it is refused.
    if (countVar.empty()) {
        genPutLong(&trailer, 0);
    } else {
        std::string r2;
        if (ref(countVar, &r2) < 0) fail();
        const SymNode* node = symAt(refPosition(r2));
        if (!node || symTypeClass(node->type) != 3) lsError(221, ls, tag);
        if (r2.size() != 4) lsError(222, ls, tag);
        trailer += r2;
    }
    select(kGfLsdef);
    if (extTrailer) {
        genPutByte(&trailer, headerCodeNum(text(kGfLsdef, 82)));
        genPutByte(&trailer, headerCodeNum(text(kGfLsdef, 83)));
        genPutByte(&trailer, number(kGfLsdef, 30));
        for (int field = 84; field <= 86; ++field) genPutByte(&trailer, number(kGfLsdef, field));
        genPutByte(&trailer, getYNBits(87, 4));  // fields 87 to 90 as bits 4 to 7
    }

    // Function keys or report controls.
    GenPieces after;
    int third = 0;
    if (screen) {
        // A window LS needs at least one file, unless field 27 set flag 0x04.
        if ((b[0] & 0x40) && !(b[0] & 0x04) && mine.fileCount == 0) lsError(105, ls, tag);
        select(kGfLsdef);
        const int rc = gen_ufkeys(ls, &after, area);
        if (rc != 0) fail();
        third = 0;
    } else {
        int count = 0;
        std::string controls;
        select(kGfLsdef);
        if (genCbSpecs(ls, &controls, &count, area) != 0) fail();
        after.push_back(GenPiece{std::move(controls), true});
        third = count;
        select(kGfLsdef);
        // An LS without files is accepted here only as the single LS of the function. The probe
        // for LS 2 moves LSDEF to another record, so the own record is read again below.
        if (mine.fileCount == 0 && (ls > 1 || read(kGfLsdef, lsKey(2)) == 1)) lsError(113, ls, tag);
        read(kGfLsdef, lsKey(ls));
    }
    // The files' trailer ends with the third byte: a screen's largest FILESPEC field 6 stays.
    std::string& filesTrailer = files.back().bytes;
    if (screen) third = uint8_t(filesTrailer.back());
    filesTrailer.back() = char(uint8_t(third));

    // The sort item. A window LS's sort kind is its flag 0x08; the others keep the one before.
    const uint8_t sortKind =
        (b[0] & 0x40) ? uint8_t((b[0] & 0x08) ? 1 : 0) : (t.sort.empty() ? uint8_t(2) : t.sort.back().kind);
    std::string sort;
    if (b[0] & (0x08 | 0x10)) {
        select(kGfLsdef);
        *area += 6;
        const int start = number(kGfLsdef, 16);
        // Field 16 counts from 1 within the files of this LS; 0 means that none was chosen.
        if (start > mine.fileCount) lsError(96, ls, tag);
        uint8_t mask = 0;
        std::string refs;
        // Starts with the key length of the files plus 1, and each sort variable adds its storage
        // length. A file key of 10 with variables of 4 and 6 bytes gives 21.
        int keyLength = mine.keyLength + 1;
        for (int k = 18; k <= 22; ++k) {
            std::string v = text(kGfLsdef, k);
            // The first empty field ends the list, so variables behind a gap are ignored.
            if (v.empty()) break;
            *area += 6;
            // A ",D" at the end, in either case, is cut off before the name is resolved and sets
            // the bit of that variable; on the third variable this is 0x04.
            if (v.size() >= 2 && upper(v.substr(v.size() - 2)) == ",D") {
                v.resize(v.size() - 2);
                mask |= uint8_t(1 << (k - 18));
            }
            // Remembers where the new reference starts, because refs already holds those of the
            // earlier variables.
            const size_t at = refs.size();
            if (ref(v, &refs) < 0) fail();
            keyLength += storageLength(refPosition(refs, at));
            select(kGfLsdef);
        }
        // The limit also keeps the length within the byte it is stored in.
        if (keyLength > 250) {
            trace(kGenTrace, "genls: max sort key len %d exceeds maximum: function %s(ls# %d)\n", keyLength,
                  functionKey().c_str(), ls);
            lsError(255, ls, tag);
        }
        t.longestSortKey = std::max(t.longestSortKey, keyLength);
        t.sort.push_back(GenSortEntry{sortKind, uint8_t(keyLength)});
        genPutByte(&sort, mask);
        // First file 3 and field 16 = 2 give file 4; a zero in field 16 gives file 3 itself.
        genPutByte(&sort, mine.firstFile + (start ? start - 1 : 0));
        genPutWord(&sort, logic(17));
        sort += refs;
        // The number of references is not written, so this zero long follows them as the end of
        // the list.
        genPutLong(&sort, 0);
        genPutByte(&sort, keyLength);
    } else {
        // An LS without a sort item still gets an entry, because ls and sort are read side by side
        // by index.
        t.sort.push_back(GenSortEntry{sortKind, 0});
    }

    // The rest in the loader's order.
    GenPieces rest = std::move(files);
    // The order of these pieces is fixed by the loader: files, trailer, keys or controls, sort
    // item. The sort piece is empty when there is none.
    rest.push_back(GenPiece{std::move(trailer), true});
    rest.insert(rest.end(), after.begin(), after.end());
    rest.push_back(GenPiece{std::move(sort), true});
    if (genPutPieces(rest) < 0) fail();
    *area += 176;
    if (*area > 0xFFFF) {
        ERRSysError(901, {"LS area"});
        fail();
    }
    return true;
}

}  // namespace

// The reference is to the tables of the calling thread; the next genls on that thread replaces
// their contents.
GenLsTables& genLsTables() { return tTables; }

// The loader sorts a cycle of sort kind 1 on its key and the longest variable among its fields.
int genSortKeyLength(const GenStruct*) {
    // Works on the tables that genls left behind, so it must run after genls on the same thread.
    // LSs that took over kind 1 from the one before are included.
    const GenLsTables& t = tTables;
    int longest = 0;
    for (size_t i = 0; i < t.ls.size() && i < t.sort.size(); ++i) {
        if (t.sort[i].kind != 1) continue;
        int largest = 0;
        // A range that starts at 0 yields no fields. Field numbers have three digits in the key,
        // and fields without a FLDSPEC record are skipped.
        for (int d = t.ls[i].first; d >= 1 && d <= t.ls[i].last; ++d) {
            char number[8];
            snprintf(number, sizeof number, "%03d", d);
            if (read(kGfFldspec, functionKey() + number) != 1) continue;
            std::string variable = text(kGfFldspec, 1);
            // Cuts off an index or a subrange, so "NAME(3)" is looked up as NAME.
            variable = variable.substr(0, variable.find_first_of("(["));
            const SymNode* node = variable.empty() ? nullptr : symFindName(variable.c_str());
            if (node) largest = std::max(largest, storageLength(node->position));
        }
        longest = std::max(longest, t.sort[i].keyLength + largest);
    }
    return std::min(longest, 250);
}

// Returns the area size, or -1 with the error flag set. The results in the generator state are
// stored only when all LSs went through.
int32_t genls(GenStruct*) {
    tTables = GenLsTables{};
    GenState& g = genState();
    const bool screen = !g.report && !g.update;
    select(kGfFunctdef);
    const std::string type = upper(text(kGfFunctdef, 1));
    // A two-character type is judged by its second character and other lengths by the first; "XR"
    // counts as R.
    const char letter = type.size() == 2 ? type[1] : type.empty() ? ' ' : type[0];
    const bool reportType = letter == 'R';
    const bool extTrailer = !screen && g.headerLogicOption;
    int area = 0;
    try {
        bool previousUpdateEmpty = false;
        int ls = 1;
        // The numbers must run without a gap: with LS 1, 2 and 4 the loop ends at 3, and 4 is
        // never read. The bound of 99 fits the two-digit key.
        for (; ls <= 99; ++ls) {
            bool updateEmpty = true;
            if (!oneLs(ls, screen, reportType, extTrailer, previousUpdateEmpty, &updateEmpty, &area)) break;
            previousUpdateEmpty = updateEmpty;
        }
        if (tTables.ls.empty()) {
            ERRSysError(62, {functionKey().c_str()});
            fail();
        }
        // In an update the last value of each LS may not exceed the number of LSs. This can be
        // checked only now that the number is known.
        if (g.update)
            for (size_t i = 0; i < tTables.ls.size(); ++i)
                if (tTables.ls[i].last > tTables.ls.size()) lsError(144, int(i + 1), std::string());
    } catch (const Failed&) {
        setErrorFlag(true);
        return -1;
    }
    g.filcnt = uint8_t(tTables.fileCount);
    // The loader keeps every LS's sort key in a string of this capacity.
    g.sortKeyLength = uint8_t(std::min(tTables.longestSortKey, 250));
    if (tTables.sqlFunction) g.sqlFlags |= 0x01;
    return area;
}
