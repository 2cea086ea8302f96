// The kernel's adapters of the file-system interface: kernel file kinds to drivers and paths,
// key descriptions, modes, lock retries, and FS errors into the kernel's error variables.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/messages.h"
#include "kernel/base/zmstr.h"
#include "kernel/base/env.h"
#include "kernel/config/config.h"
#include "kernel/fsi/fieldconv.h"
#include "kernel/fsi/fieldmap.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Turns kernel file kinds and rcbs into calls of the file-system interface, and its result codes
// into kernel results. Calls that start from a kind go through convFileType, which picks driver,
// file type and path. fs_fopn leaves the handle in the rcb's isfd, where the read, write, delete,
// unlock and close functions find it; they refuse -1. Failures end in fs_ferr, which fills the
// error variables, notes the code in the session and returns a negative number. The session also
// caches configuration answers until fs_finit resets them.
constexpr int kFile(int level) { return TR_AREA_FILE * 16 + level; }
constexpr int kMisc(int level) { return TR_AREA_MISC * 16 + level; }
constexpr char kDbTypeKey[] = "kalvo.virtualMachine.database.default.dbType";
constexpr char kIgnoreAltKey[] = "kalvo.virtualMachine.database.default.ignoreAlternates";
// Bound for the session's tables per kind: fs_finq accepts 0 to 35.
constexpr int kKinds = 36;
constexpr int kSortKind = 6;
constexpr int kFolderKind = 28;

// Reads, writes and deletes on an open handle leave fsName null, while calls by path name their
// driver. key2 serves as the upper bound of a range delete.
FSIREQ request(void* data, const char* fsName, void* key = nullptr, void* key2 = nullptr) {
    return FSIREQ{data, fsName, key, key2};
}

// Reads the configuration once and then answers from the session. A missing or empty setting gives
// ZAN-ISAM. The pointer may lead into the session's buffer, which fs_finit empties.
const char* defaultDbType() {
    SysfSession& s = sysfSession();
    if (!s.defaultDbTypeRead) {
        // Set before the lookup, so that a missing setting is remembered too and not looked up
        // again on every call.
        s.defaultDbTypeRead = true;
        const char* v = getConfigString(kDbTypeKey);
        snprintf(s.defaultDbType, sizeof s.defaultDbType, "%s", v ? v : "");
    }
    return s.defaultDbType[0] ? s.defaultDbType : "ZAN-ISAM";
}

// The temporary bit is taken off first, so a sort file of type FS_INDEXED | FS_TEMPORARY counts as
// keyed.
bool keyedType(uint8_t type) {
    const uint8_t base = type & static_cast<uint8_t>(~FS_TEMPORARY);
    return base == FS_INDEXED || base == FS_HASHED;
}

// The byte offset of the field at `descriptor` in the file's fixed layout: the image sizes of
// the mapped fields before it. -1 when the program does not map it.
struct FieldSearch {
    uint32_t descriptor;
    // Position of the field in the map; stays -1 until it is found.
    int ordinal;
};

int fieldOffset(const FCB* fcb, uint32_t descriptor) {
    if (!fcb->fmap || !fcb->fdata) return -1;
    FieldSearch search{descriptor, -1};
    dioListFields(
        fcb->fmap,
        [](void* context, uint32_t d, int occurrence, int ordinal) {
            auto* f = static_cast<FieldSearch*>(context);
            // Keeps the first match and ignores later ones, since the callback has no way to stop
            // the listing. Occurrence 0 picks the first element of a repeated field.
            if (f->ordinal < 0 && occurrence == 0 && d == f->descriptor) f->ordinal = ordinal;
        },
        &search);
    if (search.ordinal < 0) return -1;
    // Adds up the images in front of the field: with ordinal 2 and images of 4 and 10 bytes before
    // it, the offset is 14. One field without a valid size makes the whole offset unknown.
    int offset = 0;
    for (int i = 0; i < search.ordinal; ++i) {
        const FieldLayout l = cvtLayout(fcb->fdata + i * kLayoutEntrySize, false);
        const int size = fldImageSize(l.type, l.length, l.places, l.sign);
        if (size < 0) return -1;
        offset += size;
    }
    return offset;
}

