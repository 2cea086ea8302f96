// The archive stream's section operations: dump, restore and skip (seqfile.h).
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "platform/dirs/dirs.h"
#include "utilities/isu.h"
#include "utilities/seqfile.h"

namespace {

// The blanks between the two halves of the dump's key messages.
constexpr char kKeyGap[] = "                          ";

// A record carries no terminator, so the search for a zero byte is bounded by the key length. The
// record must hold at least that many bytes.
std::string keyText(const unsigned char* record, size_t keyLength) {
    const char* text = reinterpret_cast<const char*>(record);
    return std::string(text, strnlen(text, keyLength));
}

// An interval of 0 or less counts as 1, which also avoids a division by zero. With an interval of
// 100, reports come at counts 100, 200 and so on.
void progress(SeqOptions& options, long count, const unsigned char* record, size_t keyLength) {
    if (!(options.flags.load() & SEQ_PROGRESS) || !options.progress) return;
    const long interval = options.interval > 0 ? options.interval : 1;
    if (count % interval == 0) options.progress(1, options, count, keyText(record, keyLength));
}

// The flags are loaded afresh on each call, so a bit set by another thread is seen after the
// record in progress.
bool cancelled(const SeqOptions& options) { return (options.flags.load() & SEQ_CANCEL) != 0; }

// A stored name that names a file in the restore's folder and nothing else.
bool plainName(const std::string& name) {
    // Both kinds of slash and the zero byte are refused. The length 3 is given because the zero
    // byte would otherwise end the literal and drop out of the set.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The name stays empty, so dumped key definitions end after their parts.
SeqKeyDef keyDefOf(const FSIKEYDESC& key) {
    SeqKeyDef def;
    def.flags = key.duplicates ? 1 : 0;
    def.partCount = key.partCount < 16 ? key.partCount : 16;
    for (int i = 0; i < def.partCount; ++i) {
        def.parts[i] = SeqKeyPart{key.parts[i].type, key.parts[i].length, key.parts[i].offset};
    }
    return def;
}

FSIKEYDESC keyDescOf(const SeqKeyDef& def) {
    FSIKEYDESC key{};
    key.partCount = def.partCount;
    key.duplicates = (def.flags & 1) ? 1 : 0;
    for (int i = 0; i < def.partCount && i < 16; ++i) {
        key.parts[i] = FSIKEYPART{def.parts[i].type, def.parts[i].length, def.parts[i].offset};
    }
    return key;
}

}  // namespace

// Buffered bytes must reach the file before it is cut, or a later flush would write them behind
// the cut. The seek then puts the stream at the new end, where the end marker goes. errno is put
// back so that the caller still sees the cause of its own failure.
int SeqFile::rollBack(int64_t headerOffset) {
    const int saved = errno;
    bool ok = fflush(file_) == 0 && ftruncate(fileno(file_), off_t(headerOffset)) == 0 &&
              seek(headerOffset) == 0;
    if (ok) ok = writeEndMarker() == 0 && fflush(file_) == 0;
    if (!ok) {
        isuReportError("Error writing %s; %s.", name_.c_str(), isuErrnoText().c_str());
    }
    errno = saved;
    return ok ? 0 : -1;
}

// Finds the old end marker, writes header, key definitions and records over it, then closes the
// section and the archive. From the header on, every failure leaves through fail, which cuts the
// file back to `at` and writes a new end marker there.
long SeqFile::dumpFile(SeqOptions& options, IsuFile& file) {
    if (!file_) return -1;
    std::string start;
    std::optional<std::string> end;
    if (isuKeyRange(file, kKeyGap, "KeyLen", &start, &end) != 0) return -1;
    // The new section goes over the archive's end marker; anything else at the end is no
    // archive of ours, and nothing is written into it.
    const int64_t length = size();
    int64_t at = 0;
    if (length != 0) {
        unsigned char last[2] = {1, 1};
        size_t got = 0;
        if (length < 2 || seek(length - 2) != 0 || !readExact(last, 2, &got) || last[0] ||
            last[1]) {
            isuReportError("Error reading %s; %s.", name_.c_str(), "Unrecognised file format");
            return -1;
        }
        at = length - 2;
    }
    // Besides placing the section, this seek is the reposition stdio needs between the read above
    // and the writes below.
    if (seek(at) != 0) {
        isuReportError("Error writing %s; %s.", name_.c_str(), isuErrnoText().c_str());
        return -1;
    }
    SeqFileHeader header;
    header.keyLength = file.keyLength;
    header.maxRecordLength = file.maxRecordLength ? file.maxRecordLength : 32767;
    header.minRecordLength = file.minRecordLength;
    // The old format has room for one key only, whatever the source file has.
    header.keyCount = format_ == 0 ? 1 : file.keyCount;
    header.name = file.name;
    // Offsets are 32 bits in the new format: a section must end below 4 GB.
    auto tooLarge = [&](size_t more) {
        const off_t now = ftello(file_);
        // The old format stores no offsets and so has no such limit.
        if (format_ == 0 || (now >= 0 && uint64_t(now) + more <= UINT32_MAX)) return false;
        errno = EFBIG;
        isuReportError("Error writing %s; %s.", name_.c_str(), isuErrnoText().c_str());
        return true;
    };
    auto fail = [&](long result) {
        rollBack(at);
        return result;
    };
    if (writeHeader(&header, file.driver ? file.driver->extension : "") != 0) return fail(-1);
    if (header.format == 1) {
        for (size_t i = 0; i < file.keys.size() && i < header.keyCount; ++i) {
            if (writeKeyDef(keyDefOf(file.keys[i])) != 0) return fail(-1);
        }
    }
    // The 4 bytes are the two end markers, the section's and the archive's, that even an empty
    // section still needs.
    if (tooLarge(4)) return fail(-1);
    unsigned char* record = file.record.data();
    memcpy(record, start.data(), start.size());
    file.readMode = FS_GE;
    int n = isuRead(file, record, file.record.size());
    // Finding no key at or after the start is not an error: n stays negative, the loop is not
    // entered and an empty section is written.
    if (n < 0 && file.error.code != FS_EENDOFFILE && file.error.code != FS_ENOTFOUND) {
        isuReportError("Error reading %s; %s.", file.name.c_str(), file.error.text.c_str());
        return fail(-1);
    }
    long count = 0;
    // The first record came from the FS_GE read; from here each read moves on by one in key order.
    file.readMode = FS_NEXT;
    while (n > 0 && isuKeyInRange(record, end)) {
        // A record takes its 2-byte length and n bytes, and the two end markers must still fit
        // after it: 100 bytes need 106.
        if (tooLarge(size_t(n) + 6)) return fail(-1);
        buffer_.assign(record, record + n);
        if (writeRecord() != 0) return fail(-1);
        ++count;
        if (cancelled(options)) {
            isuReportError("Operation canceled by user.");
            return fail(SEQ_CANCELLED);
        }
        progress(options, count, record, file.keyLength);
        n = isuRead(file, record, file.record.size());
        if (n < 0 && file.error.code != FS_EENDOFFILE) {
            isuReportError("Error reading %s; %s.", file.name.c_str(), file.error.text.c_str());
            return fail(-1);
        }
    }
    header.recordCount = uint32_t(count);
    // The order is fixed: patchHeader stores the current position, which must lie after the
    // section's marker and before the archive's. In an empty new-format archive, "STOCK" with one
    // one-part key and three 100-byte records takes 32 + 8 + 306 bytes; the marker brings it to
    // 348, which becomes nextOffset, and the final marker makes the file 350 bytes long.
    if (writeEndMarker() != 0 || patchHeader(&header) != 0 || writeEndMarker() != 0) {
        return fail(-1);
    }
    // The success of a buffered write says little until the flush, so the dump counts as done only
    // after it.
    if (fflush(file_) != 0) {
        isuReportError("Error writing %s; %s.", name_.c_str(), isuErrnoText().c_str());
        return fail(-1);
    }
    rewind();
    return count;
}

// Works from the position after the key definitions up to the section's end marker. Each record
// goes through the shared buffer_, and the first failure ends the restore with -1.
int SeqFile::restoreRecords(SeqOptions& options, const SeqFileHeader& header, IsuFile& target) {
    const bool deleting = (options.flags.load() & SEQ_DELETE) != 0;
    long count = 0;
    for (;;) {
        const int rc = readRecord(header.maxRecordLength);
        if (rc == SEQ_END_RECORD) return int(count);
        if (rc != 0) return -1;
        // readRecord has cut such a record to the maximum; going on would store it shortened.
        if (fullLength_ > header.maxRecordLength) {
            isuReportError(
                "Error reading %s; Record longer than the maximum record length (%d "
                "bytes).",
                name_.c_str(), header.maxRecordLength);
            return -1;
        }
        // The key is taken from the front of the body, so a shorter record would have the key read
        // past the buffer's end.
        if (fullLength_ < header.keyLength) {
            isuReportError("Error reading %s; Record shorter than the key (%d bytes).",
                           name_.c_str(), header.keyLength);
            return -1;
        }
        const int written = deleting ? isuDelete(target, buffer_.data())
                                     : isuWrite(target, buffer_.data(), buffer_.size());
        if (written != 0) return -1;
        ++count;
        progress(options, count, buffer_.data(), header.keyLength);
        if (cancelled(options)) {
            isuReportError("Operation canceled by user.");
            return -1;
        }
    }
}

// Reads the header and key definitions, checks them, describes the target from them and only then
// opens it, so a refused section never touches the target. A negative headerOffset means the
// current position, and readHeader's SEQ_END_ARCHIVE is passed on to end a caller's loop.
long SeqFile::restoreFile(SeqOptions& options, SeqFileHeader* header, IsuFile& target) {
    if (!file_) return -1;
    if (header->headerOffset >= 0 && seek(header->headerOffset) != 0) {
        isuReportError("Error reading %s; %s.", name_.c_str(), isuErrnoText().c_str());
        return -1;
    }
    const int rc = readHeader(header);
    if (rc != 0) return rc;
    if (!plainName(header->name)) {
        isuReportError("Error reading header filename unrecognised file format.");
        return -1;
    }
    std::vector<SeqKeyDef> keys;
    if (header->format == 1) {
        for (int i = 1; i <= header->keyCount; ++i) {
            SeqKeyDef key;
            if (readKeyDef(&key, i, header->keyCount) != 0) return -1;
            keys.push_back(std::move(key));
        }
    } else {
        // An old header has no key definitions, so one is made up: a single character part at
        // offset 0 with the header's key length.
        SeqKeyDef key;
        key.partCount = 1;
        key.parts[0] = SeqKeyPart{0, static_cast<uint8_t>(header->keyLength), 0};
        keys.push_back(std::move(key));
    }
    // A new-format header may state zero keys; this keeps keys[0] below valid.
    if (keys.empty()) {
        isuReportError("Error reading %s; %s.", name_.c_str(), "Unrecognised file format");
        return -1;
    }
    unsigned keyLength = 0;
    for (int i = 0; i < keys[0].partCount; ++i) keyLength += keys[0].parts[i].length;
    // A new-format header arrives with keyLength 0, so it is worked out here, before
    // restoreRecords checks records against it. Sixteen parts of 255 give 4080, which fits the
    // field.
    header->keyLength = static_cast<uint16_t>(keyLength);
    // The ISAM driver makes a key of one part at the record's start, and opens no other.
    if (keys[0].partCount != 1 || keys[0].parts[0].offset != 0 || keyLength == 0) {
        isuReportError("Cannot process %s; Only a key of one part at offset 0 can be restored.",
                       header->name.c_str());
        return -1;
    }
    std::string name = header->name;
    if (!(options.flags.load() & SEQ_KEEP_CASE)) name = platform::dirs::lowerFileName(name);
    isuSetName(target, name);
    target.keyCount = header->keyCount;
    target.keyLength = header->keyLength;
    target.maxRecordLength = header->maxRecordLength;
    target.minRecordLength = header->minRecordLength;
    target.kind = FS_INDEXED;
    target.keys.clear();
    for (const SeqKeyDef& k : keys) target.keys.push_back(keyDescOf(k));
    const bool deleting = (options.flags.load() & SEQ_DELETE) != 0;
    // Deleting opens without the create flag, as there is nothing to delete from a missing file.
    if (isuOpen(target, deleting ? ISU_OPEN_UPDATE : ISU_OPEN_UPDATE | ISU_OPEN_CREATE) != 0) {
        return -1;
    }
    if (deleting) {
        target.writeMode = ISU_WRITE_DELETE;
    } else {
        target.writeMode |= ISU_WRITE_PACKED;
    }
    const int count = restoreRecords(options, *header, target);
    // The target is closed after a failed restore too, and a failing close turns even a complete
    // restore into -1.
    if (isuClose(target, count < 0) != 0) return -1;
    return count;
}

// A known nextOffset needs one seek. Otherwise the section is read from its header to its end
// marker, and what that finds is noted in the header, so a second skip can take the short way.
int SeqFile::skipFile(SeqFileHeader* header) {
    if (!file_) return -1;
    if (header->nextOffset != 0) {
        if (seek(header->nextOffset) == 0) return 0;
        isuReportError("Error reading %s; %s.", name_.c_str(), isuErrnoText().c_str());
        return -1;
    }
    flags_ |= 2;
    // Every exit from the walk goes through here so that the skip bit does not stay set.
    auto done = [&](int result) {
        flags_ &= ~2u;
        return result;
    };
    if (header->headerOffset >= 0 && seek(header->headerOffset) != 0) {
        isuReportError("Error reading %s; %s.", name_.c_str(), isuErrnoText().c_str());
        return done(-1);
    }
    // The header has been parsed already and is read again only to get past it; 75 is the longest
    // header body.
    if (readRecord(75) != 0) return done(-1);
    if (header->format == 1) {
        for (int i = 1; i <= header->keyCount; ++i) {
            const int rc = readRecord(132);
            if (rc == SEQ_END_RECORD) {
                isuReportError("Error reading %s key definition %d of %d; %s", name_.c_str(), i,
                               header->keyCount, "Unexpected end-of-file");
            }
            if (rc != 0) return done(-1);
        }
    }
    uint32_t count = 0;
    for (;;) {
        // Unlike a restore, a record over the maximum is not refused here: its surplus is dropped
        // and it counts like the others.
        const int rc = readRecord(header->maxRecordLength);
        if (rc == SEQ_END_RECORD) break;
        if (rc != 0) return done(-1);
        ++count;
    }
    header->recordCount = count;
    const off_t next = ftello(file_);
    // A position that does not fit 32 bits is stored as 0, unknown, so a later skip walks the
    // section again instead of jumping to a wrong place.
    header->nextOffset = next > 0 && next <= off_t(UINT32_MAX) ? uint32_t(next) : 0;
    return done(0);
}
