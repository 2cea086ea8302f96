// Small building blocks: the per-thread error-log set, the growable byte buffer DynBuf, the
// stack STK kept in such a buffer, and the indented XML text builder XMLWriter.
//
// Memory comes from the base heap (neighbours.h). An append that runs out of memory returns -1
// and leaves the buffer's content and capacity as they were.
#pragma once

#include <stdint.h>

#include "kernel/base/layout.h"

// ---- error-log set ---------------------------------------------------------------------------
// The error numbers 0..999 that are logged as error-detail records, per thread. Numbers outside
// that range are never members.
bool errLogIsSet(int n);
void errLogSet(int n);
// Clears the set and adds the default members.
void errLogSetInit();

// ---- DynBuf ----------------------------------------------------------------------------------
struct DynBuf {
    int32_t capacity = 0;  // allocated bytes
    int32_t growStep = 0;  // bytes added per growth; 0 doubles
    unsigned char* data = nullptr;  // owned
    int32_t used = 0;
};

// A new buffer with `capacity` zeroed bytes; null when memory runs out. Free with DynBufFree.
DynBuf* DynBufNew(int growStep, int capacity);
// Allocates and zeroes the data of an existing header; 0, or -1 when memory runs out.
int DynBufInit(DynBuf* buf, int growStep, int capacity);
// Appends n bytes, growing first (by growStep, or doubling, until they fit; a buffer of capacity
// and step 0 grows straight to the size needed); 0, or -1 when memory runs out or the size
// would pass 2^31 - 1.
int DynBufAppend(DynBuf* buf, const void* bytes, int n);
int DynBufAppendSz(DynBuf* buf, const char* text);
// Formats and appends (scratch is not used: the text is formatted into the grown buffer);
// -1 on a formatting error or when memory runs out.
int DynBufPrintf(DynBuf* buf, char* scratch, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int DynBufTerminate(DynBuf* buf);
// Removes the last n bytes; -1 when fewer are in use.
int DynBufTruncate(DynBuf* buf, int n);
void DynBufClear(DynBuf* buf);
unsigned char* DynBufData(DynBuf* buf);
int DynBufLength(const DynBuf* buf);
void DynBufFreeData(DynBuf* buf);
void DynBufFree(DynBuf* buf);  // data and header (from DynBufNew)

// ---- STK -------------------------------------------------------------------------------------
struct STK {
    DynBuf buf;
    int32_t elemSize = 0;
    int32_t count = 0;
    int32_t cursor = -1;  // element STKNext gives, -1 when none
};

// Room for initialCount elements (0 means 10), growing by max(1, initialCount / 5) elements;
// 0, or -1 when memory runs out.
int STKInit(STK* stk, int initialCount, int elemSize);
// Pushes a copy of one element; 0, or -1 when memory runs out.
int STKPush(STK* stk, const void* elem);
// Removes the top element and returns its address (valid until the next push); on an empty stack
// traces "STKPop(): Error - stkEmpty" and gives null.
void* STKPop(STK* stk);
// The top element without removing it; the cursor moves to the element below. Null when empty.
void* STKTop(STK* stk);
// The element at the cursor, moving the cursor down; null when none.
void* STKNext(STK* stk);
// Element i (0 = bottom), null when i is negative or not below the count.
void* STKGet(STK* stk, int i);
int STKTopIndex(const STK* stk);
int STKCount(const STK* stk);
bool STKIsEmpty(const STK* stk);
void STKClear(STK* stk);
void STKFree(STK* stk);

// ---- XMLWriter -------------------------------------------------------------------------------
struct XMLWriter {
    int32_t depth = 0;
    DynBuf* buf = nullptr;  // owned; 65,536 bytes growing by 256
};

// Creates the buffer; 0, or -1 when memory runs out.
int XMLWriterInit(XMLWriter* w);
// A writer on the heap with its buffer; null when memory runs out. Free with XMLWriterFree.
XMLWriter* XMLWriterNew();
// Frees the buffer and the writer itself (from XMLWriterNew).
void XMLWriterFree(XMLWriter* w);
// Frees the buffer and zeroes the writer (for writers the caller holds).
void XMLWriterReset(XMLWriter* w);
// Empties the text.
void XMLWriterClear(XMLWriter* w);
const char* XMLWriterData(const XMLWriter* w);
int XMLWriterLength(const XMLWriter* w);
// Each writes one line indented by depth tabs and returns 0, or -1 when an append fails (the
// text written so far stays). Texts are escaped (" & ' < > as entities).
int XMLWriterBegin(XMLWriter* w, const char* name);  // <name>, then depth + 1
int XMLWriterEnd(XMLWriter* w, const char* name);    // depth - 1, then </name>
int XMLWriterInt(XMLWriter* w, const char* name, int value);
// -1 and nothing written when s is empty.
int XMLWriterStr(XMLWriter* w, const char* name, const ZMStr* s);
// n bytes of text; -1 and nothing written when the text begins with a zero byte.
int XMLWriterText(XMLWriter* w, const char* name, const char* text, int n);
