// FCB builder over the session's real FCB tables, in the loader's order.
#include "tests/support/fcb_builder.h"

#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/session_memory.h"

namespace kalvo::test {
namespace {

constexpr int kPathBytes = 256;
constexpr int kSqlJoined = 14;  // the specification's joined SQL file read in two steps

// Rounds up to the next multiple of 8: 0x1001 becomes 0x1008, while 0x1000 stays as it is.
char* align8(char* p) {
    return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t(7));
}

// `bytes` at the level's allocation pointer (aligned to 8), moving the pointer behind them;
// a full table is continued by a new one (chkfcbtp). Null when no room could be had.
char* take(int bytes) {
    fnl* level = currentFnl();
    char* at = align8(level->fcbalcp);
    const int rc = chkfcbtp(at, bytes + 8);
    if (rc < 0) return nullptr;
    // After a result of 1 the level allocates from the new table, so the address is read again;
    // the one computed above still lies in the full table.
    if (rc == 1) at = align8(level->fcbalcp);
    level->fcbalcp = at + bytes;
    return at;
}

// A copy of `fcb` with its key area: the twin or the linked FCB.
FCB* copyOf(FCB* fcb, int keyLength) {
    // Same size as addFcb reserves for the original, so the copy below takes in the whole block
    // and nothing behind it.
    const int bytes = fcbReservation(keyLength, fileLayer().fullFunctionSql);
    char* at = take(bytes);
    if (!at) return nullptr;
    // Areas reached through pointers (fpath, fmap, fdata, kpart, skiptb) are not duplicated: the
    // copy and the original share them.
    memcpy(at, fcb, size_t(bytes));
    auto* copy = reinterpret_cast<FCB*>(at);
    // The copied rfname would still point into the original's fname. It is moved to the copy's
    // own, two bytes in, unless RFLAGS_FPATH is set, when the copied pointer stays.
    if (!(copy->rcb.rflags & RFLAGS_FPATH))
        copy->rcb.rfname = reinterpret_cast<char*>(copy->fname + 2);
    copy->rcb.isfd = -1;
    copy->rcb.altrcb = nullptr;
    return copy;
}

}  // namespace

bool beginFcbTable(int fileCount) {
    fnl* level = currentFnl();
    if (!level) return false;
    // Kept in one byte, so fileCount may be at most 255. It is set before the table is allocated.
    level->nfiles = static_cast<uint8_t>(fileCount);
    return allocFcbTable(0) == 1;
}

void putKeyPart(unsigned char* out, const KeyPartSpec& part) {
    // The field and the position keep the host's byte order, but the type is written high byte
    // first: 0x0102 becomes 01 02. Byte 9 is zero.
    memcpy(out, &part.field, 4);
    out[4] = static_cast<unsigned char>(part.type >> 8);
    out[5] = static_cast<unsigned char>(part.type);
    out[6] = part.start;
    out[7] = part.length;
    out[8] = part.places;
    out[9] = 0;
    memcpy(out + 10, &part.position, 2);
}

