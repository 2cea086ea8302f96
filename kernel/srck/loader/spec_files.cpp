// The files of a loaded function (spec_files.h): FCBs, record programs, descriptor lists,
// key-part tables and the access masks from SECURITY.
#include "kernel/srck/loader/spec_files.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/message_links.h"
#include "kernel/base/messages.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/rt_cache.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/spec_internal.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// "$BOOTPATH/" names point into the active alternate (sysfile.h). The buffer has room for the
// longest rewrite; the loader then gives the name the room it takes (chkfcbtp checks it).
std::string keepName(const std::string& name) {
    std::vector<char> path(name.size() + 32, '\0');
    memcpy(path.data(), name.data(), name.size());
    const int length = ::expandBootPath(path.data(), int(path.size()), true);
    return std::string(path.data(), size_t(length));
}
ExpandBootPathFn bootPathFn = keepName;

constexpr int kMaxNesting = 16;
constexpr uint32_t kBit31 = 0x80000000u;

// `to` must be a power of two, because the mask relies on it. With 8, address 0x1005 becomes
// 0x1008, and an address that is already aligned stays as it is.
char* alignUp(char* p, uintptr_t to) {
    return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + to - 1) & ~(to - 1));
}

fnl& level() { return *currentFnl(); }

// Thrown inside the file loader when the genfile contradicts itself or its stream ends; alcf
// turns it into a damaged (or failed) read.
struct Damaged {
    const char* what;
};

// Room for `bytes` at `at` in the current FCB table; a shortfall leaves the load through the
// restart point with the table layer's code (1: a larger table is current, -1: none).
void room(const char* at, int64_t bytes) {
    // The table check takes an int, so a size that would not survive the cast leaves here with -1
    // instead of reaching it in altered form.
    if (bytes < 0 || bytes > INT32_MAX) levelJump(LevelJump::kLoadRestart, -1);
    const int rc = chkfcbtp(const_cast<char*>(at), int(bytes));
    if (rc == 0) return;
    trace(kSpecTrace, "alcf: FCB table full (%ld bytes wanted), chkfcbtp %d\n", long(bytes), rc);
    levelJump(LevelJump::kLoadRestart, rc);
}

// The function stack must still have room above nextap.
void stackCheck(const char* upTo) {
    if (upTo > level().sp) {
        ERRSysError(903, "");
        levelJump(LevelJump::kAbort, 903);
    }
}

// Stream reads that fail mark the file entry as unreadable.
int getByte() {
    const int v = GfsGetByte();
    if (errorFlag()) throw Damaged{"file entry"};
    return v;
}
uint16_t getWord() {
    const uint16_t v = GfsGetWord();
    if (errorFlag()) throw Damaged{"file entry"};
    return v;
}
uint32_t getLong() {
    const uint32_t v = uint32_t(GfsGetLong());
    if (errorFlag()) throw Damaged{"file entry"};
    return v;
}
void getBytes(void* to, int n) {
    // A count of 0 skips the read, so empty names and empty levels need no test at the callers;
    // the error flag is still looked at.
    if (n > 0 && GfsGetBytes(to, n) != n) throw Damaged{"file entry"};
    if (errorFlag()) throw Damaged{"file entry"};
}

bool isSqlKind(int kind) { return (kind >= 8 && kind <= 14) || (kind >= 32 && kind <= 35); }

// The state of one file's record program while it is built.
struct Build {
    // Kept here and not in buildProgram, so that a packed section found in a nested program also
    // switches descriptors off for the programs around it, until the next file resets the state.
    bool descriptors = true;     // field descriptors are being built
    unsigned char* descStart = nullptr;  // the descriptor list at nextap
    unsigned char* descNext = nullptr;
    int32_t elements = 0;        // the file's element count
    int depth = 0;
};
thread_local Build build;

void put(uint32_t*& w, uint32_t value) {
    // Each word asks for its own room, and `w` is a reference, so the caller's position moves
    // along with the write.
    room(reinterpret_cast<char*>(w), 4);
    *w++ = value;
}

void putDescriptor(const unsigned char bytes[5]) {
    // The list grows on the function stack above nextap, but nextap itself does not move, so the
    // space is only borrowed until loadFile copies the list into the FCB table.
    stackCheck(reinterpret_cast<char*>(build.descNext) + 5);
    memcpy(build.descNext, bytes, 5);
    build.descNext += 5;
}

