// The format generator (gen_fh.h).
#include "kernel/srck/generator/gen_fh.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "kernel/base/lookups.h"
#include "kernel/base/messages.h"
#include "kernel/base/thread_state.h"
#include "kernel/srck/generator/gen_fld.h"
#include "kernel/srck/generator/gen_props.h"
#include "kernel/srck/generator/gen_records.h"
#include "kernel/srck/generator/gen_tags.h"
#include "kernel/srck/generator/genspc.h"
#include "kernel/srck/generator/lgc_compile.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Turns the HDR records of the current function into one 'H' stream per format code and adds up
// the size the formats will take. genfh opens a stream for each code and oneFormat reads the
// records in sequence: rows up to 125 go through line and piece, higher rows through staticObject.
// Lines and boxes are also collected in a GenLineModel, which is drawn once the last record of the
// format is in. FormatContext carries the state of one format, while its size pointer leads to a
// total shared by all formats. A failure sets the error flag and travels up as -1.
constexpr int kTraceGen = 56;
constexpr int kFileFunctdef = 1;
constexpr int kFileHdr = 7;
constexpr int kFileHdrdef = 11;
constexpr int kFileMenudef = 16;
constexpr int kTagKindFormat = 5;
constexpr int kTagKindField = 4;
constexpr int kLexSourceMenudef = 16;
constexpr int kLexSourceFunctdef = 1002;
constexpr int kPropertyItemBytes = 7;  // id, data type, value

using Bytes = GenBytes;

// These helpers look at the HDR record read last, so their answers change with the next genRecRead
// of that file.
std::string hdr(int field) { return genRecText(kFileHdr, field); }
int hdrNumber(int field) { return genRecNumber(kFileHdr, field); }
char hdrLower(int field) {
    const std::string t = hdr(field);
    return t.empty() ? 0 : char(tolower(uint8_t(t[0])));
}

// The format being generated, for the error reports.
thread_local int tHeader = 0;

// Builds the inserts by message: number 0 takes the text alone, 729 and 733 take format number and
// text as two inserts, and others take one joined insert such as "3 - TOTAL". It returns -1 in
// every case so that callers can return its result directly.
int formatError(int number, const std::string& text = std::string()) {
    char header[16];
    snprintf(header, sizeof header, "%d", tHeader);
    if (number == 0) {
        ERRSysError(0, {text.c_str()});
    } else if ((number == 729 || number == 733) && !text.empty()) {
        ERRSysError(number, {header, text.c_str()});
    } else {
        const std::string insert = text.empty() ? std::string(header) : std::string(header) + " - " + text;
        ERRSysError(number, {insert.c_str()});
    }
    setErrorFlag(true);
    return -1;
}

// The piece kinds of HDR's ITEM_TYPE fields.
constexpr GenNameCode kItemTypes[] = {{"ACTIVEX", 'o'}, {"B", 'b'},    {"BUTTON", 'b'}, {"EXPANDER", 'z'}, {"I", 'i'},
                                   {"ICON", 'i'},    {"N", ' '},    {"TEXT", ' '},   {"Y", 'b'}};

bool itemType(const std::string& text, char* code, std::string* extra) {
    return genKindText(kItemTypes, sizeof kItemTypes / sizeof kItemTypes[0], text, code, extra);
}

// The number after `letter` in an extra text (0 none).
int numberAfter(const std::string& extra, char letter) {
    // Only the first occurrence of the letter counts: "f12" with 'f' gives 12, while an 'f' at the
    // end or before a non-digit gives 0.
    const size_t at = extra.find(letter);
    if (at == std::string::npos || at + 1 >= extra.size() || !isdigit(uint8_t(extra[at + 1]))) return 0;
    return atoi(extra.c_str() + at + 1) & 0xFFFF;
}

// A variable's reference (4 or 8 bytes) and its kind bits; false after its error.
bool reference(const std::string& name, std::string* out, int* kind) {
    unsigned char ref[16];
    unsigned char* cursor = ref;
    const int rc = varref(name.c_str(), &cursor);
    if (rc < 0) return false;
    // Read directly after varref, before another lookup can change the current symbol.
    if (kind) *kind = symCurrent().flags & 0x03;
    out->append(reinterpret_cast<char*>(ref), size_t(cursor - ref));
    return true;
}

// An empty string is a success that leaves the stream alone.
int put(const std::string& b) { return b.empty() ? 0 : GfsPutBytes(b.data(), int(b.size())); }

bool addSize(int32_t* size, int64_t n) {
    // Tested before adding, so a refused amount leaves *size unchanged: 65530 + 5 is accepted,
    // 65530 + 6 is not. The limit lets genfh store the total in the 16-bit fmtsiz.
    if (*size + n > 0xFFFF) {
        trace(kTraceGen, "genfh: format area passes 65535 bytes\n");
        ERRSysError(901, {"format area"});
        setErrorFlag(true);
        return false;
    }
    *size += int32_t(n);
    return true;
}

// The style letter's bits of a static object or piece.
int letterStyle(char letter) {
    switch (letter) {
    case 'c': return 0x0002;
    case 'g': return 0x0004;
    case 'o': return 0x0400;
    case 'w': return 0x0800;
    default: return 0;
    }
}

// One coordinate field of a static object: the four numbers, the style digits and the title.
struct Coordinates {
    // First row, first column, second row, second column, each held to 255 because staticObject
    // writes it as one byte.
    int v[4] = {0, 0, 0, 0};
    int style = 0, style2 = 0;
    std::string title;
    bool openTitle = false;  // the title goes on in the next field
};

