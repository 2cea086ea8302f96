// The virtual machine, one folder per floor, ground floor first. Each folder's header says what it
// offers:
//   values/values.h        4GL value types
//   context/context.h      the session's state and the seams every floor calls
//   logic/logic.h          the logic interpreter
//   terminal/terminal.h    the character terminal
//   loader/loader.h        the repository streams and the function loader
//   generator/generator.h  the logic compiler and the function generator
//   function/function.h    function execution
//   session/session.h      the session thread, run loop and request executor
// Includes run downward only (scripts/check-layers.sh holds the order); no folder includes this
// header, which gathers them all.
#pragma once

#include "kernel/srck/context/context.h"
#include "kernel/srck/function/function.h"
#include "kernel/srck/generator/generator.h"
#include "kernel/srck/loader/loader.h"
#include "kernel/srck/logic/logic.h"
#include "kernel/srck/session/session.h"
#include "kernel/srck/terminal/terminal.h"
#include "kernel/srck/values/values.h"
