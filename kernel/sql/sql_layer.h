// The SQL layer's base, as the rest of the layer and every driver use it: the object library
// (zemo.h), the exception frames (zemo_xcpt.h) and the statuses (qgstatus.h), qgError
// (qgerror.h), the layer trace (zemo_trace.h), SmartBuf (smartbuf.h), queues and heaps
// (smartq.h), the driver classes with their dispatchers, time-outs and key makers (dbapi.h,
// dbapi_dispatch.h, dbapi_keys.h), the database manager's shared records (dbmgr.h), the driver
// table (dbdrv.h, driver_classes.h), the thread state (sql_state.h) and the session services
// (sql_neighbours.h); and the model above it: connections (dbmgr.h), tables (table.h),
// statements (stm.h), expressions (expr.h), parameter blocks (prm.h), commands and the TIB (qgcmd.h, tib.h).
//
// Layout: kernel_sql (sql.h, the file layer's view, with its stand-in) lies below kernel/fsi;
// this library, kernel_sql_layer, lies above kernel/fsi and below kernel/srck, which it reaches
// only through SqlNeighbours.
#pragma once

#include "kernel/sql/dbapi.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbapi_keys.h"
#include "kernel/sql/dbdrv.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/driver_classes.h"
#include "kernel/sql/expr.h"
#include "kernel/sql/funcq.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgerror.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/stm.h"
#include "kernel/sql/table.h"
#include "kernel/sql/tib.h"
#include "kernel/sql/zemo.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"
