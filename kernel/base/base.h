// The kernel's base layer: 4GL value types and the small containers beside them.
//
//   layout.h        byte layouts of ZMStr, ZMWStr, ZMNum and the data-area string slots
//   zmstr.h         string copies, substrings, comparisons, slots and long texts
//   zmnum.h         number validation, normalisation, assignment and rounding
//   numconv.h       conversions of numbers to and from text, integers and doubles
//   containers.h    error-log set, DynBuf, STK, XMLWriter
//   store.h         Dict, string store and serialised string list
//   lookups.h       tokenizer, bsearchIndex, name tables, record areas, XML input trace
//   thread_state.h  the per-thread marks, error flag and scratch string
//   neighbours.h    the services of other subsystems that this layer calls
//
// Nothing here fails loudly: copies truncate, bad text sets the thread's error flag and yields
// zero, out of memory gives the documented error value.
#pragma once

#include "kernel/base/containers.h"
#include "kernel/base/layout.h"
#include "kernel/base/lookups.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/store.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
