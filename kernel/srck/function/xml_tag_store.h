// The XML output settings of cycles, records, fields and the function: what the loader stores of
// a report function's XML tag properties (XMLTAGNAME 109, XMLTAGSRC 110, XMLRECTAGNAME 111,
// XMLRECTAGSRC 112, XMLATTRIBUTE 125, XMLATTRSRC 126), and the tags the XML writer makes of them.
//
// Objects by kind: 3 an LS (its cycle's tag: bindings[0]; its record's: bindings[1]), 4 a field
// (its binding), 8 the function (fnspec's tag). XMLRECTAGSRC on an LS turns the reference's
// kind to 15, the LS's record, so that the attributes that follow belong to the record.
//   XMLTAGNAME     3, 4, 8: the tag name's handle, its source 0 until XMLTAGSRC; else -1
//   XMLTAGSRC      3, 4, 8: the tag's source kind; else -1
//   XMLRECTAGNAME  3: the record tag's handle; else -1
//   XMLRECTAGSRC   3: the record tag's source kind, the kind becomes 15; else -1
//   XMLATTRIBUTE   3, 4, 8, 15: appends a 48-byte attribute node (spec_ls.h) to the object's
//                  list; else -1 (nothing allocated). The nodes are the session's and are
//                  freed at its end.
//   XMLATTRSRC     nothing (the source kind came with the attribute's node)
// A field's tag and attributes are kept as one list form for every report function.
#pragma once

#include <stdint.h>

#include "kernel/srck/function/report_xml.h"
#include "kernel/srck/loader/prp_loader.h"
#include "kernel/srck/loader/spec_ls.h"

// The store of one property (declared for the loader in loader/upcalls.h): 0, or -1 when the
// property does not apply to the object's kind, or the node could not be allocated.
int xmlTagStore(int id, int32_t value, const XmlAttrTail* tail, ObjRef* ref);

// The tag of a binding and its attributes: the name from the function's literal table (the
// kind's default word when the binding has none), each attribute's name and value (a literal's
// text, or a variable's current value as text; empty without a value), the empty-value option.
XmlTagInfo xmlBoundTag(const BindingValue& binding, const XmlAttrRec* attrs);
// The function's tag as loaded.
XmlTagInfo xmlFunctionTag();
