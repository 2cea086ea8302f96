// The session's store of memory files (see memfile.h).
#include "kernel/fsi/memfile.h"

#include <string.h>

#include "kernel/config/config.h"
#include "kernel/fsi/fsi.h"
#include "kernel/fsi/fsi_session.h"

using namespace fsi_internal;

namespace {

constexpr int kDefaultRecords = 50;
constexpr char kRecordCountKey[] = "kalvo.virtualMachine.vm.private.memoryFileRecordCount";

// Returns the address of the pointer that leads to the entry, not the entry itself, so that
// memunlink can unhook it without tracking a predecessor, at the list head as well. Null means no
// such name. Lengths are compared first, so memcmp never runs past the shorter name.
MemStoreEntry** findLink(MemStore& store, const void* name, size_t nameLength) {
    for (MemStoreEntry** link = &store.files; *link; link = &(*link)->next) {
        const MemStoreEntry* e = *link;
        if (e->nameLength == nameLength && memcmp(e->name, name, nameLength) == 0) return link;
    }
    return nullptr;
}

size_t keyBytes(const MEMFILE* file) { return static_cast<size_t>(file->keySize); }

uint16_t dataLengthOf(const void* node) {
    uint16_t n;
    memcpy(&n, node, sizeof n);
    return n;
}

// A data node for `data`; FS_ERECSIZE when it does not fit, FS_EMEMORY without a node.
uint16_t newDataNode(MEMFILE* file, const void* data, size_t length, void** out) {
    // The 2 is the length prefix stored in front of the data: a data size of 20 takes at most 18
    // bytes. The prefix is 16 bits wide, hence the second limit. Both are tested before a node is
    // taken, so a refusal leaves the pool as it was.
    if (length + 2 > static_cast<size_t>(file->dataSize) || length > UINT16_MAX) {
        return FS_ERECSIZE;
    }
    auto* node = static_cast<unsigned char*>(poolGet(&file->data));
    if (!node) return FS_EMEMORY;
    const uint16_t n = static_cast<uint16_t>(length);
    memcpy(node, &n, sizeof n);
    // With length 0 the data pointer is not touched and may be null.
    if (length) memcpy(node + 2, data, length);
    *out = node;
    return 0;
}

uint16_t copyOut(const AVLNODE* node, void* buffer, size_t size, size_t* length) {
    if (!node->data) {
        *length = 0;
        if (size) static_cast<char*>(buffer)[0] = '\0';
        return 0;
    }
    // The length is reported before the size check, so a caller that gets FS_EBUFSIZE knows how
    // large a buffer to bring. The buffer is left unwritten in that case, and no NUL is added
    // after the data on success.
    const uint16_t n = dataLengthOf(node->data);
    *length = n;
    if (n > size) return FS_EBUFSIZE;
    memcpy(buffer, static_cast<const unsigned char*>(node->data) + 2, n);
    return 0;
}

// Does not touch the store's list, so a registered file must be unhooked first. Key nodes point
// into the data pool, and the two are released together.
void freeFile(MEMFILE* file) {
    avlStoreClear(&file->keys);
    poolFree(&file->data);
    fsFree(file);
}

// Expects typeName and blocks to have been filled in by memunlink, and resets both at the end.
void writeFileStats(MEMFILE* file, const MemStoreEntry& e, int defaultRecords) {
    SafeText name;
    safeText(&name, e.name, e.nameLength, 2000, false);
    trace(fsiCode(8), "%s File type: %s, Name: %s\n", kTagInfo, file->typeName, name.text);
    trace(fsiCode(8), "%s  Record key size:  %d bytes (plus %d byte overhead)\n", kTagInfo,
          file->keySize, file->keyOverhead);
    trace(fsiCode(8), "%s  Record data size: %d bytes (plus %d byte overhead)\n", kTagInfo,
          file->dataSize, file->dataOverhead);
    const int64_t a = static_cast<int64_t>(file->blocks) * defaultRecords;
    trace(fsiCode(8), "%s  Record stats: Peak records used: %d, allocated: %lld\n", kTagInfo,
          file->peak, static_cast<long long>(a));
    // Size plus overhead is the aligned node size, so this is the pool space one record takes.
    // With 4-byte keys and data size 20 it is 48 + 24 = 72 bytes; a peak of 4 records in 2 blocks
    // of 3 gives 288 of 432 bytes, shown as 66%.
    const int64_t c = file->keySize + file->keyOverhead + file->dataSize + file->dataOverhead;
    // Also keeps the percentage below from dividing by zero.
    if (a * c <= 0) {
        trace(fsiCode(8), "%s  No records allocated to this memory file.\n", kTagInfo);
    } else {
        const int64_t used = c * file->peak;
        trace(fsiCode(8),
              "%s  Peak space used: %lld bytes, allocated: %lld bytes. [%lld%% occupancy]\n",
              kTagInfo, static_cast<long long>(used), static_cast<long long>(a * c),
              static_cast<long long>(used * 100 / (a * c)));
    }
    trace(fsiCode(8),
          "%s   [%d block(s) allocated @ %d records each, plus %d byte block overhead]\n\n",
          kTagInfo, file->blocks, defaultRecords, 16);
    file->typeName = nullptr;
    file->blocks = 0;
}

}  // namespace

