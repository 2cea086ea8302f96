// The object library of the SQL layer and its drivers: classes with single inheritance, reference
// counts and tables of operation slots; objects whose first field names their class; creation
// that initialises the base parts first and deletion that runs from the most derived class down
// to the root; and the layer's three memory primitives.
//
// Everything is per thread: each thread that starts the layer builds its own root class
// (BASE_CLASS, zemoBaseInit) and declares its own classes. No class record, handle or object is
// shared between threads, and nothing is locked.
//
// Class record (ZemoClassDef), owned by the library:
//
//   | field     | meaning                                                                      |
//   |-----------|------------------------------------------------------------------------------|
//   | cName     | 16 characters of the declared name; a 16-character name has no terminator   |
//   | base      | the base class's handle; null only for the root                              |
//   | userData  | the declarer's word, handed back by ZemoCUserData; never interpreted        |
//   | tableSize | bytes of the method table (8 per slot)                                       |
//   | refCount  | 0 for a fresh class (the declaring reference); +1 per subclass, live object |
//   |           | and ZemoCRef; released below 0 the class is freed                           |
//   | methods   | the slot table; an empty slot is null                                        |
//   | self      | the handle cell that holds this record                                       |
//
// A class handle (ZemoClass) is a separately allocated cell holding the record's address;
// operations on classes take handles, objects hold the record address in their header. Slots 0
// to 3 have one meaning in every class:
//
//   | slot | name      | called as               | result                                      |
//   |------|-----------|-------------------------|---------------------------------------------|
//   | 0    | VInit     | (object, creation args) | 16-bit: 1 initialised, anything else failed |
//   | 1    | VDel      | (object)                | non-zero: go on to the base; 0: stop here   |
//   | 2    | VSizeOf   | (creation args)         | bytes of a whole object, header included    |
//   | 3    | VClassOf  | (object)                | the handle of the class owning the table    |
//
// Creation arguments: one pointer to the family's record, handed unchanged to every level.
//
// While the base parts are initialised, and while an object is deleted, the header names the
// class whose VInit or VDel runs, so each level's operation sees its own table.
//
// Failures: an allocation that fails throws QGRC_NOMEM through the exception frames
// (zemo_xcpt.h), so every call that allocates must run inside a frame.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

// One slot of a method table. Slots are stored as this type and cast back to their own signature
// (ZemoSlotType below) by the only code that calls them: the library and the dispatchers.
using ZemoSlot = void (*)();
static_assert(sizeof(ZemoSlot) == 8, "a slot is 8 bytes of the method table");

struct ZemoClassDef;
using ZemoClass = ZemoClassDef**;

struct ZemoClassDef {
    char cName[16];
    ZemoClass base;
    void* userData;
    int16_t tableSize;
    int32_t refCount;
    ZemoSlot* methods;
    ZemoClass self;
};

// The first field of every object.
struct ZemoObjHeader {
    ZemoClassDef* cls;
};

// ---- the four slots of every class ---------------------------------------------------------
enum ZemoBaseSlot : int { ZEMO_VInit = 0, ZEMO_VDel = 1, ZEMO_VSizeOf = 2, ZEMO_VClassOf = 3 };
inline constexpr int kZemoBaseSlots = 4;

using ZemoVInitFn = int16_t (*)(void* object, const void* args);
using ZemoVDelFn = int16_t (*)(void* object);
using ZemoVSizeOfFn = size_t (*)(const void* args);
using ZemoVClassOfFn = ZemoClass (*)(void* object);

// The signature of slot S of a family (S is a value of the family's slot enum). Each family's
// header specialises it for every slot; ZEMO_BASE_SLOT_TYPES gives slots 0 to 3.
template <auto S>
struct ZemoSlotType;
#define ZEMO_SLOT_TYPE(slot, ...)      \
    template <>                        \
    struct ZemoSlotType<slot> {        \
        using type = __VA_ARGS__;      \
    }
#define ZEMO_BASE_SLOT_TYPES(vinit, vdel, vsizeof, vclassof) \
    ZEMO_SLOT_TYPE(vinit, ZemoVInitFn);                      \
    ZEMO_SLOT_TYPE(vdel, ZemoVDelFn);                        \
    ZEMO_SLOT_TYPE(vsizeof, ZemoVSizeOfFn);                  \
    ZEMO_SLOT_TYPE(vclassof, ZemoVClassOfFn)
ZEMO_BASE_SLOT_TYPES(ZEMO_VInit, ZEMO_VDel, ZEMO_VSizeOf, ZEMO_VClassOf);

// Slot `slot` of a class record: null when empty, beyond the table, or for a null record.
ZemoSlot zemoSlotRaw(const ZemoClassDef* cls, int slot);
// Stores `fn` in slot `slot` of the class; a slot beyond the class's table is misuse: traced and
// QGRC_FAIL thrown.
void zemoSetSlotRaw(ZemoClass handle, int slot, ZemoSlot fn);