// False for a separator other than "," or blank between the numbers.
bool parseCoordinates(const std::string& text, Coordinates* c) {
    // Reads four numbers, up to two style digits and a quoted title. For 3,5 10,70 12 "Name" the
    // result is v = {3, 5, 10, 70}, style 1, style2 2 and title Name. The fourth number takes
    // every digit it meets, so a blank has to stand before the style digits.
    size_t i = 0;
    for (int n = 0; n < 4; ++n) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size() || !isdigit(uint8_t(text[i]))) return false;
        // Capping after each digit keeps a long run of digits from overflowing: 2553 ends as 255.
        int value = 0;
        while (i < text.size() && isdigit(uint8_t(text[i]))) value = std::min(value * 10 + (text[i++] - '0'), 255);
        c->v[n] = value;
        if (n == 3) break;
        while (i < text.size() && text[i] == ' ') ++i;
        // One comma is consumed; a second one fails the digit test of the next round, so "3,,5" is
        // refused.
        if (i < text.size() && text[i] == ',') ++i;
        else if (i < text.size() && !isdigit(uint8_t(text[i]))) return false;
    }
    while (i < text.size() && text[i] == ' ') ++i;
    // A 9 becomes 8, which keeps the style within the low four bits of staticObject's style byte.
    if (i < text.size() && isdigit(uint8_t(text[i]))) c->style = std::min(text[i++] - '0', 8);
    if (i < text.size() && isdigit(uint8_t(text[i]))) c->style2 = text[i++] - '0';
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && text[i] == '"') {
        // Without a closing quote the rest of the field becomes the title and openTitle asks the
        // caller to go on reading; text after a closing quote is ignored.
        const size_t end = text.find('"', i + 1);
        c->title = text.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
        c->openTitle = end == std::string::npos;
    } else if (i < text.size()) {
        return false;
    }
    return true;
}

// Made anew for each format. pieceNumber runs through the whole format, not one line, and static
// objects and screen pieces share it. reportBytes matters for reports only, since screens add to
// *size as they go.
struct FormatContext {
    int header = 0;
    char code = ' ';
    bool screen = true;
    GenLineModel lines;
    int pieceNumber = 0;
    int32_t* size = nullptr;
    int32_t reportBytes = 0;  // the loader's bytes of a report format
    int32_t lineBytes = 0;    // the bytes put for the current line
};

// The GUI object type of a format piece's kind code.
int formatItemObjType(char kind) {
    // A text box has no entry here because it follows from the tag and not from the kind; piece
    // passes 250 for it.
    switch (kind) {
    case 'b': return 61;
    case 'i': return 62;
    case 'o': return 65;
    case 'z': return 144;
    default: return 63;
    }
}

// The property values of a format item of `objectType` with tag `tag`, then the end word,
// written behind the item's bytes in *out; *written grows by the bytes put (a stream's records
// need not be full, so positions do not measure them). False after an error.
bool properties(Bytes* out, int objectType, const std::string& tag, int header, int32_t* written) {
    // The pending bytes go out first so that the property values land behind their item. Clearing
    // the buffer afterwards keeps them from being put a second time with the next piece.
    if (put(out->b) < 0) return false;
    *written += int32_t(out->b.size());
    out->b.clear();
    // Without a tag there are no values to look up, but the end word is still put, so an untagged
    // item costs 2 bytes here.
    if (!tag.empty()) {
        std::string key = genFunctionKey() + tag;
        key.resize(64, ' ');
        const int items = prpGenProperty(objectType, key, header, 0);
        if (items < 0) return false;
        *written += kPropertyItemBytes * items;
    }
    *written += 2;
    return GnEndTable() >= 0;
}

// A static-object record (row above 125).
int staticObject(FormatContext& fc, int row) {
    const int position = hdrNumber(63);
    for (int k = 1; k <= 10; ++k) {
        std::string text = hdr(5 * k);
        if (text.empty()) continue;
        Coordinates c;
        if (!parseCoordinates(text, &c)) return formatError(538, text);
        // A title in quotes may go on in the following coordinate fields.
        while (c.openTitle && k < 10) {
            // The title may run over several fields: "AB in one field and CD" in the next give
            // ABCD. If field 50 is reached without a quote, what has been collected stands as the
            // title.
            ++k;
            const std::string more = genRecRawText(kFileHdr, 5 * k);
            const size_t end = more.find('"');
            c.title += more.substr(0, end);
            c.openTitle = end == std::string::npos;
        }
        if (c.title.size() > 80) c.title.resize(80);
        // Computed after the loop above has moved k, so an object whose title ran on takes its
        // letter and tag from the last field of that title.
        const int piece = k - 1;
        const char letter = hdrLower(114 + piece);
        const std::string tag = hdr(195 + piece);
        trace(kTraceGen, "genfh: line type %x, fmt_flgs %x, (%d,%d)-(%d,%d), style %d, posn %d, title '%.*s'\n", row,
              letterStyle(letter), c.v[0], c.v[1], c.v[2], c.v[3], c.style, position, int(c.title.size()),
              c.title.c_str());
        int flags = letterStyle(letter);
        // 'o' and 'w' lie above the low byte, and draw writes only the low byte of the flags.
        // Adding 0x0004 gives them the same drawn flag as 'g': 'o' becomes 0x0404 and is drawn
        // with 04.
        if (flags & 0x0C00) flags |= 0x0004;
        const bool entered = row == 126 ? fc.lines.addBox(c.style, flags, c.v[0], c.v[1], c.v[2], c.v[3])
                                        : fc.lines.addLine(c.style, flags, c.v[0], c.v[1], c.v[2], c.v[3]);
        // The model refuses when it is full. A box or a straight line reports 902, a line whose
        // rows and columns both differ reports 901.
        if (!entered) return formatError(row == 126 || c.v[0] == c.v[2] || c.v[1] == c.v[3] ? 902 : 901, tag);
        if (row != 126 && row != 127 && row != 128) continue;  // the line model only
        int tagId = 0;
        // Counted before the tag is looked at, so an untagged object uses up a number as well.
        ++fc.pieceNumber;
        if (!tag.empty()) {
            tagId = TAGAddtagname(tag.c_str(), fc.header, kTagKindFormat, fc.pieceNumber);
            // A negative result is the message number with its sign turned, hence the negation.
            if (tagId < 0) return formatError(-tagId, tag);
        }
        // The low four bits hold the style and the high four the letter: style 3 with 'g' gives
        // 0x83.
        int styleByte = c.style;
        if (letter == 'g') styleByte |= 0x80;
        if (letter == 'w') styleByte |= 0x10;
        if (letter == 'o') styleByte |= 0x20;
        if (letter == 'c') styleByte |= 0x40;
        Bytes item;
        // Rows 127 and 128 share the lead byte 128, since 127 is what draw puts at the start of
        // the line drawing.
        item.byte(row == 126 ? 126 : 128);
        for (int v : c.v) item.byte(v);
        item.word(position);
        item.byte(styleByte);
        item.byte(c.style2);
        item.word(tagId);
        // The title goes in as a string table handle, so its length does not change the item,
        // which is 15 bytes. With two properties the object adds 15 + 2 * 7 + 2 = 31 to the size.
        item.longword(genStringTableAdd(c.title));
        int32_t written = 0;
        if (!properties(&item, row == 126 ? 111 : 110, tag, fc.header, &written)) {
            setErrorFlag(true);
            return -1;
        }
        if (!addSize(fc.size, written)) return -1;
    }
    return 0;
}

