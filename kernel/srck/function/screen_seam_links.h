// Binds the terminal floor's view of the screen level (screen_level_seams.h) to the running
// level: a window LS's rectangle and frame from its control block, the fields' marker spots from
// their specifications, the display mode, the allowed modes and the field-jump target from the LS
// level record, the no-clear switch from the LS's own paging block, the LS's user keys, and a key's
// logic, screen and function calls. What the screen cycle or the property and monitor layers bring
// stays idle: the paging area's clear (traced), the marker bits (none), the look mode a property
// switches on (off) and the monitor's message hooks.
#pragma once

// The server does this once at start; it includes linkScreenWindowSlots and linkFieldReadSeams.
void linkScreenLevelSeams();
// The field input's view of the running screen (terminal/field_read.h; field_read_links.cpp).
void linkFieldReadSeams();
