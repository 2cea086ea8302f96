// The toolbar and menu model of one context: control bars and action controls with typed
// properties stored per key id, and the item manager that holds them (internal to the library).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cmdlayout/cmdlayout.h"

namespace cmdlayout {

// Property ids; their hexadecimal form is the id token of the model text (modeltext.h).
enum MTPropId : int {
    MT_None = 0, MT_ModelStart = 1, MT_ModelEnd = 2, MT_ControlBarStart = 3,
    MT_ControlBarEnd = 4, MT_ActionControlStart = 5, MT_ActionControlEnd = 6, MT_Name = 7,
    MT_Type = 8, MT_Style = 9, MT_Order = 10, MT_Caption = 11, MT_CaptionOnToolbar = 12,
    MT_Tooltip = 13, MT_Enabled = 14, MT_Visible = 15, MT_Hotkey = 16, MT_Value = 17,
    MT_GlobalCall = 18, MT_GlobalCallMap = 19, MT_FunctionLink = 20, MT_FunctionKey = 21,
    MT_ClientAction = 22, MT_ToolbarAction = 23, MT_AppearanceIsFlat = 24, MT_Docked = 25,
    MT_ParentIsApp = 26, MT_Persistance = 27, MT_HideClipboard = 28, MT_AddActionControl = 29,
    MT_Version = 30, MT_ButtonImage = 31, MT_ActionType = 32, MT_IsAppMenu = 33,
    MT_LogicID = 34, MT_GlobalLogicName = 35, MT_ImageDisplayMode = 36,
    MT_LastPropId = 36
};

// Keyword of an id (the viewable file's line names); "" for ids outside 0..36.
const char* propKeyword(int id);

using KeyList = std::vector<long long>;
class MTItemManager;

// One item kind: which ids it carries, their defaults, and how it is framed in the model text.
struct MTItemTemplate {
    std::map<int, std::string> stringDefaults;
    std::map<int, int> intDefaults;
    std::map<int, bool> boolDefaults;
    std::vector<int> translatableIds;
    std::vector<int> exportConditionIds;  // booleans that must all be true for the item to be written
    int startId = 0;
    int endId = 0;

    bool carriesString(int id) const { return stringDefaults.count(id) != 0; }
    bool carriesInt(int id) const { return intDefaults.count(id) != 0; }
    bool carriesBool(int id) const { return boolDefaults.count(id) != 0; }
    bool isTranslatable(int id) const;

    static const MTItemTemplate& actionControl();
    static const MTItemTemplate& controlBar();
};

// A value stored per key id; the owner's published key list picks the one in effect.
template <typename T>
class MTProperty {
public:
    MTProperty() = default;
    MTProperty(const MTProperty&) = default;
    MTProperty& operator=(const MTProperty&) = default;
    virtual ~MTProperty() = default;

    // The value of the newest published key that has one; the type's default otherwise.
    const T& Get() const;
    // Stores under the newest published key (the no-key id while the list is empty).
    void Set(const T& value);
    void SetOwner(const MTItemManager* owner) { owner_ = owner; }

private:
    std::map<long long, T> values_;
    const MTItemManager* owner_ = nullptr;
};

class MTPropertyManager {
public:
    explicit MTPropertyManager(const MTItemManager* owner = nullptr) : owner_(owner) {}
    MTPropertyManager(const MTPropertyManager&) = default;
    MTPropertyManager& operator=(const MTPropertyManager&) = default;
    virtual ~MTPropertyManager() = default;

    void AddString(int id);
    void AddInt(int id);
    void AddBool(int id);
    const std::string& GetString(int id) const;
    int GetInt(int id) const;
    bool GetBool(int id) const;
    int GetMeaningId(int id) const;
    // Ids never added are not stored.
    void SetString(int id, const std::string& text, int meaningId);
    void SetInt(int id, int value);
    void SetBool(int id, bool value);
    void SetOwner(const MTItemManager* owner);

private:
    const MTItemManager* owner_;
    std::map<int, MTProperty<int>> meaningIds_;
    std::map<int, MTProperty<std::string>> texts_;
    std::map<int, MTProperty<int>> ints_;
    std::map<int, MTProperty<bool>> bools_;
};

class TokenReader;

class MTItem {
public:
    MTItem() = default;  // a blank item: "NOT SET", no template, no owner
    MTItem(const MTItemTemplate* tmpl, const std::string& name, MTItemManager* owner);
    // Reads one item's tokens after its start id. Returns with complete() false when the text
    // ended before the item's end id.
    MTItem(const MTItemTemplate* tmpl, TokenReader& reader, MTItemManager* owner);
    MTItem(const MTItem& other);
    MTItem& operator=(const MTItem& other);