// k is the piece's place in the record and leads to its fields; it has to be kept because line
// sorts the pieces by column.
struct Piece {
    int k = 0;
    int column = 0;
};

// One piece of a screen or report line into *out; *dropped when it has no content.
int piece(FormatContext& fc, const Piece& p, const Piece* previous, Bytes* out, bool* dropped) {
    // Five fields per piece lie together from 5k + 3: column, variable flag, text, length and
    // format, so k = 2 uses 13 to 17. The other attributes lie in runs with one field per piece,
    // reached by a base number plus k.
    const int k = p.k;
    *dropped = false;
    char kind = ' ';
    std::string extra;
    const std::string typeText = genRecRawText(kFileHdr, 74 + k);
    if (!itemType(typeText, &kind, &extra)) {
        trace(kTraceGen, "genfh: seq %d line %d: invalid ITEM_TYPE '%.*s'\n", fc.header, hdrNumber(1),
              int(hdr(74 + k).size()), hdr(74 + k).c_str());
        return formatError(719, hdr(74 + k));
    }
    const bool variable = hdr(5 * k + 4) == "Y";
    const std::string text = hdr(5 * k + 5);
    const char letter = hdrLower(114 + k);
    const std::string tag = hdr(195 + k);
    // A tag's TEXTBOX property makes the piece a text box; a plain piece shows its LABEL
    // property instead of its text (a text box then a single blank).
    const bool textbox = objPropTextbox(tag);
    std::string shown = text, label;
    bool fromLabel = false;
    if (!variable && kind == ' ' && objPropLabel(tag, &label) && !label.empty()) {
        shown = label;
        fromLabel = true;
    }
    // The content first: an empty one may drop the piece.
    Bytes content;
    // What a report piece takes once loaded, which differs from the stream for fixed text: TOTAL
    // is put as a length byte and a 4-byte handle, but counts 1 + 5 = 6.
    int32_t loaderBytes = 0;
    if (variable) {
        // A zero where fixed text has its length marks a variable; the fixed branches below put at
        // least 1.
        content.byte(0);
        if (fc.screen) {
            if (!reference(text, &content.b, nullptr)) {
                setErrorFlag(true);
                return -1;
            }
        } else {
            std::string ref;
            int refKind = 0;
            if (!reference(text, &ref, &refKind)) {
                setErrorFlag(true);
                return -1;
            }
            // The length of a variable of kind 2 is doubled below: 10 in the record is written as
            // 20.
            const bool wide = refKind == 0x02;
            Bytes format;
            uint8_t formatBits = 0;
            const std::string formatText = hdr(5 * k + 7);
            if (!formatText.empty()) {
                // The field format's two forms: a picture (digits, decimals) or a string variable.
                const size_t dot = formatText.find_first_of(".,");
                bool digitsOnly = true;
                for (char ch : formatText)
                    if (!isdigit(uint8_t(ch)) && ch != '.' && ch != ',') digitsOnly = false;
                // "8.2" gives the bytes 8 and 2, and "8" gives 8 and 0, both with bit 0x04. A
                // single other character makes the whole text a variable name, whose reference
                // follows with bits 0x24.
                if (digitsOnly) {
                    format.byte(atoi(formatText.c_str()));
                    format.byte(dot == std::string::npos ? 0 : atoi(formatText.c_str() + dot + 1));
                    formatBits = 0x04;
                } else {
                    if (!reference(formatText, &format.b, nullptr)) {
                        setErrorFlag(true);
                        return -1;
                    }
                    formatBits = 0x24;
                }
            }
            // The kind uses the two low bits, so the format bits can share its byte.
            content.byte(refKind | formatBits);
            content.b += ref;
            content.byte(hdrNumber(5 * k + 6) * (wide ? 2 : 1));
            content.b += format.b;
            // Zero byte, kind byte, reference, length and format: a 4-byte reference with a
            // picture counts 1 + 1 + 4 + 1 + 2 = 9.
            loaderBytes = 1 + 1 + int32_t(ref.size()) + 1 + int32_t(format.b.size());
        }
    } else if (fromLabel && textbox) {
        content.byte(1);
        content.longword(genStringTableAdd(" "));
        loaderBytes = 1 + 1;
    } else if (!shown.empty()) {
        content.byte(int(std::min<size_t>(shown.size(), 255)));
        content.longword(genStringTableAdd(shown));
        loaderBytes = 1 + int32_t(std::min<size_t>(shown.size(), 255));
    } else if (fc.screen && (kind == 'o' || kind == 'z' || letter != 0 || textbox)) {
        // A screen piece without text still needs content when something else gives it a shape: a
        // control, an expander, a style letter or a text box. It gets a single blank.
        content.byte(1);
        content.longword(genStringTableAdd(" "));
    } else if (fc.screen && kind == ' ') {
        // A plain empty piece stays on the screen, told apart from the case above by a NUL
        // character in place of the blank.
        content.byte(1);
        content.longword(genStringTableAdd(std::string(1, '\0')));
    } else {
        *dropped = true;
        // Reached by an empty report piece, and on a screen by an empty button or icon without
        // letter or text box. Leaving here comes before pieceNumber is raised, so a dropped piece
        // takes no number.
        return 0;
    }
    // A report piece ends here as column and content; style, tag, strings and properties belong to
    // screens.
    if (!fc.screen) {
        out->byte(p.column);
        out->b += content.b;
        fc.reportBytes += 1 + loaderBytes;
        return 0;
    }
    // The screen piece's head.
    const std::string control = hdr(235 + k);
    // A control piece must name an entry of exDictControls, and an expander may not stand in a
    // format whose code is among the cycle identifiers.
    if (kind == 'o' && (control.empty() || !exDictControls().count(control))) return formatError(783, control);
    if (kind == 'z' && genCycleIdentifiers().count(std::string(1, fc.code))) return formatError(781, std::string(1, fc.code));
    // The word combines letter, kind and yes/no fields. A button with letter 'g' starts as 0x0004
    // | 0x0080 | 0x0020 = 0x00A4.
    int style = letterStyle(letter);
    if (kind == 'b') style |= 0x0080 | 0x0020;
    if (kind == 'b' && hdrLower(84 + k) == 'y') style |= 0x0040;
    if (kind == 'i') style |= 0x0020;
    if (kind == 'b') genState().buttonsExist = true;
    if (kind == 'i') genState().iconsExist = true;
    if (kind == 'z') style |= 0x1000;
    const bool iconStrings = kind == 'b' || kind == 'i' || kind == 'z';
    const bool nameVariable = iconStrings && hdrLower(155 + k) == 'y';
    const bool labelVariable = iconStrings && hdrLower(165 + k) == 'y';
    if (nameVariable) style |= 0x0010;
    if (labelVariable) style |= 0x0008;
    if (hdrLower(225 + k) == 'y') style |= 0x0200;
    std::string attribute = hdr(64 + k);
    int attributeByte = attribute.empty() || attribute[0] == ' ' ? 'D' : uint8_t(attribute[0]);
    // A piece without an attribute gets 'D', but 0 when the piece kept before it on the line is
    // also its predecessor in the record. Two such pieces in record order give 'D' and 0; if
    // sorting has swapped them, both give 'D'.
    if ((attribute.empty() || attribute[0] == ' ') && previous && previous->k == k - 1) attributeByte = 0;
    const std::string assoc = hdr(185 + k);
    int assocId = 0;
    if (!assoc.empty()) {
        // An associated field named by tag wins over a number in the ITEM_TYPE text, where "f12"
        // would mean 12. Its tag is entered with format and piece 0 as it does not belong to this
        // piece.
        assocId = TAGAddtagname(assoc.c_str(), 0, kTagKindField, 0);
        if (assocId < 0) return formatError(733, assoc);
    } else {
        assocId = numberAfter(extra, 'f');
    }
    int tagId = 0;
    ++fc.pieceNumber;
    if (!tag.empty()) {
        tagId = TAGAddtagname(tag.c_str(), fc.header, kTagKindFormat, fc.pieceNumber);
        if (tagId < 0) return formatError(-tagId, tag);
    }
    trace(kTraceGen, "genfh: seq %d, piece %d: item style %x, assoc_fld %d\n", fc.header, k + 1, unsigned(style),
          assocId);
    // The fixed head is 21 bytes, from the column to the closing zero byte. iconItem writes the
    // same layout by hand, so a change here has to be made there too.
    out->byte(p.column);
    out->byte(attributeByte);
    out->word(style);
    out->longword(genStringTableAdd(hdr(94 + k)));
    out->longword(genStringTableAdd(hdr(215 + k)));
    out->byte(hdrNumber(104 + k));
    out->byte(hdrNumber(145 + k));
    out->word(numberAfter(extra, 't'));
    out->word(assocId);
    out->word(tagId);
    out->byte(0);
    if (iconStrings) {
        const struct {
            int field;
            bool variable;
            const char* what;
        } strings[2] = {{134 + k, nameVariable, "name"}, {124 + k, labelVariable, "label"}};
        // Name first, then label. Each is a variable's reference or a string handle, and the style
        // bits 0x0010 and 0x0008 set above are what tells a reader which one follows.
        for (const auto& s : strings) {
            const std::string value = hdr(s.field);
            if (s.variable) {
                if (value.empty()) return formatError(249, std::to_string(k + 1));
                std::string ref;
                if (!reference(value, &ref, nullptr)) {
                    setErrorFlag(true);
                    return -1;
                }
                trace(kTraceGen, "genfh: variable icon %s pos %02x%02x\n", s.what, uint8_t(ref[2]), uint8_t(ref[3]));
                out->b += ref;
            } else {
                out->longword(genStringTableAdd(value));
            }
        }
    }
    out->b += content.b;
    // This puts everything gathered in *out, including the line's own head bytes ahead of the
    // first piece, and counts it in lineBytes. The buffer is empty afterwards.
    if (!properties(out, textbox ? 250 : formatItemObjType(kind), tag, fc.header, &fc.lineBytes)) {
        setErrorFlag(true);
        return -1;
    }
    return 0;
}

