// Opening repository files for a function level, and finding their FCBs and fields again.
#include "kernel/srck/context/repo_files.h"

#include <ctype.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/varslots.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

// The area sits above the low four bits and the level in them, so a level has to stay below 16.
constexpr int kFile(int level) { return TR_AREA_FILE * 16 + level; }
constexpr int kNumericDigits = 12;

// Rounds up to a multiple of 8: 0x1001 becomes 0x1008 and 0x1008 stays, so at most seven bytes are
// skipped.
template <class T>
T* alignUp(T* p) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<T*>((at + 7) & ~uintptr_t(7));
}


// The field slots of a repository file as alcfi lays them down: their bytes, and each slot's
// place in 16-bit words from the first. A file's slots depend only on its layout, so the first
// alcfi of a file on the thread lays them down one by one and later ones copy them.
struct FieldSlots {
    int count = 0;
    std::vector<uint32_t> words;
    std::vector<char> image;
};
// Keyed by the descriptor bytes rather than the file name, so files with equal layouts share one
// entry. Being per thread, it needs no lock.
thread_local std::unordered_map<std::string, FieldSlots> tFieldSlots;  // by descriptor

// Where the level's next variables go: the data area's free pointer, or the work area's when it
// runs in the data area and has passed it.
char* dataFree(const fnl& f) {
    char* at = f.varalcp;
    if (f.datap && f.nextap >= f.datap && f.nextap > at) at = f.nextap;
    return at;
}

// Writes back what dataFree chose. varalcp always moves; nextap moves only when it runs in the
// data area, otherwise the work area would later overwrite the new variables.
void setDataFree(fnl& f, char* at) {
    f.varalcp = at;
    if (f.datap && f.nextap >= f.datap) f.nextap = at;
}

// checkmem for the work area and the same test for the data area's free pointer.
char* checkLevelRoom(int errorNumber) {
    char* sp = checkmem(0, 1, errorNumber);
    const fnl& f = threadContext().pGS->fnl;
    if (f.varalcp && f.varalcp + 65 > f.sp) abortNoMemory(errorNumber, 0);
    return sp;
}

}  // namespace

// Walks the runs until the count is reached. On -1 the vector may already hold the fields decoded
// before the bad byte, so callers must look at the answer first.
int decodeFieldDescriptor(const uint8_t* d, size_t size, std::vector<FieldDesc>* fields) {
    if (fields) fields->clear();
    if (!d || size == 0) return -1;
    size_t at = 0;
    int count = d[at++];
    if (count == 255) {
        if (size < 3) return -1;
        // Big-endian: the bytes 255, 1, 0 give 256 fields.
        count = d[1] << 8 | d[2];
        at = 3;
    }
    int seen = 0;
    while (seen < count) {
        if (at >= size) return -1;
        bool wide = false;
        if (d[at] == 0x80) {
            wide = true;
            if (++at >= size) return -1;
        }
        int repeat = 1;
        if (d[at] > 0x80) {
            // The byte is a negated repeat: 0xFE gives 2 and 0x81 gives 127. A length above 127
            // therefore needs a repeat byte before it, 0xFF for a single field, or it would be
            // read as a repeat itself.
            repeat = 256 - d[at];
            if (++at >= size) return -1;
        }
        const int length = d[at++];
        if (length > kShortMax || (wide && length == 0) || seen + repeat > count) return -1;
        for (int k = 0; k < repeat; ++k) {
            if (fields) fields->push_back(FieldDesc{length, wide});
        }
        seen += repeat;
    }
    return at == size ? count : -1;
}

