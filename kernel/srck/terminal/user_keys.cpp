// The user function key table: installing a screen's keys, saving and restoring the rows it
// overwrites, and running a key.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/messages.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_level_seams.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kNoRoom = 902;
constexpr int kNoSuchScreen = 189;
constexpr int kLogicPointKey = 76;
constexpr uint8_t kTagged = 255;
constexpr int kTagExtra = 12;   // a tagged literal: 255, the length, the text, the reference

int gen(int level) { return TR_AREA_GEN * 16 + level; }
int gui(int level) { return TR_AREA_GUI * 16 + level; }

// The stored bytes of a label: a tagged literal's n + 12, plain text up to its NUL; -1 when it
// is too long to be stored (it is then stored empty).
int labelBytes(const uint8_t* label, int available) {
    // A tagged literal is measured by its length byte, so a zero byte inside it does not end it: a
    // length of 5 gives 17 bytes.
    if (available <= 0) return 0;
    if (label[0] == kTagged) {
        if (available < 2) return -1;
        const int n = label[1];
        if (n > kTaggedLabelMax || n + kTagExtra > available) return -1;
        return n + kTagExtra;
    }
    int n = 0;
    while (n < available && label[n]) ++n;
    return n <= kPlainLabelMax ? n : -1;
}

// Clears the whole field first so that no bytes of an earlier, longer label stay behind; a length
// of 0 or -1 leaves the label empty.
void setLabel(UfkeyDef& row, const uint8_t* label, int bytes) {
    memset(row.label, 0, sizeof row.label);
    if (bytes > 0) memcpy(row.label, label, size_t(bytes));
}

// The next item of a list of labels or names; `at` moves past it (and its NUL).
struct ListReader {
    const uint8_t* data;
    int size;
    int at = 0;
    // A label: its bytes (-1 too long) at *start.
    int label(const uint8_t** start) {
        *start = data + at;
        if (!data || at >= size) return 0;
        const int left = size - at;
        int n = 0;
        if (data[at] == kTagged) {
            n = left >= 2 ? data[at + 1] + kTagExtra : left;
            if (n > left) n = left;
            at += n;
            if (n - kTagExtra > kTaggedLabelMax) return -1;
            return n;
        }
        while (n < left && data[at + n]) ++n;
        // The position moves on before the length is judged, so a label that is too long is
        // dropped without shifting the ones behind it.
        at += n < left ? n + 1 : n;
        return n <= kPlainLabelMax ? n : -1;
    }
    // A name of at most 32 characters (longer ones are cut).
    std::string name() {
        if (!data || at >= size) return std::string();
        int n = 0;
        while (at + n < size && data[at + n]) ++n;
        std::string s(reinterpret_cast<const char*>(data + at), size_t(n));
        at += n + 1;
        if (s.size() > size_t(kUfkeyNameSize - 1)) s.resize(size_t(kUfkeyNameSize - 1));
        return s;
    }
};

// The saved record of one row.
void appendRecord(std::vector<uint8_t>* out, int index, const UfkeyDef& row) {
    // Record layout: row index, type, number with the high byte first, group, name and NUL, label
    // and NUL. restorepfkeys reads the same order, so the two must change together.
    out->push_back(uint8_t(index));
    out->push_back(row.type);
    out->push_back(uint8_t(row.number >> 8));
    out->push_back(uint8_t(row.number & 0xFF));
    out->push_back(row.group);
    const size_t nameLength = strnlen(row.name, sizeof row.name - 1);
    out->insert(out->end(), row.name, row.name + nameLength);
    out->push_back(0);
    int bytes = labelBytes(row.label, int(sizeof row.label));
    if (bytes < 0) bytes = 0;
    out->insert(out->end(), row.label, row.label + bytes);
    out->push_back(0);
}

}  // namespace

void ufkeyTabReset() {
    for (UfkeyDef& row : functionKeys().ufkeys) {
        row.type = 0;
        row.number = 0;
        memset(row.name, 0, sizeof row.name);
        memset(row.label, 0, sizeof row.label);
    }
}