// A screen or report line (row 1 to 125).
int line(FormatContext& fc, int row) {
    // Turns the up to ten pieces of the current record into one line, ordered by column whatever
    // their order in the record.
    std::vector<Piece> pieces;
    for (int k = 0; k < 10; ++k) {
        const int column = hdrNumber(5 * k + 3);
        if (column == 0) {
            // A column of 0 ends the list. A used column behind it means a gap, reported as 537
            // with the number of the empty piece, counted from 1.
            for (int later = k + 1; later < 10; ++later)
                if (hdrNumber(5 * later + 3) != 0) return formatError(537, std::to_string(k + 1));
            break;
        }
        pieces.push_back(Piece{k, column});
    }
    // Stable, so pieces that share a column keep their record order.
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.column < b.column; });
    fc.lineBytes = 0;
    Bytes out;
    // Rows up to 125 fit in seven bits, which leaves the high bit for the flag in field 2: row 5
    // with "Y" is 0x85.
    out.byte(row | (hdr(2) == "Y" ? 0x80 : 0));
    if (fc.screen) out.word(hdrNumber(63));
    fc.reportBytes += 1;
    const Piece* previous = nullptr;
    for (const Piece& p : pieces) {
        bool dropped = false;
        if (piece(fc, p, previous, &out, &dropped) != 0) return -1;
        // A dropped piece is passed over, so the next one compares itself with the last piece
        // really written. The pointer stays good because the vector no longer changes.
        if (!dropped) previous = &p;
    }
    // Ends the pieces where another column byte would stand; pieces with column 0 were not
    // collected.
    out.byte(0);
    fc.reportBytes += 1;
    if (put(out.b) < 0) {
        setErrorFlag(true);
        return -1;
    }
    // On a screen, properties has already counted the bytes it flushed, so this adds just what is
    // left in the buffer. Reports are counted through reportBytes instead.
    fc.lineBytes += int32_t(out.b.size());
    if (fc.screen && !addSize(fc.size, fc.lineBytes)) return -1;
    return 0;
}

