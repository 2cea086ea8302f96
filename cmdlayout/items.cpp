// Items, per-key properties and the item manager.
#include "cmdlayout/items.h"

#include <algorithm>
#include <cstring>

namespace cmdlayout {

namespace {

// Holds the toolbar and menu model: named items whose property values are stored separately for
// each key id. A write goes from the manager's setter by name to the item, its property manager
// and the single property, which files the value under the manager's newest key; a read takes the
// same path and searches the manager's key list from newest to oldest. Items and properties
// therefore keep a pointer back to their manager, which must be corrected whenever items are
// copied to another manager. Templates decide which ids an item carries and their defaults.
// Changes to the model set the manager's changed flag.
const char* const kKeywords[MT_LastPropId + 1] = {
    "",                 "ModelStart",       "ModelEnd",        "ControlBarStart",
    "ControlBarEnd",    "ActionControlStart", "ActionControlEnd", "Name",
    "Type",             "Style",            "Order",           "Caption",
    "CaptionOnToolbar", "Tooltip",          "Enabled",         "Visible",
    "Hotkey",           "Value",            "GlobalCall",      "GlobalCallMap",
    "FunctionLink",     "FunctionKey",      "ClientAction",    "ToolbarAction",
    "AppearanceIsFlat", "Docked",           "ParentIsApp",     "Persistance",
    "HideClipboard",    "AddActionControl", "Version",         "ButtonImage",
    "ActionType",       "IsAppMenu",        "LogicID",         "GlobalLogicName",
    "ImageDisplayMode"};

// The translate request holds at most this many bytes of text.
constexpr size_t kMaxTranslatable = 251;

// One value-initialised object exists per type (0, false or an empty string), so getters can
// return a reference even when nothing is stored.
template <typename T>
const T& defaultValue() {
    static const T* value = new T();  // never destroyed: session threads may read at exit
    return *value;
}

}  // namespace

// The table is indexed by MTPropId, so a new id needs its keyword at the same position: 12 gives
// CaptionOnToolbar.
const char* propKeyword(int id) {
    return id >= 0 && id <= MT_LastPropId ? kKeywords[id] : "";
}

bool MTItemTemplate::isTranslatable(int id) const {
    return std::find(translatableIds.begin(), translatableIds.end(), id) != translatableIds.end();
}

// Built once, on the first call, and never freed, because items keep a plain pointer to their
// template.
const MTItemTemplate& MTItemTemplate::actionControl() {
    static const MTItemTemplate* t = [] {
        auto* tmpl = new MTItemTemplate;
        for (int id : {MT_Style, MT_Caption, MT_Tooltip, MT_Hotkey, MT_GlobalCall,
                       MT_GlobalCallMap, MT_FunctionLink, MT_ClientAction, MT_ToolbarAction,
                       MT_ButtonImage, MT_GlobalLogicName})
            tmpl->stringDefaults[id] = "";
        // Overwrites the empty string that the loop above gave to Style; the same pattern sets
        // ImageDisplayMode to 1 below.
        tmpl->stringDefaults[MT_Style] = "Simple";
        for (int id : {MT_Order, MT_FunctionKey, MT_ActionType, MT_LogicID, MT_ImageDisplayMode})
            tmpl->intDefaults[id] = 0;
        tmpl->intDefaults[MT_ImageDisplayMode] = 1;
        for (int id : {MT_CaptionOnToolbar, MT_Enabled, MT_Visible, MT_Value})
            tmpl->boolDefaults[id] = false;
        tmpl->translatableIds = {MT_Caption, MT_Tooltip};
        tmpl->exportConditionIds = {MT_Visible};
        tmpl->startId = MT_ActionControlStart;
        tmpl->endId = MT_ActionControlEnd;
        return tmpl;
    }();
    return *t;
}

// Unlike the action control's template, this one sets no export condition.
const MTItemTemplate& MTItemTemplate::controlBar() {
    static const MTItemTemplate* t = [] {
        auto* tmpl = new MTItemTemplate;
        tmpl->stringDefaults = {{MT_Type, "DM"}, {MT_Caption, ""}, {MT_Persistance, "CY"}};
        tmpl->intDefaults = {{MT_Order, 0}};
        tmpl->boolDefaults = {{MT_AppearanceIsFlat, false}, {MT_Docked, false},
                              {MT_ParentIsApp, true}, {MT_HideClipboard, false},
                              {MT_IsAppMenu, false}};
        tmpl->translatableIds = {MT_Caption};
        tmpl->startId = MT_ControlBarStart;
        tmpl->endId = MT_ControlBarEnd;
        return tmpl;
    }();
    return *t;
}

// ---- MTProperty ---------------------------------------------------------------------------

template <typename T>
const T& MTProperty<T>::Get() const {
    // Without an owner there is no key list to search, so even a stored value is not consulted.
    if (owner_ == nullptr) return defaultValue<T>();
    const KeyList& keys = owner_->KeyListRef();
    // With keys 10, 20, 30 and values stored for 10 and 20 only, the search misses 30 and returns
    // the value of 20. A value under MT_NO_KEY_ID is found only if that id is itself in the list.
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        auto found = values_.find(*key);
        if (found != values_.end()) return found->second;
    }
    return defaultValue<T>();
}

