// The ISAM file object over the file-system interface (isu.h).
#include <string.h>

#include "platform/dirs/dirs.h"
#include "utilities/isu.h"

namespace {

// The split of a name's last path component.
struct NameParts {
    std::string folder;     // up to and including the last "/" ("" when none)
    std::string base;       // the last component without its extension
    std::string extension;  // from the component's last ".", or ""
};

// "a.b/cust.old.dat" splits into "a.b/", "cust.old" and ".dat". The dot is sought in the last
// component alone, so dots in folder names do no harm.
NameParts splitName(const std::string& name) {
    NameParts p;
    const size_t slash = name.rfind('/');
    p.folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = last.rfind('.');
    p.base = dot == std::string::npos ? last : last.substr(0, dot);
    p.extension = dot == std::string::npos ? "" : last.substr(dot);
    return p;
}

// Describes one character key at the start of the record. The part's length is a single byte, so
// the key may have at most 255.
FSIKEYDESC singleKey(uint16_t length) {
    FSIKEYDESC key{};
    key.parts[0].type = FS_CHARACTER;
    key.parts[0].length = static_cast<uint8_t>(length);
    key.parts[0].offset = 0;
    key.partCount = 1;
    return key;
}

// Runs `call` with the file's full name as the request's data; the FSI's code.
template <class Call>
uint16_t withRequest(const IsuFile& file, Call&& call) {
    // The request points into this local string, so it is valid during the call and must not be
    // kept by the callback.
    std::string full = isuFullName(file);
    FSIREQ request{full.data(), file.driver ? file.driver->fileType.c_str() : "", nullptr, nullptr};
    return call(request, static_cast<uint16_t>(full.size()));
}

// Notes a failure of the FSI in the object and queues `format` with the name and its text.
int failed(IsuFile& file, uint16_t code, const char* format) {
    // The code has to be set first, because isuFsMsgText builds its text from it and returns at
    // once for 0.
    file.error.code = code;
    isuFsMsgText(file.error);
    isuReportError(format, file.name.c_str(), file.error.text.c_str());
    return -1;
}

// The same for a failure found here, before the FSI was asked: the code's own text.
int refused(IsuFile& file, uint16_t code, const char* format) {
    file.error = IsuError{code, fsErrorText(code)};
    isuReportError(format, file.name.c_str(), file.error.text.c_str());
    return -1;
}

// A key longer than the object's key buffer (the ISAM engine's keys have at most 250 bytes).
int keyTooLong(IsuFile& file, unsigned length) {
    isuReportError("Cannot process %s; Key length %u is not supported.", file.name.c_str(), length);
    return -1;
}

void takeOver(IsuFile& file, const FSIFILEINFO& info) {
    file.keyCount = info.keyCount;
    file.keyLength = info.keyLength;
    file.maxRecordLength = info.recordLength;
    // A minimum of 0 stands for not known. It becomes the key length, as does one above the
    // maximum, while a minimum that fits survives an open.
    if (file.minRecordLength == 0 || file.minRecordLength > file.maxRecordLength) {
        file.minRecordLength = file.keyLength;
    }
    // Without the temporary bit the kind can be compared directly with FS_INDEXED.
    file.kind = static_cast<uint8_t>(info.fileType & ~FS_TEMPORARY);
}

}  // namespace

IsuFile::IsuFile(IsuDriver* d) : driver(d), record(kIsuRecordBuffer, 0) {}

// Closing this way commits an open transaction. To discard the work, call isuClose with rollback
// before the object goes out of scope.
IsuFile::~IsuFile() { isuClose(*this, false); }

// The stored name keeps the folder as given and drops the extension; just the base goes through
// upperFileName.
void isuSetName(IsuFile& file, const std::string& name) {
    file.name = name;
    const NameParts p = splitName(name);
    file.storedName = p.folder + platform::dirs::upperFileName(p.base);
}

void isuSetFolderPrefix(IsuFile& file, const std::string& prefix) { file.folderPrefix = prefix; }

// Until the driver is ready the name is the prefix and name unchanged, so isuDrvReady must run
// before the file is used. After that, a driver with extensions adds its own where the name has
// none, and any other driver loses everything from the first dot.
std::string isuFullName(const IsuFile& file) {
    std::string full = file.folderPrefix + file.name;
    if (!file.driver || !file.driver->ready) return full;
    const NameParts p = splitName(full);
    if (file.driver->usesExtension) {
        if (p.extension.empty()) full += file.driver->extension;
        return full;
    }
    const size_t slash = full.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    // Searching from the last component on makes "a.b/cust.old.dat" into "a.b/cust"; the folder's
    // dot stays.
    const size_t dot = full.find('.', start);
    if (dot != std::string::npos) full.resize(dot);
    return full;
}

std::string isuBaseName(const std::string& name) {
    const size_t at = name.find_last_of("/[]:\\;><^");
    return at == std::string::npos ? name : name.substr(at + 1);
}

