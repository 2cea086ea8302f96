// File control blocks: making, naming and selecting them in the running level's FCB table.
#include "kernel/fsi/fcb.h"

#include <string.h>

#include "kernel/base/layout.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Makes, names, keys and selects file control blocks in the FCB table of the running level. The
// caller sets curfil, then calls initfcb, setfcbname and alcfcbkey; the last of these moves the
// allocation pointer behind the new block, and setfcb later finds the block again through the
// offset entry that initfcb wrote. The shared state is the level that currentFnl answers and the
// session's file layer with its code set and flags. initfcb has to come first, because it clears
// the whole block.
constexpr int kFileCode(int level) { return TR_AREA_FILE * 16 + level; }

// Two bytes in front plus the text, rounded up to even: 35 gives 2 * (38 / 2) = 38, 10 gives 2 *
// (13 / 2) = 12.
int keyBufferBytes(int keyLength) { return 2 * ((keyLength + 3) / 2); }

// The address `n` bytes behind `p`: key texts run on behind the FCB, outside the struct.
char* behind(void* p, size_t n) {
    return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) + n);
}

// The offset-table entry of `index` in the running level, or null.
uint32_t* offsetEntry(fnl* level, int index) {
    // Indexes count from 1, so 0 fails this test just as slots + 1 does.
    if (!level || !level->fcbtp || index < 1 || index > fcbLink(level->fcbtp)->slots) return nullptr;
    return reinterpret_cast<uint32_t*>(level->fcbtp) + (index - 1);
}

}  // namespace

int fcbReservation(int keyLength, bool secondKey) {
    const int fcb = (int(sizeof(FCB)) + 7) & ~7;
    const int keys = keyBufferBytes(keyLength) * (secondKey ? 2 : 1);
    return fcb + keys > kFcbReserve ? fcb + keys : kFcbReserve;
}

FCB* fcbAt(int index) {
    fnl* level = currentFnl();
    uint32_t* entry = offsetEntry(level, index);
    if (!entry) return nullptr;
    uint32_t offset;
    memcpy(&offset, entry, sizeof offset);
    // Offset 0 is free to mean an empty entry, since the offset table itself starts there.
    if (offset == 0) return nullptr;
    return reinterpret_cast<FCB*>(level->fcbtp + offset);
}

void setrcb(rcb* r, const unsigned char* entry) {
    memset(r, 0, sizeof *r);
    r->isfd = -1;
    trace(kFileCode(10), "setrcb: rcb %p\n", static_cast<void*>(r));
    if (entry) {
        r->keylen = entry[0];
        r->rfname = const_cast<char*>(reinterpret_cast<const char*>(entry + 2));
    }
}

FCB* initfcb(void* memory) {
    fnl* level = currentFnl();
    uint32_t* entry = level ? offsetEntry(level, level->curfil) : nullptr;
    if (!entry) return nullptr;
    auto* fcb = static_cast<FCB*>(memory);
    const uintptr_t distance =
        reinterpret_cast<uintptr_t>(memory) - reinterpret_cast<uintptr_t>(level->fcbtp);
    const uint32_t offset = static_cast<uint32_t>(distance);
    memcpy(entry, &offset, sizeof offset);
    level->fcbp = fcb;
    trace(kFileCode(9), "index=%d, fcb=%p, sizeof(fcb)=%d, offset=%x%s \n", level->curfil, memory,
          int(sizeof(FCB)), offset, offset > 0xFFFF ? ", >64k" : "");
    memset(fcb, 0, sizeof *fcb);
    // The memset left isfd at 0, which does not mean closed; setrcb puts -1 there.
    setrcb(&fcb->rcb, nullptr);
    fcb->codeset = fileLayer().codeset;
    return fcb;
}

void setfcb() {
    fnl* level = currentFnl();
    if (!level) return;
    FCB* fcb = fcbAt(level->curfil);
    if (fcb && (fcb->rcb.rxopts & RXOPTS_TWIN) && fcb->twin &&
        (fileLayer().mapflags & MAPFLAGS_TWIN)) {
        fcb = fcb->twin;
    }
    // The test is made on the FCB reached so far, so a twin's own write mark decides, not the
    // original's.
    if (fcb && (fcb->rcb.rxopts & RXOPTS_LINKWRITE) && fcb->link) fcb = fcb->link;
    level->fcbp = fcb;
}

rcb* altRcb(rcb* r) {
    if (r && fileLayer().alternatesActive && (r->ropts & ROPTS_HASALT) && r->altrcb &&
        (r->altrcb->raltf & RALTF_ALTCOPY)) {
        return r->altrcb;
    }
    return r;
}

void setfcbname(FCB* fcb, const char* name, int length) {
    if (length < 0) length = 0;
    if (length > 35) length = 35;
    ZMStr* s = zmlayout::strInitShort(fcb->fname, 35);
    if (length > 0) memcpy(zmlayout::strText(s), name, size_t(length));
    zmlayout::strSetLength(s, length);
    // The capacity stops at 35 so that this NUL fits at fname[37], the last of its 38 bytes.
    fcb->fname[2 + length] = '\0';
    fcb->rcb.rfname = reinterpret_cast<char*>(fcb->fname + 2);
}

void alcfcbkey(FCB* fcb, int keyLength) {
    if (keyLength < 0) keyLength = 0;
    if (keyLength > zmlayout::kShortMax) keyLength = zmlayout::kShortMax;
    fcb->rcb.keylen = static_cast<int16_t>(keyLength);
    zmlayout::strInitShort(fcb->fkey, keyLength);
    char* end = behind(fcb->fkey, size_t(keyBufferBytes(keyLength)));
    if (fileLayer().fullFunctionSql) {
        fcb->tokey = reinterpret_cast<ZMStr*>(zmlayout::strInitShort(end, keyLength));
        end += keyBufferBytes(keyLength);
    }
    // A short key ends inside the FCB's own tail padding: what follows must not lie there.
    char* fcbEnd = behind(fcb, sizeof(FCB));
    if (fnl* level = currentFnl()) level->fcbalcp = end > fcbEnd ? end : fcbEnd;
}
