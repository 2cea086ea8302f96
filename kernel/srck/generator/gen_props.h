// The generator's property records: OBJPROP rows (the default property values of a function's
// objects) become property items of the generated specification, and the soft-property
// definitions of SOFTPROP are loaded once per generation.
//
// Property item (big-endian): 16-bit id (0xFFFF ends a table), data type byte ('3' integer, '<'
// RGB colour, 'b' string-table handle, 'c' variable reference), 32-bit value. A variable
// reference holds the variable's position, bit 31 set for a system variable.
//
// OBJPROP (file 21 of a generation): key function (32), object tag (32), property name (32);
// field 1 two characters, a 'V' second marks a value that names a logic variable; field 2 the
// value text. SOFTPROP (file 39): key object code (10), sub-code (32), property name (32);
// field 1 the value-type text, field 2 the id as decimal text, field 6 "Y" the MFC flag.
//
// Conversion by number: 1 text ('b'), 2 enumerated (catalogue: the value's number '3'; soft: a
// number, integral '3', else text 'b'), 3 colour ('<', text 'b' when it is no colour), 4 number
// and 5 logic id ('3'), 6 variable (soft 'c', catalogue '3'; a subscripted one -1).
#pragma once

#include <stdint.h>

#include <string>

// The property catalogue's answers the generator needs. Unbound entries answer "not in the
// catalogue" (no id, conversion 0, no value, no colour, class 0).
struct PrpCatalogue {
    bool (*find)(const char* name, int* id) = nullptr;
    int (*conversion)(int id, int objectType) = nullptr;
    bool (*valueNumber)(int id, const char* text, int32_t* number) = nullptr;
    bool (*colour)(const char* text, int32_t* rgb) = nullptr;
    int (*objectClass)(int objectType) = nullptr;  // 4 fields, 5 format objects
};
void prpSetCatalogue(const PrpCatalogue& catalogue);

inline constexpr int kPrpHeaderGroup = 91;
inline constexpr int kPrpHeaderTooltip = 207;
inline constexpr int kPrpHeaderLabel = 208;
inline constexpr int kPrpFunctionObject = 15;
inline constexpr int kPrpHeaderGroupMode = -2;

// The value class of a soft property's type text: "number-range" 4, "number" 2,
// "number-positive" 2, "boolean" 4, "colour" 1, "selection" 1, "none" 1; another text beginning
// with one of those words 1 (2 for a 15-character one beginning "number-positive"); 0 otherwise
// (not supported).
int softPropTypeClass(const std::string& type);

// Reads every SOFTPROP record into the generation's definitions unless they are loaded already:
// the rows read (0 when loaded before), -1 when the file cannot be read.
int loadsoftprops();
// The id of the soft property `name` (upper-cased, compared with each row's name), with its
// conversion and MFC flag; 0 when there is none.
int32_t softPropFind(const std::string& name, int* conversion, bool* mfc);
void softPropFree();

// Writes a property item into the current record stream; GnEndTable the end word. 0, or -1.
int GnPropItem(int id, char dataType, int32_t value);
int GnEndTable();

// Writes the property items of the OBJPROP records of `key` (function name and object tag) for
// an object of `objectType`; `item` is the object's item (a header group's tag takes it), `mode`
// kPrpHeaderGroupMode for a header group's records. Nothing for the function object, an empty
// key, or fields and format objects of a function without screens. Answers the items written,
// or -1 with the error flag.
int prpGenProperty(int objectType, const std::string& key, int item, int mode);

// The format generator's lookups of one OBJPROP record of the function's object `tag` (property
// LABEL or TEXTBOX): true when the record is there, its value in *value, and the lexicon source
// set to it. A missing record is no error; the current file stays selected.
bool objPropLabel(const std::string& tag, std::string* value);
bool objPropTextbox(const std::string& tag);