int32_t descOffset() { return int32_t(build.descNext - build.descStart); }

int32_t dispOf(uint32_t pos) { return GetDispFromPos(mapGenPos(int32_t(pos))); }

// Builds one (nested) program at w; answers the operand of the kind-15 word that ended it.
int32_t buildProgram(uint32_t*& w) {
    // The depth drops again only when a program ends normally. After a throw it stays raised,
    // which does no harm because loadFile starts each file with a fresh Build.
    if (++build.depth > kMaxNesting) throw Damaged{"record program nesting"};
    const int rev = fnspec().rev_no;
    room(reinterpret_cast<char*>(w), 500);
    // A group is a header word with the number of displacement words, those words, and optionally
    // a run of elements without a displacement. Three displacements followed by two zero ones of
    // lengths 5 and 7 give 3, a, b, c, 2, 12. The header is written as a placeholder and filled in
    // once the count is known.
    uint32_t* header = w;
    put(w, 0);
    uint32_t words = 0;  // displacement words of the current group
    bool runOpen = false;
    uint32_t runCount = 0, runLength = 0;
    bool mark = false;
    auto newGroup = [&] {
        header = w;
        // Bit 31 carries the mark of a preceding kind-8 word. The mark lasts until an element is
        // read, so several control words in a row each open a marked group.
        put(w, mark ? kBit31 : 0);
        words = 0;
    };
    auto closeRun = [&] {
        put(w, runCount);
        // Lengths are in the stream only while descriptors are built, so a packed run consists of
        // its count alone.
        if (build.descriptors) put(w, runLength);
        runOpen = false;
        runCount = runLength = 0;
    };
    for (long loopCounter = 0;; ++loopCounter) {
        const uint32_t word = getLong();
        trace(kSpecTrace, "gtelem: loopCounter=%ld, pos=%ld\n", loopCounter, long(int32_t(word)));
        if (word & kBit31) {
            // An open run means the header was already completed when the run began, so just one
            // of the two steps is due here.
            if (runOpen) closeRun();
            else *header = (*header & kBit31) | words;
            // Bits 28 to 30 select kinds 8 to 15 and the low 28 bits are the operand: 0x90000005
            // is kind 9 with operand 5.
            const int kind = int((word >> 28) & 7) + 8;
            const uint32_t operand = word & 0x0FFFFFFFu;
            trace(kSpecTrace, "%s: Line %d: gtelem: pos=%ld, case=%d\n", __FILE__, __LINE__, long(int32_t(word)),
                  kind);
            switch (kind) {
            case 8:
                mark = true;
                break;
            case 9: {
                put(w, word);
                // Rounds up to whole words: an operand of 5 is followed by two four-byte literals.
                const uint32_t n = (operand + 3) / 4;
                for (uint32_t i = 0; i < n; ++i) {
                    uint32_t literal;
                    getBytes(&literal, 4);
                    put(w, literal);
                }
                break;
            }
            case 10:
            case 11: {
                put(w, word);
                if (kind == 10) put(w, uint32_t(dispOf(getLong())));
                // The nested program counts its elements from 0, and the total is then multiplied
                // by the low 16 bits of the control word, plus one for the group itself. With 4
                // elements before it, 3 inside and a factor of 10, the count becomes 4 + 30 + 1 =
                // 35.
                const int32_t outer = build.elements;
                build.elements = 0;
                buildProgram(w);
                build.elements = outer + build.elements * int32_t(word & 0xFFFF) + 1;
                break;
            }
            case 12:
            case 13:
            case 14: {
                // The entry's first words are completed after the branches are built, so this
                // pointer must stay valid across every put. It does because room either returns
                // with the table in place or leaves the load.
                uint32_t* entry = w;
                // The operand is stripped so that the low bits start at 0 and can count the
                // branches, while the kind stays readable in the top bits.
                put(w, word & 0xF0000000u);
                put(w, 0);
                if (kind != 14) put(w, 0);
                if (kind == 13) {
                    put(w, operand);
                    put(w, getLong());
                } else {
                    put(w, uint32_t(dispOf(operand)));
                }
                const int32_t outer = build.elements;
                int32_t largest = 0;
                for (;;) {
                    const uint32_t pos = getLong();
                    // Position 0 ends the branch list, so it cannot stand for a branch.
                    if (pos == 0) break;
                    put(w, uint32_t(dispOf(pos)));
                    // Holds the distance in words from this word to the one behind the branch,
                    // which lets a reader step over it. If this is word 10 and the branch ends
                    // before word 25, it becomes 15.
                    uint32_t* skip = w;
                    put(w, 0);
                    if (build.descriptors) put(w, uint32_t(descOffset()));
                    // Each branch is counted on its own and only the largest count is added to the
                    // outer one: branches with 2, 5 and 3 elements add 5.
                    build.elements = 0;
                    buildProgram(w);
                    largest = std::max(largest, build.elements);
                    *skip = uint32_t(w - skip);
                    ++entry[0];
                }
                build.elements = outer + largest;
                // The end of the whole entry as an offset from the start of the FCB table in
                // two-byte units, so 400 bytes in is stored as 200.
                entry[1] = uint32_t((reinterpret_cast<char*>(w) - level().fcbtp) / 2);
                if (build.descriptors && kind != 14) entry[2] = uint32_t(descOffset());
                break;
            }
            default:  // 15
                put(w, word);
                // A nonzero operand is the normal way out of the loop; loadFile reads it as the
                // number of the file whose layout applies. Zero keeps the same program going.
                if (operand != 0) {
                    --build.depth;
                    return int32_t(operand);
                }
                // The rest of the record is packed: its items have no descriptors.
                build.descriptors = false;
                break;
            }
            // Every control word except the one that ends the program closes its group, so what
            // follows needs a header of its own, even if no element comes before the next control
            // word.
            newGroup();
            continue;
        }
        // An element: its descriptor values, then its displacement.
        uint16_t type = 0, length = 0;
        unsigned char extra[3] = {0, 0, 0};
        bool extra28 = false;
        if (build.descriptors) {
            type = getWord();
            // The width of the length depends on the revision: two bytes from 2 on, one byte
            // before. Reading the wrong width would shift everything behind it in the stream.
            length = rev >= 2 ? getWord() : uint16_t(getByte());
            if (type & 0x8000) getBytes(extra, 3);
            else if (rev >= 2 && (type == 28 || type == 29)) {
                extra[0] = uint8_t(getByte());
                extra28 = true;
            }
        }
        const int32_t disp = dispOf(word);
        trace(kSpecTrace, "%s: Line %d: gtelem: pos=%ld, newpos=>%ld, switchType=%ld, loopCounter=%ld\n", __FILE__,
              __LINE__, long(word), long(mapGenPos(int32_t(word))), long(type), loopCounter);
        if (disp != 0) {
            // A run stands behind the displacement words of its group, so a real displacement
            // after it cannot join that group and starts a new one.
            if (runOpen) {
                closeRun();
                newGroup();
            }
            put(w, uint32_t(disp));
            ++words;
            ++build.elements;
        } else {
            if (!runOpen) {
                *header = (*header & kBit31) | words;
                runOpen = true;
                // Counted when the run opens, so a run adds one element however many zero
                // displacements it holds.
                ++build.elements;
            }
            ++runCount;
            runLength += length;
        }
        mark = false;
        if (build.descriptors) {
            unsigned char d[5];
            // Adds 0x10 to the high type byte when the element has no displacement or is of type
            // 27. Type 3 with displacement 0 starts with the bytes 0x10, 0x03.
            d[0] = uint8_t((type >> 8) + ((disp == 0 || type == 27) ? 0x10 : 0));
            d[1] = uint8_t(type & 0xFF);
            // With the top type bit set, the three extra bytes take the place of the length, which
            // then counts only towards a run's total.
            if (type & 0x8000) {
                memcpy(d + 2, extra, 3);
            } else {
                d[2] = rev >= 2 ? uint8_t(length >> 8) : 0;
                d[3] = uint8_t(length & 0xFF);
                d[4] = extra28 ? extra[0] : 0;
            }
            putDescriptor(d);
        }
    }
}