// The primary key of an attach. 0, or 10019.
uint16_t attachKey(rcb* r, int kind, FSIKEYDESC* key) {
    *key = FSIKEYDESC{};
    // Without key parts the key is the first keylen bytes of the record, and duplicates are not
    // allowed.
    if (!r->kpflag) {
        key->partCount = 1;
        key->parts[0] = FSIKEYPART{FS_CHARACTER, static_cast<uint8_t>(r->keylen), 0};
        key->duplicates = 0;
        return 0;
    }
    // Only an FCB's rcb has key parts: the rcb heads it.
    const FCB* fcb = reinterpret_cast<const FCB*>(r);
    if (fcb->nkpart > 16) return FS_EKEYDESCRIP;
    int total = 0;
    for (int i = 0; i < fcb->nkpart; ++i) {
        // Each part takes 12 bytes: the field descriptor in bytes 0 to 3, the start within the
        // field, counted from 1, in byte 6, and the length in byte 7. A start of 0 counts as 1.
        const unsigned char* part = fcb->kpart + i * 12;
        uint32_t field;
        // Copied out because the byte array need not be aligned for a uint32_t.
        memcpy(&field, part, sizeof field);
        const int start = part[6] ? part[6] : 1;
        const int length = part[7];
        int offset = fieldOffset(fcb, field);
        if (offset < 0) offset = 0;
        // The start counts from 1 and the offset from 0: a field at offset 14 with start 3 gives a
        // part at 16.
        key->parts[i] = FSIKEYPART{FS_CHARACTER, static_cast<uint8_t>(length),
                                   static_cast<uint16_t>(offset + start - 1)};
        total += length;
    }
    key->partCount = fcb->nkpart;
    key->duplicates = 1;
    // Replaces the rcb's key length with the sum of the parts. fs_frd, fs_fwrt and fs_fdel later
    // pad the key to this length, and fs_fwrt refuses shorter keyed records.
    r->keylen = static_cast<int16_t>(total);
    if (kind != kFolderKind) fsMergeKeyParts(key);
    return 0;
}

// Fetches the four usage codes of the file at the current level, provided r is that file's own rcb
// or its alternate. In the built-in path a false result leaves `codes` untouched, so callers fill
// it with zeros beforehand.
bool usageCodes(const rcb* r, uint8_t codes[4]) {
    SysfSession& s = sysfSession();
    if (s.seams.usageCodes) return s.seams.usageCodes(r, codes);
    const fnl* level = currentFnl();
    if (!level || !level->fcbp) return false;
    const FCB* f = level->fcbp;
    if (&f->rcb != r && f->rcb.altrcb != r) return false;
    memcpy(codes, f->lsmode, 4);
    return true;
}

// Codes that on their own do not make fsAttachMode choose 0x33.
bool passive(uint8_t code) { return code == 0 || code == 3 || code == 99; }

}  // namespace

uint16_t fsAttachMode(const rcb* r) {
    const SysfSession& s = sysfSession();
    uint16_t mode;
    // A mode set in the rcb wins over everything worked out below.
    if (r->accmode) {
        mode = r->accmode;
    } else {
        uint8_t codes[4] = {0, 0, 0, 0};
        usageCodes(r, codes);
        const bool anyActive = !passive(codes[0]) || !passive(codes[1]) || !passive(codes[2]) ||
                               !passive(codes[3]);
        // The rcb's flag 0x10 is not among its bits: it reads clear.
        if (s.updateAll || ((s.noScreen || s.thirdFlag) && !passive(codes[0]))) {
            mode = 0x33;
        } else if (s.noScreen) {
            mode = 0x31;
        } else {
            mode = anyActive ? 0x33 : 0x31;
        }
    }
    // Added last, so it also applies to a mode taken from the rcb.
    if (r->ropts & ROPTS_KEEPOPEN) mode |= FS_OPTIMISE;
    return mode;
}

namespace {

void setErrorVariables(const char* record, bool system) {
    // The record's number (offset 88, 6 characters) and text (offset 94, NUL-terminated).
    char number[7];
    memcpy(number, record + 88, 6);
    number[6] = '\0';
    // The number is padded with blanks on the right: "12    " becomes "12", and six blanks become
    // an empty string.
    for (int i = 5; i >= 0 && number[i] == ' '; --i) number[i] = '\0';
    const char* text = record + 94;
    const size_t length = std::min<size_t>(strnlen(text, 81), 250);
    // The system error takes its number as a string, the kernel's own error as an integer, so the
    // two pairs are set in different ways.
    if (system) {
        ZMStrBuffer<16> n;
        ZMStrAssignSz(n.get(), number);
        setsyserr(n.get());
        ZMStrBuffer<250> t;
        ZMStrAssignN(t.get(), text, int(length));
        setsyserrtext(t.get());
    } else {
        seterr(atoi(number));
        seterrtext(text, int(length));
    }
}

// Used when the interface has no second error record, so that the system error of an earlier
// failure does not stay beside the new kernel error.
void clearSystemError() {
    ZMStrBuffer<4> zero;
    ZMStrAssignSz(zero.get(), "0");
    setsyserr(zero.get());
    ZMStrBuffer<4> empty;
    setsyserrtext(empty.get());
}

}  // namespace

// ---- key descriptions ----------------------------------------------------------------------

