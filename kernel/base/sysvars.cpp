// System-variable names and slots.
#include "kernel/base/sysvars.h"

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"

namespace {

// Upper bound of each slot lookup on this thread. While it is 0, sysVarSlot answers null for every
// number.
thread_local int tCount = 0;

// Variables 2 to 105, in number order.
const char* const kNames[] = {
    "@TIME", "@OPR", "@TERM", "@COMP", "@FUNCT", "@LFUNCT", "@EFUNCT", "@PFUNCT", "$INPUT",
    "@$COM1", "@$COM2", "@$COM3", "@$COM4", "@$COM5", "@$COM6", "@$COM7", "@$COM8", "@$COM9",
    "@$COM10", "#INPUT", "@PAGE#", "@#COM1", "@#COM2", "@#COM3", "@#COM4", "@#COM5", "@#COM6",
    "@#COM7", "@#COM8", "@#COM9", "@#COM10", "@MODE", "@COUNT", "@PSEQ", "@SELECT", "@FLD",
    "@LINE", "@PFKEY", "@XMODE", "@RPTOPT", "@RETCD", "@SYSERR", "@MENUNAME", "@SPSEQ",
    "@MSGARGS", "@FNKEY", "@CFLD", "@CPSEQ", "@SYSID", "@SACC", "@IACC", "@WACC", "@NACC",
    "@OFFSET", "@XOFSET", "@DTFMT", "!INPUT", "@!COM1", "@!COM2", "@!COM3", "@!COM4", "@!COM5",
    "@!COM6", "@!COM7", "@!COM8", "@!COM9", "@!COM10", "@MSG", "@MSGTEXT", "@ERR", "@ERRTEXT",
    "@ERRARGS", "@SYSERRTEXT", "@SYSPASS", "@DFUNCT", "@TFUNCT", "@TIMEOUT", "@RFUNCT", "@CRTLEN",
    "@SL_CUR_FUN", "@SL_LAST_FUN", "@SL_CUR_FILE", "@SL_CUR_MENU", "@SL_RESERVE", "@CURFUNCT",
    "@CUR_LS", "@CUR_FL", "@VMODES", "@RETRYCOUNT", "@MODE_EXTENDED", "@ZANDEF", "@TASKID",
    "@CLIENTINFO", "@LS_TITLE", "@TASK", "@XFUNCT", "@CURFLDNAME", "@CURLSNAME", "@EODEXIT",
    "@EVENTNAME", "@CUREVENTTAG", "@SQL_TIMEOUT", "@SERVERID", "@CLIENTID",
};
// Catches a missing or surplus name, which would shift the numbers behind it, but not two names in
// the wrong order.
static_assert(sizeof kNames / sizeof kNames[0] == 104);

int slotKind(const unsigned char* slot) { return slot[0] & 3; }

}  // namespace

const char* sysVarName(int number) {
    // Number 2 is index 0 and 105 is index 103. Variables 1 and 106 have slots but no entry here,
    // so they are turned away with the numbers outside.
    if (number < SV_TIME || number > SV_CLIENTID) return nullptr;
    return kNames[number - SV_TIME];
}

int sysVarCount() { return tCount; }
// There is no upper limit here: the offset table of each level used on this thread must hold at
// least this many entries.
void setSysVarCount(int count) { tCount = count < 0 ? 0 : count; }

unsigned char* sysVarSlot(int number) {
    const fnl* level = currentFnl();
    if (!level || !level->datap || !level->sysvartab || number < 1 || number > tCount) return nullptr;
    uint32_t words;
    // Copying the entry out makes no demand on the table's alignment.
    memcpy(&words, level->sysvartab + (number - 1), sizeof words);
    // Offsets count two-byte units, so an entry of 10 means byte 20 of the data area. Widening
    // before doubling keeps a large offset from wrapping at 32 bits where size_t is wider.
    return reinterpret_cast<unsigned char*>(level->datap) + 2 * size_t(words);
}

void sysVarEachSlot(const fnl* level, void (*visit)(unsigned char* slot, void* context),
                    void* context) {
    if (!level || !level->datap || !level->sysvartab) return;
    // The data address is taken once, before the loop, so a visitor must not move or replace the
    // level's data area.
    unsigned char* data = reinterpret_cast<unsigned char*>(level->datap);
    for (int n = 0; n < tCount; ++n) {
        uint32_t words;
        memcpy(&words, level->sysvartab + n, sizeof words);
        visit(data + 2 * size_t(words), context);
    }
}

ZMStr* sysVarStr(int number) {
    unsigned char* slot = sysVarSlot(number);
    // Only kinds 2 and 3 are turned away, so a slot of kind 1 is read as a string just like one of
    // kind 0.
    if (!slot || slotKind(slot) == 2 || slotKind(slot) == 3) return nullptr;
    return reinterpret_cast<ZMStr*>(slot + zmlayout::kSlotString);
}

ZMWStr* sysVarWStr(int number) {
    unsigned char* slot = sysVarSlot(number);
    if (!slot || slotKind(slot) != 2) return nullptr;
    return reinterpret_cast<ZMWStr*>(slot + 2);
}

ZMNum* sysVarNum(int number) {
    unsigned char* slot = sysVarSlot(number);
    if (!slot || slotKind(slot) != 3) return nullptr;
    return reinterpret_cast<ZMNum*>(slot + 2);
}

uint16_t sysVarSelect(int number) {
    unsigned char* slot = sysVarSlot(number);
    fnl* level = currentFnl();
    if (!slot || !level) return 0;
    // The operand points into the level's data area, just behind the two-byte header, and is
    // usable only as long as that area stays in place.
    level->curopnd = slot + 2;
    level->curtype = zmlayout::getUint16(slot);
    return level->curtype;
}
