// The scripted GUI client's decoders of the screen hints: the function keys (7), the field
// definitions (8 and 51), the format items (10), the LS start (27), the visit order (36), the
// selection-list columns (53) and the radio groups (55), read at the protocol revision of the
// last GH_STARTUP decoded on the thread (77 before one) and the generic levels B and C of the
// last GH_GENERIC_PROTOCOL (0 before one).
#include <stdio.h>

#include <string>

#include "tests/support/guiclient.h"

namespace kalvo::test {
namespace {

// The decoders need these because a payload does not tell which layout it has, and a wrong value
// here makes them read the wrong bytes. Being thread_local, values set on one thread are not seen
// on another, so the levels must be set on the thread that describes the frames.
thread_local int tRevision = 77;
thread_local int tLevelB = 0;
thread_local int tLevelC = 0;

// A reader over a payload: every read past the end marks the reader short.
struct Reader {
    const std::string& p;
    // Never passes p.size() in any method, which keeps the subtractions in bytes and finish from
    // wrapping round.
    size_t at = 0;
    bool shortRead = false;
    int byte() {
        if (at >= p.size()) {
            shortRead = true;
            return 0;
        }
        return uint8_t(p[at++]);
    }
    int u16() {
        // The high byte is read in a statement of its own because C++ leaves the order of the
        // operands of | open; two reads in one expression could swap the bytes. 01 02 gives 1 << 8
        // | 2 = 258.
        const int high = byte();
        return high << 8 | byte();
    }
    uint32_t u32() {
        const uint32_t high = uint32_t(u16());
        return high << 16 | uint32_t(u16());
    }
    // Reads a text behind a one-byte length, so of 255 bytes at most, and gives it escaped and in
    // quotes. A length beyond the end, as in 03 41 42, gives an empty string without quotes and
    // moves to the end, so that later reads are short as well.
    std::string text1() {
        const size_t n = size_t(byte());
        if (at + n > p.size()) {
            shortRead = true;
            at = p.size();
            return {};
        }
        const std::string t = p.substr(at, n);
        at += n;
        return "'" + GuiClient::escape(t) + "'";
    }
    // Unlike text1, gives whatever is left when fewer than n bytes remain, and does not escape it.
    std::string bytes(size_t n) {
        if (at + n > p.size()) {
            shortRead = true;
            n = p.size() - at;
        }
        const std::string t = p.substr(at, n);
        at += n;
        return t;
    }
    bool done() const { return at >= p.size(); }
};

std::string hex32(uint32_t v) {
    char b[12];
    snprintf(b, sizeof b, "%08X", v);
    return b;
}
std::string hex16(int v) {
    char b[8];
    snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}
std::string num(int v) { return std::to_string(v); }

// Tells whether the layout fitted the payload: a read past the end is marked short, otherwise the
// bytes left over are counted, so 10 bytes with 7 read report 3 more. Either mark can mean that
// the revision or the levels do not match the sender's.
std::string finish(Reader& r, std::string line) {
    if (r.shortRead) line += " <short>";
    else if (!r.done()) line += " <" + num(int(r.p.size() - r.at)) + " more bytes>";
    return line;
}

// The entries of a long list past the first four and before the last are counted, not shown.
std::string functionKeys(Reader& r) {
    const int count = r.byte();
    std::string line = num(count) + " keys";
    // The count comes from the payload and may promise more entries than there are, so shortRead
    // ends the loop here and in the other lists.
    for (int i = 0; i < count && !r.shortRead; ++i) {
        const int id = r.byte();
        const int n = r.byte();
        const std::string sequence = GuiClient::escape(r.bytes(size_t(n)));
        // The entry has been read by now even if it is not shown, since the next one starts right
        // behind it. With 12 keys, entries 0 to 3 and 11 are shown, and 4 to 10 are the 7 counted
        // as 12 - 5.
        if (count > 8 && i >= 4 && i < count - 1) {
            if (i == 4) line += ", ... " + num(count - 5) + " more";
            continue;
        }
        line += ", " + num(id) + " '" + sequence + "'";
    }
    return finish(r, line);
}

std::string fieldDefinition(Reader& r) {
    // Each read moves the reader, so the order of the statements is the layout of the record and
    // must not be changed for looks. The revision tests add fields or, for the length, widen one
    // from one byte to two.
    std::string line = "function " + r.text1();
    line += ", ls " + num(r.u16());
    line += ", option " + num(r.byte());
    const int count = r.u16();
    line += ", " + num(count) + " fields";
    for (int i = 0; i < count && !r.shortRead; ++i) {
        line += "; fld " + num(r.u16());
        const int row = r.byte(), column = r.byte();
        line += " at " + num(row) + "," + num(column);
        line += " width " + num(r.byte());
        line += " length " + num(tRevision > 7 ? r.u16() : r.byte());
        line += " height " + num(r.byte());
        // Read and not shown, to keep the fields behind it in step.
        r.byte();
        line += " ls " + num(r.byte());
        if (tRevision > 7) {
            const int type = r.byte();
            r.byte();
            r.byte();
            std::string letters;
            // The letters run up to a "~". If the payload ends first, byte gives 0 and sets
            // shortRead, which ends the loop before the 0 is added.
            for (int c = r.byte(); c != '~' && !r.shortRead; c = r.byte()) letters += char(c);
            line += " type " + (type ? std::string(1, char(type)) : std::string("-"));
            if (!letters.empty()) line += " [" + letters + "]";
        }
        line += " flags " + hex32(r.u32());
        line += " attr " + hex16(r.u16());
        if (tRevision > 9) line += " tag " + num(r.u16());
        line += " text " + r.text1();
        line += " code " + num(r.byte());
        line += " caption " + r.text1();
        line += " bitmap " + r.text1();
        if (tRevision > 70) line += " trans " + num(r.byte());
        line += " text2 " + r.text1();
        if (tRevision > 27) line += " tip " + r.text1();
        if (tRevision > 65) line += " tagname " + r.text1();
        if (tRevision > 40) {
            line += " style " + hex32(r.u32());
            line += " mask " + num(r.byte());
        }
    }
    return finish(r, line);
}

std::string formatItem(Reader& r) {
    const int r0 = tRevision;
    const bool mask = r0 >= 41;
    // the end item: zero bytes only (and the mask byte 21)
    const size_t body = r.p.size() - (mask && !r.p.empty() ? 1 : 0);
    // When every byte is zero, find_first_not_of gives npos, the largest size_t, which also passes
    // the >= test. At revision 77 the payload 00 00 15 (hexadecimal) has body 2, its first
    // non-zero byte at 2 and 21 as its last byte, so it is the end item.
    if (!r.p.empty() && r.p.find_first_not_of('\0') >= body && (!mask || r.p.back() == 21)) return "end";
    std::string line = "at " + num(r.byte());
    line += "," + num(r.byte());
    line += " width " + num(r.byte());
    line += " height " + num(r.byte());
    if (r0 >= 50) {
        const int kind = r.byte();
        r.byte();
        line += " kind '" + std::string(1, char(kind)) + "'";
    }
    line += " align " + num(r.byte());
    // No style below revision 9, one byte at 9 and 10, two from 11 to 40, four from 41.
    const int styleBytes = r0 >= 41 ? 4 : r0 >= 11 ? 2 : r0 >= 9 ? 1 : 0;
    if (styleBytes == 4) line += " style " + hex32(r.u32());
    else if (styleBytes == 2) line += " style " + hex16(r.u16());
    else if (styleBytes == 1) line += " style " + num(r.byte());
    if (r0 >= 10) line += " field " + num(r.u16());
    if (r0 >= 14) line += " id " + num(r.u16());
    if (r0 >= 28) {
        const int high = r.byte(), low = r.byte();
        line += " kflags " + hex16(high << 8 | low);
    }
    line += " attr " + hex16(r.u16());
    line += " text " + r.text1();
    line += " code " + num(r.byte());
    line += " caption " + r.text1();
    line += " bitmap " + r.text1();
    if (r0 >= 71) line += " trans " + num(r.byte());
    if (r0 >= 28) line += " tip " + r.text1();
    if (mask) line += " mask " + num(r.byte());
    return finish(r, line);
}

std::string lsStart(Reader& r) {
    std::string line = "ls " + num(r.u16());
    if (tRevision >= 43) line += ", value " + num(r.u16());
    line += ", title " + r.text1();
    // Declarators are evaluated from left to right, so the bytes land in wire order; several reads
    // inside one + expression would have no fixed order.
    const int first = r.byte(), repeat = r.byte(), last = r.byte();
    line += ", fields " + num(first) + ".." + num(repeat) + ".." + num(last);
    const int r1 = r.byte(), c1 = r.byte(), r2 = r.byte(), c2 = r.byte();
    line += ", rect " + num(r1) + "," + num(c1) + "-" + num(r2) + "," + num(c2);
    line += ", flags " + hex32(r.u32());
    line += ", text " + r.text1();
    if (tRevision >= 24) line += ", subtitle " + r.text1();
    std::string paging;
    for (int i = 0; i < 11; ++i) paging += (i ? " " : "") + num(r.byte());
    line += ", paging [" + paging + "]";
    if (tRevision >= 66) line += ", tag " + r.text1();
    // Depends on level C alone, whatever the revision.
    if (tLevelC > 1) {
        const int groups = r.byte();
        line += ", " + num(groups) + " groups";
        for (int i = 0; i < groups && !r.shortRead; ++i) {
            const std::string a = r.text1(), b = r.text1(), c = r.text1();
            line += " (" + a + " " + b + " " + c + ")";
        }
    }
    if (tRevision >= 65) {
        // Skips the bytes up to and including the first 21 and shows none of them; the menu count
        // is the byte right behind it. A payload without a 21 ends the loop through shortRead.
        for (int b = r.byte(); b != 21 && !r.shortRead; b = r.byte()) {
        }
    }
    const int menus = r.byte();
    line += ", " + num(menus) + " menus";
    for (int i = 0; i < menus && !r.shortRead; ++i) {
        const std::string name = r.text1();
        line += " " + name + "=" + num(r.byte());
    }
    const int keys = r.byte();
    line += ", " + num(keys) + " keys";
    for (int i = 0; i < keys && !r.shortRead; ++i) {
        const int key = r.byte();
        const std::string text = r.text1();
        line += " " + num(key) + " " + text + " menu " + num(r.byte());
    }
    return finish(r, line);
}

// The columns of a selection list: per column its type code, (from revision 54) type letter,
// width, length, alignment and heading, and at level B above 0 the function and tag name.
std::string listColumns(Reader& r) {
    std::string line;
    if (tRevision > 11) {
        line += "field " + num(r.u16());
        line += ", line " + num(r.u16()) + ", ";
    }
    const int count = r.u16();
    line += num(count) + " columns";
    for (int i = 0; i < count && !r.shortRead; ++i) {
        line += "; type " + num(r.byte());
        if (tRevision > 53) line += " '" + GuiClient::escape(std::string(1, char(r.byte()))) + "'";
        line += " width " + num(r.byte());
        line += " length " + num(r.u16());
        line += " align " + num(r.byte());
        line += " heading " + r.text1();
        if (tLevelB > 0) line += " name " + r.text1();
    }
    // Stands behind the last column, so it can be read only after the loop.
    if (tRevision > 55) line += "; list value " + num(r.u16());
    return finish(r, line);
}

// A radio group: its field, kind, state and label, then each option's two layout bytes, text
// and value.
std::string radioGroup(Reader& r) {
    std::string line = "field " + num(r.u16());
    line += ", kind " + num(r.byte());
    r.byte();
    line += ", state " + num(r.byte());
    line += ", label " + r.text1();
    // These two bytes, like the one after the kind, are read only to reach what follows.
    r.u16();
    const int count = r.byte();
    line += ", " + num(count) + " options";
    for (int i = 0; i < count && !r.shortRead; ++i) {
        // The byte read first is the one named second, and it is also shown first: 2 then 1 gives
        // "2/1".
        const int second = r.byte(), first = r.byte();
        line += "; " + num(second) + "/" + num(first);
        line += " " + r.text1();
        line += "=" + r.text1();
    }
    return finish(r, line);
}

std::string visitOrder(Reader& r) {
    const int count = r.u16();
    std::string line = num(count) + " visits";
    for (int i = 0; i < count && !r.shortRead; ++i) {
        const int field = r.u16();
        line += (i ? " " : ": ") + num(field) + "/" + num(r.byte());
    }
    return finish(r, line);
}

}  // namespace

// A negative argument leaves that level as it is, so a caller can change one alone. Level C comes
// before level B, and as all three are int the compiler does not notice a swap. The call has to
// come before the frames that depend on it are described.
void GuiClient::setScreenHintLevels(int revision, int levelC, int levelB) {
    if (revision >= 0) tRevision = revision;
    if (levelC >= 0) tLevelC = levelC;
    if (levelB >= 0) tLevelB = levelB;
}

// An empty result means that the hint is none of these: each decoder gives some text even for an
// empty payload.
std::string GuiClient::describeScreenHint(const GuiFrame& f) {
    Reader r{f.payload};
    switch (f.number) {
    case 7: return functionKeys(r);
    case 8:
    case 51: return fieldDefinition(r);
    case 10: return formatItem(r);
    case 27: return lsStart(r);
    case 36: return visitOrder(r);
    case 53: return listColumns(r);
    case 55: return radioGroup(r);
    default: return {};
    }
}

}  // namespace kalvo::test