void fsMergeKeyParts(FSIKEYDESC* key) {
    int i = 0;
    // Joins neighbouring character parts that lie next to each other in the record. Offset 0
    // length 4 and offset 4 length 6 become offset 0 length 10. Order counts: the same two parts
    // the other way round stay separate, as they sort differently.
    while (i + 1 < key->partCount) {
        FSIKEYPART& a = key->parts[i];
        const FSIKEYPART& b = key->parts[i + 1];
        if (a.type == FS_CHARACTER && b.type == FS_CHARACTER && a.offset + a.length == b.offset &&
            a.length + b.length <= 255) {
            a.length = static_cast<uint8_t>(a.length + b.length);
            for (int j = i + 1; j + 1 < key->partCount; ++j) key->parts[j] = key->parts[j + 1];
            --key->partCount;
            // i stays where it is, so the grown part is tried against its new neighbour and a run
            // of several parts can collapse into one.
            continue;
        }
        ++i;
    }
}

// Reads keys separated by ',' whose parts are joined by '+'. "4@1+6@5,3@20" returns 2: first a key
// of 10 bytes at offset 0, merged unless `folder` is set, then one of 3 bytes at offset 19. Null,
// empty or malformed text gives -1, and `keys` may then be partly filled.
int fsParseKeyDesc(const char* text, FSIKEYDESC keys[16], bool folder) {
    if (!text || !*text) return -1;
    int count = 0;
    const char* p = text;
    for (;;) {
        // Tested before the next key is written, so a seventeenth key fails instead of running
        // past the array.
        if (count == 16) return -1;
        FSIKEYDESC& key = keys[count];
        key = FSIKEYDESC{};
        for (;;) {
            // <length>@<position>
            long numbers[2];
            for (int n = 0; n < 2; ++n) {
                if (*p < '0' || *p > '9') return -1;
                long v = 0;
                while (*p >= '0' && *p <= '9') {
                    v = v * 10 + (*p++ - '0');
                    // Tested after every digit, so a long run of digits cannot overflow v.
                    if (v > 65535) return -1;
                }
                // Positions count from 1 and a part needs at least one byte, so zero is valid for
                // neither number. It would also turn into -1 when the offset is worked out below.
                if (v == 0) return -1;
                numbers[n] = v;
                if (n == 0) {
                    if (*p != '@') return -1;
                    ++p;
                }
            }
            if (key.partCount == 16 || numbers[0] > 255) return -1;
            key.parts[key.partCount++] = FSIKEYPART{FS_CHARACTER, static_cast<uint8_t>(numbers[0]),
                                                    static_cast<uint16_t>(numbers[1] - 1)};
            if (*p != '+') break;
            ++p;
        }
        // The first key is the primary one and must be unique; the others allow duplicates.
        key.duplicates = count == 0 ? 0 : 1;
        if (!folder) fsMergeKeyParts(&key);
        ++count;
        if (*p == '\0') return count;
        if (*p != ',') return -1;
        // A new key has to follow: text that ends in a comma fails at the digit test.
        ++p;
    }
}

void fsPadKey(int kind, void* key, int length) {
    switch (kind) {
        // The keys of these kinds are left exactly as the caller gave them.
        case 0: case 6: case 16: case 24: case 26: case 28: return;
        default: break;
    }
    if (!key || length <= 0) return;
    auto* k = static_cast<unsigned char*>(key);
    int last = length - 1;
    while (last >= 0 && k[last] == 0) --last;
    // Blanks replace the zero bytes in front of the last non-zero one, in the caller's buffer;
    // zeros after it stay. The bytes 41 00 42 00 00 become 41 20 42 00 00. A key of nothing but
    // zeros leaves last at -1 and is not changed.
    for (int i = 0; i < last; ++i) {
        if (k[i] == 0) k[i] = ' ';
    }
}

// ---- kinds ---------------------------------------------------------------------------------