// Only the newest key's entry is touched. Older keys keep their values, which take effect again
// once the newer key leaves the list.
template <typename T>
void MTProperty<T>::Set(const T& value) {
    long long key = owner_ != nullptr ? owner_->CurrentKey() : MT_NO_KEY_ID;
    values_[key] = value;
}

// The member bodies are visible only in this source file, so a property of another type needs its
// own instantiation here or it will not link.
template class MTProperty<int>;
template class MTProperty<bool>;
template class MTProperty<std::string>;

// ---- MTPropertyManager --------------------------------------------------------------------

void MTPropertyManager::AddString(int id) {
    // Indexing creates the entry, which is what later lets SetString accept this id. The owner has
    // to be set before the first value, since Set asks it for the current key.
    texts_[id].SetOwner(owner_);
    meaningIds_[id].SetOwner(owner_);
    SetString(id, "NOT SET", 0);
}

void MTPropertyManager::AddInt(int id) {
    ints_[id].SetOwner(owner_);
    SetInt(id, 0);
}

void MTPropertyManager::AddBool(int id) {
    bools_[id].SetOwner(owner_);
    SetBool(id, false);
}

// Uses find and not indexing, so reading an id the item does not carry adds no entry and gives an
// empty string.
const std::string& MTPropertyManager::GetString(int id) const {
    auto it = texts_.find(id);
    return it == texts_.end() ? defaultValue<std::string>() : it->second.Get();
}

int MTPropertyManager::GetInt(int id) const {
    auto it = ints_.find(id);
    return it == ints_.end() ? 0 : it->second.Get();
}

bool MTPropertyManager::GetBool(int id) const {
    auto it = bools_.find(id);
    return it == bools_.end() ? false : it->second.Get();
}

int MTPropertyManager::GetMeaningId(int id) const {
    auto it = meaningIds_.find(id);
    return it == meaningIds_.end() ? 0 : it->second.Get();
}

// Text and meaning id are stored together under the same key, so a reader sees a matching pair.
// AddString created both entries.
void MTPropertyManager::SetString(int id, const std::string& text, int meaningId) {
    auto text_it = texts_.find(id);
    if (text_it == texts_.end()) return;
    text_it->second.Set(text);
    meaningIds_[id].Set(meaningId);
}

void MTPropertyManager::SetInt(int id, int value) {
    auto it = ints_.find(id);
    if (it != ints_.end()) it->second.Set(value);
}

void MTPropertyManager::SetBool(int id, bool value) {
    auto it = bools_.find(id);
    if (it != bools_.end()) it->second.Set(value);
}

