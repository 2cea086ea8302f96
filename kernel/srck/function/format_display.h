// Screen format display: the standard heading of the character screen, the texts and variables of
// a loaded screen format (kernel/srck/loader/spec_formats.h: a FormatCB item per piece, a group's
// first item holding the line's object byte, the rest kind 129; kinds 126 and 128 are boxes and
// lines) on the character screen, and the GH_FORMAT and GH_GRAPHICS hints of a GUI client.
#pragma once

struct FormatCB;

// Paints format `format` of the current function; `cleared`: the caller has just cleared the
// screen. Nothing for format 0. Sets switch bit 113 (a format is shown).
void dpyfrm(int format, int cleared);
// The next item of a format's chain after `item`, or null at a line-table chunk, at the format's
// end block, or when the next item's first word is 0 or its first byte 0xFF.
FormatCB* frmNextItem(const FormatCB* item);
// Non-zero when a piece with these flags is not shown in this session.
int frmPieceHidden(int nFlags);