int convFileType(int kind, const char** fsName, uint8_t* fileType, std::string* name,
                 bool alternates, bool keepCase) {
    const char* driver = nullptr;
    int type = -1;  // -1: leave the caller's
    // Says how the name becomes a path: through sysfFilePath, which knows about alternates and
    // case, through mapFilePath, or not at all.
    enum { kNone, kKernel, kDatabase } resolve = kNone;
    switch (kind) {
        case 0: driver = defaultDbType(); type = FS_INDEXED; resolve = kKernel; break;
        case kSortKind:
            driver = getSortFileType() == 25 ? "MEMORY" : "ZAN-ISAM";
            type = FS_INDEXED | FS_TEMPORARY;
            resolve = kKernel;
            break;
        case 1: driver = "C-Library"; type = FS_TEXTSEQ; resolve = kDatabase; break;
        case 2: driver = "C-Library"; type = FS_BINSEQ; resolve = kDatabase; break;
        case 16: case 26: driver = "C-ISAM"; type = FS_INDEXED; resolve = kDatabase; break;
        case 23: driver = "ZANDEBUG"; type = FS_INDEXED; break;
        case 24:
            driver = "C-Library";
            // Without the GUI the type stays -1 and the caller's value is kept, so callers set it
            // to 0 first.
            if (sysfSession().gui) type = FS_CLIENTSTREAM;
            break;
        case 25: driver = "MEMORY"; type = FS_INDEXED; break;
        case kFolderKind: driver = "FOLDER"; type = FS_INDEXED; break;
        default:
            trace(kFile(2), "convFileType: kalvotype 0x%x invalid\n", kind);
            // Returns before any output is written, so driver, type and name keep the caller's
            // values.
            return FS_EARGUMENT;
    }
    if (fsName) *fsName = driver;
    if (fileType && type >= 0) *fileType = static_cast<uint8_t>(type);
    if (name) {
        // `name` is input and output at once. If no path is found it becomes empty, which fs_fopn
        // reports as FS_EFILEABSENT.
        if (resolve == kKernel) {
            const char* path = sysfFilePath(name->c_str(), kind, alternates, keepCase);
            *name = path ? path : "";
        } else if (resolve == kDatabase) {
            *name = mapFilePath(name->c_str());
        }
    }
    return 0;
}

// ---- set-up and session -----------------------------------------------------------------------

int fs_fpinit(int kind) {
    const char* driver = nullptr;
    if (convFileType(kind, &driver, nullptr, nullptr, false, false)) return FS_EARGUMENT;
    FSIREQ rq = request(nullptr, driver);
    return fs_pinit(0, &rq);
}

int fs_fsetup(int kind) {
    fs_fpinit(kind);
    const char* driver = nullptr;
    if (convFileType(kind, &driver, nullptr, nullptr, false, false)) return FS_EARGUMENT;
    const int capacity = rcdbufCapacity();
    FSIREQ rq = request(capacity ? rcdbufRecord() : nullptr, driver);
    uint16_t rc = fs_setup(static_cast<uint16_t>(capacity), &rq);
    // A driver that is already running counts as success, so several kinds can share one driver.
    if (rc == FS_ESTARTED) rc = 0;
    if (rc) return rc;
    // The result is not used: a driver that cannot tell its extension still counts as set up.
    fs_finq(kind, driver);
    return 0;
}

int fs_finq(int kind, const char* fsName) {
    if (kind < 0 || kind >= kKinds || !fsName) return FS_EARGUMENT;
    SysfSession& s = sysfSession();
    // The table owns its copies, and free accepts the null of an unused entry. fsName must not be
    // the entry itself, because it is copied after this.
    free(s.driverName[kind]);
    s.driverName[kind] = strdup(fsName);
    char extension[64] = {};
    FSIREQ rq = request(nullptr, fsName);
    const uint16_t rc = fs_inquire(11, &rq, extension);
    if (rc) {
        // Makes fs_fext answer with an empty string instead of the extension of the driver
        // registered before.
        s.extension[kind][0] = '\0';
        fs_ferr(rc);
        return rc;
    }
    snprintf(s.extension[kind], sizeof s.extension[kind], "%s", extension);
    return 0;
}

// The result points into the session and changes with the next fs_finq for the same kind.
const char* fs_fext(int kind) {
    if (kind < 0 || kind > 16) return "";
    return sysfSession().extension[kind];
}

void fs_finit() {
    SysfSession& s = sysfSession();
    // Forgets the cached answers: the next use of the default database type, and the next open
    // that asks for alternates, read the configuration again.
    s.ignoreAlternates = false;
    s.ignoreAlternatesFirst = true;
    s.defaultDbType[0] = '\0';
    s.defaultDbTypeRead = false;
}

void fs_fqt() {
    fs_quit();
    SysfSession& s = sysfSession();
    for (char*& name : s.driverName) {
        free(name);
        // Set to null so that a second call, or a later fs_finq, does not free the name twice.
        name = nullptr;
    }
}

uint16_t fs_fintr() {
    // Both low bits must be set: 3 reports end of file, 1 or 2 alone gives 0.
    return (sysfSession().interruptFlags & 3) == 3 ? FS_EENDOFFILE : 0;
}