// Tests number, table room and variable room before it moves any pointer of the level, so a
// refused open leaves the level as it was.
char* alcfi(int fileNumber, const RepoFileRow& row) {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs) return nullptr;
    fnl& f = gs->fnl;
    char name[33];
    const int nameLength = int(strnlen(row.name, sizeof name - 1));
    memcpy(name, row.name, size_t(nameLength));
    name[nameLength] = '\0';
    // Built with an explicit size because numeric fields put zero bytes inside the descriptor.
    std::string descriptor(reinterpret_cast<const char*>(row.descriptor), row.descriptorSize);
    const auto known = tFieldSlots.find(descriptor);
    const FieldSlots* slots = known != tFieldSlots.end() ? &known->second : nullptr;
    std::vector<FieldDesc> fields;
    const int count =
        slots ? slots->count : decodeFieldDescriptor(row.descriptor, row.descriptorSize, &fields);
    if (count < 0 || !f.fcbtp) {
        trace(kFile(1), "alcfi: filno %d '%s' not opened (%s)\n", fileNumber, name,
              count < 0 ? "bad layout" : "no FCB table");
        return nullptr;
    }
    FCBLNK* link = fcbLink(f.fcbtp);
    if (fileNumber < 1 || fileNumber > link->slots) {
        trace(kFile(1), "alcfi: filno %d outside the FCB table (%d entries), '%s' not opened\n",
              fileNumber, link->slots, name);
        return nullptr;
    }
    char* at = alignUp(f.fcbalcp);
    // Besides the FCB and key buffer this covers the field table, five words ahead of the offsets
    // and one end mark, plus 8 bytes for aligning it. FILEDEF's 12 fields need 4 * 18 + 8 = 80.
    const long fileRoom = fcbReservation(row.keyLength, fileLayer().fullFunctionSql) +
                          4L * (count + 6) + 8;
    if (at + fileRoom > link->t_end) {
        trace(kFile(1), "alcfi: filno %d '%s' not opened: the FCB table is full\n", fileNumber, name);
        return nullptr;
    }
    long varBytes = 0;
    if (slots)
        varBytes = long(slots->image.size());
    else
        for (const FieldDesc& d : fields) varBytes += fieldSlotSize(d.length, d.wide, kNumericDigits);
    char* vars = dataFree(f);
    // Offsets are counted upwards from datap, so a start below it cannot be expressed.
    if (!vars || vars < f.datap || vars + varBytes > f.sp) slotOutOfRoom();

    f.fcbalcp = at;
    // initfcb is given no file number, so curfil is set ahead of it.
    f.curfil = static_cast<uint8_t>(fileNumber);
    FCB* fcb = initfcb(at);
    setfcbname(fcb, name, nameLength);
    alcfcbkey(fcb, row.keyLength);
    // Read only after alcfcbkey has moved fcbalcp behind the key buffer.
    auto* fmap = reinterpret_cast<uint32_t*>(alignUp(f.fcbalcp));
    fcb->fmap = fmap;
    fmap[0] = 0;
    fmap[1] = 1;
    fmap[2] = uint32_t(row.keyLength);
    fmap[3] = 0xF0000000u;
    fmap[4] = uint32_t(count);
    fmap[5 + count] = 0xFFFFFFFFu;
    f.fcbalcp = reinterpret_cast<char*>(fmap + 6 + count);

    // Slot offsets count in words from datap: a copy keeps them only at an even distance.
    const bool evenPlace = (vars - f.datap) % 2 == 0;
    if (slots && evenPlace) {
        // With vars 100 bytes past datap the base is 50, and a slot 3 words into the image gets
        // offset 53.
        const uint32_t base = uint32_t((vars - f.datap) / 2);
        memcpy(vars, slots->image.data(), slots->image.size());
        for (int i = 0; i < count; ++i) fmap[5 + i] = base + slots->words[size_t(i)];
        f.varalcp = vars + varBytes;
    } else {
        // A known layout skipped the decoding above, so the odd-distance path has to do it now.
        if (slots) {
            fields.clear();
            decodeFieldDescriptor(row.descriptor, row.descriptorSize, &fields);
        }
        // alcfieldvar stores offsets through voffp and advances varalcp; voffp is cleared
        // afterwards so that later variables do not write into this table.
        f.voffp = reinterpret_cast<int32_t*>(fmap + 5);
        f.varalcp = vars;
        for (const FieldDesc& d : fields) alcfieldvar(d.length, d.wide, kNumericDigits);
        f.voffp = nullptr;
        // Remembered only when the slots took exactly the computed bytes, since later opens copy
        // varBytes blindly. They are still empty here, so the image carries no record data.
        if (!slots && evenPlace && f.varalcp == vars + varBytes) {
            FieldSlots made;
            made.count = count;
            const uint32_t base = uint32_t((vars - f.datap) / 2);
            for (int i = 0; i < count; ++i) made.words.push_back(fmap[5 + i] - base);
            made.image.assign(vars, vars + varBytes);
            tFieldSlots.emplace(std::move(descriptor), std::move(made));
        }
    }
    fcb->rcb.ftype = 0;
    fcb->rcb.ropts |= ROPTS_HASALT;
    setDataFree(f, f.varalcp);
    checkLevelRoom(907);

    if (fileLayer().alternatesActive && isBootFile(name) != 3) {
        trace(kFile(2), "alcfi: filno %d _altstat set '%.*s' !", fileNumber, nameLength, name);
        char* copyAt = alignUp(dataFree(f));
        if (copyAt + sizeof(rcb) > f.sp) slotOutOfRoom();
        // The copy is a snapshot: what is set in the file's own rcb later, such as ROPTS_KEEPOPEN
        // in alcfiOpen, does not reach it.
        auto* copy = reinterpret_cast<rcb*>(copyAt);
        *copy = fcb->rcb;
        copy->raltf |= RALTF_ALTCOPY;
        copy->altrcb = nullptr;
        fcb->rcb.altrcb = copy;
        setDataFree(f, copyAt + sizeof(rcb));
    }
    return checkLevelRoom(901);
}

