// Workspaces, contexts, function states and the workspace container.
#include "cmdlayout/workspace.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "cmdlayout/items.h"

std::atomic<MTTraceCallback> MTWorkspace::m_tracePtr{nullptr};
std::atomic<MTTranslateCallback> MTWorkspace::m_transPtr{nullptr};
std::atomic<long long> MTWorkspace::s_ContextID{0};
// Thread id of the pusher, 0 when no id is pushed. GetContext compares it with the caller to
// decide whether s_ContextID applies.
std::atomic<long long> MTWorkspace::s_ContextOwner{0};
// A plain int suffices: it is touched only by the thread that holds s_ContextLock.
int MTWorkspace::s_nDepth = 0;
Mutex MTWorkspace::s_ContextLock;

// ---- MTFunctionState ----------------------------------------------------------------------

MTFunctionState::MTFunctionState() : registered_{MT_NO_KEY_ID}, active_{MT_NO_KEY_ID} {
    LoadKeyList();
}

MTFunctionState::MTFunctionState(const MTFunctionState& other) = default;
MTFunctionState& MTFunctionState::operator=(const MTFunctionState& other) = default;
MTFunctionState::~MTFunctionState() = default;

void MTFunctionState::RegisterKey(long long key) {
    // Registering a known key adds no second entry but still makes it the current key through
    // KeyChange.
    if (std::find(registered_.begin(), registered_.end(), key) == registered_.end())
        registered_.push_back(key);
    KeyChange(key);
}

// With active keys [n, 1, 2, 3], n being the no-key id, key 1 leaves [n, 1]; a registered key 4
// then gives [n, 1, 4]. The constructor registers n and puts it first, and the cut starts after
// the match, so n stays in the list.
bool MTFunctionState::KeyChange(long long key) {
    bool known = std::find(registered_.begin(), registered_.end(), key) != registered_.end();
    if (known) {
        auto at = std::find(active_.begin(), active_.end(), key);
        if (at != active_.end())
            active_.erase(at + 1, active_.end());
        else
            active_.push_back(key);
    }
    LoadKeyList();
    return known;
}

// Rebuilds the model's list from empty, one key at a time, so the model passes through each
// shorter list on the way. Without a workspace in the calling context both calls change nothing.
void MTFunctionState::LoadKeyList() {
    cmdlayout::mtAPI_ClearKeyList(nullptr);
    for (long long key : active_) cmdlayout::mtAPI_AppendKey(key, nullptr);
}

long long MTFunctionState::PushKeyList() {
    saved_.push_back(active_);
    // back() is valid because the active list holds at least the no-key id.
    return active_.back();
}

// The argument is ignored here; MTWorkspace::PopKeys applies the key with KeyChange after the
// restore.
void MTFunctionState::PopKeyList(long long) {
    if (saved_.empty()) return;
    active_ = saved_.back();
    saved_.pop_back();
    LoadKeyList();
}

// ---- MTWorkspace: contexts ----------------------------------------------------------------

void MTWorkspace::Initialise(MTTraceCallback trace, MTTranslateCallback translate) {
    // Trace scopes load the trace pointer on each use, whereas a new workspace hands its item
    // manager the translation stored at that moment.
    m_tracePtr.store(trace);
    m_transPtr.store(translate);
}

long long MTWorkspace::ThreadId() {
    // Cached per thread, so the system call runs once for each thread.
    thread_local const long long id = static_cast<long long>(::syscall(SYS_gettid));
    return id;
}

// If thread 500 has pushed 77, it gets 77 while thread 501 still gets 501. The owner test needs no
// lock, because a thread's own id is stored and cleared by that thread alone.
long long MTWorkspace::GetContext() {
    long long pushed = s_ContextID.load();
    if (pushed != 0 && s_ContextOwner.load() == ThreadId()) return pushed;
    return ThreadId();
}