// Uses currentSession, which may be null, so it can be called before a session exists.
int memDefaultRecords() {
    Session* s = currentSession();
    return s && s->store.defaultRecords > 0 ? s->store.defaultRecords : kDefaultRecords;
}

void memInit(int recordsPerBlock) {
    MemStore& store = session().store;
    if (recordsPerBlock < 1) {
        // The configured value is consulted only when the caller gives no count, and the cap of
        // 250 applies to it alone; a count passed in is taken as it is.
        recordsPerBlock = getConfigInt(kRecordCountKey);
        if (recordsPerBlock < 1) recordsPerBlock = kDefaultRecords;
        if (recordsPerBlock > 250) recordsPerBlock = 250;
    }
    store.defaultRecords = recordsPerBlock;
    store.peakUsed = 0;
    store.peakAllocated = 0;
    // Only the list head is reset and nothing is freed, so files must have been unlinked
    // beforehand.
    store.files = nullptr;
}

MEMFILE* memlookup(const void* name, size_t nameLength) {
    MemStoreEntry** link = findLink(session().store, name, nameLength);
    return link ? (*link)->file : nullptr;
}

MEMFILE* memcreat(const void* name, size_t nameLength, int keySize, int dataSize,
                  int recordsPerBlock) {
    MemStore& store = session().store;
    // The lookup comes before the size checks, so an existing file is returned even when the sizes
    // asked for differ from its own or are out of range.
    if (MemStoreEntry** link = findLink(store, name, nameLength)) return (*link)->file;
    if (keySize < 0 || keySize > 255 || dataSize < 0) return nullptr;
    if (recordsPerBlock < 1) recordsPerBlock = memDefaultRecords();
    MEMFILE* file = nullptr;
    if (fsMalloc(&file, sizeof *file)) return nullptr;
    // Starts the counters at 0 and the pools empty, so freeFile can be used on a file that is only
    // partly built.
    memset(file, 0, sizeof *file);
    if (avlStoreInit(&file->keys, keySize, recordsPerBlock) != 0) {
        fsFree(file);
        return nullptr;
    }
    if (poolStart(&file->data, dataSize, recordsPerBlock) != 0) {
        freeFile(file);
        return nullptr;
    }
    MemStoreEntry* entry = nullptr;
    if (fsMalloc(&entry, sizeof *entry)) {
        freeFile(file);
        return nullptr;
    }
    entry->name = nullptr;
    // An empty name still gets a one-byte allocation, so the name pointer is a real block that
    // memunlink can free.
    if (fsMalloc(&entry->name, nameLength ? nameLength : 1)) {
        fsFree(entry);
        freeFile(file);
        return nullptr;
    }
    if (nameLength) memcpy(entry->name, name, nameLength);
    entry->nameLength = nameLength;
    entry->file = file;
    // The entry is linked in only after each allocation has succeeded, so a failure above never
    // leaves a half-built file in the list.
    entry->next = store.files;
    store.files = entry;
    file->keySize = keySize;
    // For a 4-byte key the node is 44 bytes, aligned to 48, which makes the overhead 44.
    file->keyOverhead = file->keys.nodes.alignedSize - keySize;
    file->dataSize = dataSize;
    file->dataOverhead = file->data.alignedSize - dataSize;
    return file;
}

