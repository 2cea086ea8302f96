// The archive stream's file, records, headers and key definitions (seqfile.h).
#include "utilities/seqfile.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "utilities/isu.h"

namespace {

// Moves the archive stream's parts between a stdio file and memory, one length-prefixed record at
// a time. Headers and key definitions are built in or parsed from buffer_, and readRecord and
// writeRecord carry them to and from the file, so every body shares that one buffer and the next
// call overwrites it. readHeader sets format_ from what it finds, and writeHeader follows it, so
// an archive that was read or probed first is extended in its own format. A new-format header is
// written with zeros for what is not yet known, and patchHeader must be called right after the
// section's end marker to fill them in.
constexpr size_t kNameMax = 50;
constexpr size_t kHeaderMax = kNameMax + 25;  // the longest header body
constexpr size_t kNewTrailer = 25;
constexpr size_t kKeyDefMax = 132;
constexpr size_t kDropPiece = 512;

uint16_t get16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
// Each byte is widened to unsigned before its shift; a plain int would overflow its sign bit for a
// first byte of 0x80 or more.
uint32_t get32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void put16(std::vector<unsigned char>& out, unsigned value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}
void put32(unsigned char* p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

bool printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

SeqFile::SeqFile() = default;

SeqFile::~SeqFile() { close(); }

// The extension must match from the last dot on, case included: with ".DAT", "STOCK.DAT" becomes
// "STOCK" and "STOCK.dat" stays whole. A name that is nothing but the extension comes out empty,
// which writeHeader refuses.
std::string seqStoredName(const std::string& name, const std::string& extension, bool newFormat) {
    std::string stored = isuBaseName(name);
    if (newFormat && !extension.empty()) {
        const size_t dot = stored.rfind('.');
        if (dot != std::string::npos && stored.compare(dot, std::string::npos, extension) == 0) {
            stored.resize(dot);
        }
    }
    return stored;
}

int SeqFile::open(const std::string& name, const char* mode, bool report) {
    close();
    name_ = name;
    errno = 0;
    file_ = fopen(name.c_str(), mode);
    if (!file_) {
        if (report) isuReportError("Error opening %s; %s.", name.c_str(), isuErrnoText().c_str());
        return -1;
    }
    offset_ = 0;
    buffer_.clear();
    fullLength_ = 0;
    flags_ = 0;
    return 0;
}

void SeqFile::close() {
    if (file_) fclose(file_);
    file_ = nullptr;
    offset_ = -1;
}

// name_ outlives close, so the path is still there to delete, even when the stream was closed
// before.
int SeqFile::remove() {
    close();
    return ::remove(name_.c_str()) == 0 ? 0 : -1;
}

int SeqFile::seek(int64_t position) {
    if (!file_) return -1;
    const int rc = position < 0 ? fseeko(file_, off_t(position), SEEK_END)
                                : fseeko(file_, off_t(position), SEEK_SET);
    if (rc != 0) return -1;
    // offset_ is the place the last seek reached. Reads and writes do not move it, so code that
    // needs the present position asks ftello.
    offset_ = ftello(file_);
    return 0;
}

// The flush comes first because fstat sees only what has left the stdio buffer.
int64_t SeqFile::size() {
    if (!file_ || fflush(file_) != 0) return -1;
    struct stat st;
    if (fstat(fileno(file_), &st) != 0) return -1;
    return int64_t(st.st_size);
}

int SeqFile::rewind() {
    if (!file_ || fflush(file_) != 0) return -1;
    return seek(0);
}

// An archive that holds only its end marker gives -1 here, since readHeader then returns
// SEQ_END_ARCHIVE. The old position is taken before the seek and restored whatever the read said;
// failing to get back is a failure too.
int SeqFile::probe() {
    if (!file_) return -1;
    const off_t at = ftello(file_);
    SeqFileHeader header;
    const size_t queued = isuErrorCount();
    int rc = seek(0) == 0 ? readHeader(&header) : -1;
    // A probe only asks: what the read queued is taken back.
    while (isuErrorCount() > queued) isuNextError();
    if (at < 0 || seek(at) != 0) rc = -1;
    return rc == 0 ? 0 : -1;
}

bool SeqFile::readExact(void* data, size_t length, size_t* got) {
    *got = length ? fread(data, 1, length, file_) : 0;
    return *got == length;
}

// A zero length succeeds without touching stdio, as the data pointer of an empty vector may be
// null.
bool SeqFile::writeBytes(const void* data, size_t length) {
    return length == 0 || fwrite(data, 1, length, file_) == length;
}

int SeqFile::readRecord(size_t maximum) {
    if (!file_) return -1;
    // Stale error and end-of-file marks are cleared so that ferror below speaks of this read alone
    // and picks the right message.
    clearerr(file_);
    errno = 0;
    unsigned char length[2];
    size_t got = 0;
    if (!readExact(length, 2, &got)) {
        if (ferror(file_)) {
            isuReportError("Error reading %s rec hdr; %s.", name_.c_str(), isuErrnoText().c_str());
        } else {
            isuReportError(
                "Error reading %s rec hdr; Unexpected end-of-file (2 bytes expected, "
                "%d read)",
                name_.c_str(), int(got));
        }
        return -1;
    }
    const size_t n = get16(length);
    fullLength_ = n;
    buffer_.clear();
    if (n == 0) return SEQ_END_RECORD;
    // With n = 1500 and a maximum of 300, 300 bytes are kept and 1200 dropped in pieces of 512,
    // 512 and 176. fullLength_ stays 1500, which is how callers notice the cut.
    const size_t keep = n < maximum ? n : maximum;
    buffer_.resize(keep);
    if (!readExact(buffer_.data(), keep, &got)) {
        if (ferror(file_)) {
            isuReportError("Error reading %s; %s.", name_.c_str(), isuErrnoText().c_str());
        } else {
            isuReportError("Error reading %s; Unexpected end-of-file (expected %d, read %d)",
                           name_.c_str(), int(keep), int(got));
        }
        return -1;
    }
    unsigned char drop[kDropPiece];
    // The rest is read instead of skipped by a seek, because a seek past the end succeeds and
    // would hide a truncated record.
    for (size_t rest = n - keep; rest > 0;) {
        const size_t piece = rest < sizeof drop ? rest : sizeof drop;
        if (!readExact(drop, piece, &got)) {
            if (ferror(file_)) {
                isuReportError("Error reading %s; %s", name_.c_str(), isuErrnoText().c_str());
            } else {
                isuReportError("Error reading %s; Unexpected end-of-file", name_.c_str());
            }
            return -1;
        }
        rest -= piece;
    }
    return 0;
}

// An empty buffer_ writes just the two zero length bytes, which is an end marker; a data record
// must therefore never be empty. The length field holds at most 65535, and a larger body is
// refused before anything is written.
int SeqFile::writeRecord() {
    if (!file_) return -1;
    unsigned char length[2] = {static_cast<unsigned char>(buffer_.size() >> 8),
                               static_cast<unsigned char>(buffer_.size())};
    errno = 0;
    if (buffer_.size() > 65535 || !writeBytes(length, 2) ||
        !writeBytes(buffer_.data(), buffer_.size())) {
        if (buffer_.size() > 65535) errno = EFBIG;
        isuReportError("Error writing %s; %s.", name_.c_str(), isuErrnoText().c_str());
        return -1;
    }
    return 0;
}

int SeqFile::writeEndMarker() {
    buffer_.clear();
    return writeRecord();
}

int SeqFile::readHeader(SeqFileHeader* header) {
    if (!file_) return -1;
    header->headerOffset = int64_t(ftello(file_));
    const int rc = readRecord(kHeaderMax + 1);
    if (rc == SEQ_END_RECORD) return SEQ_END_ARCHIVE;
    if (rc != 0) return rc;
    const unsigned char* b = buffer_.data();
    const size_t n = fullLength_;
    auto unrecognised = [&] {
        isuReportError("Error reading %s; %s.", name_.c_str(), "Unrecognised file format");
        return -1;
    };
    // Past this check n is at most 75, less than the 76 bytes readRecord was allowed to keep, so
    // buffer_ holds the whole body and the indexing from its end stays inside it.
    if (n > kHeaderMax) return unrecognised();
    size_t nameLength = 0;
    header->nextOffset = 0;
    header->recordCount = 0;
    // Form 1: "STOCK" with an 8-byte key is 6 bytes long and ends in 8. The new format cannot be
    // taken for it, as its trailer ends in 12 zeros.
    if (b[n - 1] != 0) {
        if (n < 2) return unrecognised();
        header->format = 0;
        header->keyLength = b[n - 1];
        header->maxRecordLength = 16000;
        header->minRecordLength = header->keyLength;
        header->keyCount = 1;
        nameLength = n - 1;
    } else if (n >= 4 && (b[n - 4] | b[n - 3] | b[n - 2]) != 0) {
        if (n < 5 || b[n - 4] == 0) return unrecognised();
        header->format = 0;
        header->keyLength = b[n - 4];
        header->maxRecordLength = get16(b + n - 3);
        header->minRecordLength = header->keyLength;
        header->keyCount = 1;
        nameLength = n - 4;
    } else if (n >= 5 && b[n - 5] != 0) {
        return unrecognised();
    } else {
        // At least one name byte must precede the trailer, which also keeps nameLength from
        // wrapping below zero.
        if (n < kNewTrailer + 1) return unrecognised();
        nameLength = n - kNewTrailer;
        const unsigned char* t = b + nameLength;
        header->format = 1;
        header->keyLength = 0;
        header->maxRecordLength = get16(t);
        header->minRecordLength = get16(t + 2);
        header->keyCount = t[4];
        header->nextOffset = get32(t + 5);
        header->recordCount = get32(t + 9);
        // An offset that cannot be the next header (at or before this section's smallest end,
        // or past the archive's end marker) is as good as none.
        const int64_t smallestEnd = header->headerOffset + 2 + int64_t(n) + 2;
        const int64_t length = size();
        if (int64_t(header->nextOffset) < smallestEnd || length < 0 ||
            int64_t(header->nextOffset) > length - 2) {
            header->nextOffset = 0;
        }
    }
    while (nameLength > 0 && b[nameLength - 1] == ' ') --nameLength;
    // Blanks after the name have been trimmed by now, so a name of blanks only is refused as
    // empty.
    if (nameLength == 0 || !printable(b[0])) {
        isuReportError("Error reading header filename unrecognised file format.");
        return -1;
    }
    header->name.assign(reinterpret_cast<const char*>(b), nameLength);
    format_ = header->format;
    return 0;
}

int SeqFile::writeHeader(SeqFileHeader* header, const std::string& extension) {
    if (!file_) return -1;
    header->headerOffset = int64_t(ftello(file_));
    // An unknown format (-1) counts as new.
    const bool newFormat = format_ != 0;
    const std::string name = seqStoredName(header->name, extension, newFormat);
    if (name.size() > kNameMax) {
        isuReportError("Cannot process %s; Name too long (max = %d chars).", name.c_str(),
                       int(kNameMax));
        return -1;
    }
    // All checks run before buffer_ is filled, so a refused header leaves no bytes in the archive.
    if (name.empty() || !printable(static_cast<unsigned char>(name[0]))) {
        isuReportError("Cannot process %s; %s.", header->name.c_str(), "Unrecognised file format");
        return -1;
    }
    if (!newFormat && (header->keyLength == 0 || header->keyLength > 255)) {
        isuReportError("Cannot process %s; Key length %d does not fit the old format.",
                       name.c_str(), header->keyLength);
        return -1;
    }
    buffer_.assign(name.begin(), name.end());
    if (newFormat) {
        put16(buffer_, header->maxRecordLength);
        put16(buffer_, header->minRecordLength);
        buffer_.push_back(header->keyCount);
        // These 20 zeros are the next-section offset (4), the record count (4) and the 12 spare
        // bytes; patchHeader later overwrites the first 8.
        buffer_.insert(buffer_.end(), 20, 0);
    } else {
        buffer_.push_back(static_cast<unsigned char>(header->keyLength));
        // A maximum of 0 leaves the header in form 1, which a reader takes as 16,000.
        if (header->maxRecordLength != 0) {
            put16(buffer_, header->maxRecordLength);
            buffer_.push_back(0);
        }
    }
    header->format = newFormat ? 1 : 0;
    header->name = name;
    return writeRecord();
}

// An old-format header has neither field, so nothing is done and 0 returned.
int SeqFile::patchHeader(SeqFileHeader* header) {
    if (!file_ || header->format != 1) return 0;
    errno = 0;
    const off_t next = ftello(file_);
    unsigned char length[2];
    size_t got = 0;
    // The stored length is read back to find the trailer, since the name's size varies. Stdio
    // needs a reposition between reading and writing on one stream, so the seeks here are not
    // optional.
    bool ok = next >= 0 && next <= off_t(UINT32_MAX) && fflush(file_) == 0 &&
              fseeko(file_, off_t(header->headerOffset), SEEK_SET) == 0 &&
              readExact(length, 2, &got) && get16(length) >= kNewTrailer;
    if (ok) {
        unsigned char fields[8];
        put32(fields, uint32_t(next));
        put32(fields + 4, header->recordCount);
        // The fields start 20 bytes before the body's end. For a 5-byte name the body is 30, so
        // they go to headerOffset + 2 + 30 - 20 = headerOffset + 12, that is 2 + L + 5.
        ok = fseeko(file_, off_t(header->headerOffset) + 2 + get16(length) - 20, SEEK_SET) == 0 &&
             writeBytes(fields, sizeof fields) && fflush(file_) == 0;
    }
    if (next > off_t(UINT32_MAX)) errno = EFBIG;
    if (!ok) {
        isuReportError("Error writing %s; %s.", name_.c_str(), isuErrnoText().c_str());
        // Even on failure the stream goes back to where it was, so the caller does not carry on
        // writing in the middle of a header.
        if (next >= 0) fseeko(file_, next, SEEK_SET);
        return -1;
    }
    header->nextOffset = uint32_t(next);
    return seek(next);
}

int SeqFile::readKeyDef(SeqKeyDef* key, int index, int count) {
    const int rc = readRecord(kKeyDefMax);
    if (rc == -1) return -1;
    auto bad = [&](const char* reason) {
        isuReportError("Error reading %s key definition %d of %d; %s", name_.c_str(), index, count,
                       reason);
        return -1;
    };
    if (rc == SEQ_END_RECORD) return bad("Unexpected end-of-file");
    const unsigned char* b = buffer_.data();
    const size_t n = buffer_.size();
    // The order matters: b[1] may be read only once n is known to be 2 or more. Sixteen parts need
    // 66 bytes.
    if (n < 2 || b[1] == 0 || b[1] > 16 || n < 2 + 4 * size_t(b[1])) {
        return bad("Unrecognised file format");
    }
    *key = SeqKeyDef{};
    key->flags = b[0];
    key->partCount = b[1];
    for (int i = 0; i < key->partCount; ++i) {
        const unsigned char* p = b + 2 + 4 * i;
        key->parts[i] = SeqKeyPart{p[0], p[1], get16(p + 2)};
    }
    const size_t nameAt = 2 + 4 * size_t(key->partCount);
    // What follows the parts is the name, possibly empty; with one part it starts at byte 6. Bytes
    // beyond the 132 kept are lost from it without an error.
    key->name.assign(reinterpret_cast<const char*>(b) + nameAt, n - nameAt);
    return 0;
}

int SeqFile::writeKeyDef(const SeqKeyDef& key) {
    const int parts = key.partCount < 16 ? key.partCount : 16;
    buffer_.clear();
    buffer_.push_back(key.flags);
    buffer_.push_back(static_cast<unsigned char>(parts));
    for (int i = 0; i < parts; ++i) {
        buffer_.push_back(key.parts[i].type);
        buffer_.push_back(key.parts[i].length);
        put16(buffer_, key.parts[i].offset);
    }
    // With 16 parts the buffer holds 66 bytes, so room is at least 66 and cannot wrap; a longer
    // name is cut to fit.
    const size_t room = kKeyDefMax - buffer_.size();
    buffer_.insert(buffer_.end(), key.name.begin(),
                   key.name.begin() + std::min(room, key.name.size()));
    return writeRecord();
}
