// The session command line: krnlParseArgs turns a session thread's argument vector into the
// session's KernelArgs (ThreadContext::kernelArgs), loads a configuration file it names,
// connects a bus session and leaves the arguments it did not consume to the application
// (GlobalStructure::argCount and argVector).
//
// Two forms. Positional, when the second element begins with neither "-" nor "/":
//   element 1 operator id; "QUEx" or "DXRx" (exactly four characters) also gives the queue id x
//   and keeps element 2 as the second positional argument (the user name);
//   element 2 co/div (its first three characters); elements 3 on are left.
// Switches otherwise (krnlSwitchCode, one argument at a time):
//
//   code  argument            effect
//   0     -u op codiv         operator id and co/div
//   1     -x                  ends the switches; the arguments after it are left
//   2     -q c                queue id (a letter or digit)
//   3     -s name             bus session name
//   4     -p n                bus port
//   5     -v                  the version banner, then the session ends (0)
//   6     -c file             configuration file (loaded at once, krnlLoadConfig)
//   7     -d                  dump configuration
//   8     /USER:op codiv      operator id and co/div
//   9     /XFERIN:text        ends the switches; rewritten in place to `text`, which and the
//                             arguments after it are left
//   10    /QUE:c              queue id
//   11    /SESSION:name       bus session name
//   12    /PORT:n             bus port
//   13    /CONFIG:file        configuration file
//   14    /DUMPCONFIG         dump configuration
//   15    anything else       unknown
//
// "-" switches are exactly two characters. A "/" prefix is written all in capitals or all in
// small letters and must be followed by a value ("/USER:" alone is unknown); "/DUMPCONFIG" has
// no value and counts from its 11 characters on. Without -x or /XFERIN: the switch form leaves
// the whole vector to the application.
//
// Values: an operator id is cut to 32 characters; a co/div is its first three characters,
// blank-padded; a port is the value's leading digits (0 when there are none or they pass 65535);
// a switch lacking its value (the last element) sets nothing and ends the parse.
//
// Where the session cannot go on (an unknown switch, -v, a queue id that is no letter or digit,
// a bus connection that fails) this session ends (krnlClientExit) after the output and event
// below; the server and its other sessions go on:
//
//   case                  standard output                                   event       code
//   unknown switch        "Unknown switch '%s'\n" and the usage text        -           -1
//   -v                    the five banner lines                             -           0
//   bad queue id          -                                                 0xC0000103  1
//   bus connection fails  "ZMBinit failed\n"                                -           -1
//
// A vector from a GUI client's own command line (origin Client) may only give the operator id,
// the co/div and the application's arguments (positional, -u, /USER:, -x, /XFERIN:); every
// other switch, unknown ones too, is skipped with the value it takes and traced.
#pragma once

#include "kernel/srck/context/thread_context.h"

enum class KernelArgsOrigin {
    Server,  // vectors the kernel built (accepted clients, batch queues, automatic sessions)
    Client,  // a GUI client's own command line
};

// Parses `argv` (`argc` elements; the strings stay the caller's and are rewritten only by
// /XFERIN:) into the calling thread's KernelArgs and answers it. May end the session (above).
KernelArgs& krnlParseArgs(int argc, char** argv, KernelArgsOrigin origin);
// The switch code of one argument: 0 to 14, or 15 for none.
int krnlSwitchCode(const char* argument);
// Writes the usage text to standard output.
void krnlUsage();
// Writes the version banner to standard output.
void krnlVersionBanner();
// Loads the configuration that `name` designates into the calling thread (reloadConfig) and
// keeps the name in KernelArgs::configFile. A name holding "/", or holding ".PROPERTIES" and
// "CONFIG" in capitals, is a path loaded as written; any other name is
// <home>/config/<name>.properties and must be a plain name (letters, digits, "_", "-" and ".",
// not first). Answers 1 when it was loaded; 0 (traced, configuration unchanged) when the name is
// not plain or the file cannot be read.
int krnlLoadConfig(const char* name);

// True for a plain file name as above (also the rule of the user profiles).
bool isPlainConfigName(const char* name);
