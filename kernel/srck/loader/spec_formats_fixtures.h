// Hand-written fixtures of the format, property and sign-on loaders: each is a description for
// the genfile fixture writer and the chain spelled out byte by byte, one commented row per item.
// The writer must reproduce them exactly; the loaders' results are checked on them as stored
// records.
#pragma once

#include <string>

#include "kernel/srck/loader/fnspec_test_fixtures.h"

namespace kalvo::test::fixtures {

// ---- H1: revision 6, a screen format with a text object and a group of two objects ------------
inline GenScreenFormat h1Format() {
    GenScreenFormat fmt;
    GenFormatObject text;
    text.objectByte = 126;
    text.layout[0] = 1, text.layout[1] = 2, text.layout[2] = 3, text.layout[3] = 4;
    text.position = 5;
    text.flagByte = 0x80;
    text.tag = 7;
    text.text.handle = 5;
    GenFormatObject group;
    group.objectByte = 0x85;
    group.position = 9;
    GenGroupObject first;
    first.column = 3;
    first.alignCode = 'l';
    first.flags = 0x0080;
    first.literal.handle = 11;
    first.style = 2;
    first.further = 0x11;
    first.objectFlags = 0x21;
    first.value = 0x22;
    first.tag = 8;
    first.lastByte = 0x33;
    first.secondLit.handle = 12;
    first.mainLit.handle = 13;
    first.valueRef.position = kSystemElements + 1;
    GenGroupObject second;
    second.column = 12;
    second.alignCode = 'c';
    second.flags = 0x1008;
    second.mainVar.position = kSystemElements + 2;
    second.valueLength = 3;
    second.valueHandle = 14;
    group.objects = {first, second};
    fmt.objects = {text, group};
    return fmt;
}

inline const std::string kH1Chain = chain({
    hex("7E"),           //   0 object byte 126: a text object of kind "A"
    hex("01 02 03 04"),  //   1 layout bytes
    hex("00 05"),        //   5 position value
    hex("80"),           //   7 flag byte: 0x80 gives item flags 4, style 0 remains
    hex("00"),           //   8 option byte
    hex("00 07"),        //   9 tag
    hex("00 00 00 05"),  //  11 text: string-table handle 5
    hex("FF FF"),        //  15 properties: none
    hex("85"),           //  17 object byte 0x80 | 5: a group whose object byte is 5
    hex("00 09"),        //  18 position value
    hex("03"),           //  20 object 1 at column 3
    hex("6C"),           //  21 object 1: alignment "l"
    hex("00 80"),        //  22 flags 0x80: kind letter "="
    hex("00 00 00 0B"),  //  24 literal handle 11
    hex("00 00 00 00"),  //  28 third string: none
    hex("02"),           //  32 style
    hex("11"),           //  33 further byte
    hex("00 21"),        //  34 object flags
    hex("00 22"),        //  36 value
    hex("00 08"),        //  38 tag
    hex("33"),           //  40 a byte
    hex("00 00 00 0C"),  //  41 second string: literal 12
    hex("00 00 00 0D"),  //  45 main string: literal 13
    hex("00"),           //  49 value length 0: a field reference
    hex("00 00 00 6B"),  //  50 element position 107
    hex("FF FF"),        //  54 properties: none
    hex("0C"),           //  56 object 2 at column 12
    hex("63"),           //  57 object 2: alignment "c"
    hex("10 08"),        //  58 flags 0x1000 (list kind 144) and 0x08 (main string a variable)
    hex("00 00 00 00"),  //  60 literal: none
    hex("00 00 00 00"),  //  64 third string: none
    hex("00"),           //  68 style
    hex("00"),           //  69 further byte
    hex("00 00"),        //  70 object flags
    hex("00 00"),        //  72 value
    hex("00 00"),        //  74 tag
    hex("00"),           //  76 a byte
    hex("00 00 00 00"),  //  77 second string: literal none
    hex("00 00 00 6C"),  //  81 main string: variable, position 108
    hex("03"),           //  85 value length 3
    hex("00 00 00 0E"),  //  86 its string-table handle 14
    hex("FF FF"),        //  90 properties: none
    hex("00"),           //  92 the end of the group
    hex("FF"),           //  93 end of the format
});

// ---- P1: a property list with an unknown id, behind LS 1 -------------------------------------
inline GenProps p1Props() {
    return {genBlockProp(42, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 12)),
            genValueProp(7, '1', 99), genValueProp(168, 'a', -1), genValueProp(203, 0, 256)};
}

inline const std::string kP1Props = chain({
    hex("00 2A"),                                //  0 id 42: unknown to the catalogue
    hex("00 00 00 0C"),                          //  2 its length, 12
    hex("01 02 03 04 05 06 07 08 09 0A 0B 0C"),  //  6 the bytes skipped
    hex("00 07"),                                // 18 id 7: known
    hex("31"),                                   // 20 data type "1"
    hex("00 00 00 63"),                          // 21 value 99
    hex("00 A8"),                                // 25 id 168: the drop-data variable
    hex("61"),                                   // 27 data type
    hex("FF FF FF FF"),                          // 28 position -1: not allowed
    hex("00 CB"),                                // 32 id 203
    hex("00"),                                   // 34 a byte (ignored)
    hex("00 00 01 00"),                          // 35 value 256
    hex("FF FF"),                                // 39 end of the list
});

// ---- O1: sign-on objects: one parameter, one name with one pair, one map ----------------------
inline GenSso o1Sso() {
    GenSso o;
    o.params = {17};
    GenSsoName n;
    n.value = 0x22;
    n.pairs = {{5, 6}};
    o.names = {n};
    GenSsoMap m;
    m.index = 3;
    m.params = {10, 11};
    o.maps = {m};
    return o;
}

inline const std::string kO1Chain = chain({
    hex("00 C8"),                    //  0 200: the object list
    hex("00 01"),                    //  2 one parameter
    hex("00 11"),                    //  4 its value, 17
    hex("FF FE"),                    //  6 end of the parameters
    hex("00 01"),                    //  8 object-reference pairs of all names
    hex("00 01"),                    // 10 one name
    hex("00 CB"),                    // 12 203: a name entry
    hex("00 22"),                    // 14 its value
    hex("00 01"),                    // 16 one pair
    hex("00 00 00 05 00 00 00 06"),  // 18 the pair
    hex("FF FC"),                    // 26 end of the name entry
    hex("FF FF"),                    // 28 end of the names
    hex("00 C9"),                    // 30 201: the interface maps
    hex("00 01"),                    // 32 one map
    hex("00 CA"),                    // 34 202: a map
    hex("00 03"),                    // 36 map index 3
    hex("00 02"),                    // 38 two parameters
    hex("00 0A 00 0B"),              // 40 10 and 11
    hex("FF FD"),                    // 44 end of the map
    hex("FF FF"),                    // 46 end of the maps
});

}  // namespace kalvo::test::fixtures