char* alcfiOpen(int fileNumber, RepoFile row) {
    const RepoFileRow& r = repoFileTable[row];
    char* result = alcfi(fileNumber, r);
    if (result && r.makeCurrent) {
        fnl* f = currentFnl();
        f->curfil = static_cast<uint8_t>(fileNumber);
        setfcb();
        if (f->fcbp) f->fcbp->rcb.ropts |= ROPTS_KEEPOPEN;
    }
    return result;
}

// The count rises before the open and stays raised when that answers null; at 255 it no longer
// moves.
char* alcfiOpenNext(RepoFile row) {
    fnl* f = currentFnl();
    if (!f) return nullptr;
    if (f->nfiles < 255) ++f->nfiles;
    return alcfiOpen(f->nfiles, row);
}

// Follows one twin and then one link, the link being that of the twin if it was taken. The traced
// pointer is the FCB before either step.
FCB* FILGetpFCB(int fileNumber) {
    FCB* fcb = fcbAt(fileNumber);
    trace(kFile(3), "FILGetpFCB: pFCB(%p)\n", static_cast<void*>(fcb));
    if (fcb && (fcb->rcb.rxopts & RXOPTS_TWIN) && fcb->twin &&
        (fileLayer().mapflags & MAPFLAGS_TWIN)) {
        fcb = fcb->twin;
    }
    if (fcb && (fcb->rcb.rxopts & RXOPTS_LINKWRITE) && fcb->link) fcb = fcb->link;
    return fcb;
}

rcb* FILGetpFCBAlt(int fileNumber, bool alternate) {
    FCB* fcb = FILGetpFCB(fileNumber);
    if (!fcb) return nullptr;
    return alternate ? fcb->rcb.altrcb : &fcb->rcb;
}

// Field 1 is at fmap[5], hence 4 + field. The offset is in 16-bit words from the running level's
// datap, so the FCB must belong to that level: offset 53 means byte 106.
unsigned char* repoFieldSlot(const FCB* fcb, int field) {
    const fnl* f = currentFnl();
    if (!fcb || !fcb->fmap || !f || !f->datap) return nullptr;
    const int count = int(fcb->fmap[4]);
    if (field < 1 || field > count) return nullptr;
    return reinterpret_cast<unsigned char*>(f->datap) + 2 * size_t(fcb->fmap[4 + field]);
}

std::string repoFieldText(const FCB* fcb, int field) {
    unsigned char* slot = repoFieldSlot(fcb, field);
    if (!slot || (getUint16(slot) & 3) != 0) return "";
    const ZMStr* s = ZMStrOfSlot(slot);
    return std::string(strText(s), size_t(strLength(s)));
}

// The low two header bits give the kind, 3 being a number. On false, for zero as well as for a
// wrong kind, *value is left untouched.
bool repoFieldNumber(const FCB* fcb, int field, int* value) {
    unsigned char* slot = repoFieldSlot(fcb, field);
    if (!slot || (getUint16(slot) & 3) != 3) return false;
    const auto* n = reinterpret_cast<const ZMNum*>(slot + 2);
    if (numIsZero(n)) return false;
    *value = Ntoi(n);
    return true;
}

void repoSetKey(FCB* fcb, const char* text, int keyLength) {
    // OBJPROP's 96 bytes are the longest repository key.
    constexpr int kMaxKey = 250;
    // The longest key in the table, OAESMAP's 234 bytes, still fits the buffer.
    if (keyLength > kMaxKey) keyLength = kMaxKey;
    ZMStr* key = reinterpret_cast<ZMStr*>(fcb->fkey);
    char padded[kMaxKey];
    padCopy(padded, text, int(strnlen(text, size_t(keyLength))), keyLength, ' ');
    ZMStrAssignN(key, padded, keyLength);
}

int getYNBits(int first, int count) {
    if (count < 1 || count > 8) return 0;
    const fnl* f = currentFnl();
    const FCB* fcb = f ? f->fcbp : nullptr;
    int bits = 0;
    // The fields fill the high end of the byte: first 9 and count 3 map fields 9, 10 and 11 to
    // bits 5, 6 and 7, so "Y", "n", "y" give 0xA0. A missing or non-string field leaves its bit
    // clear.
    for (int i = 8 - count; i < 8; ++i) {
        unsigned char* slot = repoFieldSlot(fcb, first + (i - (8 - count)));
        if (!slot || (getUint16(slot) & 3) != 0) continue;
        const ZMStr* s = ZMStrOfSlot(slot);
        if (strLength(s) == 1 && toupper(static_cast<unsigned char>(strText(s)[0])) == 'Y') {
            bits |= 1 << i;
        }
    }
    return bits;
}
