// Export, import and the viewable file of the model text (format in modeltext.h).
#include "cmdlayout/modeltext.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "cmdlayout/items.h"

namespace cmdlayout {

// ---- Tokens -------------------------------------------------------------------------------

const char* TokenReader::next(size_t& length) {
    // An empty token and the end of the text both give length 0, and exhausted_ tells them apart.
    // In "a~~" the second read returns an empty token with the flag clear; the third finds the
    // zero byte and sets it.
    if (*pos_ == '\0') {
        exhausted_ = true;
        length = 0;
        return pos_;
    }
    const char* begin = pos_;
    const char* tilde = std::strchr(begin, '~');
    // A last token without its separator is still delivered. The flag goes up on the read after
    // it, so a text that ends in "2" rather than "2~" still counts as complete.
    if (tilde == nullptr) {
        length = std::strlen(begin);
        pos_ = begin + length;
    } else {
        length = static_cast<size_t>(tilde - begin);
        pos_ = tilde + 1;
    }
    return begin;
}

std::string TokenReader::ReadText() {
    size_t length = 0;
    const char* begin = next(length);
    return std::string(begin, length);
}

int TokenReader::ReadInt() {
    size_t length = 0;
    const char* p = next(length);
    // Every step below stops at the token's own end, so an empty or blank token gives 0 instead of
    // running on into the next one.
    const char* end = p + length;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // "0x" is a prefix only when a hexadecimal digit follows it; otherwise the 0 is the number.
    if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit(p[2]) >= 0) p += 2;
    // Unsigned arithmetic lets long input wrap instead of overflowing: "1ffffffff" loses its top
    // digit, leaves ffffffff and is returned as -1.
    unsigned int value = 0;
    for (; p < end && digit(*p) >= 0; ++p) value = value * 16u + static_cast<unsigned>(digit(*p));
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

// Exactly the one byte "1" is true; "01", "yes" and an empty token are all false.
bool TokenReader::ReadBool() {
    size_t length = 0;
    const char* begin = next(length);
    return length == 1 && begin[0] == '1';
}

void appendHexToken(std::string& out, unsigned int value) {
    static const char kDigits[] = "0123456789abcdef";
    // Eight digits hold any 32-bit value. They are produced lowest first and copied out backwards:
    // 0x1d fills the buffer with 'd', '1' and comes out as "1d~".
    char buf[8];
    int n = 0;
    // The test comes after the first digit so that 0 still yields "0" rather than an empty token.
    do {
        buf[n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n > 0) out.push_back(buf[--n]);
    out.push_back('~');
}

// Cutting at the first '~' keeps the token count right for the reader, at the price of the rest of
// the text: "Save~as" is written as "Save~".
void appendTextToken(std::string& out, const std::string& text) {
    size_t cut = text.find('~');
    out.append(text, 0, cut == std::string::npos ? text.size() : cut);
    out.push_back('~');
}

// ---- Item tokens --------------------------------------------------------------------------

void MTItem::ExportTokens(std::string& out) const {
    if (template_ == nullptr || owner_ == nullptr) return;
    // The checks that can drop the item come before the first append, so a dropped item leaves no
    // stray start id in the text.
    for (int id : template_->exportConditionIds)
        if (!GetBool(id)) return;
    if (!children_.empty() && !HasVisibleChildren()) return;
    appendHexToken(out, static_cast<unsigned>(template_->startId));
    appendHexToken(out, MT_Name);
    appendTextToken(out, name_);
    for (const auto& child : children_) {
        if (!owner_->IsVisibleActionControl(child, false)) continue;
        appendHexToken(out, MT_AddActionControl);
        appendTextToken(out, child);
    }
    // The three groups walk the template's defaults, not the values the item has set, so a
    // property that was left alone is written too, with its value in effect.
    for (const auto& entry : template_->stringDefaults) {
        appendHexToken(out, static_cast<unsigned>(entry.first));
        appendTextToken(out, GetString(entry.first));
    }
    for (const auto& entry : template_->intDefaults) {
        appendHexToken(out, static_cast<unsigned>(entry.first));
        appendHexToken(out, static_cast<unsigned>(GetInt(entry.first)));
    }
    for (const auto& entry : template_->boolDefaults) {
        appendHexToken(out, static_cast<unsigned>(entry.first));
        out.append(GetBool(entry.first) ? "1~" : "0~");
    }
    appendHexToken(out, static_cast<unsigned>(template_->endId));
}

// Reads an item whose start id the caller has already consumed, up to and including its end id.
// Properties missing from the text are simply not set here.
MTItem::MTItem(const MTItemTemplate* tmpl, TokenReader& reader, MTItemManager* owner) {
    initialise(tmpl, owner);
    for (int id = reader.ReadInt(); id != tmpl->endId; id = reader.ReadInt()) {
        // At the end of the text ReadInt keeps returning 0, which is no end id, so without this
        // check the loop would not finish.
        if (reader.exhausted()) break;
        if (id == MT_Name)
            name_ = reader.ReadText();
        else if (id == MT_AddActionControl)
            children_.push_back(reader.ReadText());
        else if (tmpl->carriesString(id))
            props_.SetString(id, reader.ReadText(), 0);
        else if (tmpl->carriesInt(id))
            props_.SetInt(id, reader.ReadInt());
        else if (tmpl->carriesBool(id))
            props_.SetBool(id, reader.ReadBool());
        // Any other id carries no value: the next token is the next id.
    }
    // A value read that ran out also ends here, at the loop's next id read.
    complete_ = !reader.exhausted();
}

// ---- Export -------------------------------------------------------------------------------

void MTItemManager::Export(std::string& out) {
    // The text depends on the published keys as well as on the items, so both must be unchanged
    // before the cached copy may be reused.
    if (changed == 0 && keys_ == keySnapshot_) {
        out = cachedExport_;
        return;
    }
    std::string text = "1~1e~1~";
    std::vector<const MTItem*> reachable;
    for (const auto& bar : cbs_) {
        // Each bar starts its search with an empty list, so bars passed through for one do not
        // count as visited for the next.
        std::vector<std::string> visited;
        if (IsControlBarReachable(bar.first, visited)) reachable.push_back(&bar.second);
    }
    // The views point into the bars' own child strings, which stay untouched until the export is
    // done. Children are gathered from every reachable bar, even one that ExportTokens then drops.
    std::set<std::string_view> listed;
    for (const MTItem* bar : reachable)
        for (const auto& child : bar->Children()) listed.insert(child);
    for (const auto& ac : acs_)
        if (listed.count(ac.first) != 0 && ac.second.GetBool(MT_Visible)) ac.second.ExportTokens(text);
    // Name order is already the map's; a stable sort by Order keeps it at equal Orders.
    std::stable_sort(reachable.begin(), reachable.end(), [](const MTItem* a, const MTItem* b) {
        return a->GetInt(MT_Order) < b->GetInt(MT_Order);
    });
    for (const MTItem* bar : reachable) bar->ExportTokens(text);
    text += "2~";
    cachedExport_ = text;
    changed = 0;
    keySnapshot_ = keys_;
    out = std::move(text);
}

// ---- Import -------------------------------------------------------------------------------

bool MTItemManager::Import(const char* text) {
    if (text == nullptr || *text == '\0') return true;
    TokenReader reader(text);
    // The three leading tokens are consumed without being checked; if they are missing, the first
    // read in the loop reports it.
    reader.ReadInt();   // ModelStart
    reader.ReadInt();   // Version
    reader.ReadText();  // version value
    // Items are built aside and replace the model only when the text is complete.
    ItemMap acs, cbs;
    for (int id = reader.ReadInt(); id != MT_ModelEnd; id = reader.ReadInt()) {
        if (reader.exhausted()) return false;
        // An unknown id skips just its own token, so a value behind it is then read as an id as
        // well.
        if (id != MT_ControlBarStart && id != MT_ActionControlStart) continue;
        const MTItemTemplate& tmpl =
            id == MT_ControlBarStart ? MTItemTemplate::controlBar() : MTItemTemplate::actionControl();
        MTItem item(&tmpl, reader, this);
        if (!item.complete()) return false;
        ItemMap& target = id == MT_ControlBarStart ? cbs : acs;
        // The name is copied out before the item is moved. A later item of the same name replaces
        // the earlier one.
        std::string name = item.GetName();
        target.insert_or_assign(std::move(name), std::move(item));
    }
    if (reader.exhausted()) return false;
    acs_.swap(acs);
    cbs_.swap(cbs);
    // Marks the cached export as stale, since the swap has replaced the items it was made from.
    changed = 1;
    return true;
}

// ---- Viewable file ------------------------------------------------------------------------

namespace {

// A closing '~' adds no empty token at the end, while "a~~b~" keeps the empty one in the middle.
std::vector<std::string> splitTokens(const std::string& text) {
    std::vector<std::string> tokens;
    size_t start = 0;
    while (start < text.size()) {
        size_t tilde = text.find('~', start);
        if (tilde == std::string::npos) tilde = text.size();
        tokens.push_back(text.substr(start, tilde - start));
        start = tilde + 1;
    }
    return tokens;
}

std::string renderViewable(const std::string& model) {
    std::vector<std::string> tokens = splitTokens(model);
    std::string out;
    int level = 0;
    auto line = [&](int lineLevel, const std::string& content) {
        out.append(static_cast<size_t>(lineLevel) * 4, ' ');
        out += content;
        out += '\n';
    };
    for (size_t i = 0; i < tokens.size(); ++i) {
        TokenReader reader(tokens[i].c_str());
        int id = reader.ReadInt();
        switch (id) {
        case MT_ModelStart: line(0, "ModelStart"); break;
        case MT_ModelEnd: line(0, "ModelEnd"); return out;
        case MT_ControlBarStart:
        case MT_ActionControlStart:
            line(1, propKeyword(id));
            level = 2;
            break;
        case MT_ControlBarEnd:
        case MT_ActionControlEnd:
            line(1, propKeyword(id));
            line(0, "");
            level = 0;
            break;
        default:
            if (id >= MT_Name && id <= MT_LastPropId) {
                // The value is taken together with its id, so it is not mistaken for an id itself:
                // in "a~2~" the 2 prints as "Order = 2" and does not end the model.
                std::string value = i + 1 < tokens.size() ? tokens[++i] : "";
                line(level, std::string(propKeyword(id)) + " = " + value);
            } else {
                line(level, "");
            }
        }
    }
    return out;
}

}  // namespace

bool MTItemManager::CreateViewableFile(const char* path) {
    std::string model;
    // The export runs before the path is checked, so the cached text is refreshed even when no
    // file can be written.
    Export(model);
    if (path == nullptr) return false;
    std::string content = renderViewable(model);
    // The mode applies when the file is created; an existing file is emptied but keeps its
    // permissions.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* p = content.data();
    size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        // A write may take fewer bytes than offered, so the loop goes on from where it stopped. An
        // interrupted call is repeated, and a count of 0 is treated as failure to avoid looping
        // forever.
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Some file systems report a failed write as late as close, so its result counts too.
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace cmdlayout