// A copy of the FCB and what it reserved up to `end`, 8-aligned at fcbalcp; its own pointers
// into the copied range follow it.
FCB* copyFcb(FCB* fcb, char* end) {
    fnl& f = level();
    char* at = alignUp(f.fcbalcp, 8);
    char* from = reinterpret_cast<char*>(fcb);
    const int64_t bytes = end - from;
    room(at, bytes);
    memmove(at, from, size_t(bytes));
    auto* copy = reinterpret_cast<FCB*>(at);
    // Moves a pointer by the distance between the two FCBs if it lies in the copied range; null
    // and outside pointers stay. From 0x1000 to 0x2000, a pointer to 0x1080 becomes 0x2080. fmap
    // is left out on purpose of sharing: shareLayout sets it in the copies.
    auto rebase = [&](auto* p) {
        using T = decltype(p);
        const char* c = reinterpret_cast<const char*>(p);
        if (!p || c < from || c >= end) return p;
        return reinterpret_cast<T>(at + (c - from));
    };
    copy->rcb.rfname = rebase(copy->rcb.rfname);
    copy->fpath = rebase(copy->fpath);
    copy->tokey = rebase(copy->tokey);
    f.fcbalcp = at + bytes;
    return copy;
}

// Key parts: 32-bit positions while positive, each with 8 bytes; then the key option.
void readKeyParts(FCB* fcb) {
    fnl& f = level();
    f.fcbalcp = alignUp(f.fcbalcp, 4);
    auto* table = reinterpret_cast<unsigned char*>(f.fcbalcp);
    int count = 0;
    int32_t pos;
    for (;;) {
        pos = int32_t(getLong());
        // Zero or a negative value ends the list, and the same value, negated, becomes keyend: -5
        // is stored as 5.
        if (pos <= 0) break;
        unsigned char raw[8];
        getBytes(raw, 8);
        // nkpart is a single byte, so a 256th part is refused before it is written.
        if (count == 255) throw Damaged{"key parts"};
        room(f.fcbalcp, 12);
        const int32_t disp = dispOf(uint32_t(pos));
        memcpy(f.fcbalcp, &disp, 4);
        memcpy(f.fcbalcp + 4, raw, 6);
        // The last two stream bytes are high byte first and are stored as a native 16-bit number:
        // 0x01, 0x02 becomes 258. The six bytes before them are copied unchanged.
        const uint16_t last = uint16_t(raw[6] << 8 | raw[7]);
        memcpy(f.fcbalcp + 10, &last, 2);
        f.fcbalcp += 12;
        ++count;
    }
    fcb->kpart = table;
    fcb->nkpart = uint8_t(count);
    fcb->keyopt = uint8_t(getByte());
    fcb->keyend = int16_t(-pos);
}