// A menu function of the icon style: its type's letter, or a menu's kind (FUNCTDEF field 156).
bool iconisedMenu() {
    const GenState& g = genState();
    if (g.menuType == 'I') return true;
    const std::string kind = genRecText(kFileFunctdef, 156);
    return g.menuType == 'M' && !kind.empty() && kind[0] == 'I';
}

// The icon items, their bytes added to *size; false when there are none.
bool iconsInto(int32_t* size) {
    GenState& g = genState();
    // gen_iconised_menu adds its bytes to g.fmtsiz, so the field serves as a counter from 0 here
    // and gets its old value back even after a failure.
    const uint16_t kept = g.fmtsiz;
    g.fmtsiz = 0;
    const bool written = gen_iconised_menu() == 0;
    const int32_t bytes = g.fmtsiz;
    g.fmtsiz = kept;
    return written && addSize(size, bytes);
}

int oneFormat(FormatContext& fc) {
    GenState& g = genState();
    const std::string function = genFunctionKey();
    if (g.headerLogicOption) {
        Bytes head;
        if (genRecRead(kFileHdrdef, function + fc.code)) {
            head.byte(genRecNumber(kFileHdrdef, 1));
            head.byte(genRecNumber(kFileHdrdef, 2));
            head.word(genLgcNum(genRecNumber(kFileHdrdef, 3)));
            head.word(genLgcNum(genRecNumber(kFileHdrdef, 4)));
            int bits = 0;
            // Fields 5, 6 and 7 become bits 0x20, 0x40 and 0x80: "yes" in 5 and 7 gives 0xA0.
            for (int field = 5; field <= 7; ++field)
                if (genRecYes(kFileHdrdef, field)) bits |= 1 << field;
            head.byte(bits);
        } else {
            // As long as the block built above (1 + 1 + 2 + 2 + 1), so a format without its own
            // record keeps the same layout.
            head.b.assign(7, '\0');
        }
        if (put(head.b) < 0) {
            setErrorFlag(true);
            return -1;
        }
        fc.reportBytes += 12;
    }
    bool anyLine = false;
    for (int seq = 1; seq <= 99; ++seq) {
        char number[4];
        snprintf(number, sizeof number, "%02d", seq);
        // Makes the record current for hdr and the functions that use it. The first missing
        // sequence number ends the format, so records behind a gap are not reached.
        if (!genRecRead(kFileHdr, function + fc.code + number)) break;
        anyLine = true;
        const int row = hdrNumber(1);
        if (row > 125) {
            if (!fc.screen) {
                trace(kTraceGen,
                      "Gen error: static objects: [line, box]  are not allowed for report or update functions. "
                      "static object positioned on row(%d)\n",
                      row);
                return formatError(719, hdr(195));
            }
            if (staticObject(fc, row) != 0) return -1;
        } else if (line(fc, row) != 0) {
            return -1;
        }
    }
    bool icons = false;
    // The icons go into the first format of a screen function only.
    if (fc.header == 1 && iconisedMenu() && fc.screen) {
        if (iconsInto(fc.size)) icons = true;
        // iconsInto also returns false when there are simply no icons; the error flag separates
        // that from a failure.
        if (errorFlag()) return -1;
    }
    // A format with neither lines nor icons is an error, except for the codes 'P' and 'F', which
    // may be empty.
    if (!anyLine && !icons && fc.code != 'P' && fc.code != 'F') return formatError(68);
    // Drawn after the last record because merging and junctions depend on every segment of the
    // format.
    if (!fc.lines.empty()) {
        const std::string drawing = fc.lines.draw();
        if (put(drawing) < 0) {
            setErrorFlag(true);
            return -1;
        }
        if (!addSize(fc.size, int64_t(drawing.size()))) return -1;
    }
    // Ends the format. A line's first byte is at most 125 | 0x80 = 253, so it can't be mistaken
    // for this one.
    if (GfsPutByte(255) < 0) {
        setErrorFlag(true);
        return -1;
    }
    fc.reportBytes += 1;
    if (fc.screen) return addSize(fc.size, 1) ? 0 : -1;
    // The loader keeps each report format at a multiple of 8.
    const int32_t aligned = (*fc.size + 7) & ~7;
    // Adds the padding and the format together: at a total of 13 the format starts at 16, so 3
    // bytes are added besides reportBytes.
    return addSize(fc.size, int64_t(aligned - *fc.size) + fc.reportBytes) ? 0 : -1;
}

