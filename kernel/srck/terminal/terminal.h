// The character terminal: the client connection with its telnet negotiation and decoding, the byte
// channel (pushback, line input, interrupt check, terminal writes), the terminal definition from
// CRTCTL with the attribute map, the terminal set-up from TERMMAST and SYSDEF2, text windows and
// the screen update that sends only the changed cells.
//
// Each header documents its own calls and records; this one gathers them.
#pragma once

#include "kernel/srck/terminal/client_conn.h"
#include "kernel/srck/terminal/telnet.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/terminal_setup.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/srck/terminal/text_window.h"
