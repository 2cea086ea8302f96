// The session routines the field conversions of kernel/fsi reach through their service table:
// stored decimals and the date and time images.
#pragma once

// Fills the field conversions' service table and makes them read the signed-EBCDIC setting
// afresh; called when a session's global structure is made.
void installFieldServices();