// Every property holds its own owner pointer, so all four maps must be walked; a property left out
// would go on using the key list of the previous manager.
void MTPropertyManager::SetOwner(const MTItemManager* owner) {
    owner_ = owner;
    for (auto& entry : meaningIds_) entry.second.SetOwner(owner);
    for (auto& entry : texts_) entry.second.SetOwner(owner);
    for (auto& entry : ints_) entry.second.SetOwner(owner);
    for (auto& entry : bools_) entry.second.SetOwner(owner);
}

// ---- MTItem -------------------------------------------------------------------------------

MTItem::MTItem(const MTItemTemplate* tmpl, const std::string& name, MTItemManager* owner) {
    initialise(tmpl, owner);
    name_ = name;
}

// The order matters: the new property manager drops old values, the Add calls create the entries,
// and only then can the defaults be stored, because setters ignore ids that were not added.
void MTItem::initialise(const MTItemTemplate* tmpl, MTItemManager* owner) {
    owner_ = owner;
    template_ = tmpl;
    props_ = MTPropertyManager(owner);
    for (const auto& entry : tmpl->stringDefaults) props_.AddString(entry.first);
    for (const auto& entry : tmpl->intDefaults) props_.AddInt(entry.first);
    for (const auto& entry : tmpl->boolDefaults) props_.AddBool(entry.first);
    // Defaults are stored under the key that is current now. If that key is later absent from the
    // list and no other listed key has a value, Style reads as an empty string and not as
    // "Simple".
    for (const auto& entry : tmpl->stringDefaults) props_.SetString(entry.first, entry.second, 0);
    for (const auto& entry : tmpl->intDefaults) props_.SetInt(entry.first, entry.second);
    for (const auto& entry : tmpl->boolDefaults) props_.SetBool(entry.first, entry.second);
    children_.clear();
}

// The translation buffer is left out because GetString refills it. The owner is copied as it
// stands, so a copy meant for another manager needs SetOwner.
MTItem::MTItem(const MTItem& other)
    : name_(other.name_), owner_(other.owner_), template_(other.template_),
      props_(other.props_), children_(other.children_), complete_(other.complete_) {}

MTItem& MTItem::operator=(const MTItem& other) {
    if (this != &other) {
        name_ = other.name_;
        owner_ = other.owner_;
        template_ = other.template_;
        props_ = other.props_;
        children_ = other.children_;
        complete_ = other.complete_;
    }
    return *this;
}

void MTItem::SetOwner(MTItemManager* owner) {
    owner_ = owner;
    props_.SetOwner(owner);
}

// The reference leads either to the stored text or to the item's single translation buffer. A
// later translated read on the same item, even of another id, overwrites that buffer, so copy the
// result before reading again.
const std::string& MTItem::GetString(int id) const {
    const std::string& stored = props_.GetString(id);
    MTTranslateCallback translate = owner_ != nullptr ? owner_->TranslateCallback() : nullptr;
    // A meaning id of -1 turns translation off for that text. Text over 251 bytes is returned as
    // stored because it would not fit the request buffer.
    if (template_ == nullptr || !template_->isTranslatable(id) || translate == nullptr ||
        props_.GetMeaningId(id) == -1 || stored.size() > kMaxTranslatable)
        return stored;
    // Short-string request: maximum length, length, the bytes, a zero.
    unsigned char request[kMaxTranslatable + 3];
    // "Save" becomes the bytes 251, 4, S, a, v, e, 0. At the full 251 bytes of text the closing
    // zero lands at index 253, the last of the 254-byte buffer.
    request[0] = static_cast<unsigned char>(kMaxTranslatable);
    request[1] = static_cast<unsigned char>(stored.size());
    std::memcpy(request + 2, stored.data(), stored.size());
    request[2 + stored.size()] = 0;
    unsigned char mode[4] = {1, 1, 'D', 0};
    unsigned char* result = nullptr;
    translate(request, mode, static_cast<int>(kMaxTranslatable), props_.GetMeaningId(id), &result);
    // A callback that leaves the result null has no translation to offer, so the stored text is
    // used.
    if (result == nullptr) return stored;
    // Copy no further than the result's own length byte, nor past its zero.
    const char* body = reinterpret_cast<const char*>(result + 2);
    // If the length byte says 5 but a zero follows "Ok", only those 2 characters are taken.
    translation_.assign(body, strnlen(body, result[1]));
    return translation_;
}

