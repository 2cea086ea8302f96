// Stand-ins of the property layer's calls: they set the members they name and record the call.
#include <string.h>

#include "kernel/srck/loader/prp.h"

namespace {
// Carries out property calls directly on the control block's members and logs many of them as text
// on a per-thread log. The log line is written before the null check, so a call on a null block is
// still recorded. prpStandinLog gives out the same log for other callers to append to, which keeps
// their lines in call order with these.
thread_local std::vector<std::string> log;
void note(std::string s) { log.push_back(std::move(s)); }
}  // namespace

std::vector<std::string>& prpStandinLog() { return log; }

void prpSetDefaults(PRP_CB* cb, int objectKind) {
    note("prpSetDefaults " + std::to_string(objectKind));
    if (!cb) return;
    // The bits are added with OR, so flags set earlier survive; `objectKind` is only logged.
    cb->flags |= kPrpEnable | kPrpVisible;
    DYNSetNone(&cb->label);
    DYNSetNone(&cb->tooltip);
}

void prpPutFlag(PRP_CB* cb, uint32_t flag, bool on) {
    note("prpPutFlag " + std::to_string(flag) + (on ? " on" : " off"));
    if (!cb) return;
    if (on) cb->flags |= flag;
    else cb->flags &= ~flag;
}

// Ids 0 to 47 map to six bytes, lowest bit first: id 10 sets bit 2 of byte 1. Other ids are logged
// and then ignored.
void prpBitMaskSet(PRP_CB* cb, int id) {
    note("prpBitMaskSet " + std::to_string(id));
    if (!cb || id < 0 || id >= 48) return;
    cb->unsetMask[id / 8] = uint8_t(cb->unsetMask[id / 8] | 1 << (id % 8));
}

bool prpBitMaskTest(const PRP_CB* cb, int id) {
    return cb && id >= 0 && id < 48 && (cb->unsetMask[id / 8] >> (id % 8) & 1) != 0;
}

void DYNSetLiteral(DYNString* d, int32_t handle) {
    if (!d) return;
    // Handle 0 leaves the same state as DYNSetNone; DYNSetVariable makes no such exception for
    // reference 0.
    d->kind = handle ? 'F' : 'N';
    d->dataType = 'B';
    d->value = handle;
}

void DYNSetVariable(DYNString* d, int32_t reference) {
    if (!d) return;
    d->kind = 'V';
    d->dataType = 'a';
    d->value = reference;
}

void DYNSetNone(DYNString* d) {
    if (!d) return;
    d->kind = 'N';
    d->dataType = 'B';
    d->value = 0;
}

void prpSetDefaults(PagingBlock* block, int ls) {
    note("prpSetDefaults ls " + std::to_string(ls));
    if (!block) return;
    block->flagWord |= kPagingNoClearOnAdd | kPagingSmoothModeSwitch | kPagingAllowSelection |
                       kPagingHighlightRecord;
    block->horizontalScrollBar = 1;
}

// Only logs the call; the block is not touched.
void prpMarkLsFlags(PagingBlock*, int ls) { note("prpMarkLsFlags " + std::to_string(ls)); }


// The return value tells whether there was a block to ask, not the setting itself. On 0, *value is
// not written.
int prpEnabledProperty(const PRP_CB* cb, int* value) {
    if (!cb) return 0;
    *value = (cb->flags & kPrpEnable) ? 1 : 0;
    return 1;
}

int prpVisibleState(const PRP_CB* cb) { return cb && (cb->flags & kPrpVisible) ? 1 : 0; }

void prpRefreshObject(PRP_CB* cb) { note("prpRefreshObject " + std::to_string(cb ? cb->objectNumber : -1)); }

void prpUpdateObject(PRP_CB* cb, int type) {
    note("prpUpdateObject " + std::to_string(cb ? cb->objectNumber : -1) + " " + std::to_string(type));
}
