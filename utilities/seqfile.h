// The sequential archive stream: ISAM files in a portable, byte-order-independent file, written
// by tabdump and written, listed and restored by the archive utility.
//
// An archive is a sequence of records, each:
//
//   offset  size  field
//   0       2     body length n, big-endian (0: an end marker)
//   2       n     body
//
// It holds file sections and ends with one end marker. A section: one file header record; in
// the new format one key-definition record per key; the file's records in key order (each body
// the record as the FSI returns it, its first key-length bytes the primary key); an end marker.
//
// File header, new format (body: the name, then a 25-byte trailer):
//
//   offset  size      field
//   0       L (1-50)  file name, no terminator, no extension, no folder
//   L       2         maximum record length, big-endian
//   L+2     2         minimum record length, big-endian
//   L+4     1         number of keys
//   L+5     4         offset of the next section's header (after the last section: of the
//                     archive's end marker), big-endian; written 0, filled in after the section
//   L+9     4         number of data records, big-endian; written 0, filled in after the section
//   L+13    12        zero
//
// File header, old format (one key; no key definitions, no offset, no count): the name, then
//   form 1: the key length (1 byte, not 0); the maximum is then 16,000, the minimum the key length
//   form 2: the key length (1 byte), the maximum record length (2, big-endian) and a zero byte;
//           the minimum is the key length.
// A reader tells them by the last bytes: a last byte not 0 is form 1; else any of the three bytes
// before it not 0 is form 2; else the byte five from the end must be 0 (the new format).
//
// Key definition (new format only; body at most 132 bytes):
//
//   offset  size  field
//   0       1     key flags (bit 0: duplicates allowed)
//   1       1     number of parts p (1 to 16)
//   2+4i    1     part i: type (0 character)
//   3+4i    1     part i: length
//   4+4i    2     part i: offset in the record, big-endian
//   2+4p    rest  key name (optional, no terminator)
//
// Everything read is outside input: a header that fits no form, a key definition of over 16
// parts or shorter than its parts, a record longer than its section's maximum, and a next-section
// offset that does not lie after its header inside the file are refused or ignored as each
// operation says; nothing read picks a path outside the restore's folder.
//
// Every failure queues its message (isu.h). A SeqFile belongs to one thread; only the cancel bit
// of SeqOptions may be set from another.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

struct IsuFile;

// Results besides 0 (success) and -1 (failure, message queued).
enum : int {
    SEQ_CANCELLED = 1002,    // a dump cancelled
    SEQ_END_RECORD = 1005,   // an end marker read
    SEQ_END_ARCHIVE = 1006,  // an end marker where a file header was expected
};

// Option flags.
enum : uint32_t {
    SEQ_KEEP_CASE = 0x1,  // restore: the name as stored (else lower-cased)
    SEQ_DELETE = 0x2,     // restore deletes the section's keys instead of writing its records
    SEQ_PROGRESS = 0x4,   // report progress every `interval` records
    SEQ_CANCEL = 0x8000,  // set by the caller (any thread) to stop the operation
};

struct SeqOptions;
// Progress of a dump or restore: kind 1, the options, the records so far, the current key (the
// key's bytes up to the first zero byte).
using SeqProgress =
    std::function<void(int kind, const SeqOptions& options, long count, const std::string& key)>;

struct SeqOptions {
    std::atomic<uint32_t> flags{0};
    long interval = 1;  // records between two progress reports
    SeqProgress progress;
};

struct SeqKeyPart {
    uint8_t type = 0;
    uint8_t length = 0;
    uint16_t offset = 0;
};

struct SeqKeyDef {
    uint8_t flags = 0;
    uint8_t partCount = 0;
    SeqKeyPart parts[16];
    std::string name;
};

// One file section.
struct SeqFileHeader {
    int64_t headerOffset = -1;  // -1: unknown (the current position)
    uint32_t nextOffset = 0;    // 0: unknown
    uint32_t recordCount = 0;
    uint16_t keyLength = 0;  // old format: from the header; new: the first key's parts
    uint16_t maxRecordLength = 0;
    uint16_t minRecordLength = 0;
    uint8_t keyCount = 0;
    int format = -1;   // 1 new, 0 old
    std::string name;  // at most 50 characters
};

// The name a file header stores for `name`: the part after the last of "/[]:\;><^", in the new
// format without the driver's `extension`.
std::string seqStoredName(const std::string& name, const std::string& extension, bool newFormat);