// Copies the pointers and not the tables, so the FCBs afterwards use the same record program,
// descriptors, key parts and per-element state area.
void shareLayout(FCB* to, const FCB* from) {
    to->fmap = from->fmap;
    to->fdata = from->fdata;
    to->nfdata = from->nfdata;
    to->nskip = from->nskip;
    to->skiptb = from->skiptb;
    to->kpart = from->kpart;
    to->nkpart = from->nkpart;
    to->keyopt = from->keyopt;
    to->keyend = from->keyend;
}

// One file entry whose first byte (slot 1's access mode) has been read.
void loadFile(int first) {
    fnl& f = level();
    FnSpec& s = fnspec();
    stackCheck(f.nextap);
    // curfil still holds the number of files loaded so far, and the increment below makes it the
    // 1-based number of this one.
    if (f.curfil >= s.filcnt) throw Damaged{"file entries"};
    ++f.curfil;
    f.fcbalcp = alignUp(f.fcbalcp, 8);
    room(f.fcbalcp, fcbReservation(0, false));
    FCB* fcb = initfcb(f.fcbalcp);
    if (!fcb) throw Damaged{"file entries"};
    // The fixed part.
    fcb->lsmode[0] = uint8_t(first);
    for (int i = 1; i < 4; ++i) fcb->lsmode[i] = uint8_t(getByte());
    fcb->keyfld = uint8_t(getByte());
    fcb->retfld = uint8_t(getByte());
    for (int16_t& hook : fcb->hooks) hook = int16_t(getWord());
    char name[256];
    const int nameLength = getByte();
    getBytes(name, nameLength);
    setfcbname(fcb, name, nameLength);
    // Before revision 2 the stream has no code set byte, so the value comes from the session flag.
    // 99 leaves the field as initfcb set it.
    const int codeset = s.rev_no >= 2 ? getByte() : (s.codeSetFlag ? 19 : 99);
    if (codeset != 99) fcb->codeset = uint8_t(codeset);
    fcb->rcb.ropts = uint8_t(getByte());
    fcb->rcb.rxopts = uint8_t(getByte());
    fcb->spectype = uint8_t(getByte());
    // Must come before ftype is derived: type 14 ends with ftype 9 and not 13.
    if (fcb->spectype == 14) {
        fcb->spectype = 10;
        fcb->subtype = 13;
    }
    fcb->rcb.ftype = int16_t(fcb->spectype - 1);
    if (fcb->spectype == 11 && oraTableCacheFind(name, std::min(nameLength, 35))) fcb->cachedTable = 1;
    int keyLength = 0;
    if (fcb->rcb.ropts & ROPTS_NOKEY) {
        if (fcb->lsmode[0] == 0) fcb->rcb.ropts |= ROPTS_NOKEYFIRST0;
        else fcb->rcb.ropts &= uint8_t(~ROPTS_NOKEYFIRST0);
    } else {
        keyLength = getByte();
    }
    const bool secondKey = fileLayer().fullFunctionSql;
    // The key length is known only now, so the room is checked again from the start of the FCB,
    // this time with the key included.
    room(reinterpret_cast<char*>(fcb), fcbReservation(keyLength, secondKey));
    alcfcbkey(fcb, keyLength);
    trace(kSpecTrace, "alcf: FCB for file %.*s at offset %ld from start of table.\n", std::min(nameLength, 35), name,
          long(reinterpret_cast<char*>(fcb) - f.fcbtp));
    if (fcb->rcb.ftype == 28) {
        fcb->mvlevel = 254;
        fcb->mvfill = 32;
    } else {
        fcb->mvlevel = 0;
    }
    fcb->twin = fcb->link = nullptr;
    // The expanded name.
    room(f.fcbalcp, 256);
    fcb->fpath = f.fcbalcp;
    const int expandedLength = getByte();
    if (expandedLength > 0) {
        char raw[256];
        getBytes(raw, expandedLength);
        const std::string expanded = expandBootPath(std::string(raw, size_t(expandedLength)));
        // Room for the name and its terminating zero, rounded up to an even size and at least 256:
        // 299 characters take 300 bytes and 300 take 302.
        const int64_t advance = std::max<int64_t>(256, (int64_t(expanded.size()) + 2) & ~int64_t(1));
        room(f.fcbalcp, advance);
        memcpy(fcb->fpath, expanded.data(), expanded.size());
        fcb->fpath[expanded.size()] = '\0';
        fcb->rcb.rfname = fcb->fpath;
        fcb->rcb.rflags |= RFLAGS_FPATH;
        f.fcbalcp += advance;
    } else {
        fcb->fpath[0] = '\0';
        f.fcbalcp += 256;
    }
    // Security name and required levels.
    const int secLength = getByte();
    char secName[256];
    getBytes(secName, secLength);
    ZMStr* sec = zmlayout::strInitShort(fcb->secclass, 8);
    // The whole name was read to keep the stream in step, but just its first 8 characters are
    // kept.
    const int kept = std::min(secLength, 8);
    memcpy(zmlayout::strText(sec), secName, size_t(kept));
    zmlayout::strSetLength(sec, kept);
    if (secLength > 0) {
        // A file with a security name starts without access until fileAccess sets its mask; one
        // without a name starts with all four bits.
        fcb->secperm = 0;
        getBytes(fcb->seclev, 4);
    } else {
        fcb->secperm = 15;
    }
    fcb->encseed = uint8_t(getByte());
    fcb->rcb.maxrcl = getWord();
    // The record program and its descriptor list.
    f.fcbalcp = alignUp(f.fcbalcp, 4);
    build = Build{};
    // The program and the descriptor list grow at the same time, so the list is built on the
    // function stack while the program takes the FCB table.
    build.descStart = build.descNext = reinterpret_cast<unsigned char*>(f.nextap);
    auto* program = reinterpret_cast<uint32_t*>(f.fcbalcp);
    if ((fcb->rcb.ropts & ROPTS_PREFIX) && !isSqlKind(fcb->rcb.ftype)) {
        uint32_t* w = program;
        // Puts one fixed element in front: a header with no displacements, then a run of one
        // element of length 3. fcbalcp moves behind it so that gtelem continues there, while
        // `program` still points at the start.
        for (uint32_t v : {0u, 1u, 3u}) put(w, v);
        f.fcbalcp = reinterpret_cast<char*>(w);
        const unsigned char d[5] = {0, 0, 0, 3, 0};
        putDescriptor(d);
        build.elements = 1;
    }
    const int32_t result = gtelem(nullptr);
    fcb->fmap = program;
    // Saved because copyFcb moves fcbalcp; the twin and the linked FCB must both copy the same
    // range, from the FCB to the end of its program.
    char* const ownEnd = f.fcbalcp;
    FCB* twin = nullptr;
    FCB* linked = nullptr;
    if (fcb->rcb.rxopts & RXOPTS_TWIN) {
        twin = copyFcb(fcb, ownEnd);
        fcb->twin = twin;
        twin->twin = fcb;
    }
    if (std::find(fcb->lsmode, fcb->lsmode + 4, 5) != fcb->lsmode + 4) {
        linked = copyFcb(fcb, ownEnd);
        linked->link = nullptr;
        // The copy took over the twin pointer set just above, so it has to be cleared here.
        linked->twin = nullptr;
        fcb->link = linked;
    }
    // The third file with result 1 takes over the layout of file 1, including its program, and has
    // no key parts in the stream. With result 3 it reads a layout of its own.
    if (result < f.curfil) {
        const FCB* shared = fcbAt(result);
        if (!shared) throw Damaged{"shared layout"};
        shareLayout(fcb, shared);
    } else {
        const int64_t bytes = build.descNext - build.descStart;
        room(f.fcbalcp, bytes);
        if (bytes > 0) memcpy(f.fcbalcp, build.descStart, size_t(bytes));
        fcb->fdata = reinterpret_cast<unsigned char*>(f.fcbalcp);
        // Each descriptor is 5 bytes, and their number has to fit the 16-bit nfdata.
        if (bytes / 5 > UINT16_MAX) throw Damaged{"descriptor count"};
        fcb->nfdata = uint16_t(bytes / 5);
        f.fcbalcp = alignUp(f.fcbalcp + bytes, 8);
        readKeyParts(fcb);
        if (build.elements > INT16_MAX) throw Damaged{"element count"};
        fcb->nskip = int16_t(build.elements);
        f.fcbalcp = alignUp(f.fcbalcp, 8);
        room(f.fcbalcp, 8 * int64_t(build.elements));
        fcb->skiptb = reinterpret_cast<unsigned char*>(f.fcbalcp);
        memset(f.fcbalcp, 0, size_t(8 * build.elements));
        f.fcbalcp += 8 * build.elements;
    }
    // The copies were made before the descriptors, key parts and state area existed, so they
    // receive the layout only at the end.
    if (twin) shareLayout(twin, fcb);
    if (linked) shareLayout(linked, fcb);
}

}  // namespace

