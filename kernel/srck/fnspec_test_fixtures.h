// Hand-written genfile fixtures of the function specification loader's tests: each is a
// function description for the genfile fixture writer (tests/support/genfile_writer.h) and the
// chains written out byte by byte, one commented row per field (offsets count from the first
// data byte of the chain). The writer must reproduce them exactly, and the loader's results are
// checked on them as stored records.
#pragma once

#include <initializer_list>
#include <string>

#include "tests/support/genfile_writer.h"

namespace kalvo::test::fixtures {

// A row of hex bytes ("00 0A") or, with text(), of ASCII text.
struct Row {
    std::string bytes;
};
inline Row hex(const char* digits) {
    Row r;
    int nibbles = 0, value = 0;
    for (const char* p = digits; *p; ++p) {
        const char c = *p;
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (v < 0) continue;
        value = value << 4 | v;
        if (++nibbles == 2) {
            r.bytes += char(value);
            nibbles = value = 0;
        }
    }
    return r;
}
inline Row text(const char* t) { return Row{t}; }
inline std::string chain(std::initializer_list<Row> rows) {
    std::string out;
    for (const Row& r : rows) out += r.bytes;
    return out;
}

// The system elements of a session (positions 1 to 106); own element k is position 106 + k.
inline constexpr int kSystemElements = 106;

// ---- A1: revision 6, an update function without LSs -------------------------------------------
// Seven elements: string 10 (initial value "ABC"), numeric 255, kind 1, string 251, double-byte
// 5, and two without storage that receive the globals "&#@BIT17" and "#RATE".
inline GenFunction a1Function() {
    GenFunction f;
    f.name = "CUSTMAINT";
    f.revision = 6;
    f.version = "KG060000";
    f.fnAuxLgc = 5;
    f.fnPostLgc = 6;
    f.fmtsiz = 0x120;
    f.fnopt1 = 0x81;
    f.fnopt2 = 0x42;
    f.parmsz = 1;
    f.stringTables = "xyz";
    f.descriptors = {0x000A, 0x30FF, 0x1234, 0x00FB, 0x2005, 0xF000, 0xF000};
    f.initials = {{kSystemElements + 1, "ABC"}};
    f.globals = {{kSystemElements + 6, 0x3000, "&#@BIT17"}, {kSystemElements + 7, 0x0000, "#RATE"}};
    return f;
}

inline const std::string kA1ChainA = chain({
    text("KG060000"),        //   0 generator version
    text("20240131"),        //   8 generation date
    text("235959"),          //  16 generation time
    hex("00 00"),            //  22 filler
    hex("00 07"),            //  24 element count
    hex("00 00 00 00"),      //  26 logic bytes
    hex("00 00"),            //  30 logic name bytes
    hex("00 00"),            //  32 logic count
    hex("00"),               //  34 field count
    hex("00"),               //  35 file count
    hex("00"),               //  36 LS count
    hex("00 05"),            //  37 entry logic
    hex("00 06"),            //  39 post logic
    hex("01 20"),            //  41 report format bytes
    hex("00 02"),            //  43 global-capacity bytes
    hex("00"),               //  45 format count
    hex("00"),               //  46 unused
    hex("00"),               //  47 report control string capacity
    hex("81"),               //  48 option byte 1
    hex("42"),               //  49 option byte 2
    hex("00 01"),            //  50 call-interface words
    hex("00 00"),            //  52 global-function count
    hex("00 00"),            //  54 global-function words
    hex("00 00"),            //  56 radio-group bytes
    hex("00 00"),            //  58 tag-name bytes
    hex("00 00"),            //  60 menu function flags
    hex("00 03"),            //  62 string-table bytes
    text("xyz"),             //  64 string tables
    hex("FF FF"),            //  67 function properties: none
    hex("00 0A"),            //  69 element 1: string, 10
    hex("30 FF"),            //  71 element 2: numeric, 255
    hex("12 34"),            //  73 element 3: kind 1
    hex("00 FB"),            //  75 element 4: string, 251
    hex("20 05"),            //  77 element 5: double-byte, 5
    hex("F0 00"),            //  79 element 6: kind 15
    hex("F0 00"),            //  81 element 7: kind 15
    hex("00 00 00 6B"),      //  83 initial value: position 107
    hex("03"), text("ABC"),  //  87 its length and text
    hex("00 00 00 00"),      //  91 end of initial values
    hex("00 00 00 70"),      //  95 global: position 112
    hex("30 00"),            //  99 its descriptor: numeric
    hex("08"),               // 101 name length
    text("&#@BIT17"),        // 102 name
    hex("00 00 00 71"),      // 110 global: position 113
    hex("00 00"),            // 114 its descriptor: string
    hex("05"),               // 116 name length
    text("#RATE"),           // 117 name
    hex("00 00 00 00"),      // 122 end of global values
    hex("00 00 00 00"),      // 126 string table object: none
    hex("00 00"),            // 130 end of data items
});

inline const std::string kA1ChainD = chain({
    hex("FF FF"),  // 0 toolbar actions: end
    hex("FF FF"),  // 2 toolbar action objects: end
    hex("FF FF"),  // 4 control-bar items: end
    hex("FF FF"),  // 6 control bars: end
    hex("00 00"),  // 8 parameter count
});

// ---- R3: revision 3 header (short blocks, four skipped bytes, tag names) ---------------------
inline GenFunction r3Function() {
    GenFunction f;
    f.name = "OLDREV3";
    f.revision = 3;
    f.version = "KG030000";
    f.date = "19991231";
    f.time = "120000";
    f.lgcsiz = 0x0102;
    f.lgcnamsz = 7;
    f.nlgc = 0;
    f.fnAuxLgc = 0x0304;
    f.fnPostLgc = 0;
    f.fmtsiz = 0x40;
    f.fnopt1 = 1;
    f.fnopt2 = 2;
    f.parmsz = 1;
    f.skipped[0] = 0xDE;
    f.skipped[1] = 0xAD;
    f.skipped[2] = 0xBE;
    f.skipped[3] = 0xEF;
    f.rbinfoSize = 0;
    f.tagnameSize = 13;
    f.menuFlags = 0x00C0;
    return f;
}

inline const std::string kR3ChainA = chain({
    text("KG030000"),    //  0 generator version
    text("19991231"),    //  8 generation date
    text("120000"),      // 16 generation time
    hex("00 00"),        // 22 filler
    hex("00 00"),        // 24 element count
    hex("00 00 01 02"),  // 26 logic bytes
    hex("00 07"),        // 30 logic name bytes
    hex("00"),           // 32 logic count (one byte)
    hex("00"),           // 33 field count
    hex("00"),           // 34 file count
    hex("00"),           // 35 LS count
    hex("03 04"),        // 36 entry logic
    hex("00 00"),        // 38 post logic
    hex("00 40"),        // 40 report format bytes (no capacity bytes follow)
    hex("00"),           // 42 format count
    hex("00"),           // 43 unused
    hex("00"),           // 44 report control string capacity
    hex("01"),           // 45 option byte 1
    hex("02"),           // 46 option byte 2
    hex("00 01"),        // 47 call-interface words
    hex("00 00"),        // 49 global-function count
    hex("00 00"),        // 51 global-function words
    hex("DE AD BE EF"),  // 53 skipped
    hex("00 00"),        // 57 radio-group bytes
    hex("00 0D"),        // 59 tag-name bytes
    hex("00 C0"),        // 61 menu function flags
    hex("00 00"),        // 63 string-table bytes
    hex("00 00 00 00"),  // 65 end of initial values
    hex("00 00 00 00"),  // 69 end of global values
    hex("00 00"),        // 73 end of data items
});

// ---- R7: revision 7, kind "D": two format option bytes, two formats --------------------------
inline GenFunction r7Function() {
    GenFunction f;
    f.name = "DLGREV7";
    f.revision = 7;
    f.extendedFormat = true;
    f.version = "KG070000";
    f.date = "20250607";
    f.time = "080910";
    f.fmtsiz = 100;
    f.fmtOptions[0] = 0x12;
    f.fmtOptions[1] = 0x34;
    f.nfmt = 2;
    f.formatBytes = "\x07\x09";
    f.parmsz = 1;
    f.rbinfoSize = 0x10;
    return f;
}

inline const std::string kR7ChainA = chain({
    text("KG070000"),    //  0 generator version
    text("20250607"),    //  8 generation date
    text("080910"),      // 16 generation time
    hex("00 00"),        // 22 filler
    hex("00 00"),        // 24 element count
    hex("00 00 00 00"),  // 26 logic bytes
    hex("00 00"),        // 30 logic name bytes
    hex("00 00"),        // 32 logic count
    hex("00"),           // 34 field count
    hex("00"),           // 35 file count
    hex("00"),           // 36 LS count
    hex("00 00"),        // 37 entry logic
    hex("00 00"),        // 39 post logic
    hex("00 64"),        // 41 report format bytes
    hex("00 00"),        // 43 global-capacity bytes
    hex("12 34"),        // 45 format option bytes
    hex("02"),           // 47 format count
    hex("00"),           // 48 unused
    hex("00"),           // 49 report control string capacity
    hex("00"),           // 50 option byte 1
    hex("00"),           // 51 option byte 2
    hex("00 01"),        // 52 call-interface words
    hex("00 00"),        // 54 global-function count
    hex("00 00"),        // 56 global-function words
    hex("00 10"),        // 58 radio-group bytes
    hex("00 00"),        // 60 tag-name bytes
    hex("00 00"),        // 62 menu function flags
    hex("00 00"),        // 64 string-table bytes
    hex("07 09"),        // 66 format bytes
    hex("FF FF"),        // 68 function properties: none
    hex("00 00 00 00"),  // 70 end of initial values
    hex("00 00 00 00"),  // 74 end of global values
    hex("00 00 00 00"),  // 78 string table object: none
    hex("00 00"),        // 82 end of data items
});

// ---- C1: call interface and global-function table ('D' only; revision 6, two elements) -------
// Parameter 1 is element 1 subscripted by element 2; parameter 2 is a literal "LIT" behind a
// leading word with bit 15. Global function 1 has a one-entry list without leading words, global
// function 2 a plain value.
inline GenFunction c1Function() {
    GenFunction f;
    f.name = "CALLIF";
    f.revision = 6;
    f.parmsz = 8;
    f.nglfun = 2;
    f.glfunsz = 5;
    f.descriptors = {0x0805, 0x3004};
    f.parameterCount = 2;
    f.parameters.leading = true;
    f.parameters.entries = {
        GenRef{0x0001, 0x80000000u | (kSystemElements + 1), kSystemElements + 2, ""},
        GenRef{0x8002, 3, 0, "LIT"},
    };
    f.parameters.trailer = 0x0007;
    GenGlobalFunction g1{1, 0x0001, GenRefList{false, {GenRef{0, kSystemElements + 2, 0, ""}}, 0}, 0};
    GenGlobalFunction g2{2, 0x0000, {}, 0x1234};
    f.globalFunctions = {g1, g2};
    return f;
}

inline const std::string kC1ChainD = chain({
    hex("FF FF"),          //  0 toolbar actions: end
    hex("FF FF"),          //  2 toolbar action objects: end
    hex("FF FF"),          //  4 control-bar items: end
    hex("FF FF"),          //  6 control bars: end
    hex("00 02"),          //  8 parameter count
    hex("00 01"),          // 10 parameter 1: leading word
    hex("80 00 00 6B"),    // 12 position 107, subscripted
    hex("00 00 00 6C"),    // 16 subscript position 108
    hex("80 02"),          // 20 parameter 2: leading word, literal
    hex("00 00 00 03"),    // 22 position 3
    hex("00 03"),          // 26 literal length
    text("LIT"), hex("00"),  // 28 literal text, padded to even
    hex("00 07"),          // 32 trailer
    hex("00 01"),          // 34 global function 1: number
    hex("00 01"),          // 36 count word: one entry, no leading words
    hex("00 00 00 6C"),    // 38 position 108
    hex("00 00"),          // 42 trailer
    hex("00 02"),          // 44 global function 2: number
    hex("00 00"),          // 46 count word: no entries
    hex("12 34"),          // 48 value
});

}  // namespace kalvo::test::fixtures