class SeqFile {
public:
    SeqFile();
    ~SeqFile();  // closes
    SeqFile(const SeqFile&) = delete;
    SeqFile& operator=(const SeqFile&) = delete;

    // Closes any open file, keeps the name and opens it with the stdio `mode` ("w+b", "rb",
    // "r+b"); the offset becomes 0, the format flag is kept. "Error opening %s; %s." (unless
    // `report` is false: the caller words its own).
    int open(const std::string& name, const char* mode, bool report = true);
    void close();
    // Closes and deletes the file.
    int remove();
    // A negative position counts from the end. 0 or -1 (no message).
    int seek(int64_t position);
    // The file's length (the position kept); -1 on failure.
    int64_t size();
    int rewind();
    // Reads the header at offset 0 and returns to the current position: 0 when it is a readable
    // file header (format flag set), else -1.
    int probe();

    // The next record: 0 with its body in buffer() (at most `maximum` bytes kept, the rest read
    // and dropped; fullLength() is its length), SEQ_END_RECORD for an end marker, -1.
    int readRecord(size_t maximum);
    // Writes buffer() as a record; writes an end marker. 0 or -1 ("Error writing %s; %s.").
    int writeRecord();
    int writeEndMarker();

    // Reads a file header at the current position into `header` (its offset noted):
    // SEQ_END_ARCHIVE for an end marker, 0, or -1 ("Error reading %s; %s." with "Unrecognised
    // file format", "Error reading header filename unrecognised file format.").
    int readHeader(SeqFileHeader* header);
    // Writes a file header in the stream's format (new while it is unknown) from `header`;
    // `extension` is the driver's, dropped from the name in the new format. The header offset
    // is noted. "Cannot process %s; Name too long (max = %d chars)."
    int writeHeader(SeqFileHeader* header, const std::string& extension);
    // Fills in the next-section offset (the current position) and the record count of a
    // new-format header, and returns to the current position.
    int patchHeader(SeqFileHeader* header);
    // Reads key definition `index` (1-based) of `count`: "Error reading %s key definition %d of
    // %d; %s".
    int readKeyDef(SeqKeyDef* key, int index, int count);
    int writeKeyDef(const SeqKeyDef& key);

    // Dumps the open file `file` (read with ISU_OPEN_READ) as a section at the archive's end,
    // over its end marker (or at offset 0 of an empty archive), within file.startKey and
    // file.endKey. The records written, SEQ_CANCELLED ("Operation canceled by user.") or -1; a
    // failed or cancelled dump leaves the archive as it was before, ended by its end marker.
    // An archive whose last two bytes are not an end marker is refused, nothing written.
    long dumpFile(SeqOptions& options, IsuFile& file);
    // Restores the section at header->headerOffset (or the current position) into `target`
    // (its driver and folder prefix set; named here after the section): writes the records,
    // creating a missing file, or with SEQ_DELETE deletes their keys. The records processed,
    // SEQ_END_ARCHIVE at the archive's end, or -1 (also when cancelled). The position is then
    // after the section's end marker.
    long restoreFile(SeqOptions& options, SeqFileHeader* header, IsuFile& target);
    // Moves past the section of `header` (read by readHeader): to its next-section offset when
    // known, else by reading it, counting its records into the header and noting the offset.
    int skipFile(SeqFileHeader* header);

    std::vector<unsigned char>& buffer() { return buffer_; }
    size_t fullLength() const { return fullLength_; }
    const std::string& name() const { return name_; }
    int format() const { return format_; }
    void setFormat(int format) { format_ = format; }
    int64_t offset() const { return offset_; }
    bool isOpen() const { return file_ != nullptr; }

private:
    bool readExact(void* data, size_t length, size_t* got);
    bool writeBytes(const void* data, size_t length);
    int rollBack(int64_t headerOffset);
    int restoreRecords(SeqOptions& options, const SeqFileHeader& header, IsuFile& target);

    FILE* file_ = nullptr;
    std::string name_;
    std::vector<unsigned char> buffer_;
    size_t fullLength_ = 0;
    int64_t offset_ = -1;  // -1 when closed
    int format_ = -1;      // 1 new, 0 old, -1 not yet known
    uint32_t flags_ = 0;   // 2 while a section is skipped
};