// The text of a MENUDEF or FUNCTDEF field.
std::string menu(int field) { return genRecText(kFileMenudef, field); }

// Pushes out 8-byte handles etc. of one icon.
// `lexKind` the lexicon source of the label (0: none).
void iconItem(int s, const std::string& iconName, const std::string& label, int lexKind, Bytes* out) {
    // Places the icons eight to a row, rows 4 apart and columns 8 apart, both from 2. The tenth
    // has g = 9 and lands on row 6, column 10.
    const int g = s - 1;
    out->byte((g / 8) * 4 + 2);
    out->word(0);
    out->byte((g % 8) * 8 + 2);
    out->byte(0);
    out->word(37);
    out->longword(genStringTableAdd(std::to_string(s)));
    // Stands for the part of piece's head from the second string handle to the closing zero byte:
    // 4 + 1 + 1 + 2 + 2 + 2 + 1 = 13.
    out->b.append(13, '\0');
    out->longword(genStringTableAdd(iconName));
    // Set between the two strings so that the source goes with the label and not with the icon's
    // name.
    if (lexKind != 0) lgcLexSource(lexKind);
    out->longword(genStringTableAdd(label));
    out->byte(1);
    out->longword(genStringTableAdd("0"));
    // The line of the icon ends here (the loader's end of a line's pieces).
    out->byte(0);
}

}  // namespace

// One set per thread, which piece searches for the format's code before it accepts an expander.
std::set<std::string>& genCycleIdentifiers() {
    static thread_local std::set<std::string> ids;
    return ids;
}

GenExpanderChecks& genExpanderChecks() {
    static thread_local GenExpanderChecks checks;
    return checks;
}
// Both checks hand back results stored beforehand and compute nothing: 0 means no conflict,
// another value is the message number genfh reports.
int expCheckCycles() { return genExpanderChecks().cycles; }
int expCheckOverlap(std::string* names) {
    if (names) *names = genExpanderChecks().names;
    return genExpanderChecks().overlap;
}

// ---- the line model ---------------------------------------------------------------------------

bool GenLineModel::add(const GenLineSegment& s) {
    if (segments_.size() >= kMaxSegments) return false;
    segments_.push_back(s);
    return true;
}

bool GenLineModel::addBox(int type, int flags, int row1, int col1, int row2, int col2) {
    // Room for all four sides is checked first, so a box is entered whole or not at all.
    if (segments_.size() + 4 > kMaxSegments) return false;
    add({type, flags, row1, col1, row1, col2});
    add({type, flags, row2, col1, row2, col2});
    add({type, flags, row1, col1, row2, col1});
    add({type, flags, row1, col2, row2, col2});
    return true;
}

bool GenLineModel::addLine(int type, int flags, int row1, int col1, int row2, int col2) {
    // The ends are put in ascending order because draw counts on it when it merges segments and
    // computes their lengths.
    return add({type, flags, std::min(row1, row2), std::min(col1, col2), std::max(row1, row2), std::max(col1, col2)});
}

