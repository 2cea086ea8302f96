// The file built-ins (kernel/srck/logic/lgc_files.h).
#include "kernel/srck/logic/lgc_files.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

using namespace zmlayout;

namespace {

// Runs the built-ins that let logic create, delete, test, rename and clear files. lgcFileBuiltin
// takes the first argument as the path, passes it to lgcFileDispatch, stores the 1 or -1 it gets
// back in @NACC and reports the event. lgcFileDispatch checks the code, calls the profiler hooks
// around the work and selects either a sysfile call or a helper. The helpers fetch the remaining
// arguments by number from the current frame, so they work only while the frame of that built-in
// is current. Codes from kCreateInternal on need sysfEnsureSetup before they touch a file.
enum Code : int {
    kCreateFile = 93, kDeleteFile = 94, kAccessFile = 95, kRenameFile = 96, kClearFile = 97,
    kCreateInternal = 98, kDeleteInternal = 99, kAccessInternal = 100, kRenameInternal = 101,
    kClearInternal = 102,
};

constexpr uint32_t kFileBuiltinEvent = 0x40000301u;
constexpr int kFileBuiltinEventLevel = 3;
constexpr int kTextMax = 250;         // a path or name argument
constexpr int kDefaultMode = 6;       // read and write
constexpr int kReadWrite = kSysfReadable | kSysfWritable;
constexpr int kInternalKind = 0;
constexpr int kAccessProbeMode = 6;   // the FS access mode of the internal files' existence test

constexpr int kTrace = TR_AREA_MISC * 16 + 0;

fnl& level() { return threadContext().pGS->fnl; }

bool present(int n) { return lgcArgCount() >= n; }

// Argument n as text, cut to `max` characters (numbers in their text form).
std::string textArg(int n, int max) {
    unsigned char* p = lgcGetArg(n);
    // curtype describes the argument fetched last, so it is read right after lgcGetArg. Masking
    // off the constant bit lets a literal and a variable take the same branch.
    const uint16_t kind = level().curtype & kSlotTypeMask & ~kSlotConstant;
    if (kind == kSlotTypeNumber) {
        ZMStrBuffer<250> t;
        Ntos(reinterpret_cast<const ZMNum*>(p), t.get());
        return std::string(strText(t.get()), size_t(strLength(t.get())));
    }
    // An argument that is neither number nor string yields empty text, not an error.
    if (kind != kSlotTypeString) return std::string();
    const ZMStr* s = reinterpret_cast<const ZMStr*>(p);
    const char* text = strText(s);
    int length = text ? strLength(s) : 0;
    if (length > max) length = max;
    return std::string(text ? text : "", size_t(length));
}

// Argument n as an integer (texts converted).
int intArg(int n) {
    unsigned char* p = lgcGetArg(n);
    const uint16_t kind = level().curtype & kSlotTypeMask & ~kSlotConstant;
    if (kind == kSlotTypeNumber) return Ntoi(reinterpret_cast<const ZMNum*>(p));
    // A text argument goes through textArg, which cuts it to the 250 characters that t can hold,
    // then through stoN into a kernel number and from there to int.
    ZMNumBuffer<22> work;
    ZMStrBuffer<250> t;
    const std::string text = textArg(n, kTextMax);
    lstrAssignN(t.get(), text.c_str(), int(text.size()));
    stoN(t.get(), work.get());
    return Ntoi(work.get());
}

// Writes `value` into argument n as decimal text when it is a variable that may be assigned.
void assignArg(int n, int value) {
    unsigned char* p = lgcGetArg(n);
    const uint16_t type = level().curtype;
    // The type word is kept whole here because the constant bit decides: a literal mode argument
    // is left alone, and the built-in still returns its result.
    if (type & kSlotConstant) return;
    const uint16_t kind = type & kSlotTypeMask;
    // The longest int text, "-2147483648", needs 12 bytes with its terminator, so 16 are enough.
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    if (kind == kSlotTypeString) lstrAssignN(reinterpret_cast<ZMStr*>(p), text, int(strlen(text)));
    else if (kind == kSlotTypeNumber) itoN(value, reinterpret_cast<ZMNum*>(p));
    else return;
    // The variable's flag word lies in the two bytes before its data. It now has a value, so the
    // null flag is cleared, and for a bound variable that happens before prpVarChanged is told of
    // the change.
    const uint16_t h = getUint16(p - 2);
    if (h & (kSlotNull | kSlotBound)) {
        putUint16(p - 2, uint16_t(h & ~kSlotNull));
        if (h & kSlotBound) prpVarChanged(p);
    }
}

// A case flag of 0 keeps the name's letter case; none or any other value lets the database decide.
bool keepCase(int n) { return present(n) && intArg(n) == 0; }

const char* builtinName(int code) {
    for (const LgcBuiltin& row : lgcBuiltinTable) {
        if (row.code == code) return row.name;
    }
    // An unlisted code gives empty text, never a null pointer, because callers append the name to
    // strings.
    return "";
}

int accessFile(const char* path) {
    // The wanted mode must be read before assignArg overwrites the same argument with the bits
    // found.
    const int mode = present(2) ? intArg(2) : kDefaultMode;
    int attributes = 0;
    const bool exists = sysfAccess(path, &attributes, nullptr) == 1;
    if (present(2)) assignArg(2, attributes);
    // Every wanted bit must be there. Attributes 4 with mode 6 leave 4 and fail, while attributes
    // 22 with mode 6 leave 6 and pass.
    const bool ok = exists && (attributes & mode) == mode;
    const int* levels = TrLevels();
    if (levels[TR_AREA_LOGIC] > 4 || levels[TR_AREA_USER] > 3) {
        // The traced result is 0 for success and 1 for failure, unlike the 1 and -1 that are
        // returned.
        trace(kTrace, "accessFile: '%s', result %d\n", path, ok ? 0 : 1);
    }
    return ok ? 1 : -1;
}

int createFile(const char* path) {
    // Any nonzero second argument allows overwriting. Without it an existing file is refused
    // before sysfCreate is reached, so its contents stay.
    const bool overwrite = present(2) && intArg(2) != 0;
    if (!overwrite && sysfAccess(path, nullptr, nullptr) == 1) return -1;
    return sysfCreate(path);
}

// The permission bits of kernel file `name`'s path, -1 when it does not exist.
int internalAttributes(const char* name, bool keep) {
    const std::string path = sysfFilePath(name, kInternalKind, false, keep);
    int attributes = 0;
    // -1 keeps a missing file apart from one that exists with no permission bits, which gives 0.
    return sysfAccess(path.c_str(), &attributes, nullptr) == 1 ? attributes : -1;
}

int accessInternal(const char* name) {
    const int mode = present(2) ? intArg(2) : kDefaultMode;
    const bool keep = keepCase(3);
    const int attributes = internalAttributes(name, keep);
    if (present(2)) assignArg(2, attributes < 0 ? 0 : attributes);
    // Only the read and write bits of the mode are compared with the file's attributes, while
    // fs_fac2 below gets the mode as passed.
    if (attributes < 0 || (attributes & mode & kReadWrite) != (mode & kReadWrite)) return -1;
    const int rc = fs_fac2(name, kInternalKind, mode, keep);
    trace(kTrace, "ZZZZ: accessZanFile: fs_fac2(%s, %d, %d)=>%d\n", name, kInternalKind, mode, rc);
    trace(kTrace, "ZZZZ: accessZanFile: stat=%d\n", rc == 0 ? 1 : -1);
    return rc == 0 ? 1 : -1;
}

int createInternal(const char* name) {
    const int keyLength = intArg(2);
    const int recordLength = intArg(3);
    const bool keep = keepCase(4);
    // The key description is text, so a key length of 8 becomes "8@1".
    const std::string keys = std::to_string(keyLength) + "@1";
    // fs_fac2 returns 0 on success, so 0 here means the file is already there and must not be
    // created over.
    if (fs_fac2(name, kInternalKind, kAccessProbeMode, keep) == 0) return -1;
    return fs_fcrt(name, kInternalKind, recordLength, keys.c_str(), 0, keep) == 0 ? 1 : -1;
}

int deleteInternal(const char* name) {
    const bool keep = keepCase(2);
    if (fs_fac2(name, kInternalKind, kAccessProbeMode, keep) != 0) return -1;
    if (fs_frem2(name, kInternalKind, keep) != 0) return -1;
    // Success is reported only once the file can no longer be accessed; a removal that returns 0
    // is not enough.
    return fs_fac2(name, kInternalKind, kAccessProbeMode, keep) != 0 ? 1 : -1;
}

int clearInternal(const char* name) {
    const bool keep = keepCase(2);
    // The bits must equal kReadWrite exactly, so a missing file (-1) or a read-only one is refused
    // before anything is cleared.
    if (internalAttributes(name, keep) != kReadWrite) return -1;
    return fs_fclr2(name, kInternalKind, keep) == 0 ? 1 : -1;
}

int renameInternal(const char* name) {
    const std::string newName = textArg(2, kTextMax);
    const bool keep = keepCase(3);
    if (internalAttributes(name, keep) != kReadWrite) return -1;
    // The new name is handed on as typed, so the caller supplies the extension, as in "cust4.zan".
    return sysfRenameName(name, newName.c_str(), keep);
}

}  // namespace