    const std::string& GetName() const { return name_; }
    const std::vector<std::string>& Children() const { return children_; }
    std::vector<std::string>& Children() { return children_; }
    const MTItemTemplate* Template() const { return template_; }
    bool complete() const { return complete_; }

    // Caption and Tooltip (the template's translatable ids) come back translated.
    const std::string& GetString(int id) const;
    int GetInt(int id) const { return props_.GetInt(id); }
    bool GetBool(int id) const { return props_.GetBool(id); }
    int GetMeaningId(int id) const { return props_.GetMeaningId(id); }
    void SetString(int id, const std::string& text, int meaningId);
    void SetInt(int id, int value);
    void SetBool(int id, int value);

    bool HasVisibleChildren() const;
    // Appends the item's tokens, or nothing when it is not to be written.
    void ExportTokens(std::string& out) const;
    void SetOwner(MTItemManager* owner);

private:
    void initialise(const MTItemTemplate* tmpl, MTItemManager* owner);

    std::string name_ = "NOT SET";
    MTItemManager* owner_ = nullptr;
    const MTItemTemplate* template_ = nullptr;
    MTPropertyManager props_;
    std::vector<std::string> children_;
    mutable std::string translation_;
    bool complete_ = true;
};

using ItemMap = std::map<std::string, MTItem>;

class MTItemManager {
public:
    explicit MTItemManager(MTTranslateCallback translate);
    // A copy owns its own items (their owner pointers lead to the copy).
    MTItemManager(const MTItemManager& other);
    MTItemManager& operator=(const MTItemManager&) = delete;
    ~MTItemManager();

    MTTranslateCallback TranslateCallback() const { return translate_; }
    const KeyList& KeyListRef() const { return keys_; }
    void SetKeyList(const KeyList& keys) { keys_ = keys; }
    long long CurrentKey() const { return keys_.empty() ? MT_NO_KEY_ID : keys_.back(); }

    void Clear();
    bool ActionControlExists(const std::string& name) const { return acs_.count(name) != 0; }
    bool ControlBarExists(const std::string& name) const { return cbs_.count(name) != 0; }
    void CreateActionControl(const std::string& name);
    void CreateControlBar(const std::string& name);
    // Null when the item does not exist (a lookup never adds an item).
    MTItem* GetActionControl(const std::string& name);
    MTItem* GetControlBar(const std::string& name);
    const MTItem* GetActionControl(const std::string& name) const;
    const MTItem* GetControlBar(const std::string& name) const;
    const ItemMap& ActionControls() const { return acs_; }
    const ItemMap& ControlBars() const { return cbs_; }

    void AddCBChild(const std::string& bar, const std::string& child);
    void RemoveCBChild(const std::string& bar, const std::string& child);
    bool CBHasChild(const std::string& bar, const std::string& child) const;

    // Setters that store only a value that differs, and then mark the model changed. A missing
    // item is left alone.
    void SetACBool(const std::string& name, int id, bool value);
    void SetACInt(const std::string& name, int id, int value);
    void SetACString(const std::string& name, int id, const std::string& text, int meaningId);
    void SetCBBool(const std::string& name, int id, bool value);
    void SetCBInt(const std::string& name, int id, int value);
    void SetCBString(const std::string& name, int id, const std::string& text, int meaningId);

    // An existing action control with Visible true and (when requireNonSeparator) a Style other
    // than "Separator".
    bool IsVisibleActionControl(const std::string& name, bool requireNonSeparator) const;
    bool IsControlBarReachable(const std::string& bar, std::vector<std::string>& visited) const;

    // Model text (modeltext.cpp).
    void Export(std::string& out);
    // Returns false when the text ended before its end token; the model is then unchanged.
    bool Import(const char* text);
    // Returns false when the file could not be created or written.
    bool CreateViewableFile(const char* path);

    int changed = 1;

private:
    MTTranslateCallback translate_;
    KeyList keys_;
    ItemMap acs_;
    ItemMap cbs_;
    std::string cachedExport_;
    KeyList keySnapshot_;
};

}  // namespace cmdlayout
