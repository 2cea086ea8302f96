// A GUI client's field values: what goes out as GH_FLD_DATA, what comes back as a multi-line or
// array value, the visit marks of the screen buffer and its consistency check.
#pragma once

#include <stdint.h>

struct Lscb;
struct LSL;

// The GUI side of the field calls the screen code makes under the same names (they reach these
// through the link table the session binds, function/field_standins.h).
namespace guifield {

// The current LS's field `fld` to the client: haveData 1 with the display buffer's value, 0
// empty; relSeq the occurrence's row within the page. 1 when the client shows the field (the
// hint went out, or a field of type "p") and hint output is on, else 0.
int guiFldData(int fld, int haveData, int relSeq);
// Reads the current field's multi-line or array value from the client input: up to bufLen bytes
// of it go to `dst` (the text of a short string: dst[-1] takes the copied length) and *lenOut
// the length, complemented when a function key ended the value (the key stored after the text).
// bufLen negative: 1 when the field takes array input, else 0. 1 a value was read, 0 the field is
// not read here, -1 an input error inside an array.
int guiFldInput(int bufLen, unsigned char* dst, int* lenOut);
// fld 0: the visit counter; -1: the visit marks reset; else a visit of `fld` with the wanted
// attribute `curat` (255 keeps it) and, with `withLabel`, a variable label sent. 0 but for the
// query.
int guiFldVisit(int fld, int curat, int withLabel);

}  // namespace guifield

// 1 when field `fld`'s screen-buffer entry and its occurrence `curOccur` are consistent; else
// 0 with the failure traced behind `label`. `maxOccurs`: the most occurrences a paging LS's page
// holds (0: the LS does not page).
int check_crtbuf(const void* buflda, const Lscb* ls, const LSL* lsState, int fld, int curOccur,
                 const char* label, int maxOccurs = -1);
// From the current LS's first field on, clears the attribute last sent of each field's current
// occurrence; stops at the first field that fails check_crtbuf or has no entries.
void guiAttrReset();
// The array a field's reference names (its subscript word kLgcRef alone: the whole array): its
// first element, element count, element size in 16-bit words and start element (1). Any other
// reference gives the variable itself as an array of one (count 1, size 0), traced.
void GetArrayInformation(uint32_t ref, uint32_t subscript, unsigned char** first, int* count,
                         int* size, int* start);
// The list bounds of the current field's object (properties 802 and 801) read through the field
// value, which is set back to `index` afterwards.
int guiListLowBound(int index);
int guiListHighBound(int index);

// The ColumnHeader text of an object's control block and its length in *length: a literal, or
// the text of the variable it is bound to; null (length 0) without a block or a text.
struct PRP_CB;
const char* guiObjColumnHeader(int* length, const PRP_CB* block);

// Reads a value the client types, up to its terminator (a control character; a line feed is kept
// as CR LF and the read goes on): at most `size` bytes into `buffer`, the terminator into *term
// (-1 when the size ended the read). The length, or -1 at the end of input.
int get_string(int size, unsigned char* buffer, int* term);

// The screen-mode and stand-in answers that belong to neighbours not here yet, for tests.
struct GuiFieldStandins {
    int lowBound = 1, highBound = 0x7fffffff;  // properties 802 and 801 of the field's object
    int propertyFlag4 = 0;                     // the combo's flag 4
    int fieldTerminator = 13;                  // the session's field-terminator character
    int gotoAnswer = 0;                        // guiGotoField's answer
};
GuiFieldStandins& guiFieldStandins();
