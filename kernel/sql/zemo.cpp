// The object library (zemo.h).
#include "kernel/sql/zemo.h"

#include <string.h>

#include "kernel/sql/qgstatus.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Implements a small object system with single inheritance, reference-counted classes and
// replaceable memory functions. A class handle points to a cell that points to the class record,
// and an object begins with a header naming the record of its current level. Creation climbs from
// the root to the class, running VInit and taking a reference at each level; deletion walks back
// down, running VDel and releasing them. The root record lives in sqlState() and must be set up by
// zemoBaseInit before a class is declared without a base. Running out of memory throws, though
// ZemoCDeclare turns that into null.
void* checkedAlloc(size_t size) { return xmalloc(size, __FILE__, __LINE__); }
void* checkedRealloc(void* block, size_t size) { return xrealloc(block, size, __FILE__, __LINE__); }
void checkedFree(void* block) { xfree(block, __FILE__, __LINE__); }

// Replaces each missing function by its checked default, so a caller may override only some of the
// three.
ZemoMemory filled(const ZemoMemory& m) {
    ZemoMemory t = m;
    if (!t.alloc) t.alloc = checkedAlloc;
    if (!t.realloc) t.realloc = checkedRealloc;
    if (!t.free) t.free = checkedFree;
    return t;
}

// Filled on first use. Blocks are freed by the set in force at that moment, so a set put in while
// blocks are outstanding must be able to free them.
ZemoMemory& memory() {
    static ZemoMemory m = filled(ZemoMemory{});
    return m;
}

// ---- BASE_CLASS ----------------------------------------------------------------------------
int16_t baseVInit(void*, const void*) { return 1; }
int16_t baseVDel(void*) { return 1; }
size_t baseVSizeOf(const void*) { return sizeof(ZemoObjHeader); }
// Derived tables start as copies of their base's, so a class that leaves this slot alone has its
// objects deleted as root objects: its own VDel is skipped and its reference kept.
ZemoClass baseVClassOf(void*) { return zemoBaseClass(); }

bool isRoot(const ZemoClassDef* cls) { return cls == &sqlState().baseDef; }

ZemoClassDef* headerOf(const void* object) {
    return static_cast<const ZemoObjHeader*>(object)->cls;
}
void setHeader(void* object, ZemoClassDef* cls) { static_cast<ZemoObjHeader*>(object)->cls = cls; }

// Works on a copy of the handle, because ZemoCExit clears the handle it is given and cls->self may
// by then lie in a freed record.
void releaseRecord(ZemoClassDef* cls) {
    if (!cls) return;
    ZemoClass self = cls->self;
    ZemoCExit(&self);
}

// Undoes the levels of a partly made object from the header's class down to the root, each with
// its VDel; memory is never freed here. A VDel answering 0 stops.
void undoLevels(void* object) {
    for (;;) {
        ZemoClassDef* cls = headerOf(object);
        if (!cls) return;
        auto vdel = zemoGetSlot<ZEMO_VDel>(cls);
        if (vdel && vdel(object) == 0) return;
        // Read before the release, which may free the record. The header then moves down, so the
        // next VDel finds its own class there.
        ZemoClass base = cls->base;
        releaseRecord(cls);
        if (!base) return;
        setHeader(object, *base);
    }
}

// Undoes the levels below the one whose VInit the header names (that one has no reference yet).
void undoFrom(void* object) {
    ZemoClassDef* cls = headerOf(object);
    if (!cls || !cls->base) return;
    setHeader(object, *cls->base);
    undoLevels(object);
}

// Initialises the levels of `cls` on `object` root first; false after a failure (undone).
bool createLevels(void* object, ZemoClassDef* cls, const void* args) {
    if (cls->base && !createLevels(object, *cls->base, args)) return false;
    setHeader(object, cls);
    auto vinit = zemoGetSlot<ZEMO_VInit>(cls);
    if (vinit && vinit(object, args) == 1) {
        ++cls->refCount;
        return true;
    }
    if (cls->base) {
        setHeader(object, *cls->base);
        undoLevels(object);
    }
    return false;
}

}  // namespace

