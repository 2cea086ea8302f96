// The logic compiler's reads of the repository: the LOGIC lines of its blocks, the label and
// literal-text entries, and the field writers over the current record.
#include <stdio.h>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgcformat.h"

namespace {
// Puts the level's current file back when the read is done.
class CurrentFile {
public:
    CurrentFile(fnl& level, int file) : level_(level), saved_(level.curfil) {
        level_.curfil = static_cast<decltype(level_.curfil)>(file);
        setfcb();
    }
    ~CurrentFile() {
        level_.curfil = saved_;
        setfcb();
    }
    CurrentFile(const CurrentFile&) = delete;
    CurrentFile& operator=(const CurrentFile&) = delete;

private:
    fnl& level_;
    decltype(fnl::curfil) saved_;
};

// Reads the record of `key` (blank-padded to the file's key length) of repository file `row`
// opened as file `file` of the running level (opened on the first read); the current file stays
// what it was. The FCB whose field variables hold the record, or null (no level, no such file,
// no such record).
FCB* readRecord(int file, RepoFile row, const std::string& key) {
    fnl* level = currentFnl();
    if (!level) return nullptr;
    // Opening the file moves the current file too: the guard comes first.
    CurrentFile current(*level, file);
    if (!FILGetpFCB(file) && !alcfiOpen(file, row)) return nullptr;
    FCB* fcb = FILGetpFCB(file);
    if (!fcb) return nullptr;
    setfcb();
    const int length = repoFileTable[row].keyLength;
    std::string padded = key.substr(0, size_t(length));
    padded.resize(size_t(length), ' ');
    ZMStrAssignN(reinterpret_cast<ZMStr*>(fcb->fkey), padded.data(), length);
    return dioRead(0) < 0 ? nullptr : fcb;
}

std::string padded(const std::string& text, size_t width) {
    std::string s = text.substr(0, width);
    s.resize(width, ' ');
    return s;
}

}  // namespace

bool LgcRepoLines::readLine(const LgcBlockKey& block, int line, std::string* type, std::string* text) {
    if (line < 1 || line > 9999 || block.owner.size() > 32 || block.id.size() > 3) return false;
    // The key: owner (32), id (3, blank for a global logic), line (4 digits).
    char number[8];
    snprintf(number, sizeof number, "%04d", line);
    FCB* fcb = readRecord(file_, RF_LOGIC, padded(block.owner, 32) + padded(block.id, 3) + number);
    if (!fcb) return false;
    *type = repoFieldText(fcb, 1);
    *text = repoFieldText(fcb, 2);
    return true;
}

bool genLabel(const char* object, LgcLabel* label) {
    const std::string function = lgcHaveCompiler() ? lgcCompiler().function : "";
    FCB* fcb = readRecord(21, RF_OBJPROP, padded(function, 32) + padded(object ? object : "", 32) + "LABEL");
    if (!fcb) return false;
    label->code = repoFieldText(fcb, 1);
    label->text = repoFieldText(fcb, 2);
    label->number = 0;
    repoFieldNumber(fcb, 11, &label->number);
    return true;
}

int genLiteralText(const char* id, std::string* text, bool required) {
    const std::string name = id ? id : "";
    if (name.size() > 12) {
        if (lgcHaveCompiler() && lgcCompiler().inLogic) genRaise(672, name.c_str());
        return -1;
    }
    FCB* fcb = readRecord(20, RF_LITERAL, name);
    *text = fcb ? repoFieldText(fcb, 1) : "";
    if (text->empty() && required) {
        if (lgcHaveCompiler() && lgcCompiler().inLogic) genRaise(673, name.c_str());
        return -1;
    }
    return 0;
}

int genStringField(int field, unsigned char** cursor) {
    fnl* level = currentFnl();
    const FCB* fcb = level ? level->fcbp : nullptr;
    if (!fcb) return -1;
    const std::string text = repoFieldText(fcb, field);
    uint32_t handle = 0;
    if (!text.empty()) {
        LgcCompiler* c = lgcHaveCompiler() ? &lgcCompiler() : nullptr;
        if (c && c->seams.stringTableAdd) {
            handle = uint32_t(c->seams.stringTableAdd(text.data(), int(text.size())));
        } else if (strTabActive()) {
            handle = uint32_t(strTabAdd(text.data(), int(text.size())));
        } else if (c) {
            // The stand-in string table: each text once, handles from 1.
            size_t i = 0;
            while (i < c->stringTable.size() && c->stringTable[i] != text) ++i;
            if (i == c->stringTable.size()) c->stringTable.push_back(text);
            handle = uint32_t(i + 1);
        }
    }
    lgcPut32(*cursor, handle);
    *cursor += 4;
    return 0;
}

int genNumberFields(int first, int count, int width, unsigned char** cursor) {
    fnl* level = currentFnl();
    const FCB* fcb = level ? level->fcbp : nullptr;
    if (!fcb || (width != 1 && width != 2)) return -1;
    for (int i = 0; i < count; ++i) {
        int value = 0;
        repoFieldNumber(fcb, first + i, &value);
        if (width == 1) {
            *(*cursor)++ = uint8_t(value);
        } else {
            lgcPut16(*cursor, uint16_t(value));
            *cursor += 2;
        }
    }
    return 0;
}

int genScreenSizeCheck(int ls, int line, int count, const char* name) {
    const Lscb* cb = lsControlBlock(ls);
    if (!cb || !cb->window) return 0;
    // The window's last row is its end row (the start row is kept 0-based, the end 1-based).
    if (count <= cb->wey - line + 1) return 0;
    const char* insert = name ? name : "";
    LgcCompiler* c = lgcHaveCompiler() ? &lgcCompiler() : nullptr;
    if (c && c->inLogic) genRaise(715, insert);
    if (c) {
        c->lastError = 715;
        c->lastInsert = insert;
    }
    ERRSysError(715, insert);
    return -1;
}
