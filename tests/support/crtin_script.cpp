// The scripted field input (crtin_script.h).
#include "tests/support/crtin_script.h"

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/terminal/field_read.h"

namespace kalvo::test {
namespace {
thread_local CrtinScript* tScript = nullptr;
constexpr int kRunawayVisits = 200;
}  // namespace

CrtinScript::CrtinScript(std::vector<ScriptedVisit> visits) : visits_(std::move(visits)) {
    // The hook is a plain function without a context argument, so visit() finds its object through
    // this thread's pointer.
    tScript = this;
    previous_ = setCrtinScript(&CrtinScript::visit);
}

CrtinScript::~CrtinScript() {
    setCrtinScript(previous_);
    tScript = nullptr;
}

void CrtinScript::visit(int withField) {
    CrtinScript* s = tScript;
    fnl* f = currentFnl();
    if (!s || !f) return;
    // Recorded before the step runs, so the list shows the field the visit began in.
    s->fields_.push_back(withField ? f->curfld : 0);
    ScriptedVisit v;
    if (s->next_ < s->visits_.size()) {
        v = s->visits_[s->next_++];
    } else {
        // The first 200 visits past the end answer CANCEL, and the 201st jumps.
        if (++s->overrun_ > kRunawayVisits) levelJump(LevelJump::kAbort, 1);
        v.crtbits = kCrtCancel;
        v.exitkey = 9;
    }
    // The outcome is written after the step, so whatever the step leaves in inptxt, inplen or
    // exitkey is replaced by the entry's values.
    if (v.step) v.step();
    const int n = std::min<int>(int(v.text.size()), zmlayout::kShortMax);
    f->inptxt[0] = uint8_t(zmlayout::kShortMax);
    ZMStrAssignN(reinterpret_cast<ZMStr*>(f->inptxt), v.text.data(), n);
    f->inplen = uint16_t(n);
    f->exitkey = uint8_t(v.exitkey);
    f->bits[SB_CANCEL / 8] = uint8_t(v.crtbits);
}

}  // namespace kalvo::test