// The old set is returned so that a caller can put it back later.
ZemoMemory zemoSetMemory(const ZemoMemory& m) {
    const ZemoMemory old = memory();
    memory() = filled(m);
    return old;
}
const ZemoMemory& zemoMemory() { return memory(); }

// ---- memory --------------------------------------------------------------------------------

void* ZemoAllocMem(size_t size) {
    // A size of 0 becomes 1, because an allocator may answer null for 0 and that would be taken
    // for exhaustion. The block is not cleared; callers do that.
    void* block = memory().alloc(size ? size : 1);
    if (!block) {
        ZemoTrace("ZemoAllocMem: XCPT_THROW - out of memory (%lx bytes)\n",
                  static_cast<unsigned long>(size));
        ZemoXcptThrow(QGRC_NOMEM);
    }
    zemoTraceAt(15, "ZemoAllocMem address %p (%lx bytes)\n", block,
                static_cast<unsigned long>(size));
    return block;
}

// Also clears the caller's pointer, so a repeated call does nothing.
void ZemoFreeMem(void** block) {
    if (!block || !*block) return;
    zemoTraceAt(15, "ZemoFreeMem address %p\n", *block);
    memory().free(*block);
    *block = nullptr;
}

void* ZemoReallocMem(void* block, size_t size) {
    void* grown = memory().realloc(block, size ? size : 1);
    if (!grown) {
        ZemoTrace("ZemoReallocMem: XCPT_THROW - out of memory (%lx bytes)\n",
                  static_cast<unsigned long>(size));
        ZemoXcptThrow(QGRC_NOMEM);
    }
    zemoTraceAt(15, "ZemoReallocMem oblock:%p: nblock:%p: size:%lx:", block, grown,
                static_cast<unsigned long>(size));
    return grown;
}

// ---- slots ---------------------------------------------------------------------------------

ZemoSlot zemoSlotRaw(const ZemoClassDef* cls, int slot) {
    // tableSize counts bytes: with 8-byte slots a table of 32 holds slots 0 to 3, since 3 * 8 = 24
    // is below 32 and 4 * 8 is not.
    if (!cls || !cls->methods || slot < 0 || slot * int(sizeof(ZemoSlot)) >= cls->tableSize) {
        return nullptr;
    }
    return cls->methods[slot];
}

// Changes this class alone. Classes derived earlier hold copies of the table and keep the old
// function, so slots are to be set before deriving.
void zemoSetSlotRaw(ZemoClass handle, int slot, ZemoSlot fn) {
    ZemoClassDef* cls = handle ? *handle : nullptr;
    if (!cls || slot < 0 || slot * int(sizeof(ZemoSlot)) >= cls->tableSize) {
        ZemoTrace("zemoSetSlot: XCPT_THROW - slot %d beyond the table of %.16s\n", slot,
                  cls ? cls->cName : "(none)");
        ZemoXcptThrow(QGRC_FAIL);
    }
    cls->methods[slot] = fn;
}

// ---- classes -------------------------------------------------------------------------------

void zemoBaseInit() {
    SqlThreadState& s = sqlState();
    // Makes repeated calls harmless; a second setup would wipe the root's reference count.
    if (s.baseCell) return;
    ZemoClassDef& def = s.baseDef;
    def = ZemoClassDef{};
    memcpy(def.cName, "BASE_CLASS", 10);
    def.tableSize = kZemoBaseSlots * sizeof(ZemoSlot);
    def.methods = s.baseTable;
    s.baseTable[ZEMO_VInit] = reinterpret_cast<ZemoSlot>(&baseVInit);
    s.baseTable[ZEMO_VDel] = reinterpret_cast<ZemoSlot>(&baseVDel);
    s.baseTable[ZEMO_VSizeOf] = reinterpret_cast<ZemoSlot>(&baseVSizeOf);
    s.baseTable[ZEMO_VClassOf] = reinterpret_cast<ZemoSlot>(&baseVClassOf);
    s.baseCell = &def;
    // The root's cell is a field of the state, not an allocated block, and its base stays null,
    // which is what ends the walks over the levels.
    def.self = &s.baseCell;
}

