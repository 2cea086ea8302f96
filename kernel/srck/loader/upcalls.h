// What function loading calls of the floors above it, declared here so that the loader includes
// none of their headers. Each entry is defined, and documented, where its comment says.
#pragma once

#include <stdint.h>

// ---- generator (generator/genspc.h) -------------------------------------------------------------
// Generates the specification of the current function (a missing or stale one).
void genspcRun();

// ---- function (function/fncall.h, fncall_seams.h, commit.h, xml_tag_store.h, report_bracket.h) -
struct ObjRef;
struct XmlAttrTail;
// Stores an XML tag property (109 to 112, 125, 126) of a loaded object: 0, or -1 when the
// property does not apply to the object's kind. `tail` holds the five values of an XMLATTRIBUTE.
int xmlTagStore(int id, int32_t value, const XmlAttrTail* tail, ObjRef* ref);
// The exec hook that runs the loaded function of the current level (a linked function runs
// through it); null when the session has none.
using FnExecHook = int (*)();
FnExecHook fnExecHook();
// True while a GUI client drives the session.
bool guiClientActive();
// Frees the single-sign-on objects of function level `level`.
void freesso(int level);
// After a specification is loaded: marks each LS with a file whose access modes are
// commit-relevant.
void comInitLs();
// 1 while a commit unit is pending.
int comPending();
// Closes the report (`force`: also a device that the function options keep open).
void rptclose(int force);