void MTItem::SetString(int id, const std::string& text, int meaningId) {
    props_.SetString(id, text, meaningId);
}

void MTItem::SetInt(int id, int value) { props_.SetInt(id, value); }

void MTItem::SetBool(int id, int value) { props_.SetBool(id, value != 0); }

// Children are names, looked up in the manager at each call. Names without an action control and
// separators do not count, so a bar holding only separators gives false.
bool MTItem::HasVisibleChildren() const {
    if (owner_ == nullptr) return false;
    for (const auto& child : children_)
        if (owner_->IsVisibleActionControl(child, true)) return true;
    return false;
}

// ---- MTItemManager ------------------------------------------------------------------------

MTItemManager::MTItemManager(MTTranslateCallback translate) : translate_(translate) {}

// The copied items still point to the other manager, so each must be redirected, or it would read
// that manager's keys and dangle once it is destroyed.
MTItemManager::MTItemManager(const MTItemManager& other)
    : changed(other.changed), translate_(other.translate_), keys_(other.keys_),
      acs_(other.acs_), cbs_(other.cbs_), cachedExport_(other.cachedExport_),
      keySnapshot_(other.keySnapshot_) {
    for (auto& entry : acs_) entry.second.SetOwner(this);
    for (auto& entry : cbs_) entry.second.SetOwner(this);
}

MTItemManager::~MTItemManager() { Clear(); }

// Removes the items only; the key list and the translate callback stay. Pointers from earlier
// lookups become invalid.
void MTItemManager::Clear() {
    changed = 1;
    acs_.clear();
    cbs_.clear();
}

void MTItemManager::CreateActionControl(const std::string& name) {
    // emplace does nothing when the name is already present, so the old item is erased first.
    // Creating an existing name thus resets it to its defaults and invalidates pointers to it.
    acs_.erase(name);
    acs_.emplace(name, MTItem(&MTItemTemplate::actionControl(), name, this));
    changed = 1;
}

// Recreating an existing bar also drops its child list.
void MTItemManager::CreateControlBar(const std::string& name) {
    cbs_.erase(name);
    cbs_.emplace(name, MTItem(&MTItemTemplate::controlBar(), name, this));
    changed = 1;
}

// The pointer stays valid while other items are added, since map nodes do not move, and ends with
// the item's removal.
MTItem* MTItemManager::GetActionControl(const std::string& name) {
    auto it = acs_.find(name);
    return it == acs_.end() ? nullptr : &it->second;
}

MTItem* MTItemManager::GetControlBar(const std::string& name) {
    auto it = cbs_.find(name);
    return it == cbs_.end() ? nullptr : &it->second;
}

const MTItem* MTItemManager::GetActionControl(const std::string& name) const {
    auto it = acs_.find(name);
    return it == acs_.end() ? nullptr : &it->second;
}

const MTItem* MTItemManager::GetControlBar(const std::string& name) const {
    auto it = cbs_.find(name);
    return it == cbs_.end() ? nullptr : &it->second;
}

// The child is stored by name only: it need not exist yet, and adding it twice lists it twice.
void MTItemManager::AddCBChild(const std::string& bar, const std::string& child) {
    if (MTItem* item = GetControlBar(bar)) item->Children().push_back(child);
    changed = 1;
}

void MTItemManager::RemoveCBChild(const std::string& bar, const std::string& child) {
    // std::erase removes every occurrence, so a child that was added twice is gone after one call.
    if (MTItem* item = GetControlBar(bar)) std::erase(item->Children(), child);
    changed = 1;
}

bool MTItemManager::CBHasChild(const std::string& bar, const std::string& child) const {
    const MTItem* item = GetControlBar(bar);
    if (item == nullptr) return false;
    const auto& kids = item->Children();
    return std::find(kids.begin(), kids.end(), child) != kids.end();
}

