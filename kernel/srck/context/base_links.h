// What the session host lends the base layer (kernel/base/neighbours.h): the running function
// level's function stack, its check and the way to the session's restart point.
#pragma once

// Installs the session host's entries into the base layer's neighbour table, keeping every other
// entry as it is, and the GUI layer's header-group clear into the function loader's table.
// Process-wide: call it before session threads start.
void linkBaseToSession();

// Installs the session's services into the data I/O layer (kernel/fsi/dio.h): the interrupt
// check, the file hooks' logic blocks and the commit after a clear of an SQL file. Process-wide,
// like linkBaseToSession.
void linkFileLayerToSession();

// Points function execution's commit points at the system file layer (kernel/fsi/sysfile.h): the
// commit and rollback of the session's unit of work and the stop of the SQL busy-message timer
// the file layer keeps (procfunLinks, kernel/srck/function/procfun_seams.h). Process-wide, like
// linkBaseToSession.
void linkCommitsToFileLayer();

// Binds the record cycles' bus check at a commit point that did not commit (cycleLinks,
// kernel/srck/function/cycle_seams.h): a session that serves bus requests flushes its bus report
// output; when that fails it reports status -1 with reason 132, writes event 132 and ends with
// exit code 1. Process-wide, like linkBaseToSession.
void linkCycleBusCheck();

// Installs the session's services into the SQL layer's table (kernel/sql/sql_neighbours.h): the
// copy of the session's commit position into a cursor's record and the session exit; and binds
// the SQL layer into sql.h (qgSqlBindLayer). Process-wide, like linkBaseToSession.
void linkSqlToSession();

// Binds the screen's field layer and the GUI field layer to each other (function/field_standins.h
// and gui/field_links.h): field data, input, visits, the selection-list rows and their combo data,
// the payload of GH_LIST_SEL_DATA and the readers of the field events. Process-wide, like
// linkBaseToSession.
void linkGuiFields();