int fs_ferr(uint16_t code) {
    SysfSession& s = sysfSession();
    // End of file, not found and locked are ordinary outcomes. They leave the error variables
    // alone but are still noted in lastFsError and returned as -1.
    if (!s.noFsiMessages && code != FS_EENDOFFILE && code != FS_ENOTFOUND && code != FS_ELOCKED) {
        char record[FS_ERRREC_SIZE + 1];
        FSIREQ rq = request(record, "FSI");
        uint16_t size = FS_ERRREC_SIZE, length = 0;
        const uint16_t err = fs_errhandle();
        // The error handle is read like a file. The first record describes the kernel error, the
        // second, if there is one, the system error.
        if (err != FS_NOHANDLE && fs_read(err, FS_NEXT, &rq, &size, &length) == 0) {
            record[FS_ERRREC_SIZE] = '\0';
            setErrorVariables(record, false);
            // The first read got `size` by address and may have changed it, so it is set again.
            size = FS_ERRREC_SIZE;
            if (fs_read(err, FS_NEXT, &rq, &size, &length) == 0) {
                setErrorVariables(record, true);
            } else {
                clearSystemError();
            }
        }
    }
    s.lastFsError = code;
    // Callers can tell a full attach table (-2) from all other failures (-1).
    return code == FS_EMAXATTACH ? -2 : -1;
}

// ---- files by name -----------------------------------------------------------------------------

int fs_fac2(const char* name, int kind, int mode, bool keepCase) {
    trace(kMisc(0), "ZZZZ: fssysfio.c: fs_fac2(%s, %d, %d)\n", name ? name : "", kind, mode);
    const char* driver = nullptr;
    // A copy, because convFileType overwrites the name with the resolved path.
    std::string path = name ? name : "";
    const int conv = convFileType(kind, &driver, nullptr, &path, false, keepCase);
    trace(kMisc(0), "ZZZZ: fssysfio.c: fs_fac2: convFileType(%d, ...)=>%d\n", kind, conv);
    if (conv) return fs_ferr(static_cast<uint16_t>(conv));
    FSIREQ rq = request(path.data(), driver);
    const uint16_t rc = fs_access(static_cast<uint16_t>(mode), static_cast<uint16_t>(path.size()), &rq);
    trace(kMisc(0), "ZZZZ: fssysfio.c: fs_fac2: fs_access(%d, %d , %s)=>%d, rc=%d\n", mode,
          int(path.size()), path.c_str(), rc, rc);
    return rc ? fs_ferr(rc) : 0;
}

int fs_fac(const char* name, int kind, bool keepCase) {
    return fs_fac2(name, kind, FS_RDSHARE | FS_WRSHARE, keepCase);
}

int fs_fclr2(const char* name, int kind, bool keepCase) {
    const char* driver = nullptr;
    std::string path = name ? name : "";
    if (int conv = convFileType(kind, &driver, nullptr, &path, false, keepCase)) {
        return fs_ferr(static_cast<uint16_t>(conv));
    }
    FSIREQ rq = request(path.data(), driver);
    const uint16_t rc = fs_clear(1, static_cast<uint16_t>(path.size()), &rq);
    return rc ? fs_ferr(rc) : 0;
}

int fs_fclr(rcb* r, int flag) {
    const char* driver = nullptr;
    std::string path = r && r->rfname ? r->rfname : "";
    const bool keepCase = r && (r->ropts & ROPTS_KEEPCASE);
    // A null rcb becomes kind -1, which convFileType refuses, so it ends as an argument error.
    if (int conv = convFileType(r ? r->ftype : -1, &driver, nullptr, &path, false, keepCase)) {
        return fs_ferr(static_cast<uint16_t>(conv));
    }
    FSIREQ rq = request(path.data(), driver);
    const uint16_t rc = fs_clear(flag ? 1 : 0, static_cast<uint16_t>(path.size()), &rq);
    return rc ? fs_ferr(rc) : 0;
}

int fs_frem2(const char* name, int kind, bool keepCase) {
    const char* driver = nullptr;
    std::string path = name ? name : "";
    if (int conv = convFileType(kind, &driver, nullptr, &path, false, keepCase)) {
        return fs_ferr(static_cast<uint16_t>(conv));
    }
    FSIREQ rq = request(path.data(), driver);
    const uint16_t rc = fs_remove(static_cast<uint16_t>(path.size()), &rq);
    return rc ? fs_ferr(rc) : 0;
}

int fs_frem(rcb* r) {
    if (!r) return fs_ferr(FS_EARGUMENT);
    return fs_frem2(r->rfname, r->ftype, r->ropts & ROPTS_KEEPCASE);
}