void MTWorkspace::PushContext(long long id) {
    // 0 is the mark for "nothing pushed" and so cannot serve as a context id.
    if (id == 0) return;
    long long self = ThreadId();
    if (s_ContextOwner.load() == self) {
        // The owner may nest its own context; another id would wait for the lock it holds.
        if (s_ContextID.load() == id) ++s_nDepth;
        return;
    }
    // Waits here while another thread has an id pushed; the lock stays held until that thread's
    // last pop.
    s_ContextLock.Lock();
    s_nDepth = 1;
    s_ContextOwner.store(self);
    s_ContextID.store(id);
}

void MTWorkspace::PopContext(long long id) {
    if (id == 0 || s_ContextID.load() != id || s_ContextOwner.load() != ThreadId()) return;
    if (--s_nDepth > 0) return;
    // Both ids are cleared before the unlock; afterwards the stores could wipe out those of the
    // next owner.
    s_ContextID.store(0);
    s_ContextOwner.store(0);
    s_ContextLock.Unlock();
}

// ---- MTWorkspace: members -----------------------------------------------------------------

MTWorkspace::MTWorkspace() : itemManager_(new cmdlayout::MTItemManager(m_transPtr.load())) {}

MTWorkspace::MTWorkspace(const MTWorkspace& other)
    : exportText(other.exportText), lastSentText(other.lastSentText),
      activeKeysOut(other.activeKeysOut),
      itemManager_(new cmdlayout::MTItemManager(*other.itemManager_)), states_(other.states_),
      nameStack_(other.nameStack_), currentFunction_(other.currentFunction_) {}

MTWorkspace& MTWorkspace::operator=(const MTWorkspace& other) {
    if (this == &other) return *this;
    // The new manager is built before the old one is deleted, so a copy that throws leaves this
    // workspace as it was.
    auto* manager = new cmdlayout::MTItemManager(*other.itemManager_);
    delete itemManager_;
    itemManager_ = manager;
    exportText = other.exportText;
    lastSentText = other.lastSentText;
    activeKeysOut = other.activeKeysOut;
    states_ = other.states_;
    nameStack_ = other.nameStack_;
    currentFunction_ = other.currentFunction_;
    return *this;
}

MTWorkspace::~MTWorkspace() { delete itemManager_; }

// The name comes by value because KeyChange, PushKeys and ActiveKeys pass currentFunction_ itself,
// which a move through a reference could empty. Making an absent state also publishes its [no-key
// id] list; finding an existing one publishes nothing. The returned reference holds until the
// state is removed, as map entries do not move.
MTFunctionState& MTWorkspace::GetFunctionState(std::string name) {
    currentFunction_ = name;
    auto it = states_.find(name);
    if (it == states_.end()) it = states_.emplace(std::move(name), MTFunctionState()).first;
    return it->second;
}

bool MTWorkspace::ContainsFunctionState(const std::string& name) const {
    return states_.count(name) != 0;
}

void MTWorkspace::AddFunctionState(const std::string& name) {
    // The fresh state loses the old keys, saved lists and stamp, and its constructor publishes
    // [no-key id] to the model. currentFunction_ stays as it was.
    states_.insert_or_assign(name, MTFunctionState());
}

// currentFunction_ and nameStack_ may still hold the name; the next GetFunctionState with it
// builds a new state.
void MTWorkspace::RemoveFunctionState(const std::string& name) { states_.erase(name); }

bool MTWorkspace::KeyChange(long long key) {
    return GetFunctionState(currentFunction_).KeyChange(key);
}

// Two stacks grow together: the function name here and its active list inside the state. PopKeys
// needs both to return to the same place.
long long MTWorkspace::PushKeys() {
    nameStack_.push_back(currentFunction_);
    return GetFunctionState(currentFunction_).PushKeyList();
}

