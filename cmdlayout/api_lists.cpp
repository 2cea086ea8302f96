// Exports: visible lists, visible children, state ids, unique names and style predicates.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cmdlayout/api_internal.h"

using namespace cmdlayout;

namespace {

using NameList = std::vector<const std::string*>;

// Each count or name export rebuilds its list from the item manager, so an index holds only until
// the items change. The list keeps the addresses of the container's keys rather than copies, and
// it is empty when there is no item manager.
NameList visibleActionControls() {
    NameList names;
    if (MTItemManager* im = itemManager())
        for (const auto& ac : im->ActionControls())
            if (ac.second.GetBool(MT_Visible)) names.push_back(&ac.first);
    return names;
}

// Keeps the container's own order, with no sort as the top menus have. A bar with no visible child
// is left out, so hiding its last visible button also shifts the indexes of the bars after it.
NameList visibleToolbars(bool parentIsApp) {
    NameList names;
    if (MTItemManager* im = itemManager())
        for (const auto& cb : im->ControlBars())
            if (cb.second.GetString(MT_Type) == "TB" &&
                cb.second.GetBool(MT_ParentIsApp) == parentIsApp && cb.second.HasVisibleChildren())
                names.push_back(&cb.first);
    return names;
}

NameList visibleTopMenus(bool parentIsApp) {
    NameList names;
    if (MTItemManager* im = itemManager())
        for (const auto& cb : im->ControlBars())
            if (cb.second.GetBool(MT_IsAppMenu) && cb.second.GetString(MT_Type) == "DM" &&
                cb.second.GetBool(MT_ParentIsApp) == parentIsApp && cb.second.HasVisibleChildren())
                names.push_back(&cb.first);
    // Orders are read through the export, so its trace lines show the sort.
    std::stable_sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) {
        int orderA = mtAPI_GetCBOrder(a->c_str(), nullptr);
        int orderB = mtAPI_GetCBOrder(b->c_str(), nullptr);
        // Equal orders fall back to the name. With File at 2, View at 1 and Edit at 1, the result
        // is Edit, View, File.
        return orderA != orderB ? orderA < orderB : *a < *b;
    });
    return names;
}

const char* nameAt(const NameList& names, int index) {
    // The sign is tested before the cast to an unsigned type. An index past the end gives an empty
    // string, not null, so callers can use the result directly.
    if (index < 0 || static_cast<size_t>(index) >= names.size()) return "";
    return names[static_cast<size_t>(index)]->c_str();
}

// The match is exact and case-sensitive. An unknown or null name makes the getter return "Error
// code null", which equals no style, so the answer is 0.
int styleIs(const char* name, const char* style) {
    return std::strcmp(mtAPI_GetACStyle(name, nullptr), style) == 0 ? 1 : 0;
}

}  // namespace

extern "C" {

int mtAPI_GetNumVisibleActionControls(void) {
    return static_cast<int>(visibleActionControls().size());
}

const char* mtAPI_GetVisibleActionControlName(int index) {
    return nameAt(visibleActionControls(), index);
}

int mtAPI_GetNumVisibleToolbars(int parentIsApp) {
    // Any non-zero flag becomes true first, because the list compares it with a bool.
    return static_cast<int>(visibleToolbars(parentIsApp != 0).size());
}

const char* mtAPI_GetVisibleToolbarName(int index, int parentIsApp) {
    return nameAt(visibleToolbars(parentIsApp != 0), index);
}

int mtAPI_GetNumVisibleTopMenus(int parentIsApp) {
    return static_cast<int>(visibleTopMenus(parentIsApp != 0).size());
}

const char* mtAPI_GetVisibleTopMenuName(int index, int parentIsApp) {
    return nameAt(visibleTopMenus(parentIsApp != 0), index);
}

int mtAPI_GetCBNumVisibleChildren(const char* bar) {
    MTItemManager* im = itemManager();
    if (im == nullptr || bar == nullptr) return 0;
    const MTItem* item = im->GetControlBar(bar);
    if (item == nullptr) return 0;
    int count = 0;
    // A child name can be on the bar without an action control behind it; such names are not
    // counted.
    for (const auto& child : item->Children())
        if (mtAPI_ActionControlExists(child.c_str(), nullptr) &&
            mtAPI_GetACVisible(child.c_str(), nullptr))
            ++count;
    return count;
}

void mtAPI_RemoveCBChild(const char* bar, const char* child) {
    MTItemManager* im = itemManager();
    if (im == nullptr || bar == nullptr || child == nullptr) return;
    im->RemoveCBChild(bar, child);
}

// Hashes the bar's tokens together with those of its children, so the id depends on the children's
// content as well as the bar's own. A missing bar gives 0.
unsigned int mtAPI_CreateControlBarStateID(const char* bar) {
    MTItemManager* im = itemManager();
    if (im == nullptr || bar == nullptr) return 0;
    const MTItem* item = im->GetControlBar(bar);
    if (item == nullptr) return 0;
    std::string text;
    item->ExportTokens(text);
    // The existence test guards the dereference of GetActionControl below.
    for (const auto& child : item->Children())
        if (mtAPI_ActionControlExists(child.c_str(), nullptr))
            im->GetActionControl(child)->ExportTokens(text);
    return Hash(text.c_str());
}

// Returns 0 on success and otherwise bufferLength plus 4 as a suggested size. With Bar and Bar1
// taken the result is Bar2, which needs 5 bytes; a buffer of 4 returns 8.
int mtAPI_CreateUniqueName(int isControlBar, const char* base, int bufferLength, char* buffer) {
    const int tooSmall = bufferLength + 4;
    if (buffer == nullptr || bufferLength <= 0) return tooSmall;
    // Zeroing first means that each later failure leaves an empty string in the buffer.
    std::memset(buffer, 0, static_cast<size_t>(bufferLength));
    if (base == nullptr) return tooSmall;
    auto taken = [isControlBar](const std::string& name) {
        return isControlBar ? mtAPI_ControlBarExists(name.c_str(), nullptr) != 0
                            : mtAPI_ActionControlExists(name.c_str(), nullptr) != 0;
    };
    std::string candidate = base;
    for (long long number = 1; taken(candidate); ++number) {
        // Candidates never get shorter as the number grows, so once one is too long the search can
        // stop.
        if (candidate.size() + 1 > static_cast<size_t>(bufferLength)) return tooSmall;
        candidate = std::string(base) + std::to_string(number);
    }
    if (candidate.size() + 1 > static_cast<size_t>(bufferLength)) return tooSmall;
    // The extra byte copies the terminator, which the length check above has already counted.
    std::memcpy(buffer, candidate.c_str(), candidate.size() + 1);
    return 0;
}

int mtAPI_ACIsCheck(const char* name) { return styleIs(name, "Check"); }
int mtAPI_ACIsDropDown(const char* name) { return styleIs(name, "DropDown"); }
int mtAPI_ACIsSeparator(const char* name) { return styleIs(name, "Separator"); }
int mtAPI_ACIsSimple(const char* name) { return styleIs(name, "Simple"); }
int mtAPI_ACIsSplit(const char* name) { return styleIs(name, "Split"); }

}  // extern "C"
