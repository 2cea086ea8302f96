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

// ---- L1: revision 6, a report LS with one report control and a report control block ---------
// Elements: string 10 (position 107) and numeric 5 (108); report control string capacity 20.
inline GenFunction l1Function() {
    GenFunction f;
    f.name = "RPTLS1";
    f.revision = 6;
    f.nonScreen = true;
    f.nls = 1;
    f.lsBytes = std::string(1, '\0');
    f.lsXref = {0x0101};
    f.rptStrCap = 20;
    f.descriptors = {0x000A, 0x3005};
    GenLs ls;
    ls.flags[0] = 0x08;
    ls.flags[5] = 0x06;
    ls.values[0] = 0x0102;
    ls.layout = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
    GenRptCtl c;
    c.flags = 0x02;
    c.format = 0x01;
    c.element = {uint32_t(kSystemElements + 2), 0};
    c.value = 0x0A0B;
    c.byte2 = 0x33;
    c.text = std::string("Total");
    ls.reportControls = {c};
    ls.rcb.bytes[0] = 0xAA;
    ls.rcb.bytes[1] = 0xBB;
    ls.rcb.value = 0x1234;
    ls.rcb.parts = {{uint32_t(kSystemElements + 1), 0}, {uint32_t(kSystemElements + 2), 0}};
    ls.rcb.last = 0x77;
    f.lss = {ls};
    return f;
}

inline const std::string kL1ChainD = chain({
    hex("08 00 00 00 00 06"),           //   0 LS flag bytes 1 to 6 (0x08: a report control block)
    hex("01 02"),                       //   6 LS value
    hex("00 00"),                       //   8 two LS values
    hex("00 00"),                       //  10
    hex("01 02 03 04 05 06 07 08 09"),  //  10 nine layout bytes: first field 1, last field 2
    hex("FF FF"),                       //  19 LS properties: none
    hex("FF"),                          //  21 no files
    hex("00 00 00"),                    //  22 primary file, second file byte, report controls
    hex("00 00 00 00"),                 //  25 position chain: none
    hex("02"),                          //  29 report control: flags
    hex("01"),                          //  30 format number
    hex("00 00 00 6C"),                 //  31 break element: position 108
    hex("00"),                          //  35 start position (default 1)
    hex("00"),                          //  36 end position (default: the capacity)
    hex("0A 0B"),                       //  37 16-bit value
    hex("00 00"),                       //  39 two bytes
    hex("00 00 00 00"),                 //  41 two 16-bit values
    hex("00"),                          //  45 a byte
    hex("33"),                          //  46 a byte (revision 2 and above)
    hex("01"),                          //  47 a text follows
    hex("05"), text("Total"),           //  48 its length and text
    hex("FF"),                          //  54 end of the report controls
    hex("AA BB"),                       //  55 report control block: two bytes
    hex("12 34"),                       //  57 16-bit value
    hex("00 00 00 6B"),                 //  59 break-key part 1: position 107
    hex("00 00 00 6C"),                 //  63 break-key part 2: position 108
    hex("00 00 00 00"),                 //  67 end of the parts
    hex("77"),                          //  71 the closing byte
    hex("FF FF"),                       //  72 toolbar actions: end
    hex("FF FF"),                       //  74 toolbar action objects: end
    hex("FF FF"),                       //  76 control-bar items: end
    hex("FF FF"),                       //  78 control bars: end
    hex("00 00"),                       //  80 parameter count
});

// ---- F6: revision 6, one screen field specification ------------------------------------------
// A screen LS without files or function keys, and field 1: a check box ("c") on line 4, column
// 10, centred, tag 7, a radio group of style 0 with a caption and one button.
inline GenFunction f6Function() {
    GenFunction f;
    f.name = "SCRFLD6";
    f.revision = 6;
    f.nonScreen = false;
    f.nls = 1;
    f.nflds = 1;
    f.lsBytes = std::string(1, '\0');
    f.lsXref = {0x0101};
    f.rbinfoSize = 12;
    f.descriptors = {0x000A};
    GenLs ls;
    ls.layout = std::string("\x01\x01\x00\x00\x00\x00\x00\x00\x00", 9);
    ls.caption = "Main";
    ls.literal2.handle = 3;
    f.lss = {ls};
    GenField d;
    d.flags[0] = 0x01;
    d.flags[1] = 0x01;  // no field byte
    d.element = {uint32_t(kSystemElements + 1), 0};
    d.line = 4;
    d.column = 10;
    d.value1 = 0x0011;
    d.value2 = 0x0022;
    d.ten[0] = 0x0102;
    d.ten[1] = 0x0304;
    d.tenBytes[0] = 0x00;  // attribute
    d.tenBytes[1] = 0x05;  // colour
    d.ten[2] = 0x0607;
    d.objType = 'c';
    d.guiAttrs = 0x00F0;
    d.alignCode = 'c';
    d.literal1.handle = 11;
    d.literal3.handle = 12;
    d.byte2 = 0x44;
    d.height = 1;
    d.fldtag = 7;
    d.assocFld = 0;
    d.literal2.handle = 13;
    d.byte3 = 0x55;
    d.byte4 = 0x66;
    d.closing[0] = 20;
    d.closing[1] = 5;
    GenRadioGroup g;
    g.byte = 9;
    g.caption.handle = 14;
    g.buttons = {{0x0041, {15, ""}, {16, ""}}};
    d.radio = g;
    f.fields = {d};
    return f;
}

