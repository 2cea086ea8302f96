// The data I/O tests' file-layer session (see dio_road.h).
#include "tests/support/dio_road.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "kernel/base/env.h"
#include "kernel/base/layout.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio_keys.h"

namespace kalvo::test {
namespace {

// Builds, in plain vectors, the memory layout the kernel's file layer expects from a running
// program, and points the calling thread at it. The constructor carves the FCB table, work area
// and record buffer; add() then appends each file's FCB, field program, layout, key parts and skip
// table to the table by moving level.fcbalcp forward. The usual order is fullRoad(), add(),
// setCustomer(), makeKey(), then the file operation under test and record(). Raw pointers into the
// vectors are kept in level and files, so the vectors must not be resized while the object lives.
constexpr int kSlots = 12;

// Rounds up to the next multiple of 8 and leaves aligned pointers alone: address 13 becomes 16,
// and 16 stays 16.
char* align8(char* p) {
    return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t(7));
}

}  // namespace

RoadLevel::RoadLevel(int recordCapacity) : area(1 << 16) {
    // 131072 words of 8 bytes make 1 MiB, zeroed. The FCBLNK header comes first, then 12 slots of
    // 4 bytes, then the space from which FCBs are taken.
    table_.assign(1 << 17, 0);
    auto* link = reinterpret_cast<FCBLNK*>(table_.data());
    link->t_end = reinterpret_cast<char*>(table_.data()) + table_.size() * 8;
    link->slots = kSlots;
    level.fcbtp = reinterpret_cast<char*>(table_.data()) + sizeof(FCBLNK);
    level.fcbalcp = level.fcbtp + 4 * kSlots;
    level.datap = area.base();
    work_.assign(8192, 0);
    level.nextap = reinterpret_cast<char*>(work_.data());
    level.sp = level.nextap + work_.size() * 8;
    level.blkend = level.sp;
    // The buffer starts with two 16-bit numbers, the capacity and the current record length, and
    // the record begins at byte 4. The capacity therefore has to fit in an int16_t.
    buffer_.assign(size_t(recordCapacity) + 8, 0);
    const int16_t c = static_cast<int16_t>(recordCapacity);
    memcpy(buffer_.data(), &c, 2);
    files.rcdbuf = buffer_.data();
    setCurrentFnl(&level);
    setFileLayer(&files);
    setErrorFlag(false);
}

// Files are closed and buffers freed while level and files are still installed on the thread; the
// pointers are cleared last because both objects die with this one.
RoadLevel::~RoadLevel() {
    fileLayerCloseAll();
    dioFreeBuffers();
    freeEnv();  // the session's database map: the next session reads its configuration again
    setCurrentFnl(nullptr);
    setFileLayer(nullptr);
    setErrorFlag(false);
}

