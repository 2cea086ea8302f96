// Workspaces, contexts and function states of the model library.
//
// Every context (a thread, or an id a thread pushed) owns one MTWorkspace: its item manager and
// one MTFunctionState per function state name. The classes MTWorkspace and MTFunctionState are
// exported from libcmdlayout.so (C++ only, not a stable interface); the C interface in
// cmdlayout.h is what callers use.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cmdlayout/cmdlayout.h"

#define CMDLAYOUT_CLASS __attribute__((visibility("default")))

namespace cmdlayout {
class MTItemManager;
}

using MTKeyList = std::vector<long long>;

// One function state: registered keys, the active list (oldest first, never empty, starting with
// the no-key id), saved active lists, and the function's registration stamp.
class CMDLAYOUT_CLASS MTFunctionState {
public:
    // A new state publishes its active list [no-key id] to the calling context's model.
    MTFunctionState();
    MTFunctionState(const MTFunctionState& other);  // copies publish nothing
    MTFunctionState& operator=(const MTFunctionState& other);
    virtual ~MTFunctionState();

    const MTKeyList& ActiveKeys() const { return active_; }
    // Adds the key when new, then KeyChange with it.
    void RegisterKey(long long key);
    // False (list unchanged) for an unregistered key; a key in the list cuts the keys after it,
    // another one is appended. The list is published in every case.
    bool KeyChange(long long key);
    // Publishes the active list to the calling context's model.
    void LoadKeyList();
    // Saves a copy of the active list; returns the current key.
    long long PushKeyList();
    // Restores the last saved list and publishes it; nothing when none is saved.
    void PopKeyList(long long unused);

    long GetFunGenDate() const { return genDate_; }
    void SetFunGenDate(long value) { genDate_ = value; }
    long GetFunGenTime() const { return genTime_; }
    void SetFunGenTime(long value) { genTime_ = value; }
    int GetRecordLength() const { return recordLength_; }
    void SetRecordLength(int value) { recordLength_ = value; }

private:
    std::vector<long long> registered_;  // ordered set, in registration order
    MTKeyList active_;
    std::list<MTKeyList> saved_;
    int recordLength_ = 0;
    long genDate_ = 0;
    long genTime_ = 0;
};

// A lock owned by the thread that takes it.
class CMDLAYOUT_CLASS Mutex {
public:
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

class CMDLAYOUT_CLASS MTWorkspace {
public:
    // Stores both callbacks process-wide (the last call wins).
    static void Initialise(MTTraceCallback trace, MTTranslateCallback translate);
    // The pushed context id for the thread that pushed it; every other thread's own id.
    static long long GetContext();
    static void PushContext(long long id);
    static void PopContext(long long id);
    static long long ThreadId();

    MTWorkspace();
    // A copy gets an item manager of its own.
    MTWorkspace(const MTWorkspace& other);
    MTWorkspace& operator=(const MTWorkspace& other);
    ~MTWorkspace();

    MTTraceCallback TracePtr() const { return m_tracePtr.load(); }
    MTTranslateCallback TransPtr() const { return m_transPtr.load(); }
    cmdlayout::MTItemManager& ItemManager() { return *itemManager_; }

    // Makes the name current and returns its state, made when absent.
    MTFunctionState& GetFunctionState(std::string name);
    bool ContainsFunctionState(const std::string& name) const;
    // Stores a fresh state under the name, replacing one it had.
    void AddFunctionState(const std::string& name);
    void RemoveFunctionState(const std::string& name);
    bool KeyChange(long long key);
    long long PushKeys();
    void PopKeys(long long key);
    const MTKeyList& ActiveKeys();

    std::string exportText;    // the text the last export produced
    std::string lastSentText;  // the export text last handed out
    std::vector<long long> activeKeysOut;  // storage behind mtAPI_GetActiveKeys

    static std::atomic<MTTraceCallback> m_tracePtr;
    static std::atomic<MTTranslateCallback> m_transPtr;
    static std::atomic<long long> s_ContextID;
    static std::atomic<long long> s_ContextOwner;
    static int s_nDepth;
    static Mutex s_ContextLock;

private:
    cmdlayout::MTItemManager* itemManager_;
    std::map<std::string, MTFunctionState> states_;
    std::vector<std::string> nameStack_;
    std::string currentFunction_;
};

namespace cmdlayout {

// The process-wide map from context id to workspace.
class MTWorkspaceContainer {
public:
    virtual void CreateWorkspace() = 0;
    virtual void RemoveWorkspace() = 0;
    virtual MTWorkspace* GetWorkspace() = 0;
    virtual bool HasWorkspace() = 0;
    virtual ~MTWorkspaceContainer() = default;
};

class STLMapContainer : public MTWorkspaceContainer {
public:
    // Maps the context to a new workspace; a workspace it replaces is destroyed outside the lock.
    void CreateWorkspace() override;
    void RemoveWorkspace() override;
    MTWorkspace* GetWorkspace() override;
    bool HasWorkspace() override;

private:
    std::mutex lock_;
    std::map<long long, MTWorkspace*> map_;
};

// The one container; built on first use and never destroyed (threads may still call in).
MTWorkspaceContainer& container();

// The function name followed by the number in decimal, cut at 127 bytes.
std::string MakeStateName(int number, const char* function);

// Writes "Entry - <label>" when it begins and "Exit - <label>" when it ends, through the stored
// trace callback.
class MTTraceScope {
public:
    MTTraceScope(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    ~MTTraceScope();
    MTTraceScope(const MTTraceScope&) = delete;
    MTTraceScope& operator=(const MTTraceScope&) = delete;

private:
    int level_;
    char label_[256];
};

// Publishing the active list into the calling context's model (not exported).
void mtAPI_ClearKeyList(int* err);
void mtAPI_AppendKey(long long key, int* err);

}  // namespace cmdlayout