ZemoClass zemoBaseClass() {
    SqlThreadState& s = sqlState();
    return s.baseCell ? &s.baseCell : nullptr;
}

ZemoClass ZemoCDeclare(const char* name, void* userData, ZemoClass base, int16_t tableSize) {
    ZemoTraceScope scope("ZemoCDeclare");
    // Declared outside the protected step so that the failure step can free whatever was allocated
    // by then; those still null are skipped.
    ZemoClass cell = nullptr;
    ZemoClassDef* def = nullptr;
    ZemoSlot* table = nullptr;
    return zemoProtect(
        [&]() -> ZemoClass {
            cell = static_cast<ZemoClass>(ZemoAllocMem(sizeof(ZemoClassDef*)));
            *cell = nullptr;
            if (!base) base = zemoBaseClass();
            if (!base || !*base) {
                ZemoTrace("ZemoCDeclare: XCPT_THROW - no base class\n");
                ZemoXcptThrow(QGRC_FAIL);
            }
            const ZemoClassDef* baseDef = *base;
            // The base's whole table is copied in below, so a smaller one would be overrun.
            if (tableSize < baseDef->tableSize) {
                ZemoTrace("ZemoCDeclare: XCPT_THROW - table of %d bytes below its base's %d\n",
                          tableSize, baseDef->tableSize);
                ZemoXcptThrow(QGRC_FAIL);
            }
            def = static_cast<ZemoClassDef*>(ZemoAllocMem(sizeof(ZemoClassDef)));
            *def = ZemoClassDef{};
            // A name that fills the field leaves no terminator, which is why the traces print it
            // with %.16s.
            strncpy(def->cName, name ? name : "", sizeof def->cName);
            def->base = base;
            def->userData = userData;
            def->tableSize = tableSize;
            // The declaration itself is the reference that 0 stands for: the first ZemoCExit
            // without objects or derived classes takes the count to -1 and frees the class.
            def->refCount = 0;
            table = static_cast<ZemoSlot*>(ZemoAllocMem(size_t(tableSize)));
            // Slots beyond the base's stay null until zemoSetSlotRaw fills them.
            memset(table, 0, size_t(tableSize));
            memcpy(table, baseDef->methods, size_t(baseDef->tableSize));
            def->methods = table;
            def->self = cell;
            *cell = def;
            // Taken after the last allocation, so the failure step has no base reference to give
            // back.
            ZemoCRef(base);
            zemoTraceAt(1, "<< ZemoCDeclare: cName %p, Class handle %p, def %p\n",
                        static_cast<void*>(def->cName), static_cast<void*>(cell),
                        static_cast<void*>(def));
            return cell;
        },
        [&](int32_t) -> ZemoClass {
            zemoTraceAt(1, "ZemoCDeclare XCPT_CATCH");
            ZemoFreeMem(&table);
            ZemoFreeMem(&def);
            ZemoFreeMem(&cell);
            return nullptr;
        });
}

void ZemoCExit(ZemoClass* handle) {
    if (!handle || !*handle || !**handle) return;
    ZemoClassDef* cls = **handle;
    zemoTraceAt(15, "ZemoCExit (class %p)", static_cast<void*>(*handle));
    // With one object alive the count is 1: the owner's exit makes it 0, the object's deletion -1,
    // and only then is the class freed. The root is kept at any count, as its record is part of
    // the thread state.
    if (--cls->refCount >= 0 || isRoot(cls)) return;
    ZemoClass base = cls->base;
    ZemoClass cell = *handle;
    // Gives back the reference taken at declaration, which may free the base in turn. The cell
    // goes too, so other copies of the handle are void afterwards.
    ZemoCExit(&base);
    ZemoFreeMem(&cls->methods);
    *cell = nullptr;
    ZemoFreeMem(&cls);
    ZemoFreeMem(&cell);
    *handle = nullptr;
}