ExpandBootPathFn setExpandBootPath(ExpandBootPathFn fn) {
    ExpandBootPathFn old = bootPathFn;
    bootPathFn = fn ? fn : keepName;
    return old;
}

std::string expandBootPath(const std::string& name) { return bootPathFn(name); }

int32_t gtelem(uint32_t** writePos) {
    fnl& f = level();
    uint32_t* w;
    if (writePos) {
        w = *writePos;
    } else {
        trace(kSpecTrace, "%s: %d: gtelem: before align: fnl.fcbalcp=%p\n", __FILE__, __LINE__,
              static_cast<void*>(f.fcbalcp));
        f.fcbalcp = alignUp(f.fcbalcp, 4);
        w = reinterpret_cast<uint32_t*>(f.fcbalcp);
        trace(kSpecTrace, "%s: %d: gtelem: after align: fnl.fcbalcp=%p, pTempFcbalcp=%p\n", __FILE__, __LINE__,
              static_cast<void*>(f.fcbalcp), static_cast<void*>(w));
    }
    const int32_t result = buildProgram(w);
    // fcbalcp stays at the start of the program while it is built and moves only once it is
    // complete.
    if (writePos) *writePos = w;
    else f.fcbalcp = reinterpret_cast<char*>(w);
    return result;
}