// Fills slot S of a class with `fn`, which must have exactly slot S's signature.
template <auto S>
inline void zemoSetSlot(ZemoClass handle, typename ZemoSlotType<S>::type fn) {
    zemoSetSlotRaw(handle, int(S), reinterpret_cast<ZemoSlot>(fn));
}
// Fills slots 0 to 3 of a class (every family's are the same four).
inline void zemoSetBaseSlots(ZemoClass handle, ZemoVInitFn vinit, ZemoVDelFn vdel,
                             ZemoVSizeOfFn vsizeof, ZemoVClassOfFn vclassof) {
    zemoSetSlot<ZEMO_VInit>(handle, vinit);
    zemoSetSlot<ZEMO_VDel>(handle, vdel);
    zemoSetSlot<ZEMO_VSizeOf>(handle, vsizeof);
    zemoSetSlot<ZEMO_VClassOf>(handle, vclassof);
}
// Slot S of a class record with its own signature; null when empty.
template <auto S>
inline typename ZemoSlotType<S>::type zemoGetSlot(const ZemoClassDef* cls) {
    return reinterpret_cast<typename ZemoSlotType<S>::type>(zemoSlotRaw(cls, int(S)));
}
// Slot S of an object's class (the object starts with its header).
template <auto S, class Object>
inline typename ZemoSlotType<S>::type zemoObjSlot(const Object* object) {
    return zemoGetSlot<S>(reinterpret_cast<const ZemoObjHeader*>(object)->cls);
}

// Objects are plain records: standard layout and implicit lifetime, so that memory the library
// allocates and clears holds one (C++ members are held by pointer, made in VInit, freed in VDel).
template <class T>
inline constexpr bool kZemoObjectType =
    std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T> &&
    std::is_trivially_destructible_v<T>;

// ---- memory --------------------------------------------------------------------------------
// The allocator under the library, process-wide (default: the checked allocator). Tests install
// one that fails a chosen call; install it before threads start. Null members take the default;
// answers the one replaced.
struct ZemoMemory {
    void* (*alloc)(size_t size) = nullptr;
    void* (*realloc)(void* block, size_t size) = nullptr;
    void (*free)(void* block) = nullptr;
};
ZemoMemory zemoSetMemory(const ZemoMemory& memory);
// The installed allocator with every member filled (for the layer's own non-throwing uses).
const ZemoMemory& zemoMemory();

// A block of `size` bytes, not cleared; throws QGRC_NOMEM when the allocator fails.
void* ZemoAllocMem(size_t size);
// Frees *block and clears it; a null pointer or a null block is ignored.
void ZemoFreeMem(void** block);
template <class T>
inline void ZemoFreeMem(T** block) {
    void* p = *block;
    ZemoFreeMem(&p);
    *block = nullptr;
}
// Resizes `block` and answers its new address; throws QGRC_NOMEM, the old block then still valid.
void* ZemoReallocMem(void* block, size_t size);

// ---- classes -------------------------------------------------------------------------------
// Builds the thread's root class BASE_CLASS (no allocation; it is never freed) if it is not
// built yet. Its slots: VInit 1, VDel 1, VSizeOf the header's size, VClassOf its own handle.
void zemoBaseInit();
// The thread's BASE_CLASS handle (null before zemoBaseInit).
ZemoClass zemoBaseClass();

// Declares a class of `tableSize` bytes of slots on `base` (null: BASE_CLASS) and answers its
// handle. Its table starts with the base's slots and every further slot empty; the declarer then
// fills the slots its class defines. Runs in a frame of its own: a failure (an allocation, a
// table smaller than the base's: QGRC_FAIL) traces "ZemoCDeclare XCPT_CATCH", frees what it
// allocated and answers null with the status left pending, so that the normal end of the caller's
// enclosing frame throws it on.
ZemoClass ZemoCDeclare(const char* name, void* userData, ZemoClass base, int16_t tableSize);
// Drops one reference; when the count goes below 0 the class releases its base, frees its table,
// record and handle cell and clears *handle. BASE_CLASS is never freed. Null is ignored.
void ZemoCExit(ZemoClass* handle);
// Adds one reference and answers the class record (null for a null handle).
ZemoClassDef* ZemoCRef(ZemoClass handle);
// The base's handle; null for a null handle or the root.
ZemoClass ZemoCBase(ZemoClass handle);
// The object size the class's VSizeOf gives for `args`; 0 for a null handle.
size_t ZemoCSizeOf(ZemoClass handle, const void* args);
// The user word; null for a null handle.
void* ZemoCUserData(ZemoClass handle);

// ---- objects -------------------------------------------------------------------------------
// Creates an object of the class (memory null: allocated with the most derived VSizeOf and
// cleared) or initialises `memory` in place: VInit runs from the root down. Answers the object,
// or null when the class is null or a level's VInit failed; the levels already initialised are
// then undone (their VDel from that level's base down to the root), memory this call allocated is
// freed, and memory the caller gave is left to the caller. Each level that succeeded holds one
// reference on its class; a failed creation leaves every count as it was. A VInit that throws is
// undone the same way before the throw goes on.
void* ZemoObjCreate(void* memory, ZemoClass handle, const void* args);
// Deletes *object level by level from the most derived class: each level's VDel; a VDel answering
// 0 ends the deletion at once (memory, references and *object stay); otherwise the level's
// reference is released and the deletion goes on with the base. Past the root the memory is
// freed and *object cleared. Null is ignored; so is an object whose VClassOf answers null.
void ZemoObjDelete(void** object);
template <class T>
inline void ZemoObjDelete(T** object) {
    void* p = *object;
    ZemoObjDelete(&p);
    if (!p) *object = nullptr;
}
// For a VDel that disposes of its object itself and answers 0 (the object lives in memory of its
// own, a queue item's): releases the references the object holds on the header's class and every
// base, as a completed deletion would. The memory stays the caller's.
void ZemoObjReleaseLevels(void* object);
// Sets the header to the class record; answers the object, or null (header unchanged) when the
// object or the handle is null.
void* ZemoObjSetClass(void* object, ZemoClass handle);
// The handle the header's class's VClassOf answers; null for a null object.
ZemoClass ZemoObjClassOf(const void* object);