// Installs the screen's keys and leaves on the session stack a block with the rows they replaced,
// which is what restorepfkeys takes. Without a key specification the block is just a zero count
// byte.
uint8_t* setpfkeys() {
    LsKeySpec spec;
    if (!screenLevelSeams().keySpec(&spec)) spec = LsKeySpec{};
    const int count = spec.count > 0 && spec.entries ? spec.count : 0;
    trace(gen(4), "setpfkeys: ls %d, %d fnkeys\n", spec.lsNumber, count);
    UfkeyDef* table = ufkeyTable();
    // The rows as they were, should the stack have no room for the block.
    std::vector<UfkeyDef> before(table, table + kUfkeyRows);
    // The records in the order they lie upward from the count byte: the last key's first.
    std::vector<std::vector<uint8_t>> records;
    ListReader labels{spec.labels, spec.labelsSize};
    ListReader names{reinterpret_cast<const uint8_t*>(spec.names), spec.namesSize};
    int saved = 0;
    for (int k = 0; k < count; ++k) {
        // An entry is six bytes, of which five are used: row, type, number with the low byte
        // first, and group. Bytes 0x34 0x12 give the number 0x1234.
        const uint8_t* e = spec.entries + 6 * k;
        const uint8_t* label = nullptr;
        // The label, and for kinds 3 and 5 the name, is read before the row is checked: a skipped
        // entry still uses up its list items, so the next entry gets its own.
        const int labelLength = labels.label(&label);
        const int kind = e[1] & 7;
        const std::string name = kind == 3 || kind == 5 ? names.name() : std::string();
        if (e[0] >= kUfkeyRows) {
            trace(gen(1), "setpfkeys: key entry %d names row %d, past the table: skipped\n", k, e[0]);
            continue;
        }
        UfkeyDef& row = table[e[0]];
        records.emplace_back();
        // The row is saved as it is now, not as it was at the start: if two entries name row 7,
        // the second record holds the first entry's key.
        appendRecord(&records.back(), e[0], row);
        ++saved;
        row.type = e[1];
        row.number = uint16_t(e[2] | (e[3] << 8));
        row.group = e[4];
        setLabel(row, label, labelLength);
        if (kind == 3 || kind == 5) {
            memset(row.name, 0, sizeof row.name);
            memcpy(row.name, name.data(), name.size());
        }
    }
    size_t size = 1;
    for (const auto& r : records) size += r.size();
    // The stack moves by an even count: 25 bytes take 26, 24 stay 24. The block ends at the
    // pointer checkmem gave, so a spare byte lies below it.
    const int rounded = int((size + 1) & ~size_t(1));
    char* sp = checkmem(rounded, 0, kNoRoom);
    if (!sp) {
        // Without room for the block the caller's keys stay in force.
        std::copy(before.begin(), before.end(), table);
        ERRSysError(kNoRoom);
        // The lines below compute with sp, which is null here, so they rely on this jump not
        // returning.
        levelJump(LevelJump::kAbort, 1);
    }
    uint8_t* block = reinterpret_cast<uint8_t*>(sp) - size;
    block[0] = uint8_t(saved);
    uint8_t* p = block + 1;
    // Last record first: for a row saved twice, restoring then writes the newer state before the
    // original, and the original stays.
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
        memcpy(p, r->data(), r->size());
        p += r->size();
    }
    setsp(sp - rounded);
    screenLevelSeams().stackChecked();
    return block;
}

// Walks the records upward from the count byte and writes each row back whole. Null does nothing,
// and the stack pointer is not moved here.
void restorepfkeys(const uint8_t* block) {
    if (!block) return;
    const int count = block[0];
    const uint8_t* p = block + 1;
    UfkeyDef* table = ufkeyTable();
    for (int k = 0; k < count; ++k) {
        const int index = p[0];
        UfkeyDef row;
        row.type = p[1];
        row.number = uint16_t((p[2] << 8) | p[3]);
        row.group = p[4];
        p += 5;
        const size_t nameLength = strnlen(reinterpret_cast<const char*>(p), kUfkeyNameSize);
        memcpy(row.name, p, nameLength < size_t(kUfkeyNameSize - 1) ? nameLength : size_t(kUfkeyNameSize - 1));
        p += nameLength + 1;
        int bytes;
        // A tagged label is measured by its length byte, a plain one by its NUL. The count must
        // match what appendRecord wrote, since the next record is found by it.
        if (p[0] == kTagged && p[1] <= kTaggedLabelMax) {
            bytes = p[1] + kTagExtra;
            setLabel(row, p, bytes);
        } else {
            bytes = int(strnlen(reinterpret_cast<const char*>(p), 255));
            setLabel(row, p, bytes <= kPlainLabelMax ? bytes : 0);
        }
        p += bytes + 1;
        if (index < kUfkeyRows) table[index] = row;
    }
    LsKeySpec spec;
    const int ls = screenLevelSeams().keySpec(&spec) ? spec.lsNumber : 0;
    trace(gen(4), "restorepfkeys: ls %d, %d fnkeys\n", ls, count);
}

// Runs the key with this id. The result is 2 for a called function, for a screen key even when its
// number is refused, and for logic that set no jump target; otherwise it is 1.
int do_ufkey(int id) {
    if (id < FK_UFKEY1 || id > FK_UFKEY200) {
        trace(gui(7), "do_ufkey: fkeyid %d is not a UFKEY\n", id);
        return 1;
    }
    const int index = id - FK_UFKEY1;
    // A copy, because the screen or function run below may install keys of its own and overwrite
    // the table row while its name and number are in use.
    const UfkeyDef row = ufkeyTable()[index];
    trace(gui(7), "do_ufkey: ufkeyid %d, keytype %x\n", index, row.type);
    const ScreenLevelSeams& s = screenLevelSeams();
    int status = 1;
    switch (row.type & 7) {
        case 1: {
            threadContext().logicPoint = kLogicPointKey;
            const int saved = s.jumpTarget();
            // -1 marks that no jump is wanted. If the logic leaves it negative, the earlier target
            // comes back and the result is 2; a target set by the logic stays in force and the
            // result is 1.
            s.setJumpTarget(-1);
            s.callLogic(row.number);
            if (s.jumpTarget() < 0) {
                s.setJumpTarget(saved);
                status = 2;
            }
            break;
        }
        case 2: {
            if (row.number < 2 || row.number > s.screenCount()) {
                const std::string current = std::to_string(s.lsNumber());
                const std::string wanted = std::to_string(row.number);
                ERRSysError(kNoSuchScreen, {current.c_str(), wanted.c_str()});
            } else {
                s.callScreen(row.number);
            }
            status = 2;
            break;
        }
        case 3: {
            if (ZMStr* next = sysVarStr(SV_LFUNCT)) ZMStrAssignSz(next, row.name);
            // The case has no break because control leaves here; if the jump returned, the key
            // would run on into kind 5.
            levelJump(LevelJump::kFunctionExit, 1);
        }
        case 5:
            if (GlobalStructure* g = threadContext().pGS; g && g->vars.sacc) ZMStrAssignSz(g->vars.sacc, row.name);
            s.callFunction(row.name, row.number);
            status = 2;
            break;
        default:
            break;
    }
    trace(gui(7), "do_ufkey: ufkeyid %d, stat %d\n", index, status);
    return status;
}