namespace {

// Compares with the value in effect, not with the newest key's own entry. With keys 10 and 20 and
// Visible true under 10, setting true again stores nothing under 20 and leaves the changed flag
// alone.
void setBool(MTItem* item, int id, bool value, int& changed) {
    if (item == nullptr || item->GetBool(id) == value) return;
    item->SetBool(id, value ? 1 : 0);
    changed = 1;
}

void setInt(MTItem* item, int id, int value, int& changed) {
    if (item == nullptr || item->GetInt(id) == value) return;
    item->SetInt(id, value);
    changed = 1;
}

void setString(MTItem* item, int id, const std::string& text, int meaningId, int& changed) {
    if (item == nullptr) return;
    // The meaning id counts too: the same text with a different meaning id is stored and marks a
    // change.
    if (item->GetString(id) == text && item->GetMeaningId(id) == meaningId) return;
    item->SetString(id, text, meaningId);
    changed = 1;
}

}  // namespace

// A failed lookup passes null to the helper, which then returns without storing or marking a
// change; the setters below rely on the same rule.
void MTItemManager::SetACBool(const std::string& name, int id, bool value) {
    setBool(GetActionControl(name), id, value, changed);
}
void MTItemManager::SetACInt(const std::string& name, int id, int value) {
    setInt(GetActionControl(name), id, value, changed);
}
void MTItemManager::SetACString(const std::string& name, int id, const std::string& text,
                                int meaningId) {
    setString(GetActionControl(name), id, text, meaningId, changed);
}
void MTItemManager::SetCBBool(const std::string& name, int id, bool value) {
    setBool(GetControlBar(name), id, value, changed);
}
void MTItemManager::SetCBInt(const std::string& name, int id, int value) {
    setInt(GetControlBar(name), id, value, changed);
}
void MTItemManager::SetCBString(const std::string& name, int id, const std::string& text,
                                int meaningId) {
    setString(GetControlBar(name), id, text, meaningId, changed);
}

// A missing control counts as not visible. The Style is looked at only when separators are to be
// excluded.
bool MTItemManager::IsVisibleActionControl(const std::string& name,
                                           bool requireNonSeparator) const {
    const MTItem* ac = GetActionControl(name);
    if (ac == nullptr || !ac->GetBool(MT_Visible)) return false;
    return !requireNonSeparator || ac->GetString(MT_Style) != "Separator";
}

// Searches backwards from the bar to one that is reachable by itself. The visited list is shared
// by the whole recursion, so menus that open each other cannot make it run forever. Start with an
// empty list, because a name already in it is answered without looking at the bar.
bool MTItemManager::IsControlBarReachable(const std::string& bar,
                                          std::vector<std::string>& visited) const {
    if (std::find(visited.begin(), visited.end(), bar) != visited.end()) return true;
    visited.push_back(bar);
    const MTItem* item = GetControlBar(bar);
    // A bar without children is unreachable whatever its type; whether the children are visible is
    // not considered here.
    if (item == nullptr || item->Children().empty()) return false;
    const std::string& type = item->GetString(MT_Type);
    if (type == "TB" || type == "RM") return true;
    if (item->GetBool(MT_IsAppMenu)) return true;
    // A menu is reachable through a visible action control that opens it from a reachable bar.
    for (const auto& ac : acs_) {
        // Take a DM bar SUB with children, and a visible control OPEN whose ToolbarAction is "SUB"
        // and which sits on the TB bar MAIN. OPEN passes this test, MAIN contains it, and the
        // recursive call for MAIN returns true at its type, so SUB is reachable.
        if (!ac.second.GetBool(MT_Visible) || ac.second.GetString(MT_ToolbarAction) != bar)
            continue;
        for (const auto& other : cbs_) {
            // The bar itself is skipped, so a control inside a menu that opens that same menu does
            // not make it reachable.
            if (other.first == bar || !CBHasChild(other.first, ac.first)) continue;
            if (IsControlBarReachable(other.first, visited)) return true;
        }
    }
    return false;
}

}  // namespace cmdlayout