LsFileBytes alcf(int ls) {
    fnl& f = level();
    FnSpec& s = fnspec();
    LsFileBytes out;
    try {
        for (;;) {
            // This byte is either the end mark or already slot 1's access mode, which is why it is
            // handed to loadFile.
            const int first = getByte();
            if (first == 255) break;
            loadFile(first);
        }
        stackCheck(f.nextap);
        FCBLNK* link = fcbLink(f.fcbtp);
        link->tblsiz = int32_t((f.fcbalcp - f.fcbtp) / 2);
        trace(kSpecTrace, "alcf: ls %d, fcbtp %p, used table size %d words,\n", ls, static_cast<void*>(f.fcbtp),
              int(link->tblsiz));
        trace(kSpecTrace, "      fcbalcp %p, End of table %p, end space %p\n", static_cast<void*>(f.fcbalcp),
              static_cast<void*>(link->t_end), static_cast<void*>(f.sp));
        out.primaryFile = uint8_t(getByte());
        out.secondFile = uint8_t(getByte());
        out.reportControls = uint8_t(getByte());
    } catch (const Damaged& d) {
        specDamaged(d.what);
        // Answers fresh zero values, so bytes read before the damage do not reach the caller.
        return LsFileBytes{};
    }
    if (FCB* open = fcbAt(s.filcnt + 1)) dconrcb(&open->rcb);
    return out;
}