int fs_fcrt(const char* name, int kind, int recordLength, const char* keyDesc, int temporary,
            bool keepCase) {
    const char* driver = nullptr;
    uint8_t type = 0;
    std::string path = name ? name : "";
    if (int conv = convFileType(kind, &driver, &type, &path, false, keepCase)) {
        return fs_ferr(static_cast<uint16_t>(conv));
    }
    FSIKEYDESC keys[16];
    int keyCount = 0;
    // Other file types ignore keyDesc and are created with a null key list.
    if (keyedType(type)) {
        keyCount = fsParseKeyDesc(keyDesc, keys, kind == kFolderKind);
        if (keyCount < 0) return fs_ferr(FS_EKEYDESCRIP);
    }
    FSIFILEINFO info{};
    info.fileType = type;
    int partsTotal = 0;
    for (int k = 0; k < keyCount; ++k) partsTotal += fsKeyDescLength(&keys[k]);
    switch (kind) {
        case 26:
            // For this kind `temporary` carries the key length. It is set to 0 afterwards so that
            // it does not turn on FS_TEMPORARY below.
            info.keyLength = static_cast<uint16_t>(temporary);
            info.recordLength = static_cast<uint16_t>(recordLength);
            temporary = 0;
            break;
        case 0:
            info.keyLength = static_cast<uint16_t>(partsTotal);
            info.recordLength = static_cast<uint16_t>(recordLength);
            break;
        case kSortKind: {
            info.keyLength = static_cast<uint16_t>(recordLength);
            const int block = getSortBlockSize();
            // In memory a record is as long as its key parts together: a block size of 8192 and 64
            // bytes of parts give 128 records per block. The test for zero avoids a division by
            // zero.
            if (getSortFileType() == 25) {
                info.recordLength = static_cast<uint16_t>(partsTotal);
                info.recsPerBlock = partsTotal ? block / partsTotal : 0;
            } else if (block == 0) {
                info.recordLength = 3000;
            } else if (block > 32000) {
                info.recordLength = 16000;
            } else if (2 * recordLength < block) {
                info.recordLength = static_cast<uint16_t>(block / 2);
            } else {
                info.recordLength = static_cast<uint16_t>(recordLength);
            }
            break;
        }
        default:
            info.keyLength = static_cast<uint16_t>(recordLength);
            info.recordLength = static_cast<uint16_t>(recordLength);
            break;
    }
    if (temporary) info.fileType |= FS_TEMPORARY;
    info.keyCount = static_cast<uint8_t>(keyCount);
    FSIKEYDESC* pointers[16];
    for (int k = 0; k < keyCount; ++k) pointers[k] = &keys[k];
    int mode = FS_RDSHARE | FS_WRSHARE;
    FSIREQ rq = request(path.data(), driver);
    const uint16_t rc = fs_create(static_cast<uint16_t>(path.size()), &rq, &mode, &info,
                                  keyCount ? pointers : nullptr);
    return rc ? fs_ferr(rc) : 0;
}

// ---- files by rcb ------------------------------------------------------------------------------

int fs_fopn(rcb* r) {
    SysfSession& s = sysfSession();
    const FileLayerState& files = fileLayer();
    // Alternates are used if the rcb asks for them, or if they are active in general and the rcb
    // does not have one already.
    bool alternates = (r->raltf & (RALTF_ALTCOPY | RALTF_RESOLVE)) ||
                      (files.alternatesActive && !(r->ropts & ROPTS_HASALT));
    if (alternates) {
        trace(kFile(0), "fs_fopn: rcbp _faltrcb is TRUE, rfname '%s'\n", r->rfname ? r->rfname : "");
        // The setting is read at the first open that wants alternates and holds for the session
        // from then on.
        if (s.ignoreAlternatesFirst) {
            s.ignoreAlternatesFirst = false;
            if (getConfigBool(kIgnoreAltKey) == 1) s.ignoreAlternates = true;
        }
        if (s.ignoreAlternates) alternates = false;
    }
    // This name stands for the interface's own error handle. It is handed out without an attach,
    // and fs_fcls accordingly does not detach it.
    if (r->rfname && strcmp(r->rfname, "_FSIERR") == 0 && fs_errhandle() != FS_NOHANDLE) {
        r->isfd = static_cast<int16_t>(fs_errhandle());
        return r->isfd;
    }
    const char* driver = nullptr;
    uint8_t type = 0;
    std::string path = r->rfname ? r->rfname : "";
    if (int conv = convFileType(r->ftype, &driver, &type, &path, alternates,
                                r->ropts & ROPTS_KEEPCASE)) {
        r->isfd = static_cast<int16_t>(fs_ferr(static_cast<uint16_t>(conv)));
        return r->isfd;
    }
    if (path.empty()) {
        r->isfd = static_cast<int16_t>(fs_ferr(FS_EFILEABSENT));
        return r->isfd;
    }
    FSIKEYDESC key{};
    FSIKEYDESC* keyPointer = nullptr;
    const bool noKeys = r->ftype == 1 || r->ftype == 2 || r->ftype == 15;
    if (!noKeys && keyedType(type)) {
        if (uint16_t rc = attachKey(r, r->ftype, &key)) {
            r->isfd = static_cast<int16_t>(fs_ferr(rc));
            return r->isfd;
        }
        keyPointer = &key;
    }
    const uint16_t mode = fsAttachMode(r);
    FSIFILEINFO info{};
    info.fileType = type;
    info.recordLength = r->maxrcl;
    uint16_t handle = FS_NOHANDLE;
    FSIREQ rq = request(path.data(), driver);
    const uint16_t rc = fs_attach(mode, static_cast<uint16_t>(path.size()), &rq, &handle, &info,
                                  keyPointer ? &keyPointer : nullptr);
    if (rc) {
        r->isfd = static_cast<int16_t>(fs_ferr(rc));
        return r->isfd;
    }
    // The driver may report the file's real record length; zero leaves the rcb's value as it is.
    if (info.recordLength) r->maxrcl = info.recordLength;
    fileLayer().dio.attachKeyLength = info.keyLength;  // the data I/O layer's key check
    r->fsicap[0] = static_cast<uint8_t>(info.capability1);
    r->fsicap[1] = static_cast<uint8_t>(info.capability2);
    // Stored as a signed 16-bit number, so handle 40000 is kept as -25536. Users cast it back to
    // uint16_t and test for -1, not for negative values.
    r->isfd = static_cast<int16_t>(handle);
    return handle;
}

