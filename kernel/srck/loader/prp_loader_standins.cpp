// Stand-ins of the property layer's calls made by the function loader (prp_loader.h).
#include "kernel/srck/loader/prp_loader.h"

#include <deque>

#include "kernel/base/thread_state.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Answers the function loader's property calls from per-thread memory. Calls that read the open
// stream take every item of their layout, so that the loader's next read starts behind them, and
// add one line to record.calls only once the whole layout was read. The other recording calls
// write to the property log through note(), and some also keep their arguments in the record.
// Lookups answer from tables that a caller fills beforehand through prpLoaderRecord() on the same
// thread.
thread_local PrpLoaderRecord record;
thread_local std::deque<SoftProp> softNodes;
thread_local std::string nameBuffer;

void note(const std::string& s) { prpStandinLog().push_back(s); }

bool failed() { return errorFlag(); }

}  // namespace

PrpLoaderRecord& prpLoaderRecord() { return record; }

int prpPropIndex(int id) {
    const auto it = record.catalogue.find(id);
    if (it == record.catalogue.end()) return -1;
    // The slot is the id's rank in ascending order, so 125 has slot 4 in the initial table and
    // slot 5 once id 42 is added.
    return int(std::distance(record.catalogue.begin(), it));
}

const char* prpPropName(int id) {
    const auto it = record.catalogue.find(id);
    // The buffer is shared by all calls on the thread: a returned pointer holds its text only
    // until the next call.
    nameBuffer = it != record.catalogue.end() && !it->second.empty() ? it->second : "PROP" + std::to_string(id);
    return nameBuffer.c_str();
}

void prpStoreValue(int id, PRP_CB* object, int, int32_t value, int dataType, int, ObjRef ref) {
    note("prpStoreValue " + std::to_string(id) + " " + std::to_string(value));
    // Only the object's pointer is kept, so the block must outlive any look through it.
    record.stored.push_back(PrpStored{id, value, dataType, ref, object});
}

bool prpStringAt(int32_t handle, std::string* text) {
    const auto it = record.texts.find(handle);
    if (it == record.texts.end()) return false;
    if (text) *text = it->second;
    return true;
}

int StoreCtlId(PRP_CB* object) {
    const int32_t handle = GfsGetLong();
    const int type = GfsGetByte();
    if (failed()) return -1;
    // Set only after both reads succeeded; a null object still has its five bytes consumed.
    if (object) object->typeCode = 138;
    record.calls.push_back("StoreCtlId " + std::to_string(handle) + " " + std::to_string(type));
    return 0;
}

int StoreDefProps(PRP_CB*, int tag) {
    const int mode = GfsGetByte();
    std::string line = "StoreDefProps tag " + std::to_string(tag) + " mode " + std::to_string(mode);
    for (;;) {
        const uint16_t high = GfsGetWord();
        if (failed()) return -1;
        // The end mark is one word, so the handle's high half is read and tested first; words 1
        // and 2 make handle 65538.
        if (high == 0xFFFF) break;
        const uint32_t handle = uint32_t(high) << 16 | GfsGetWord();
        const int32_t id = mode == 0 ? GfsGetLong() : 0;
        const int variant = GfsGetByte();
        const int32_t value = GfsGetLong();
        if (failed()) return -1;
        line += " [" + std::to_string(handle) + " " + std::to_string(id) + " " + std::to_string(variant) + " " +
                std::to_string(value) + "]";
    }
    record.calls.push_back(line);
    return 0;
}

int exStoreEventTbl(PRP_CB*, int tag) {
    std::string line = "exStoreEventTbl tag " + std::to_string(tag);
    for (;;) {
        const uint16_t seq = GfsGetWord();
        if (failed()) return -1;
        if (seq == 0xFFFF) break;
        const int32_t dispatch = GfsGetLong();
        const int logic = GfsGetWord();
        const int args = GfsGetWord();
        const int where = GfsGetByte();
        const uint32_t position = uint32_t(GfsGetLong());
        // The subscript must be consumed when bit 31 is set, or its bytes would be read as the
        // event name. The position is logged with the bit still in it: 0x80000005 shows as
        // 2147483653.
        const uint32_t subscript = (position & 0x80000000u) ? uint32_t(GfsGetLong()) : 0;
        const int32_t name = GfsGetLong();
        if (failed()) return -1;
        line += " [" + std::to_string(dispatch) + " " + std::to_string(logic) + " " + std::to_string(args) + " " +
                std::to_string(where) + " " + std::to_string(position) + " " + std::to_string(subscript) + " " +
                std::to_string(name) + "]";
    }
    record.calls.push_back(line);
    return 0;
}

SoftProp* softPropListSet(int id, int kind, SoftProp* list, bool mfc) {
    note("softPropListSet " + std::to_string(id) + " " + std::to_string(kind) + (mfc ? " M" : ""));
    for (SoftProp* p = list; p; p = p->next) {
        if (p->id == id) {
            p->kind = kind;
            p->value.clear();
            p->mfc = mfc;
            return list;
        }
    }
    // The new node goes in front, so the caller must keep the returned head. A deque leaves its
    // elements in place as it grows, which keeps the next pointers valid.
    softNodes.push_back(SoftProp{id, kind, std::string(), mfc, list});
    return &softNodes.back();
}

void prpFormatListAdd(ObjRef ref, PRP_CB*) {
    note("prpFormatListAdd " + std::to_string(ref.index) + " " + std::to_string(ref.sub));
    record.formatLists.push_back(ref);
}

bool prpFindFormat(ObjRef, int) { return record.formatShown; }

int prpGetObjectId(const PRP_CB* object) { return object ? object->objectNumber : 0; }

void prpExpanderToggle(PRP_CB* object) { note("prpExpanderToggle " + std::to_string(prpGetObjectId(object))); }

bool prpCtlStateProps(const PRP_CB* object, int* a, int* b, int* c) {
    const auto it = record.states.find(object);
    // An entry with fewer than three values counts as unreadable, and the outputs stay untouched.
    if (it == record.states.end() || it->second.size() < 3) return false;
    *a = it->second[0];
    *b = it->second[1];
    *c = it->second[2];
    return true;
}