FCB* addFcb(int index, const FileSpec& spec) {
    fnl* level = currentFnl();
    // Needs a table from beginFcbTable. A null return further down rolls nothing back: areas
    // already taken stay taken and curfil keeps the new index.
    if (!level || !level->fcbtp) return nullptr;
    const int reserve = fcbReservation(spec.keyLength, fileLayer().fullFunctionSql);
    char* memory = align8(level->fcbalcp);
    const int rc = chkfcbtp(memory, reserve + 8);
    if (rc < 0) return nullptr;
    if (rc == 1) memory = align8(level->fcbalcp);
    // Points at the start of the block, not behind it; the key step below moves it on.
    level->fcbalcp = memory;
    level->curfil = static_cast<uint8_t>(index);
    FCB* fcb = initfcb(memory);
    if (!fcb) return nullptr;

    memcpy(fcb->lsmode, spec.access, 4);
    fcb->keyfld = spec.keyField;
    fcb->retfld = spec.returnField;
    memcpy(fcb->hooks, spec.hooks, sizeof fcb->hooks);
    setfcbname(fcb, spec.name.data(), int(spec.name.size()));
    fcb->codeset = spec.codeset == 99 ? fileLayer().codeset : spec.codeset;
    fcb->rcb.ropts = spec.ropts;
    fcb->rcb.rxopts = spec.rxopts;
    fcb->spectype = spec.spectype;
    if (spec.spectype == kSqlJoined) {
        fcb->spectype = 11;
        fcb->subtype = 13;
    }
    // Follows the replacement above, so a spectype of 14 ends as ftype 10 and not 13.
    fcb->rcb.ftype = static_cast<int16_t>(fcb->spectype - 1);
    if (!(spec.ropts & ROPTS_NOKEY))
        alcfcbkey(fcb, spec.keyLength);
    else
        level->fcbalcp = memory + reserve;
    // However far alcfcbkey moved the pointer, the next area must start behind the full
    // reservation. Otherwise the path would overlap the block, and copyOf would copy foreign
    // bytes.
    if (level->fcbalcp < memory + reserve) level->fcbalcp = memory + reserve;

    fcb->fpath = take(kPathBytes);
    if (!fcb->fpath) return nullptr;
    memset(fcb->fpath, 0, kPathBytes);
    // At most 255 characters are copied into the zeroed area, so even a path that is cut keeps its
    // ending zero byte.
    strncpy(fcb->fpath, spec.path.c_str(), kPathBytes - 1);
    ZMStr* secclass = zmlayout::strInitShort(fcb->secclass, 8);
    // Longer classes are cut to the 8 characters the string was initialized for.
    const int classLength = spec.secclass.size() > 8 ? 8 : int(spec.secclass.size());
    memcpy(zmlayout::strText(secclass), spec.secclass.data(), size_t(classLength));
    zmlayout::strSetLength(secclass, classLength);
    memcpy(fcb->seclev, spec.seclev, 4);
    fcb->secperm = spec.secclass.empty() ? 15 : 0;
    fcb->encseed = spec.encseed;
    fcb->rcb.maxrcl = spec.maxrcl;

    std::vector<uint32_t> program = spec.program;
    // An empty program still gets one word, so fmap points at an end word instead of at nothing.
    if (program.empty()) program.push_back(0xFFFFFFFFu);
    auto* fmap = reinterpret_cast<uint32_t*>(take(int(program.size() * 4)));
    if (!fmap) return nullptr;
    memcpy(fmap, program.data(), program.size() * 4);
    fcb->fmap = fmap;
    if (!spec.layout.empty()) {
        fcb->fdata = reinterpret_cast<unsigned char*>(take(int(spec.layout.size())));
        if (!fcb->fdata) return nullptr;
        memcpy(fcb->fdata, spec.layout.data(), spec.layout.size());
        // Entries are five bytes long, so a layout of 15 bytes gives 3.
        fcb->nfdata = uint16_t(spec.layout.size() / 5);
    }
    if (!spec.keyParts.empty()) {
        fcb->kpart = reinterpret_cast<unsigned char*>(take(int(spec.keyParts.size()) * 12));
        if (!fcb->kpart) return nullptr;
        for (size_t i = 0; i < spec.keyParts.size(); ++i)
            putKeyPart(fcb->kpart + 12 * i, spec.keyParts[i]);
        fcb->nkpart = static_cast<uint8_t>(spec.keyParts.size());
    }
    if (spec.skipEntries > 0) {
        fcb->skiptb = reinterpret_cast<unsigned char*>(take(spec.skipEntries * 8));
        if (!fcb->skiptb) return nullptr;
        memset(fcb->skiptb, 0, size_t(spec.skipEntries) * 8);
        fcb->nskip = static_cast<int16_t>(spec.skipEntries);
    }
    // Reached with a spectype of 29, as ftype is one less.
    if (fcb->rcb.ftype == 28) {
        fcb->mvlevel = 254;
        fcb->mvfill = 32;
    }

    // The copies are made last so that they carry everything filled in above.
    if (spec.rxopts & RXOPTS_TWIN) {
        FCB* twin = copyOf(fcb, spec.keyLength);
        if (!twin) return nullptr;
        fcb->twin = twin;
        twin->twin = fcb;
    }
    if (memchr(spec.access, 5, 4)) {
        FCB* link = copyOf(fcb, spec.keyLength);
        if (!link) return nullptr;
        // The link is copied after the original got its twin pointer, which must not be inherited.
        link->twin = nullptr;
        fcb->link = link;
        // The twin was copied before the link existed, so it gets the pointer here; both then
        // share one linked FCB.
        if (fcb->twin) fcb->twin->link = link;
    }
    level->curfil = static_cast<uint8_t>(index);
    level->fcbp = fcb;
    return fcb;
}

}  // namespace kalvo::test