int fs_fcls(rcb* r) {
    // The lock state is cleared first, so it is gone even if the handle turns out to be invalid.
    r->lokcnt = 0;
    r->rflags &= static_cast<uint8_t>(~RFLAGS_LOCKED);
    if (r->isfd == -1) return fs_ferr(FS_EBADFILE);
    if (r->rfname && strcmp(r->rfname, "_FSIERR") == 0 &&
        static_cast<uint16_t>(r->isfd) == fs_errhandle()) {
        return 0;
    }
    const uint16_t rc = fs_detach(static_cast<uint16_t>(r->isfd));
    return rc ? fs_ferr(rc) : 0;
}

int fs_frd(rcb* r, void* buffer, int size, void* key, int mode, int noWait) {
    SysfSession& s = sysfSession();
    int fsMode = syReadMode(mode);
    if (fsMode < 0) return fs_ferr(FS_EBADMODE);
    r->rflags &= static_cast<uint8_t>(~RFLAGS_LOCKED);
    if (r->isfd == -1) return fs_ferr(FS_EBADFILE);
    if (s.lockNextRead) {
        // Good for one read. The checks above return earlier, so a refused read leaves the request
        // standing for the next one.
        s.lockNextRead = false;
        fsMode |= FS_LOCK;
        uint8_t codes[4] = {0, 0, 0, 0};
        const bool has = usageCodes(r, codes);
        // Masked to 0 to 3 because it is the index into the four codes.
        const int phase = s.cyclePhase & 3;
        if (!s.updateAll && !(has && codes[phase])) fsMode |= 0x4000;
    }
    // Reading the next record does not search by key, so the key needs no padding.
    if ((fsMode & 0xFF) != FS_NEXT) fsPadKey(r->ftype, key, r->keylen);
    const uint16_t capacity = static_cast<uint16_t>(std::clamp(size, 0, 65535));
    uint16_t rc;
    uint16_t length = 0;
    for (;;) {
        FSIREQ rq = request(buffer, nullptr, key);
        // Set anew on each attempt, because the read gets both sizes by address.
        uint16_t bufferSize = capacity;
        length = 0;
        rc = fs_read(static_cast<uint16_t>(r->isfd), static_cast<uint16_t>(fsMode), &rq,
                     &bufferSize, &length);
        // A lock conflict is the one result worth another try, and noWait turns even that off.
        if (rc != FS_ELOCKED || noWait) break;
        const int again = s.seams.lockWait ? s.seams.lockWait(r, 0) : [&] {
            ZMStrBuffer<64> name;
            ZMStrAssignSz(name.get(), r->rfname ? r->rfname : "");
            return ERRLockWait(name.get(), 0);
        }();
        // Zero means stop waiting. rc is still FS_ELOCKED then, so the caller gets -1 and the
        // error variables stay as they were.
        if (!again) {
            if (s.seams.lockGaveUp) s.seams.lockGaveUp(r);
            break;
        }
    }
    // A locking read that finds no record is also counted as holding a lock.
    if ((fsMode & FS_LOCK) && (rc == 0 || rc == FS_ENOTFOUND)) {
        r->rflags |= RFLAGS_LOCKED;
        ++r->lokcnt;
    }
    if (rc) return fs_ferr(rc);
    if (r->ftype == 1) {
        // Text lines are filled up with blanks to the full buffer: with room for 80 and 12
        // characters read, bytes 12 to 79 become blanks and 80 is returned.
        if (length < capacity) memset(static_cast<char*>(buffer) + length, ' ', capacity - length);
        return capacity;
    }
    return length;
}

