// The field-map program walker, and the walker's entries of fieldmap.h.
#include "kernel/fsi/fieldmap_walk.h"

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldconv.h"
#include "kernel/fsi/fieldmap.h"

namespace {

// Set in control words, whose bits 28 to 30 give the class and whose low 28 bits give a number:
// 0xB0000003 is class 3 with number 3. A word without it is a plain count.
constexpr uint32_t kControl = 0x80000000u;

// State shared by the recursive calls of one walk. ordinal, stop and packed point at the caller's
// variables, so a change made in a nested body holds for the rest of the walk.
struct Walk {
    FieldVisitor visit;
    void* context;
    int* ordinal;
    bool once;
    bool* stop;
    bool* packed;
    int layoutEntries = 0;
};

const uint32_t* walk(const uint32_t* pc, Walk& w, int occurrence);

// Moves the caller's pc past all n descriptors, and counts them, even when a visitor stops the
// walk halfway.
bool fieldsOf(const uint32_t*& pc, int n, Walk& w, int occurrence) {
    for (int i = 0; i < n; ++i) {
        const uint32_t descriptor = *pc++;
        if (!w.once && w.visit && !*w.stop &&
            !w.visit(w.context, descriptor, occurrence, *w.ordinal)) {
            *w.stop = true;
        }
        ++*w.ordinal;
        ++w.layoutEntries;
    }
    return !*w.stop;
}

// A body's end is found by walking it, so a count of zero still walks it once, as occurrence 0.
// Ordinals run on across repetitions: two fields repeated three times take six.
const uint32_t* group(const uint32_t* body, int times, Walk& w) {
    const uint32_t* after = nullptr;
    if (times <= 0 || w.once) return walk(body, w, 0);
    for (int k = 0; k < times && !*w.stop; ++k) after = walk(body, w, k);
    return after ? after : walk(body, w, 0);
}

// The words after the last alternative are left to the calling walk, which reads them as part of
// its own body.
const uint32_t* selectionOf(const uint32_t* pc, int n, int cls, Walk& w, int occurrence) {
    const bool withLayout = cls == 4 || cls == 5;
    ++pc;                     // the end position
    if (withLayout) ++pc;     // the selection's layout position
    if (cls == 5) ++pc;       // the longer head
    ++pc;                     // the selector
    for (int i = 0; i < n && !*w.stop; ++i) {
        const uint32_t* lengthWord = pc + 1;
        walk(lengthWord + 1 + (withLayout ? 1 : 0), w, occurrence);
        // The length counts from its own word: 6 puts the next alternative six words after
        // lengthWord, wherever the nested walk ended.
        pc = lengthWord + *lengthWord;
    }
    return pc;
}

// Relies on an end word to leave the loop, as no length is passed in. After a stop the returned
// position may lie inside the body.
const uint32_t* walk(const uint32_t* pc, Walk& w, int occurrence) {
    // Plain counts alternate, fields first and then skipped items.
    bool skipCount = false;
    while (!*w.stop) {
        const uint32_t word = *pc++;
        if ((word & kControl) == 0) {
            const int n = int(word);
            if (skipCount) {
                *w.ordinal += n;
                w.layoutEntries += n;
                if (!*w.packed) ++pc;  // the skipped bytes' length
            } else {
                fieldsOf(pc, n, w, occurrence);
            }
            skipCount = !skipCount;
            continue;
        }
        // The next plain count is a field count again, except after class 0, which is itself a
        // field count.
        skipCount = false;
        const int cls = int(word >> 28) & 7;
        const int n = int(word & 0x0FFFFFFF);
        switch (cls) {
            case 0:
                fieldsOf(pc, n, w, occurrence);
                skipCount = true;  // a field count: skipped items follow
                break;
            // The n bytes fill whole words: 5 bytes take 2.
            case 1: pc += (n + 3) / 4; break;
            case 2: pc = group(pc + 1, n, w); break;
            case 3: pc = group(pc, n, w); break;
            case 4: case 5: case 6: pc = selectionOf(pc, n, cls, w, occurrence); break;
            default:
                // Number zero switches to packed, where no length word follows a skip count; any
                // other number ends the body.
                if (n == 0) {
                    *w.packed = true;
                    break;
                }
                return pc;
        }
    }
    return pc;
}

// Descriptors and element lengths count 2-byte units. Descriptor 16 lies 32 bytes into the data
// area; with an element length of 6, occurrence 3 lies 36 bytes further. The length is read from 4
// bytes before the first element.
unsigned char* fieldOf(fnl* level, uint32_t descriptor, int occurrence) {
    unsigned char* f = reinterpret_cast<unsigned char*>(level->datap) + 2 * size_t(descriptor);
    if (occurrence > 0) f += 2 * size_t(zmlayout::getUint16(f - 4)) * size_t(occurrence);
    return f;
}

struct ClearContext {
    fnl* level;
    int fileIndex;
};

bool clearOne(void* context, uint32_t descriptor, int occurrence, int) {
    auto* c = static_cast<ClearContext*>(context);
    unsigned char* field = fieldOf(c->level, descriptor, occurrence);
    // A status field receives the file index instead of being cleared.
    if (fieldIsStatus(field)) {
        field[2] = static_cast<unsigned char>(c->fileIndex);
        return true;
    }
    if (fieldKeepOnClear(field)) return true;
    fieldClear(field);
    if (fieldNullable(field)) fieldSetNull(field, true);
    return true;
}

struct FindContext {
    uint32_t descriptor;
    int found;
};

// Stops at the first match, so a descriptor mapped more than once yields its lowest ordinal.
bool findOne(void* context, uint32_t descriptor, int, int ordinal) {
    auto* c = static_cast<FindContext*>(context);
    if (descriptor != c->descriptor) return true;
    c->found = ordinal;
    return false;
}

FCB* currentFcb() {
    setfcb();
    fnl* level = currentFnl();
    return level ? level->fcbp : nullptr;
}

}  // namespace

