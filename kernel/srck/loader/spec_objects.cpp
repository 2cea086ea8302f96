// The operations through which the GUI layers reach a loaded function's objects (spec_formats.h).
#include "kernel/base/fnl.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_formats.h"
#include "kernel/srck/loader/spec_ls.h"

// Resolves object references of a loaded function to property blocks and GUI object numbers, and
// reduces a block's state properties to one number. guiObjectNumber goes through propCBFor for
// fields and format items, but reads an LS's number from its control block.
PRP_CB* propCBFor(ObjRef ref) {
    const FnSpec& s = fnspec();
    const ControlBlocks& m = controlBlocks();
    if (ref.kind == 5) {
        const FormatCB* item = formatItem(ref.index, ref.sub);
        // A zero entry size means there are no blocks to divide by. With 640-byte entries, offset
        // 1280 gives block 2.
        if (!item || m.prpEntry == 0) return nullptr;
        return prpBlock(item->prpOffset / m.prpEntry);
    }
    if (ref.kind == 4) {
        if (ref.index < 1 || ref.index > s.nflds) return nullptr;
        return prpBlock(ref.index - 1);
    }
    return nullptr;
}

int guiObjectNumber(ObjRef ref) {
    switch (ref.kind) {
    case 2: return 0x7FFF;
    case 3: {
        const Lscb* cb = loadedLs(ref.index);
        return cb ? cb->guiObject : 0;
    }
    case 9: {
        const Lscb* cb = loadedLs(currentLs());
        return cb ? cb->guiObject : 0;
    }
    case 10: {
        // The LS's number is given only if the format is found.
        if (!prpFindFormat(ref, 1)) return 0;
        const Lscb* cb = loadedLs(ref.index);
        return cb ? cb->guiObject : 0;
    }
    case 4:
    case 5: return prpGetObjectId(propCBFor(ref));
    case 13: {
        const fnl* f = currentFnl();
        // A current field of 0 fails propCBFor's range check and gives null.
        return f ? prpGetObjectId(propCBFor(ObjRef{f->curfld, 0, 4})) : 0;
    }
    case 14: return 1;
    case 16:
    case 17:
    case 18: return 2;
    default: return 0;  // 11 and every other kind
    }
}

// Combinations not listed, such as a 3, b 1, c 1, fall through to 4.
int ctlStateValue(int a, int b, int c) {
    if (b == 1) {
        if (a == 1 && c == 0) return 1;
        if (a == 1 && c == 1) return 2;
        if (a == 2 && c == 0) return 3;
        if (a == 2 && c == 1) return 7;
        if (a == 3 && c == 0) return 4;
    } else if (b == 2) {
        if (a == 1) return 5;
        if (a == 2) return 6;
    }
    return 4;
}

int prpCtlState(const PRP_CB* object) {
    int a = 0, b = 0, c = 0;
    if (!object || !prpCtlStateProps(object, &a, &b, &c)) return 4;
    // For kind 'B' only a counts: 1 gives 1, 2 gives 3, anything else 4.
    if (object->objectKind == 'B') {
        b = 1;
        c = 0;
    }
    return ctlStateValue(a, b, c);
}

bool guiClientNegotiated() {
    const GlobalStructure* gs = threadContext().pGS;
    if (!gs) return false;
    // A level A of 2 passes whatever level B is; a level A of 1 needs B above 0.
    return (gs->guiClientType == 3 || gs->guiClientType == 5) && gs->extendedClient &&
           (gs->genericLevelA > 1 || gs->genericLevelB > 0);
}