// Say F has [n, 1] at PushKeys and G becomes current. PopKeys(2) makes F current again, restores
// [n, 1], and appends 2 if F has registered it. If F was replaced meanwhile, it has no saved list
// and only the key change takes effect.
void MTWorkspace::PopKeys(long long key) {
    if (nameStack_.empty()) return;
    // Copied, because pop_back destroys the string that back() refers to.
    std::string name = nameStack_.back();
    nameStack_.pop_back();
    MTFunctionState& state = GetFunctionState(name);
    state.PopKeyList(key);
    state.KeyChange(key);
}

const MTKeyList& MTWorkspace::ActiveKeys() { return GetFunctionState(currentFunction_).ActiveKeys(); }

namespace cmdlayout {

// ---- Container ----------------------------------------------------------------------------

void STLMapContainer::CreateWorkspace() {
    MTWorkspace* replaced = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        MTWorkspace*& slot = map_[MTWorkspace::GetContext()];
        replaced = slot;
        // Runs under lock_, which is not recursive. The constructor must therefore make no
        // MTFunctionState, whose publishing would call GetWorkspace and take the lock again.
        slot = new MTWorkspace();
    }
    // Null when the context had no workspace, as operator[] starts a new slot at null; deleting
    // null does nothing.
    delete replaced;
}

void STLMapContainer::RemoveWorkspace() {
    MTWorkspace* removed = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = map_.find(MTWorkspace::GetContext());
        if (it == map_.end()) return;
        removed = it->second;
        map_.erase(it);
    }
    // The entry is already out of the map, and other threads' look-ups need not wait for the
    // destruction.
    delete removed;
}

// The container keeps ownership. The pointer ends with the next CreateWorkspace or RemoveWorkspace
// in the same context.
MTWorkspace* STLMapContainer::GetWorkspace() {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = map_.find(MTWorkspace::GetContext());
    return it == map_.end() ? nullptr : it->second;
}

bool STLMapContainer::HasWorkspace() {
    std::lock_guard<std::mutex> guard(lock_);
    return map_.count(MTWorkspace::GetContext()) != 0;
}

MTWorkspaceContainer& container() {
    static MTWorkspaceContainer* instance = new STLMapContainer();
    return *instance;
}

std::string MakeStateName(int number, const char* function) {
    char name[128];
    // "F" with 12 gives "F12"; a null function gives just "12".
    std::snprintf(name, sizeof name, "%s%d", function != nullptr ? function : "", number);
    return name;
}

// ---- Trace --------------------------------------------------------------------------------

MTTraceScope::MTTraceScope(int level, const char* format, ...) : level_(level) {
    va_list args;
    va_start(args, format);
    // Labels longer than 255 bytes are cut. The finished label is later passed as a "%s" argument,
    // so percent signs in it are not read as formats.
    std::vsnprintf(label_, sizeof label_, format, args);
    va_end(args);
    if (MTTraceCallback trace = MTWorkspace::m_tracePtr.load()) trace(level_, "Entry - %s\n", label_);
}

MTTraceScope::~MTTraceScope() {
    // The callback is loaded anew, so one stored during the scope gets the Exit line without
    // having seen the Entry line.
    if (MTTraceCallback trace = MTWorkspace::m_tracePtr.load()) trace(level_, "Exit - %s\n", label_);
}

// ---- Publishing the active list -----------------------------------------------------------

void mtAPI_ClearKeyList(int* err) {
    MTTraceScope scope(MT_TRACE_CODE, "%s - ", __func__);
    if (err != nullptr) *err = 0;
    if (MTWorkspace* ws = container().GetWorkspace()) ws->ItemManager().SetKeyList({});
}

void mtAPI_AppendKey(long long key, int* err) {
    MTTraceScope scope(MT_TRACE_CODE, "%s - ", __func__);
    if (err != nullptr) *err = 0;
    if (MTWorkspace* ws = container().GetWorkspace()) {
        // Takes a copy, extends it and hands the whole list back, so the manager learns of the
        // change through SetKeyList.
        MTKeyList keys = ws->ItemManager().KeyListRef();
        keys.push_back(key);
        ws->ItemManager().SetKeyList(keys);
    }
}

}  // namespace cmdlayout
