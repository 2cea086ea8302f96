// The session routines the field conversions of kernel/fsi reach through their service table:
// stored decimals, the date and time images, and the field map's heap checks and debugger step
// check (the session's heap checker, lgcHeapCheck; the monitor's zanDbgStepCheck while its step
// flag is set).
#pragma once

// Fills the field conversions' service table and makes them read the signed-EBCDIC setting
// afresh; called when a session's global structure is made.
void installFieldServices();