uint16_t memclear(const void* name, size_t nameLength) {
    MEMFILE* file = memlookup(name, nameLength);
    if (!file) return FS_ENOTFOUND;
    // Sampled before the pools are freed, or this file's space would be missing from the store's
    // peaks. The file stays registered, its MEMFILE pointer stays valid, and later writes add
    // blocks again.
    memHeapSample();
    avlStoreClear(&file->keys);
    poolFree(&file->data);
    file->inUse = 0;
    file->peak = 0;
    return 0;
}

// The name may be the entry's own buffer, as memfileTerm passes it, so it must not be read once
// the entry's name is freed. Statistics are written first because they need the pools and the name
// alive. A nonzero sampled means the caller has already taken the heap sample.
uint16_t memunlink(const void* name, size_t nameLength, int sampled, const char* typeName) {
    Session& s = session();
    MemStoreEntry** link = findLink(s.store, name, nameLength);
    if (!link) return FS_ENOTFOUND;
    MemStoreEntry* entry = *link;
    MEMFILE* file = entry->file;
    if (fsiLevel() >= 8) {
        if (!sampled) memHeapSample();
        file->typeName = typeName;
        poolStats(&file->keys.nodes, nullptr, nullptr, &file->blocks);
        writeFileStats(file, *entry, s.store.defaultRecords);
    }
    *link = entry->next;
    fsFree(entry->name);
    fsFree(entry);
    freeFile(file);
    return 0;
}

// The data node is filled before the tree is touched, so running out of memory leaves an existing
// record with its old data, and no key is added without data.
uint16_t memwrite(MEMFILE* file, const void* key, const void* data, size_t dataLength) {
    void* dataNode = nullptr;
    const uint16_t rc = newDataNode(file, data, dataLength, &dataNode);
    if (rc) return rc;
    AVLNODE* node = avlInsert(&file->keys, avlCompareBytes, key, keyBytes(file));
    if (!node) {
        // The data node is not yet attached to anything, so it has to go back here or it would
        // stay in use until the pool is freed.
        poolPut(&file->data, dataNode);
        return FS_EMEMORY;
    }
    // A key is new exactly when its node has no data yet (every stored record carries a node).
    const bool isNew = node->data == nullptr;
    if (node->data) poolPut(&file->data, node->data);
    node->data = dataNode;
    if (isNew) {
        file->inUse++;
        if (file->inUse > file->peak) file->peak = file->inUse;
    }
    return 0;
}

uint16_t memrewrite(MEMFILE* file, const void* key, const void* data, size_t dataLength) {
    // Checked before the lookup, so oversized data gives FS_ERECSIZE even when the key is absent.
    if (dataLength + 2 > static_cast<size_t>(file->dataSize)) return FS_ERECSIZE;
    AVLNODE* node = avlFind(&file->keys, avlCompareBytes, key, keyBytes(file));
    if (!node) return FS_ENOTFOUND;
    void* dataNode = nullptr;
    const uint16_t rc = newDataNode(file, data, dataLength, &dataNode);
    if (rc) return rc;
    // The old node is released only after the new one is filled. A replacement therefore needs a
    // spare node for a moment, but a failure keeps the old data.
    if (node->data) poolPut(&file->data, node->data);
    node->data = dataNode;
    return 0;
}

namespace {
// The removal callback has no context argument, so memdelet passes the file through this variable,
// set just around avlDelete. Being thread-local, it keeps deletions on different threads apart.
thread_local MEMFILE* deletingFrom = nullptr;
void giveBackData(const void*, AVLNODE* node) {
    if (node->data) poolPut(&deletingFrom->data, node->data);
    node->data = nullptr;
}
}  // namespace

