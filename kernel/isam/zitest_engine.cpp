/*
 * Takes the shared layer through its start as one chain under the configuration lock: the first
 * non-zero code skips the later steps and becomes the result, and steps already done stay in place
 * until stopEngine. Between start and stop, catalogFile finds or claims an entry under the
 * catalogue's lock and opens its disk file. For an empty file formatFile must follow, since it
 * lays out the pages from the sizes stored in that entry.
 */
#include "kernel/isam/zitest_engine.h"

#include <sys/stat.h>

#include "platform/eventlog/eventlog.h"

namespace zitest {

int startEngine(const ZISHMHDR* config, bool serving) {
    ZISHMHDR c;
    if (config) c = *config;
    else ziConfigDefaults(c);
    if (ziCfgLock() != 0) return 137;
    bool raised = false;
    int rc = ziShmOpen(c, raised);
    if (rc == 0 && ziShmHeapOpen() != 0) rc = 137;
    if (rc == 0) rc = ziCatalogBuild();
    if (rc == 0 && ziMutexAdd(1) < 0) rc = 137;  // the file-id table's lock
    if (rc == 0) rc = ziDiskTableOpen();
    if (rc == 0) rc = ziPageBuffersOpen(serving);
    // Started last: the writer's flush walks the catalogue, the disk table and the page buffers.
    if (rc == 0 && serving) rc = ziPageThreadsStart();
    if (rc == 0) ziShmHeader()->initialised = 1;
    ziCfgUnlock();
    return rc;
}

void stopEngine() {
    ziCfgLock();
    // Stopped first, because the writer flushes once more on its way out and still needs the
    // buffers and disk files closed below.
    ziPageThreadsStop();
    ziCatalogCloseLocks();
    ziPageBuffersClose();
    ziDiskTableClose();
    ziShmRemoveIfLast();
    ziCfgUnlock();
}

ZICATALOG* catalogFile(const std::string& path, int keyLength, int pageSize, int* error) {
    int dummy = 0;
    int& err = error ? *error : dummy;
    ZICATALOGHDR* hdr = ziCatalogHeader();
    if (!hdr) return err = 137, nullptr;
    // The same path gives the same id in every process (the real ids come from the name tables).
    uint32_t hash = 2166136261u;
    for (unsigned char ch : path) hash = (hash ^ ch) * 16777619u;
    // Ids run from 0x10000 to 0x17FFF; an empty path keeps the start value 0x811C9DC5 and gives
    // 0x11DC5.
    const int32_t id = static_cast<int32_t>(0x10000 | (hash & 0x7FFF));
    ZICATALOG* entry = nullptr;
    bool known = false;
    ziLockAcquire(&hdr->lock, 1);
    // The whole table is searched for the id before a free entry is taken, or a gap ahead of the
    // match would give the file a second entry.
    for (int i = 0; i < ziCatalogCount() && !entry; ++i) {
        ZICATALOG* e = ziCatalogEntry(i);
        if ((e->flags & ZICAT_CATALOGUED) && e->fileId == id) entry = e, known = true;
    }
    for (int i = 0; i < ziCatalogCount() && !entry; ++i) {
        ZICATALOG* e = ziCatalogEntry(i);
        if (!(e->flags & ZICAT_CATALOGUED)) entry = e;
    }
    if (entry && known) {
        ++entry->openCount;
    } else if (entry) {
        entry->fileId = id;
        entry->flags = ZICAT_CATALOGUED | ZICAT_OPEN | (ziPageWriterRunning() ? ZICAT_DEFERRED : 0);
        entry->openCount = 1;
    }
    ziLockRelease(&hdr->lock);
    if (!entry) return err = 143, nullptr;
    err = ziDiskOpen(entry->diskFile, path.c_str(), 0);
    if (err != 0) return nullptr;
    // A known entry keeps its sizes; the arguments are ignored.
    if (known) return entry;
    entry->fileSize = static_cast<int32_t>(ziDiskSize(entry->diskFile));
    if (entry->fileSize == 0) {
        entry->keyLength = static_cast<uint16_t>(keyLength);
        entry->pageSize = static_cast<uint16_t>(pageSize);
        // Height 1 is the root's level above one leaf, which ziTreeSearch checks on each locked
        // descent.
        entry->height = 1;
        entry->freeHead = 0;
        return entry;
    }
    uint8_t bytes[ZI_FILE_HEADER_SIZE] = {};
    ZIFILEHDR h;
    // A file too short for its header is no ISAM file.
    err = ziDiskRead(entry->diskFile, ZI_FILE_HEADER_AT, bytes, sizeof bytes) == 0
              ? ziDecodeFileHeader(bytes, sizeof bytes, h)
              : 101;
    if (err != 0) return nullptr;
    entry->keyLength = h.keyLength;
    entry->pageSize = h.pageSize;
    entry->freeHead = h.freeHead;
    entry->height = h.height;
    return entry;
}

int formatFile(ZICATALOG* file) {
    ZIBUFFER* root = nullptr;
    ZIBUFFER* leaf = nullptr;
    int rc = ziPageNew(file, 1, &root);
    if (rc != 0) return rc;
    ziLayoutNewRoot(root->image, file->keyLength, file->pageSize);
    rc = ziPageRelease(file, root);
    // The root is already released here, so a failure leaves no page held.
    if (rc == 0) rc = ziPageNew(file, 1, &leaf);
    if (rc != 0) return rc;
    ziLayoutNewLeaf(leaf->image, file->keyLength);
    return ziPageRelease(file, leaf);
}

std::string events() {
    const std::string path = platform::eventlog::eventFilePath("ZanIsam");
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return "";
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    fclose(f);
    return text;
}

}  // namespace zitest
