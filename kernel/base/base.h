// The kernel's base layer: 4GL value types, the small containers beside them, the database map
// and the small file, encoding and logon routines the other layers share.
//
//   layout.h        byte layouts of ZMStr, ZMWStr, ZMNum and the data-area string slots
//   zmstr.h         string copies, substrings, comparisons, slots and long texts
//   zmnum.h         number validation, normalisation, assignment and rounding
//   numconv.h       conversions of numbers to and from text, integers and doubles
//   containers.h    error-log set, DynBuf, STK, XMLWriter
//   store.h         Dict, string store and serialised string list
//   lookups.h       tokenizer, bsearchIndex, name tables, record areas, XML input trace
//   thread_state.h  the per-thread marks, error flag and scratch string
//   switchbits.h    the names of the level switch bits and their test and set
//   neighbours.h    the services of other subsystems that this layer calls
//   env.h           the session's database map, file-name mapping, registry key and ini path
//   files.h         path conversion and routines, the folder listing records
//   fnstack.h       the session's function stack of saved blocks
//   encodings.h     the 8-to-7 and base64 decoders, UTF-16/UTF-8 conversions
//   login_info.h    the GUI login-info block (login_table.h: its substitution table)
//
// Nothing here fails loudly: copies truncate, bad text sets the thread's error flag and yields
// zero, out of memory gives the documented error value.
#pragma once

#include "kernel/base/containers.h"
#include "kernel/base/encodings.h"
#include "kernel/base/env.h"
#include "kernel/base/files.h"
#include "kernel/base/fnstack.h"
#include "kernel/base/layout.h"
#include "kernel/base/login_info.h"
#include "kernel/base/lookups.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/store.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
