// The XML tag properties' store and the tags made of them (xml_tag_store.h).
#include "kernel/srck/function/xml_tag_store.h"

#include <deque>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/upcalls.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Raw literal and variable handles are stored first and turned into text only when a tag is asked
// for, so a variable attribute shows the value of that moment. xmlTagStore writes them into the LS
// control block, field or function spec, and xmlBoundTag later reads them through literalText and
// variableText. Property order matters: a name clears its source, and the record source redirects
// the attributes that follow it.
constexpr int kTrace = 14;
constexpr int16_t kRecordKind = 15;

// The session's attribute nodes. They live until the session ends: the run-time allocations of
// the session are freed whenever a called function ends, and a caller's LSs still point at
// theirs.
struct NodePool {
    // A deque leaves existing elements in place when one is appended. The list heads and next
    // pointers refer straight into it, so a container that moves its elements would break them.
    std::deque<XmlAttrRec> nodes;
    bool registered = false;
};
thread_local NodePool pool;

void releaseNodes() {
    // Clearing the flag as well makes the next session's first node register the release again.
    pool.nodes.clear();
    pool.registered = false;
}

// Appends a node to the end of `*list` (the attributes keep the order they were generated in).
int append(XmlAttrRec** list, int32_t value, const XmlAttrTail& tail) {
    // One registration covers all nodes of a session, so only the first append after a release
    // makes it.
    if (!pool.registered) {
        sessionOnRelease(releaseNodes);
        pool.registered = true;
    }
    XmlAttrRec* node = &pool.nodes.emplace_back();
    *node = XmlAttrRec{};
    node->name = value;
    node->tail = tail;
    while (*list) list = &(*list)->next;
    *list = node;
    return 0;
}

std::string literalText(int32_t handle) {
    int length = 0;
    // Zero, negative and unknown handles give an empty text. The copy goes by the returned length,
    // not by a terminator.
    const char* text = handle > 0 ? strTabGet(fnLiteralTable(), handle, &length) : nullptr;
    return text ? std::string(text, size_t(length)) : std::string();
}

// A variable's current value as text; the level's current operand is left as it was.
std::string variableText(int32_t position) {
    fnl* f = currentFnl();
    if (!f || position <= 0) return std::string();
    // varslot delivers its result through these two fields, so they are kept and put back even
    // when it finds nothing. Logic in progress on this level would otherwise go on with the wrong
    // operand.
    unsigned char* const savedOperand = f->curopnd;
    const uint16_t savedType = f->curtype;
    std::string text;
    if (varslot(uint32_t(position)) && f->curopnd) {
        using namespace zmlayout;
        const uint16_t type = f->curtype & kSlotTypeMask;
        // Bit 1 marks a number, which is converted to text first. With bit 1 clear and bit 2 set
        // the text stays empty, and with both clear the operand is read as a string.
        if (type & 1) {
            ZMStrBuffer<250> number;
            Ntos(reinterpret_cast<const ZMNum*>(f->curopnd), number.get());
            text.assign(strText(number.get()), size_t(strLength(number.get())));
        } else if (!(type & 2)) {
            const auto* s = reinterpret_cast<const ZMStr*>(f->curopnd);
            text.assign(strText(s), size_t(strLength(s)));
        }
    }
    f->curopnd = savedOperand;
    f->curtype = savedType;
    return text;
}

}  // namespace

int xmlTagStore(int id, int32_t value, const XmlAttrTail* tail, ObjRef* ref) {
    const int kind = ref->kind;
    // The record kind shares the LS's control block; only the slots used in it differ.
    Lscb* cb = kind == 3 || kind == kRecordKind ? lsControlBlock(ref->index) : nullptr;
    FldSpec* fs = kind == 4 ? fieldSpec(ref->index) : nullptr;
    FnSpec& s = fnspec();
    int rc = -1;
    switch (id) {
    case 109:
    case 110: {
        const bool name = id == 109;
        if (kind == 3 && cb) {
            (name ? cb->bindings[0].value : cb->bindings[0].source) = value;
            // A source stored before the name is lost here, so 110 has to follow 109.
            if (name) cb->bindings[0].source = 0;
            rc = 0;
        } else if (fs) {
            (name ? fs->binding.value : fs->binding.source) = value;
            if (name) fs->binding.source = 0;
            rc = 0;
        } else if (kind == 8) {
            (name ? s.xmlTagName : s.xmlTagSource) = value;
            if (name) s.xmlTagSource = 0;
            rc = 0;
        }
        break;
    }
    case 111:
        if (kind == 3 && cb) {
            cb->bindings[1].value = value;
            cb->bindings[1].source = 0;
            rc = 0;
        }
        break;
    case 112:
        if (kind == 3 && cb) {
            cb->bindings[1].source = value;
            // This changes the caller's reference. A later 125 then goes to attrs[1] instead of
            // attrs[0], and a later 109 to 112 answers -1 because those look for kind 3.
            ref->kind = kRecordKind;
            rc = 0;
        }
        break;
    case 125: {
        const XmlAttrTail t = tail ? *tail : XmlAttrTail{};
        if (kind == 3 && cb) rc = append(&cb->attrs[0], value, t);
        else if (kind == kRecordKind && cb) rc = append(&cb->attrs[1], value, t);
        else if (fs) rc = append(&fs->attrs, value, t);
        else if (kind == 8) rc = append(&s.xmlAttrs, value, t);
        break;
    }
    // Answering 0 keeps an accepted property from being traced as refused.
    case 126: rc = 0; break;
    default: break;
    }
    if (rc != 0) trace(kTrace, "xmlTagStore: property %d not stored on object kind %d\n", id, kind);
    return rc;
}

XmlTagInfo xmlBoundTag(const BindingValue& binding, const XmlAttrRec* attrs) {
    XmlTagInfo tag;
    tag.source = binding.source;
    if (binding.value > 0 && binding.source != kBindingNone) tag.name = literalText(binding.value);
    for (const XmlAttrRec* a = attrs; a; a = a->next) {
        XmlAttrNode node;
        node.name = literalText(a->name);
        // An attribute without a name cannot be written, so it is dropped even if it has a value.
        if (node.name.empty()) continue;
        // Kind 11 is a literal handle and 10 a variable position; with another kind the attribute
        // stays, with an empty value.
        if (a->tail.valueKind == 11) node.value = literalText(a->tail.value);
        else if (a->tail.valueKind == 10) node.value = variableText(a->tail.value);
        node.omitWhenEmpty = a->tail.option == 'N';
        tag.attributes.push_back(std::move(node));
    }
    return tag;
}

XmlTagInfo xmlFunctionTag() {
    const FnSpec& s = fnspec();
    return xmlBoundTag(BindingValue{s.xmlTagName, s.xmlTagSource}, s.xmlAttrs);
}