ZemoClassDef* ZemoCRef(ZemoClass handle) {
    if (!handle || !*handle) return nullptr;
    ++(*handle)->refCount;
    return *handle;
}

ZemoClass ZemoCBase(ZemoClass handle) { return handle && *handle ? (*handle)->base : nullptr; }

// The arguments are passed on, so a class can size an object by what it is created with.
size_t ZemoCSizeOf(ZemoClass handle, const void* args) {
    if (!handle || !*handle) return 0;
    auto sizeOf = zemoGetSlot<ZEMO_VSizeOf>(*handle);
    return sizeOf ? sizeOf(args) : 0;
}

void* ZemoCUserData(ZemoClass handle) { return handle && *handle ? (*handle)->userData : nullptr; }

// ---- objects -------------------------------------------------------------------------------

void* ZemoObjCreate(void* memoryGiven, ZemoClass handle, const void* args) {
    if (!handle || !*handle) return nullptr;
    ZemoClassDef* cls = *handle;
    zemoTraceAt(1, ">> ZemoObjCreate:%.16s", cls->cName);
    void* object = memoryGiven;
    if (!object) {
        const size_t size = ZemoCSizeOf(handle, args);
        object = ZemoAllocMem(size < sizeof(ZemoObjHeader) ? sizeof(ZemoObjHeader) : size);
        memset(object, 0, size < sizeof(ZemoObjHeader) ? sizeof(ZemoObjHeader) : size);
    }
    bool made = false;
    try {
        made = createLevels(object, cls, args);
    } catch (...) {
        // A VInit that throws (a level creating a queue when memory runs out): the levels below
        // it are undone and memory this call allocated is freed before the throw goes on.
        undoFrom(object);
        if (!memoryGiven) ZemoFreeMem(&object);
        throw;
    }
    if (!made) {
        if (!memoryGiven) ZemoFreeMem(&object);
        return nullptr;
    }
    zemoTraceExitLine("ZemoObjCreate");
    return object;
}

// The block is freed at the root even when the caller supplied it to ZemoObjCreate, so it must be
// one that ZemoFreeMem can take.
void ZemoObjDelete(void** objectPointer) {
    if (!objectPointer || !*objectPointer) return;
    void* object = *objectPointer;
    zemoTraceAt(15, "ZemoObjDelete(%p)", object);
    for (;;) {
        ZemoClass handle = ZemoObjClassOf(object);
        if (!handle || !*handle) return;
        ZemoClassDef* cls = *handle;
        auto vdel = zemoGetSlot<ZEMO_VDel>(cls);
        // An answer of 0 ends the deletion here: the memory, the pointer and the references of
        // this level and those below it stay.
        if (vdel && vdel(object) == 0) return;
        ZemoClass base = cls->base;
        ZemoCExit(&handle);
        if (!base) {
            ZemoFreeMem(objectPointer);
            return;
        }
        setHeader(object, *base);
    }
}

// Gives back the class references without running VDel or freeing memory. The header is left as it
// was and may name a freed class afterwards.
void ZemoObjReleaseLevels(void* object) {
    if (!object) return;
    for (ZemoClassDef* cls = headerOf(object); cls;) {
        ZemoClass base = cls->base;
        releaseRecord(cls);
        cls = base ? *base : nullptr;
    }
}

// Moves no references, so a later deletion releases the levels of the new class, not those counted
// at creation.
void* ZemoObjSetClass(void* object, ZemoClass handle) {
    if (!object || !handle || !*handle) return nullptr;
    setHeader(object, *handle);
    return object;
}

// Answers through the class's own VClassOf, so the result is what that slot says rather than the
// header itself.
ZemoClass ZemoObjClassOf(const void* object) {
    if (!object) return nullptr;
    ZemoClassDef* cls = headerOf(object);
    auto classOf = zemoGetSlot<ZEMO_VClassOf>(cls);
    return classOf ? classOf(const_cast<void*>(object)) : nullptr;
}