// Learns the key and record layout without keeping the file open. A failure leaves the layout
// fields as they were.
int isuAnalyse(IsuFile& file) {
    FSIFILEINFO info{};
    FSIKEYDESC* keys = nullptr;
    const uint16_t rc = withRequest(file, [&](FSIREQ& request, uint16_t length) {
        return fs_info(length, &request, &info, &keys);
    });
    if (rc) return failed(file, rc, "Error analysing %s; %s.");
    if (info.keyLength > sizeof file.keyBuffer) return keyTooLong(file, info.keyLength);
    // Clears the minimum so that takeOver derives it afresh from this file and not from an earlier
    // one.
    file.minRecordLength = 0;
    takeOver(file, info);
    file.keys.clear();
    const int count = info.keyCount < 16 ? info.keyCount : 16;
    // If the driver gives no key descriptions, one key at the start of the record stands in.
    for (int i = 0; i < count; ++i) file.keys.push_back(keys ? keys[i] : singleKey(info.keyLength));
    return 0;
}

int isuCheckIsam(IsuFile& file) {
    if (isuAnalyse(file) != 0) return -1;
    if (file.kind != FS_INDEXED) {
        isuReportError("Cannot process %s; Not an Isam file.", file.name.c_str());
        return -1;
    }
    return 0;
}

// Creates the file from the layout held in the object, which can come from isuAnalyse on another
// file or be set by the caller. The file is not opened.
int isuCreate(IsuFile& file) {
    FSIFILEINFO info{};
    info.recordLength = file.maxRecordLength;
    info.keyLength = file.keyLength;
    info.fileType = file.kind;
    info.keyCount = file.keyCount ? file.keyCount : 1;
    // A copy, because the interface takes pointers it could write through. The vector must not
    // grow once the pointers below are taken.
    std::vector<FSIKEYDESC> keys = file.keys;
    if (keys.empty()) keys.push_back(singleKey(file.keyLength));
    FSIKEYDESC* pointers[16] = {};
    for (size_t i = 0; i < keys.size() && i < 16; ++i) pointers[i] = &keys[i];
    int permissions = 0600;
    const uint16_t rc = withRequest(file, [&](FSIREQ& request, uint16_t length) {
        return fs_create(length, &request, &permissions, &info, pointers);
    });
    return rc ? failed(file, rc, "Error creating %s; %s.") : 0;
}

int isuClear(IsuFile& file) {
    const uint16_t rc = withRequest(
        file, [&](FSIREQ& request, uint16_t length) { return fs_clear(0, length, &request); });
    return rc ? failed(file, rc, "Error clearing %s; %s.") : 0;
}

// Attaches the file and, if it is absent and ISU_OPEN_CREATE is set, creates it and attaches once
// more. The key and record lengths reported by the driver then replace those in the object. A file
// that is still open is closed first, which commits its transaction.
int isuOpen(IsuFile& file, uint16_t mode) {
    if (file.handle >= 0) isuClose(file, false);
    // Runs up to twice, so it rebuilds the whole description each time and does not rely on what a
    // failed attempt left there.
    auto attach = [&](uint16_t* handle, FSIFILEINFO* info) {
        FSIKEYDESC primary = file.keys.empty() ? singleKey(file.keyLength) : file.keys[0];
        FSIKEYDESC* pointer = &primary;
        *info = FSIFILEINFO{};
        info->fileType = FS_INDEXED;
        info->recordLength = file.maxRecordLength;
        info->keyLength = file.keyLength;
        info->keyCount = file.keyCount;
        return withRequest(file, [&](FSIREQ& request, uint16_t length) {
            return fs_attach(static_cast<uint16_t>(mode & 0x7FFF), length, &request, handle, info,
                             &pointer);
        });
    };
    uint16_t handle = 0;
    FSIFILEINFO info{};
    uint16_t rc = attach(&handle, &info);
    bool created = false;
    if (rc == FS_EFILEABSENT && (mode & ISU_OPEN_CREATE)) {
        if (isuCreate(file) != 0) return -1;
        created = true;
        rc = attach(&handle, &info);
    }
    if (rc) return failed(file, rc, "Error opening %s; %s.");
    // Stored before the key check, since isuClose needs the handle to detach the file again.
    file.handle = handle;
    if (info.keyLength > sizeof file.keyBuffer) {
        isuClose(file, true);
        return keyTooLong(file, info.keyLength);
    }
    file.error = IsuError{};
    // A new file gets insert mode and an existing one opened for writing gets force mode.
    // Otherwise the mode stays as it was.
    if (created) {
        file.writeMode = ISU_WRITE_INSERT;
    } else if (mode & FS_WRACCESS) {
        file.writeMode = ISU_WRITE_FORCE;
    }
    takeOver(file, info);
    // Counts from this open, so the commit interval starts afresh.
    file.written = 0;
    std::fill(file.record.begin(), file.record.end(), 0);
    return 0;
}