const uint32_t* walkBody(const uint32_t* pc, bool* packed, FieldVisitor visit, void* context,
                         int occurrence, int* ordinal, bool once, bool* stop) {
    Walk w{visit, context, ordinal, once, stop, packed};
    return walk(pc, w, occurrence);
}

// packed is a copy, so a switch met inside the body does not reach the caller.
const uint32_t* skipBody(const uint32_t* pc, bool packed, int* layoutEntries) {
    int ordinal = 0;
    bool stop = false;
    Walk w{nullptr, nullptr, &ordinal, true, &stop, &packed};
    const uint32_t* after = walk(pc, w, 0);
    if (layoutEntries) *layoutEntries = w.layoutEntries;
    return after;
}

void dioClearFields() {
    FCB* fcb = currentFcb();
    fnl* level = currentFnl();
    if (!fcb || !fcb->fmap) return;
    // level cannot be null here, because a non-null fcb was read through it.
    ClearContext c{level, level->curfil};
    int ordinal = 0;
    bool packed = false, stop = false;
    walkBody(fcb->fmap, &packed, clearOne, &c, 0, &ordinal, false, &stop);
}

// Ordinals start at 0 and include skipped items: after two fields and three skipped items the next
// field is at 5. Answers -1 without a current FCB or map, or when the descriptor is not found.
int dioFieldPos(uint32_t descriptor) {
    FCB* fcb = currentFcb();
    if (!fcb || !fcb->fmap) return -1;
    FindContext c{descriptor, -1};
    int ordinal = 0;
    bool packed = false, stop = false;
    walkBody(fcb->fmap, &packed, findOne, &c, 0, &ordinal, false, &stop);
    return c.found;
}

namespace {
struct ListContext {
    void (*visit)(void*, uint32_t, int, int);
    void* context;
};
// Adapts a callback without a result; answering true keeps the walk going to the end.
bool listOne(void* context, uint32_t descriptor, int occurrence, int ordinal) {
    auto* c = static_cast<ListContext*>(context);
    c->visit(c->context, descriptor, occurrence, ordinal);
    return true;
}
}  // namespace

void dioListFields(const uint32_t* program,
                   void (*visit)(void* context, uint32_t descriptor, int occurrence, int ordinal),
                   void* context) {
    if (!program || !visit) return;
    ListContext c{visit, context};
    int ordinal = 0;
    bool packed = false, stop = false;
    walkBody(program, &packed, listOne, &c, 0, &ordinal, false, &stop);
}