bool sessionChecksSecurity() {
    const GlobalStructure* gs = threadContext().pGS;
    return (gs && gs->busSession != 0) || messageSession().batchQueue;
}

void fileAccess(int file) {
    fnl& f = level();
    const FnSpec& s = fnspec();
    FCB* fcb = fcbAt(file);
    if (!fcb) return;
    const ZMStr* sec = reinterpret_cast<const ZMStr*>(fcb->secclass);
    // The twin and the linked FCB stand for the same file, so their masks are kept equal to its
    // own.
    auto setMask = [&](uint8_t mask) {
        fcb->secperm = mask;
        if (fcb->twin) fcb->twin->secperm = mask;
        if (fcb->link) fcb->link->secperm = mask;
    };
    if (!sessionChecksSecurity() || zmlayout::strLength(sec) == 0) {
        setMask(15);
        return;
    }
    // Denies access first, so that the return below for a missing security file leaves no bits
    // set.
    setMask(0);
    const int securityFile = s.filcnt + 1;
    FCB* secFcb = fcbAt(securityFile);
    if (!secFcb) return;
    auto text = [](int number, size_t width) {
        const ZMStr* v = sysVarStr(number);
        std::string t = v ? std::string(zmlayout::strText(v), size_t(zmlayout::strLength(v))) : std::string();
        // Pads with blanks or cuts to the fixed width, and a missing variable becomes all blanks.
        // The parts behind it therefore keep their places in the key: "F" is character 36 and the
        // security name starts at 37.
        t.resize(width, ' ');
        return t;
    };
    const std::string key = text(SV_COMP, 3) + text(SV_OPR, 32) + "F" +
                            std::string(zmlayout::strText(sec), size_t(zmlayout::strLength(sec)));
    const uint8_t saved = f.curfil;
    // setfcb follows each change of curfil, here and when it is restored below, because the calls
    // in between work on f.fcbp.
    f.curfil = uint8_t(securityFile);
    setfcb();
    repoSetKey(f.fcbp, key.c_str(), 44);
    // Saved and put back around the read, so a failed lookup shows up as an empty mask and not as
    // an error of the caller.
    const bool error = errorFlag();
    const bool found = dioRead(0) >= 0 && (f.fcbp->rcb.rflags & RFLAGS_FOUND);
    setErrorFlag(error);
    uint8_t mask = 0;
    if (found) {
        int lev[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) repoFieldNumber(f.fcbp, 2 + i, &lev[i]);
        auto reaches = [&](int i) { return lev[i] >= fcb->seclev[i]; };
        // Here bit i depends on level i alone. User levels 5, 5, 0, 0 against required 3, 6, 0, 0
        // give bits 0, 2 and 3, a mask of 13.
        if (s.nonScreen) {
            for (int i = 0; i < 4; ++i)
                if (reaches(i)) mask |= uint8_t(1 << i);
        } else {
            for (int i = 0; i < 4; ++i) {
                // The slot's access mode picks the levels to test. Modes 0 to 3 test that one
                // level and set the slot's own bit, so mode 1 in slot 3 sets bit 2 if level 1 is
                // reached. Modes 5 and 6 set a fixed group of bits whatever the slot, 99 needs no
                // level, and other values add nothing.
                const int c = fcb->lsmode[i];
                if (c == 4 && reaches(0) && reaches(1)) mask |= uint8_t(1 << i);
                else if (c == 5 && reaches(0) && reaches(1) && reaches(2)) mask |= 0x07;
                else if (c == 6 && reaches(1) && reaches(2)) mask |= 0x06;
                else if (c == 99) mask |= uint8_t(1 << i);
                else if (c >= 0 && c <= 3 && reaches(c)) mask |= uint8_t(1 << i);
            }
        }
    }
    setMask(mask);
    f.curfil = saved;
    setfcb();
}
