// Record access of the generator steps (gen_records.h).
#include "kernel/srck/generator/gen_records.h"

#include <strings.h>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/thread_context.h"

namespace {

// Makes `file` the current one for the dio calls, which take no file argument. The previous
// selection is lost: a caller that needs it saves curfil first, as objPropRead does.
void selectFile(int file) {
    threadContext().pGS->fnl.curfil = uint8_t(file);
    setfcb();
}

// The FCB's key: `text` cut or blank-padded to the file's key length (keys of 128 bytes too).
void setKey(FCB* fcb, const std::string& text) {
    std::string key = text.substr(0, size_t(fcb->rcb.keylen));
    key.resize(size_t(fcb->rcb.keylen), ' ');
    ZMStrAssignN(reinterpret_cast<ZMStr*>(fcb->fkey), key.data(), int(key.size()));
}

std::string rtrim(std::string t) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

}  // namespace

// Trailing blanks stay in the text; genRecText cuts them off.
std::string genRecRawText(int file, int field) {
    const FCB* fcb = FILGetpFCB(file);
    return fcb ? repoFieldText(fcb, field) : std::string();
}

std::string genRecText(int file, int field) { return rtrim(genRecRawText(file, field)); }

// A missing file, a field without a number and a real zero all give 0; genRecHasNumber tells them
// apart.
int genRecNumber(int file, int field) {
    const FCB* fcb = FILGetpFCB(file);
    int value = 0;
    return fcb && repoFieldNumber(fcb, field, &value) ? value : 0;
}

bool genRecHasNumber(int file, int field) {
    const FCB* fcb = FILGetpFCB(file);
    int value = 0;
    return fcb && repoFieldNumber(fcb, field, &value);
}

bool genRecYes(int file, int field, bool anyCase) {
    const std::string t = genRecText(file, field);
    return t == "Y" || (anyCase && t == "y");
}

// Reads by the full key, not by prefix. False covers a missing record and a failed read alike, and
// the file stays selected.
bool genRecRead(int file, const std::string& key) {
    FCB* fcb = FILGetpFCB(file);
    if (!fcb) return false;
    selectFile(file);
    setKey(fcb, key);
    return dioRead(0) >= 0;
}

// Touches no file; the first next() does the positioning.
GenRecScan::GenRecScan(int file, const std::string& prefix) : file_(file), prefix_(prefix) {}

int GenRecScan::next() {
    if (ended_) return 0;
    FCB* fcb = FILGetpFCB(file_);
    if (!fcb) return -1;
    // Selected again on each call, because the caller may have read other files in between.
    selectFile(file_);
    int rc;
    if (!started_) {
        started_ = true;
        setKey(fcb, prefix_);
        rc = dioReadStart(1);
    } else {
        rc = dioReadNext(1);
    }
    if (rc < 0) {
        // Set for failures too, so the call after a failed read answers 0.
        ended_ = true;
        const int32_t code = fileLayer().filerrno;
        // These two codes count as the end of the records; any other is a failure.
        return code == 10000 || code == 10012 ? 0 : -1;
    }
    const unsigned char* record = rcdbufRecord();
    if (!record) return -1;
    key_.assign(reinterpret_cast<const char*>(record), size_t(fcb->rcb.keylen));
    // By now key_ holds the new record's key, even when it lies outside the prefix, so keyPart
    // belongs to the scan just after an answer of 1.
    if (key_.compare(0, prefix_.size(), prefix_) != 0) {
        ended_ = true;
        return 0;
    }
    return 1;
}

std::string GenRecScan::keyPart(size_t at, size_t length) const {
    return at >= key_.size() ? std::string() : rtrim(key_.substr(at, length));
}

std::string genFunctionKey() {
    const fnl& f = threadContext().pGS->fnl;
    std::string name(zmlayout::strText(f.cfunp), size_t(zmlayout::strLength(f.cfunp)));
    // Pads a short name with blanks and cuts a longer one, so key parts can be appended at 32.
    name.resize(32, ' ');
    return name;
}

// The first match wins, ignoring case. The code is returned as an unsigned byte, so one above 0x7F
// cannot be mistaken for -1.
int genNameCode(const GenNameCode* table, size_t n, const std::string& name) {
    for (size_t i = 0; i < n; ++i)
        if (strcasecmp(table[i].name, name.c_str()) == 0) return uint8_t(table[i].code);
    return -1;
}

// Splits "name:extra" and looks up the name without its outer blanks. False means an unknown name
// or an extra of more than 19 characters; no name at all is accepted with the code ' '.
bool genKindText(const GenNameCode* table, size_t n, const std::string& text, char* code, std::string* extra) {
    extra->clear();
    *code = ' ';
    // A leading blank means no kind, whatever follows, unless a colon comes second: " :abc" goes
    // on and gives the code ' ' with the extra "abc".
    if (text.empty() || (text.size() >= 2 && text[0] == ' ' && text[1] != ':')) return true;
    std::string name = text;
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        name = text.substr(0, colon);
        *extra = text.substr(colon + 1);
        if (extra->size() > 19) return false;
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    if (name.empty()) return true;
    const int c = genNameCode(table, n, name);
    if (c < 0) return false;
    *code = char(c);
    return true;
}
