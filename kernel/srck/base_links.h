// What the session host lends the base layer (kernel/base/neighbours.h): the running function
// level's function stack, its check and the way to the session's restart point.
#pragma once

// Installs the session host's entries into the base layer's neighbour table, keeping every other
// entry as it is. Process-wide: call it before session threads start.
void linkBaseToSession();

// Installs the session's services into the data I/O layer (kernel/fsi/dio.h): the interrupt
// check, the file hooks' logic blocks and the commit after a clear of an SQL file. Process-wide,
// like linkBaseToSession.
void linkFileLayerToSession();