uint16_t memdelet(MEMFILE* file, const void* key) {
    deletingFrom = file;
    const int found = avlDelete(&file->keys, avlCompareBytes, key, giveBackData, &file->keys.nodes,
                                keyBytes(file));
    deletingFrom = nullptr;
    if (!found) return FS_ENOTFOUND;
    // The peak is left alone, since it records the highest count since creation or the last clear.
    file->inUse--;
    return 0;
}

uint16_t memread(MEMFILE* file, const void* key, void* buffer, size_t size, size_t* length) {
    *length = 0;
    const AVLNODE* node = avlFind(&file->keys, avlCompareBytes, key, keyBytes(file));
    if (!node) return FS_ENOTFOUND;
    return copyOut(node, buffer, size, length);
}

uint16_t memreadnext(MEMFILE* file, void* key, void* buffer, size_t size, size_t* length) {
    *length = 0;
    const AVLNODE* node = avlFindGreater(&file->keys, avlCompareBytes, key, keyBytes(file));
    if (!node) return FS_ENOTFOUND;
    const uint16_t rc = copyOut(node, buffer, size, length);
    // The key moves on only after a successful copy. On FS_EBUFSIZE it keeps its value, so the
    // same call with a larger buffer gets the same record instead of skipping it. The given key
    // need not exist, so a scan can go on after its current record is deleted.
    if (rc == 0) memcpy(key, node->key, keyBytes(file));
    return rc;
}

const MEMFILE* memstat(const void* name, size_t nameLength) {
    MEMFILE* file = memlookup(name, nameLength);
    if (file) poolStats(&file->keys.nodes, nullptr, nullptr, &file->blocks);
    return file;
}

void memHeapSample() {
    if (fsiLevel() < 8) return;
    MemStore& store = session().store;
    int64_t allocated = 0, used = 0;
    for (const MemStoreEntry* e = store.files; e; e = e->next) {
        int64_t a, u;
        poolStats(&e->file->keys.nodes, &a, &u, nullptr);
        allocated += a;
        used += u;
        poolStats(&e->file->data, &a, &u, nullptr);
        allocated += a;
        used += u;
    }
    // The two peaks are raised separately and may come from different samples. Pools here shrink
    // only on clear and unlink, which is why sampling just before those catches the highest
    // allocation.
    if (used > store.peakUsed) store.peakUsed = used;
    if (allocated > store.peakAllocated) store.peakAllocated = allocated;
}

void memfileTerm() {
    Session* s = currentSession();
    if (!s) return;
    // One sample with all files still present is enough, so the unlinks below pass 1 to skip their
    // own.
    memHeapSample();
    // memunlink removes the head entry on each turn, so the loop takes the head afresh and must
    // not use e after the call.
    while (s->store.files) {
        const MemStoreEntry* e = s->store.files;
        memunlink(e->name, e->nameLength, 1, "MEMORY");
    }
    if (fsiLevel() < 8) return;
    trace(fsiCode(8), "%s Memory file statistics\n", kTagInfo);
    trace(fsiCode(8),
          "%s  Default records allocated per block: %d. [Modify via MEMFILE_RECORD_COUNT]\n",
          kTagInfo, s->store.defaultRecords);
    if (s->store.peakAllocated <= 0) {
        trace(fsiCode(8), "%s  No memory files used.\n\n", kTagInfo);
    } else {
        trace(fsiCode(8),
              "%s  %lldK of heap space used at a peak allocation of %lldK (%lld%% occupancy)\n\n",
              kTagInfo, static_cast<long long>(s->store.peakUsed / 1024),
              static_cast<long long>(s->store.peakAllocated / 1024),
              static_cast<long long>(s->store.peakUsed * 100 / s->store.peakAllocated));
    }
}

int memFileCount() {
    Session* s = currentSession();
    int n = 0;
    for (const MemStoreEntry* e = s ? s->store.files : nullptr; e; e = e->next) ++n;
    return n;
}