// On entry the buffer must hold the key at its front, at least keyLength bytes; on success it
// holds the record, whose length is returned. A failure is noted in file.error but not queued, so
// the caller decides whether to report it.
int isuRead(IsuFile& file, unsigned char* buffer, size_t room) {
    if (file.handle < 0 || file.keyLength > sizeof file.keyBuffer) {
        file.error = IsuError{FS_EUNATTACHED, fsErrorText(FS_EUNATTACHED)};
        return -1;
    }
    // The key moves to its own buffer because the record is read over the place it came from.
    memcpy(file.keyBuffer, buffer, file.keyLength);
    FSIREQ request{buffer, file.driver->fileType.c_str(), file.keyBuffer, nullptr};
    // The interface counts in 16 bits, so a larger buffer is offered as 65535 bytes.
    uint16_t size = static_cast<uint16_t>(room < 65535 ? room : 65535), length = 0;
    const uint16_t rc =
        fs_read(static_cast<uint16_t>(file.handle), file.readMode, &request, &size, &length);
    if (rc) {
        file.error.code = rc;
        // These codes are how a normal listing or lookup ends, so their plain text is enough and
        // no driver records are read.
        if (rc == FS_EENDOFFILE || rc == FS_ENOTFOUND) {
            file.error.text = fsErrorText(rc);
        } else {
            isuFsMsgText(file.error);
        }
        return -1;
    }
    return length;
}

int isuWrite(IsuFile& file, const unsigned char* record, size_t length) {
    if (file.handle < 0) return refused(file, FS_EUNATTACHED, "Error writing %s; %s.");
    if (length > file.record.size()) return refused(file, FS_ERECSIZE, "Error writing %s; %s.");
    // The caller may pass the object's own buffer or a part of it, hence the test and a move that
    // allows overlap.
    if (record != file.record.data()) memmove(file.record.data(), record, length);
    size_t bytes = length;
    // With a maximum of 100, a record of 60 bytes gets 40 zero bytes and is written as 100.
    if (!file.driver->variableLength && file.maxRecordLength > bytes) {
        memset(file.record.data() + bytes, 0, file.maxRecordLength - bytes);
        bytes = file.maxRecordLength;
    }
    FSIREQ request{file.record.data(), file.driver->fileType.c_str(), file.record.data(), nullptr};
    uint16_t n = static_cast<uint16_t>(bytes);
    const uint16_t rc = fs_write(static_cast<uint16_t>(file.handle), file.writeMode, &request, &n);
    if (rc) {
        failed(file, rc, "Error writing %s; %s.");
        // One failed write undoes the work since the last commit, not just this record.
        if (file.transaction) isuRollback(file);
        return -1;
    }
    ++file.written;
    // An interval of 100 commits after records 100, 200 and so on. With 0 or less the commit waits
    // for isuClose, and the remainder is not computed with a zero divisor.
    if (file.transaction && file.commitInterval > 0 && file.written % file.commitInterval == 0) {
        return isuCommit(file);
    }
    return 0;
}

// Needs just the key at the front of the record.
int isuDelete(IsuFile& file, const unsigned char* record) {
    if (file.handle < 0 || file.keyLength > sizeof file.keyBuffer) {
        return refused(file, FS_EUNATTACHED, "Error deleting %s; %s.");
    }
    memcpy(file.keyBuffer, record, file.keyLength);
    FSIREQ request{file.keyBuffer, file.driver->fileType.c_str(), file.keyBuffer, nullptr};
    const uint16_t rc = fs_delete(static_cast<uint16_t>(file.handle), FS_EQ, &request);
    // A record that is already gone counts as deleted, so repeating a delete succeeds.
    if (rc == FS_ENOTFOUND) return 0;
    return rc ? failed(file, rc, "Error deleting %s; %s.") : 0;
}

// The commit call names no file; the object serves to hold the error. FS_ETWOPHASE is taken as
// success.
int isuCommit(IsuFile& file) {
    const uint16_t rc = fs_commit();
    if (rc == 0 || rc == FS_ETWOPHASE) return 0;
    file.error.code = rc;
    isuFsMsgText(file.error);
    isuReportError("Error commiting transaction; %s.", file.error.text.c_str());
    return -1;
}

int isuRollback(IsuFile& file) {
    const uint16_t rc = fs_roll();
    if (rc == 0) return 0;
    file.error.code = rc;
    isuFsMsgText(file.error);
    isuReportError("Error rolling back transaction; %s.", file.error.text.c_str());
    return -1;
}

// Closing a closed file does nothing and returns 0. The transaction ends before the file is
// detached, and a failed commit or rollback still lets the detach go ahead; its -1 is returned at
// the end.
int isuClose(IsuFile& file, bool rollback) {
    if (file.handle < 0) return 0;
    int result = 0;
    if (file.transaction) result = rollback ? isuRollback(file) : isuCommit(file);
    const uint16_t rc = fs_detach(static_cast<uint16_t>(file.handle));
    // Cleared before the result is tested, so after a failed detach the destructor does not try
    // the same handle again.
    file.handle = -1;
    if (rc) return failed(file, rc, "Error closing %s; %s.");
    return result;
}