std::string GenLineModel::draw() const {
    std::vector<GenLineSegment> vertical, horizontal;
    // One column makes a segment vertical; the rest are drawn as horizontals on their first row.
    for (const GenLineSegment& s : segments_) (s.col1 == s.col2 ? vertical : horizontal).push_back(s);
    // Verticals by column, then row; neighbours of one column sharing a cell merge.
    std::stable_sort(vertical.begin(), vertical.end(), [](const GenLineSegment& a, const GenLineSegment& b) {
        return a.col1 != b.col1 ? a.col1 < b.col1 : a.row1 < b.row1;
    });
    std::vector<GenLineSegment> v;
    for (const GenLineSegment& s : vertical) {
        if (!v.empty()) {
            GenLineSegment& last = v.back();
            // Looking at the last kept run is enough because of the sort. In one column, rows 1-4
            // and 4-9 become 1-9, while 1-4 and 5-9 share no cell and stay apart. Different types
            // or flags are not merged.
            if (last.col1 == s.col1 && s.row1 <= last.row2 && last.type == s.type && last.flags == s.flags) {
                last.row2 = std::max(last.row2, s.row2);
                continue;
            }
        }
        v.push_back(s);
    }
    // Horizontals by first column, then row; merged within a row.
    std::stable_sort(horizontal.begin(), horizontal.end(), [](const GenLineSegment& a, const GenLineSegment& b) {
        return a.col1 != b.col1 ? a.col1 < b.col1 : a.row1 < b.row1;
    });
    std::vector<GenLineSegment> h;
    for (const GenLineSegment& s : horizontal) {
        bool merged = false;
        // Sorting by column scatters the segments of a row, so all kept ones are searched. The
        // sort also ensures that s does not begin before kept, which leaves just the end to
        // compare: 2-10 and 10-20 become 2-20.
        for (GenLineSegment& kept : h) {
            if (kept.row1 == s.row1 && s.col1 <= kept.col2 && kept.type == s.type && kept.flags == s.flags) {
                kept.col2 = std::max(kept.col2, s.col2);
                merged = true;
                break;
            }
        }
        if (!merged) h.push_back(s);
    }
    std::string out;
    out.push_back(char(127));
    out.push_back(char(uint8_t(std::min<size_t>(v.size() + h.size(), 255))));
    for (const GenLineSegment& s : v) {
        trace(kTraceGen, "genlns: VERT, fmt_flgs %x, (%d,%d)-(%d,%d)\n", s.flags, s.row1, s.col1, s.row2, s.col2);
        // Eight bytes: the 0 for a vertical, type with its high byte first, flags, column, row,
        // length in cells and a closing 0. Rows 2 to 6 give the length 5.
        const char item[8] = {0, char(uint8_t(s.type >> 8)), char(uint8_t(s.type)), char(uint8_t(s.flags)),
                              char(uint8_t(s.col1)), char(uint8_t(s.row1)), char(uint8_t(s.row2 - s.row1 + 1)), 0};
        out.append(item, 8);
    }
    for (size_t i = 0; i < h.size(); ++i) {
        const GenLineSegment& s = h[i];
        trace(kTraceGen, "genlns: HORZ, fmt_flgs %x, (%d,%d)-(%d,%d)\n", s.flags, s.row1, s.col1, s.row2, s.col2);
        const char head[6] = {1, char(uint8_t(s.type >> 8)), char(uint8_t(s.type)), char(uint8_t(s.flags)),
                              char(uint8_t(s.col1)), char(uint8_t(s.row1))};
        out.append(head, 6);
        out.push_back(0);
        // A segment lying within an earlier one of its row survived merging because type or flags
        // differ. It keeps its head but gets no cells, as those are already covered.
        bool inside = false;
        for (size_t j = 0; j < i; ++j)
            if (h[j].row1 == s.row1 && h[j].col1 <= s.col1 && s.col2 <= h[j].col2) inside = true;
        if (!inside) {
            // The cells follow as run lengths of plain line and junction bytes. Columns 2 to 10
            // with verticals going down at 2, 6 and 10 give C1 03 C2 03 C3, and 1 + 3 + 1 + 3 + 1
            // are the nine cells.
            int at = s.col1;        // the next cell not yet written
            int lastColumn = -1;    // the column of the last junction byte
            for (const GenLineSegment& u : v) {
                // A vertical makes a junction only if it has the same flags and covers a cell of
                // this segment.
                if (u.flags != s.flags || u.col1 < s.col1 || u.col1 > s.col2) continue;
                if (s.row1 < u.row1 || s.row1 > u.row2) continue;
                const bool top = s.row1 == u.row1, bottom = s.row1 == u.row2;
                int j;
                // Junctions are numbered like a three by three grid read row by row: 1 is the
                // upper left corner, 5 a crossing and 9 the lower right corner.
                if (u.col1 == s.col1) j = top ? 1 : bottom ? 7 : 4;
                else if (u.col1 == s.col2) j = top ? 3 : bottom ? 9 : 6;
                else j = top ? 2 : bottom ? 8 : 5;
                // Two verticals of different type may meet in this cell. The last byte is still
                // the first one's junction, so it is replaced: one ending here at the left edge
                // (7) and one starting here (1) make 4, a line passing through.
                if (u.col1 == lastColumn) {
                    const int before = uint8_t(out.back()) - 0xC0;
                    int merged = before;
                    if (before == 7 && j == 1) merged = 4;
                    else if (before == 9 && j == 3) merged = 6;
                    else if (before == 8 && j == 2) merged = 5;
                    else if (before == 1 || before == 7) merged = 4;
                    else if (before == 3 || before == 9) merged = 6;
                    out.back() = char(0xC0 + merged);
                    continue;
                }
                if (u.col1 > at) out.push_back(char(uint8_t(u.col1 - at)));
                out.push_back(char(0xC0 + j));
                at = u.col1 + 1;
                lastColumn = u.col1;
            }
            // The plain cells behind the last junction, or the entire segment when nothing crosses
            // it.
            if (s.col2 >= at) out.push_back(char(uint8_t(s.col2 - at + 1)));
        }
        out.push_back(0);
    }
    return out;
}

// ---- the iconised menu --------------------------------------------------------------------------