int fs_fwrt(rcb* r, const void* record, int length, void* key, int mode) {
    const int fsMode = syWriteMode(mode);
    if (fsMode < 0) return fs_ferr(FS_EBADMODE);
    if (r->isfd == -1) return fs_ferr(FS_EBADFILE);
    if (length < 0 || (length > 0 && !record)) return fs_ferr(FS_EARGUMENT);
    // A keyed driver puts the key into the record: a record shorter than its key is refused.
    const bool keyed = r->ftype != 1 && r->ftype != 2 && r->ftype != 24;
    if (keyed && length < r->keylen) return fs_ferr(FS_EARGUMENT);
    // Trailing blanks are not written to text files, the counterpart of the filling in fs_frd. One
    // character always stays: "ab  " is written with length 2, a line of blanks with length 1.
    if (r->ftype == 1) {
        const char* text = static_cast<const char*>(record);
        while (length > 1 && text[length - 1] == ' ') --length;
    }
    fsPadKey(r->ftype, key, r->keylen);
    // The driver may put the key into the record it is given: it gets a copy.
    std::vector<unsigned char> copy(static_cast<const unsigned char*>(record),
                                    static_cast<const unsigned char*>(record) + length);
    FSIREQ rq = request(copy.data(), nullptr, key);
    uint16_t n = static_cast<uint16_t>(std::min(length, 65535));
    const uint16_t rc = fs_write(static_cast<uint16_t>(r->isfd), static_cast<uint16_t>(fsMode),
                                 &rq, &n);
    // Done whether or not the write succeeded. This changes the rcb's flag and count and makes no
    // unlock call to the interface.
    fs_funlock(r);
    if (rc) return fs_ferr(rc);
    return n;
}

int fs_fdel(rcb* r, void* key, int mode) {
    const int fsMode = syDeleteMode(mode);
    if (fsMode < 0) return fs_ferr(FS_EBADMODE);
    if (r->isfd == -1) return fs_ferr(FS_EBADFILE);
    // Mode 21 passes the key on without padding.
    if (mode != 21) fsPadKey(r->ftype, key, r->keylen);
    FSIREQ rq = request(nullptr, nullptr, key);
    const uint16_t rc = fs_delete(static_cast<uint16_t>(r->isfd), static_cast<uint16_t>(fsMode), &rq);
    fs_funlock(r);
    return rc ? fs_ferr(rc) : 0;
}

int fs_fdelrange(rcb* r, const void* low, const void* high) {
    if (r->isfd == -1) return fs_ferr(FS_EBADFILE);
    // Both bounds go out as the caller gave them, without fsPadKey. The casts are needed because a
    // request holds non-const pointers.
    FSIREQ rq = request(nullptr, nullptr, const_cast<void*>(low), const_cast<void*>(high));
    const uint16_t rc = fs_delete(static_cast<uint16_t>(r->isfd), FS_RANGE, &rq);
    return rc ? fs_ferr(rc) : 0;
}

void fs_funlock(rcb* r) {
    // Makes repeated calls harmless: the count goes down once for each time the flag was set.
    if (!(r->rflags & RFLAGS_LOCKED)) return;
    if (r->lokcnt > 0) --r->lokcnt;
    r->rflags &= static_cast<uint8_t>(~RFLAGS_LOCKED);
}

int fs_funl(rcb* r) {
    fs_funlock(r);
    if (r->isfd == -1) return fs_ferr(FS_EBADFILE);
    const uint16_t rc = fs_unlock(static_cast<uint16_t>(r->isfd));
    // A driver without an unlock function is no failure here.
    return rc && rc != FS_EIMPLEMENT ? fs_ferr(rc) : 0;
}

int fs_fismod(rcb* r) {
    // A file that is not open counts as unchanged, but an open one of an unknown kind counts as
    // modified.
    if (!r || r->isfd == -1) return 0;
    const char* driver = nullptr;
    if (convFileType(r->ftype, &driver, nullptr, nullptr, false, false)) return 1;
    FSIREQ rq = request(nullptr, driver);
    return fs_ismodified(static_cast<uint16_t>(r->isfd), 0, &rq) ? 1 : 0;
}

int fs_fcm() {
    const uint16_t rc = fs_commit();
    // If the interface is stopped or has no driver, there is nothing to commit, so this counts as
    // success.
    return rc == 0 || rc == FS_ESTOPPED || rc == FS_ENODRIVER ? 0 : fs_ferr(rc);
}

int fs_frb() {
    const uint16_t rc = fs_roll();
    // The same two codes are accepted as in fs_fcm, so a rollback with nothing running succeeds.
    return rc == 0 || rc == FS_ESTOPPED || rc == FS_ENODRIVER ? 0 : fs_ferr(rc);
}
