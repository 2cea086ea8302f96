// The indented XML text builder.
#include <stdio.h>
#include <string.h>

#include "kernel/base/containers.h"
#include "kernel/base/neighbours.h"

using namespace zmlayout;

namespace {

constexpr int kWriterCapacity = 65536;
constexpr int kWriterStep = 256;

int indent(XMLWriter* w) {
    for (int i = 0; i < w->depth; ++i)
        if (DynBufAppend(w->buf, "\t", 1) != 0) return -1;
    return 0;
}

// Copies unescaped runs whole and puts an entity between them; start is the first byte not yet
// copied. For "a<b" it appends "a", then "&lt;", and the final append adds "b".
int appendEscaped(DynBuf* buf, const char* text, int n) {
    int start = 0;
    for (int i = 0; i < n; ++i) {
        const char* entity = nullptr;
        switch (text[i]) {
        case '"': entity = "&quot;"; break;
        case '&': entity = "&amp;"; break;
        case '\'': entity = "&apos;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        // This continues the for loop, not the switch, so an ordinary byte just lengthens the
        // current run.
        default: continue;
        }
        if (DynBufAppend(buf, text + start, i - start) != 0 || DynBufAppendSz(buf, entity) != 0)
            return -1;
        start = i + 1;
    }
    return DynBufAppend(buf, text + start, n - start);
}

// depth tabs, <name>, the escaped text, </name>, newline.
int element(XMLWriter* w, const char* name, const char* text, int n, bool escape) {
    if (indent(w) != 0) return -1;
    if (DynBufPrintf(w->buf, nullptr, "<%s>", name) != 0) return -1;
    // Only the text is ever escaped; the name goes into both tags as given, so callers must pass a
    // valid XML name.
    if ((escape ? appendEscaped(w->buf, text, n) : DynBufAppend(w->buf, text, n)) != 0) return -1;
    return DynBufPrintf(w->buf, nullptr, "</%s>\n", name);
}

}  // namespace

// Overwrites buf without freeing it, so a writer already in use needs XMLWriterReset first.
int XMLWriterInit(XMLWriter* w) {
    w->depth = 0;
    w->buf = DynBufNew(kWriterStep, kWriterCapacity);
    return w->buf ? 0 : -1;
}

XMLWriter* XMLWriterNew() {
    XMLWriter* w = static_cast<XMLWriter*>(baseAlloc(sizeof(XMLWriter)));
    if (!w) return nullptr;
    if (XMLWriterInit(w) != 0) {
        baseFree(w);
        return nullptr;
    }
    return w;
}

// Frees the structure as well, so it is for writers from XMLWriterNew. A writer set up in the
// caller's own storage by XMLWriterInit ends with XMLWriterReset.
void XMLWriterFree(XMLWriter* w) {
    if (!w) return;
    DynBufFree(w->buf);
    baseFree(w);
}

void XMLWriterReset(XMLWriter* w) {
    DynBufFree(w->buf);
    w->buf = nullptr;
    w->depth = 0;
}

// The depth stays, so elements opened before the call still count for the indentation and for
// later XMLWriterEnd calls.
void XMLWriterClear(XMLWriter* w) {
    if (w->buf) DynBufClear(w->buf);
}

// Points into the writer's own buffer, so it must not be used after a reset or free. Take the size
// from XMLWriterLength.
const char* XMLWriterData(const XMLWriter* w) {
    return w->buf ? reinterpret_cast<const char*>(w->buf->data) : nullptr;
}

int XMLWriterLength(const XMLWriter* w) { return w->buf ? w->buf->used : 0; }

int XMLWriterBegin(XMLWriter* w, const char* name) {
    if (indent(w) != 0 || DynBufPrintf(w->buf, nullptr, "<%s>\n", name) != 0) return -1;
    // Raised only after the tag is written: the tag stands at the outer depth and its content one
    // tab deeper, and a failed call leaves the depth as it was.
    ++w->depth;
    return 0;
}

int XMLWriterEnd(XMLWriter* w, const char* name) {
    // Lowered before indenting, so the closing tag lines up with its opening tag. The writer
    // remembers no names; the caller must close elements in the reverse order of opening.
    if (w->depth > 0) --w->depth;
    if (indent(w) != 0) return -1;
    return DynBufPrintf(w->buf, nullptr, "</%s>\n", name);
}

int XMLWriterInt(XMLWriter* w, const char* name, int value) {
    // The longest value, -2147483648, needs 11 characters and the terminator. Digits and a minus
    // sign need no escaping.
    char text[16];
    const int n = snprintf(text, sizeof text, "%d", value);
    return element(w, name, text, n, false);
}

int XMLWriterStr(XMLWriter* w, const char* name, const ZMStr* s) {
    const int n = strLength(s);
    // An empty string writes no element at all and returns -1, whereas XMLWriterText with n == 0
    // writes an empty element.
    if (n == 0) return -1;
    return element(w, name, strText(s), n, true);
}

int XMLWriterText(XMLWriter* w, const char* name, const char* text, int n) {
    if (!text || n < 0 || (n > 0 && text[0] == '\0')) return -1;
    return element(w, name, text, n, true);
}