int gen_iconised_menu() {
    trace(kTraceGen, "gen_iconised_menu: entry\n");
    const std::string function = genFunctionKey();
    // A missing record returns -1 without setting the error flag here, which lets oneFormat treat
    // the function as having no icons.
    if (!genRecRead(kFileMenudef, function)) {
        trace(kTraceGen, "gen_iconised_menu: MENUDEF '%.*s' read error\n", 32, function.c_str());
        return -1;
    }
    // Names, labels and icons lie in runs of 40 fields from 2, 43 and 83. Beyond 40 they would run
    // into each other: the label of selection 41 would be field 83, the first icon.
    const int count = std::min(genRecNumber(kFileMenudef, 1), 40);
    trace(kTraceGen, "gen_iconised_menu: %d selections\n", count);
    struct Selection {
        std::string name, icon, label;
        bool iconMenu, labelMenu;
    };
    std::vector<Selection> selections;
    for (int s = 1; s <= count; ++s) {
        Selection sel{menu(1 + s), menu(82 + s), menu(42 + s), false, false};
        // Noted before the gaps are filled, since labelMenu later decides which lexicon source the
        // label gets.
        sel.iconMenu = !sel.icon.empty();
        sel.labelMenu = !sel.label.empty();
        selections.push_back(sel);
    }
    // Values taken from the selected functions' definitions: FUNCTDEF's own record is read
    // again afterwards (the record area is kept aside meanwhile); nothing is written here.
    bool readOthers = false;
    {
        RecArea saved;
        const bool pushed = pushRecArea(kFunctionRecordType, 0, &saved) == 0;
        for (Selection& sel : selections) {
            bool readError = false;
            if (sel.icon.empty() || sel.label.empty()) {
                readOthers = true;
                std::string key = sel.name;
                key.resize(32, ' ');
                // Gaps are filled in steps: MENUDEF first, then the selected function's FUNCTDEF
                // record, then the selection's name. An unreadable record therefore still yields
                // an icon and a label.
                if (!sel.name.empty() && genRecRead(kFileFunctdef, key)) {
                    if (sel.icon.empty()) sel.icon = genRecText(kFileFunctdef, 158);
                    if (sel.label.empty()) sel.label = genRecText(kFileFunctdef, 157);
                } else {
                    readError = true;
                }
                if (sel.icon.empty()) sel.icon = sel.name;
                if (sel.label.empty()) sel.label = sel.name;
            }
            trace(kTraceGen, "gen_iconised_menu: [%d] '%-8.*s' icon name '%.*s'%s, label '%.*s'%s%s\n",
                  int(&sel - selections.data()) + 1, int(sel.name.size()), sel.name.c_str(), int(sel.icon.size()),
                  sel.icon.c_str(), sel.iconMenu ? " (menudef)" : "", int(sel.label.size()), sel.label.c_str(),
                  sel.labelMenu ? " (menudef)" : "", readError ? " -- FUNCTDEF read error" : "");
        }
        // Makes the function's own record current again, because iconisedMenu and others read
        // FUNCTDEF fields without naming a record.
        if (readOthers) genRecRead(kFileFunctdef, function);
        if (pushed) popRecArea(&saved);
    }
    if (readOthers && errorFlag()) return -1;
    Bytes out;
    for (size_t i = 0; i < selections.size(); ++i) {
        // A label other than the function's name carries its source: MENUDEF's selection, or
        // the selected function's definition.
        const Selection& sel = selections[i];
        const int lexKind = sel.label == sel.name ? 0 : sel.labelMenu ? kLexSourceMenudef : kLexSourceFunctdef;
        iconItem(int(i) + 1, sel.icon, sel.label, lexKind, &out);
    }
    if (put(out.b) < 0) {
        setErrorFlag(true);
        return -1;
    }
    genState().iconsExist = genState().iconsExist || !selections.empty();
    // Worked out in 32 bits so that addSize can refuse a total above 65535 before it is narrowed.
    int32_t size = genState().fmtsiz;
    if (!addSize(&size, int64_t(out.b.size()))) return -1;
    genState().fmtsiz = uint16_t(size);
    return 0;
}

// Returns the total size, or -1 with the error flag set. g.fmtsiz gets the total only when every
// format and both expander checks have succeeded.
int32_t genfh(int32_t* eventTableSize) {
    if (eventTableSize) *eventTableSize = 0;
    GenState& g = genState();
    trace(kTraceGen, "genfh: entry\n");
    int32_t size = 0;
    // An icon menu without formats gets the code '~' to carry its icons. This comes before the
    // codes are copied, so the loop below finds it.
    if (g.headerCodes.empty() && iconisedMenu() && !g.report) headerCodeNum("~");
    const std::string codes = g.headerCodes;
    for (size_t j = 0; j < codes.size(); ++j) {
        FormatContext fc;
        fc.header = int(j) + 1;
        fc.code = codes[j];
        fc.screen = !g.report;
        fc.size = &size;
        tHeader = fc.header;
        if (GfsOpen('H', fc.code, 'w') != 0) {
            setErrorFlag(true);
            return -1;
        }
        trace(kTraceGen, "genfh: hdr %d start\n", fc.header);
        // The '~' format consists of the icons and the end byte. Unlike in oneFormat, having no
        // icons is a failure here.
        const int rc = fc.code == '~' ? (iconsInto(&size) && GfsPutByte(255) >= 0 && addSize(&size, 1) ? 0 : -1)
                                      : oneFormat(fc);
        if (rc != 0) {
            // iconsInto can fail without setting the flag, so it is made up for here before the
            // stream is closed.
            if (!errorFlag()) setErrorFlag(true);
            GfsClose();
            return -1;
        }
        if (GfsClose() != 0) {
            setErrorFlag(true);
            return -1;
        }
    }
    // The expanders against the cycles and against each other.
    if (const int rc = expCheckCycles(); rc != 0) {
        ERRSysError(rc);
        setErrorFlag(true);
        return -1;
    }
    std::string names;
    if (const int rc = expCheckOverlap(&names); rc != 0) {
        // The message takes at most 69 characters of the names.
        ERRSysError(rc, {names.substr(0, 69).c_str()});
        setErrorFlag(true);
        return -1;
    }
    g.fmtsiz = uint16_t(size);
    trace(kTraceGen, "genfh: exit\n");
    return size;
}