inline const std::string kF6ChainD = chain({
    hex("00 00 00 00 00 00"),           //   0 LS flag bytes
    hex("00 00"),                       //   6 LS value (screen functions)
    hex("00 00 00 00 00 00"),           //   8 three LS values
    hex("01 01 00 00 00 00 00 00 00"),  //  14 nine layout bytes: fields 1 to 1
    hex("00 00 00 00 00 00 00 00 00 00"),  // 23 window and border bytes: no window
    hex("04"), text("Main"),            //  33 caption
    hex("00 00 00 03"),                 //  38 second literal reference: handle 3
    hex("FF FF"),                       //  42 LS properties: none
    hex("FF"),                          //  44 no files
    hex("00 00 00"),                    //  45 the three LS bytes
    hex("00 00 00 00"),                 //  48 position chain: none
    hex("00"),                          //  52 no function keys
    hex("00 00"),                       //  53 function key names: none
    hex("00 00"),                       //  55 function key usage: none
    hex("01 01 00 00 00 00"),           //  57 field 1: flag bytes (second 0x01: no field byte)
    hex("00 00 00 6B"),                 //  63 element: position 107
    hex("04"),                          //  67 line (1-based)
    hex("0A"),                          //  68 column (1-based)
    hex("00 11"),                       //  69 16-bit field value
    hex("00 22"),                       //  71 16-bit field value
    hex("01 02"),                       //  73 16-bit value kept as 32 bits
    hex("03 04"),                       //  75 16-bit value
    hex("00"),                          //  77 attribute (the display attribute's high byte)
    hex("05"),                          //  78 colour (its low byte)
    hex("06 07"),                       //  79 16-bit value
    hex("00 00"),                       //  81 two bytes
    text("c"),                          //  83 fld_obj_type: check box
    hex("00 F0"),                       //  84 gui_attrs
    text("c"),                          //  86 alignment code: centred
    hex("00 00 00 0B"),                 //  87 literal reference: handle 11
    hex("00 00 00 0C"),                 //  91 third dynamic string: handle 12
    hex("44"),                          //  95 a field byte
    hex("01"),                          //  96 height
    hex("00 00"),                       //  97 two bytes (ignored)
    hex("00 07"),                       //  99 fldtag
    hex("00 00"),                       //  101 assoc_fld
    hex("00 00 00 0D"),                 // 103 literal reference: handle 13
    hex("00"),                          // 107 a byte (ignored)
    hex("55"),                          // 108 a field byte
    hex("66"),                          // 109 a field byte
    hex("00 00 00 00"),                 // 110 two 16-bit values
    hex("00 00"),                       // 114 no text
    hex("14 05"),                       // 116 the two closing bytes
    hex("01"),                          // 118 a radio group
    hex("09"),                          // 119 its byte
    hex("00"),                          // 120 a byte (ignored)
    hex("00"),                          // 121 style 0
    hex("00 00 00 0E"),                 // 122 caption: handle 14
    hex("00 00"),                       // 126 16 bits (ignored)
    hex("01"),                          // 128 a button
    hex("00 41"),                       // 129 its value
    hex("00 00 00 0F"),                 // 131 its two literal references: handles 15 and 16
    hex("00 00 00 10"),                 // 133
    hex("00"),                          // 135 end of the buttons
    hex("FF FF"),                       // 136 field properties: none
    hex("FF FF"),                       // 138 toolbar actions: end
    hex("FF FF"),                       // 140 toolbar action objects: end
    hex("FF FF"),                       // 142 control-bar items: end
    hex("FF FF"),                       // 144 control bars: end
    hex("00 00"),                       // 146 parameter count
});

}  // namespace kalvo::test::fixtures