FCB* RoadLevel::add(int index, const RoadFile& file, bool twin, bool link) {
    // The highest index accepted is 12 - 2 = 10.
    if (index < 1 || index > kSlots - 2) throw std::runtime_error("RoadLevel::add: index");
    level.curfil = static_cast<uint8_t>(index);
    if (level.nfiles < index) level.nfiles = static_cast<uint8_t>(index);
    char* start = align8(level.fcbalcp);
    FCB* fcb = initfcb(start);
    if (!fcb) throw std::runtime_error("RoadLevel::add: no room");
    setfcbname(fcb, file.name.data(), int(file.name.size()));
    alcfcbkey(fcb, file.keyLength);
    // Measured after alcfcbkey, so the span from start covers the FCB and its key buffer; the
    // copies below duplicate just this much.
    const size_t fcbBytes = size_t(align8(level.fcbalcp) - start);
    fcb->rcb.ftype = static_cast<int16_t>(file.kind);
    // A file with key length 0 gets the no-key option whatever its ropts say.
    fcb->rcb.ropts = file.ropts | (file.keyLength == 0 ? ROPTS_NOKEY : 0);
    fcb->rcb.maxrcl = file.maxrcl;
    memcpy(fcb->lsmode, file.access, 4);
    char* at = align8(level.fcbalcp);
    fcb->fmap = file.program.place(at, level.fcbtp);
    // The program's size counts 4-byte words, hence the factor.
    at = align8(at + 4 * file.program.size());
    fcb->fdata = reinterpret_cast<unsigned char*>(at);
    if (!file.layout.bytes.empty()) memcpy(at, file.layout.bytes.data(), file.layout.bytes.size());
    at = align8(at + file.layout.bytes.size());
    fcb->kpart = reinterpret_cast<unsigned char*>(at);
    fcb->nkpart = static_cast<uint8_t>(file.keyParts.size());
    for (const RoadKeyPart& part : file.keyParts) {
        // One entry fills bytes 0 to 11. The type goes in high byte first, so 0x8002 is stored as
        // 80 02, while field and position keep the machine's byte order.
        memcpy(at, &part.field, 4);
        at[4] = static_cast<char>(part.type >> 8);
        at[5] = static_cast<char>(part.type);
        at[6] = static_cast<char>(part.start);
        at[7] = static_cast<char>(part.length);
        at[8] = static_cast<char>(part.places);
        at[9] = 0;
        memcpy(at + 10, &part.position, 2);
        at += kKeyPartBytes;
    }
    at = align8(at);
    // Room for 16 skip entries of 8 bytes, 128 bytes in all; they are not written here and keep
    // the zeros of table_.
    fcb->skiptb = reinterpret_cast<unsigned char*>(at);
    fcb->nskip = 16;
    at += 8 * 16;
    // The twin and the linked FCB: copies of the FCB with its key buffer, each its own file.
    auto copy = [&](char*& where) {
        where = align8(where);
        FCB* c = reinterpret_cast<FCB*>(where);
        memcpy(c, fcb, fcbBytes);
        // The copied name pointer would still lead into the original FCB, so it is turned to the
        // copy's own fname. The program, layout, key-part and skip tables stay shared.
        c->rcb.rfname = reinterpret_cast<char*>(c->fname + 2);
        where += fcbBytes;
        return c;
    };
    if (twin) {
        FCB* t = copy(at);
        fcb->twin = t;
        t->twin = fcb;
        fcb->rcb.rxopts |= RXOPTS_TWIN;
    }
    if (link) {
        FCB* l = copy(at);
        // When a twin was also asked for, fcb->twin is already set and comes along in the copy, so
        // it is cleared here.
        l->twin = nullptr;
        fcb->link = l;
    }
    level.fcbalcp = align8(at);
    return select(index);
}

FCB* RoadLevel::select(int index) {
    level.curfil = static_cast<uint8_t>(index);
    setfcb();
    return level.fcbp;
}

RoadFile RoadLevel::fullRoad() {
    // The fields are allocated on the first call only; later calls describe the same positions, so
    // several files can share one set of values.
    if (!k) {
        k = area.text(10);
        b = area.number();
        n = area.text(20);
        m = area.text(20);
        q = area.number();
    }
    RoadFile f;
    f.layout.add(0, 10);
    f.layout.add(0x8002, 5, 2, 1);
    f.layout.add(0, 2);  // the skipped text
    f.program.fields({k, b}).skip(1, 2).packed().fields({n, m, q}).end();
    f.keyParts.push_back(RoadKeyPart{k, 0, 1, 10, 0, 0});
    return f;
}

// Needs an earlier fullRoad(), which gives k, b, n, m and q their positions.
void RoadLevel::setCustomer(const std::string& key, const std::string& balance,
                            const std::string& name, const std::string& memo,
                            const std::string& quantity) {
    area.set(k, key);
    area.setNumber(b, balance);
    area.set(n, name);
    area.set(m, memo);
    area.setNumber(q, quantity);
}

void RoadLevel::makeKey() { dioMakeKey(); }

// Reads the length at byte 2 and copies that many bytes from byte 4: a length of 24 gives bytes 4
// to 27. A negative length gives an empty record.
std::vector<unsigned char> RoadLevel::record() const {
    int16_t length = 0;
    memcpy(&length, buffer_.data() + 2, 2);
    return std::vector<unsigned char>(buffer_.begin() + 4, buffer_.begin() + 4 + std::max<int>(length, 0));
}

// A fixed literal, not derived from fullRoad(): a change to that file's layout or program needs a
// matching change here.
std::vector<unsigned char> fullRoadImage() {
    return fromHex("43 30 30 30 31 20 20 20 20 20 00 12 34 5D 20 20 03 41 6E 6E 61 40 01 70");
}

}  // namespace kalvo::test