const int16_t lgcFileBuiltinCodes[] = {kCreateFile, kDeleteFile, kAccessFile, kRenameFile, kClearFile,
                                       kCreateInternal, kDeleteInternal, kAccessInternal, kRenameInternal,
                                       kClearInternal, -1};

void profBuiltinEnter(const char* name) { lgcRecordSeam(std::string("profBuiltinEnter ") + name); }
void profBuiltinLeave(const char* name) { lgcRecordSeam(std::string("profBuiltinLeave ") + name); }

int lgcFileDispatch(const char* path, char code) {
    // Going through unsigned char turns a negative char into 128 to 255, which the range check
    // refuses. That check relies on the codes running from 93 to 102 without a gap.
    const int number = static_cast<unsigned char>(code);
    if (number < kCreateFile || number > kClearInternal) return -1;
    const char* name = builtinName(number);
    profBuiltinEnter(name);
    int result = -1;
    switch (number) {
    case kCreateFile: result = createFile(path); break;
    case kDeleteFile: result = sysfDelete(path); break;
    case kAccessFile: result = accessFile(path); break;
    case kRenameFile: result = present(2) ? sysfRename(path, textArg(2, kTextMax).c_str()) : -1; break;
    case kClearFile: result = sysfClear(path); break;
    default:
        // The kernel's own files: the drivers start on first use.
        sysfEnsureSetup();
        switch (number) {
        case kCreateInternal: result = createInternal(path); break;
        case kDeleteInternal: result = deleteInternal(path); break;
        case kAccessInternal: result = accessInternal(path); break;
        case kRenameInternal: result = renameInternal(path); break;
        case kClearInternal: result = clearInternal(path); break;
        }
    }
    profBuiltinLeave(name);
    // Whatever the helpers and sysfile calls return, logic sees just two values: 1 stays 1 and
    // anything else becomes -1.
    return result == 1 ? 1 : -1;
}

void lgcFileBuiltin(int code) {
    const std::string path = textArg(1, kTextMax);
    const int result = lgcFileDispatch(path.c_str(), char(code));
    itoN(result, sysNacc());
    const std::string resultText = std::to_string(result);
    // The event is sent for failures as well as successes, after the built-in has run, using the
    // path text copied at the start.
    evtReport(kFileBuiltinEventLevel, kFileBuiltinEvent, 3, builtinName(code), path.c_str(), resultText.c_str());
}
