// Field display and clear: putting the current field's value on the screen (the character
// screen's current window, or the GUI client through the field hints) and taking it off again,
// over ranges of fields, and moving forwards and back through the fields of a pass.
//
// The loaded field specification (spec_ls.h FldSpec) gives: the display length (value1; the
// declared width too, which the loaded form does not keep apart), the display logic (value2),
// the value logic (values10[1]), the before-input logic (values10[0]), the field type letter
// (objType), the list LS (calledLs), the position (line, column), the attribute (attribute;
// colour 1: the attribute itself, else an index of the session's attributes), the variable (pos)
// and the edit format (option). Its six flag bytes are switch bits 400 to 447 while it is the
// current field. The LS control block gives the LS's last key field and first data field
// (keyLast, firstData), which the forward pass reads.
#pragma once

#include <stdint.h>

#include "kernel/srck/loader/prp_loader.h"
#include "kernel/srck/loader/spec_ls.h"

struct ZMStr;

// The logic run before a field's input.
inline uint16_t fldBeforeInputLogic(const FldSpec& fs) { return fs.values10[0]; }

// Makes field `fld` current: curfld, fldspec and switch bits 400 to 447.
void fldSelect(int fld);
// 1 when the current field's variable is empty: null, a text of length 0, or a number without
// digits (a value of kind 1, unformatted, never is).
int fldempty();
// The current field's variable: its value, and its slot header in *header; null (header 0) when
// the field has none or its reference lies outside the level's data area.
unsigned char* fldValue(uint16_t* header);
// The current field's screen position word (column low byte, row high byte), the LS's row
// offset added unless the field is placed absolutely.
int fldPosition();
// The display buffer fmtfld fills.
ZMStr* fldDispbuf();
// `value` (with its slot header) formatted by the current field's edit attributes: its mask, its
// edit type or the implicit mask of a number (fmtFieldDisplay). Null when the field is not
// formatted, or no field is current; a double-byte value with a mask answers a ZMWStr.
const ZMStr* fldEditText(const unsigned char* value, uint16_t header);
// Formats the current field's value into the display buffer, cut to the field's width on a
// character boundary (`wide`: a double-byte value of a date-type field).
void fmtfld(int wide);
// Shows the current field (dpfldchk: unless it is disabled by its GUI property, bits 443 and 445).
void dpfld();
void dpfldchk();
// Clears the current field (clfldml: a multi-line field on the character screen).
void clfld();
void clfldml();
// Shows fields first to min(last, the level's lastfld) of the current LS, with their display
// logic unless `nologic`; curfld comes back.
void dpflds(int first, int last, int nologic);
// Clears fields first to last (with `keepfixed` not the display-only fields placed absolutely);
// a GUI client gets GH_CLEAR_DATA for each.
void clflds(int first, int last, int keepfixed);
// Moves back to the previous input field: 3 when logic chose it (the level's retfld), else 0.
int fldBack();
// Advances from curfld to the next input field of the level's LS, showing the fields passed and
// running their logic and the lookups of the key fields passed: 0 input stops at curfld, 1
// beyond the LS's last field (EOD), 3 logic moved back to an earlier field, 4 a lookup ends the
// cycle. An empty field that may not be passed over (bit 403) gives error 52 and 0, the
// function-key stack emptied. `restart`: the first field's before-input logic is not run again;
// `clearstop`: clear switch bit 318 at each field.
int nxtfld(int restart, int clearstop);
// Flag bit `bit` (400 to 447) of field `fld`'s specification; setfldattr sets it (and the switch
// bit when it is the current field).
int getfldattr(int fld, int bit);
void setfldattr(int fld, int value, int bit);
// Enables or disables the field `ref` names (its index the field number; a non-zero sub names a
// radio button of a choice field, whose own state stays): bit 445 holds whether its GUI ENABLED
// property overrides (a value other than 1, or no such property), bit 443 whether it is
// disabled, an enabled field taking its object's visible state unless overridden. A changed state
// refreshes the field's object; the current field's switch bits follow, another field leaves
// curfld where it was. fldObjEnable does the same for GUI object `obj` (a field's object number
// is its field number).
void setfldenable(ObjRef ref, int enable);
void fldObjEnable(int obj, int enable);
// After property `type` of object `obj` changed to `data`: ENABLED (6) sets the object's enable
// flag, VISIBLE (16, a control's 28001) its visible flag; then the object is updated.
void fldPropRefresh(int data, PRP_CB* obj, int type);

// Binds the value layer's idle field seams: fldMarkTaken (lstr.h) marks the current field's
// screen buffer entry taken and shows the field once; DATFieldText (dates.h) reads the current
// field (a date field, type "e", by its day number). Process-wide: bind before sessions start.
void linkFieldDisplaySeams();
