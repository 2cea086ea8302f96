/*
 * Keeps a tree of named keys, holding string and 32-bit values, in one text file per root. No
 * state stays in memory between calls except each thread's last error text: a call locks a file
 * beside the data, parses the whole file into a sorted map, works on that map and, if it changed
 * something, writes everything anew and renames it into place. A key handle is therefore just a
 * root and a path, looked up afresh by the calls that use it. Spelling is kept as first written,
 * while lookups go by lower-case forms.
 */
#include "platform/registry/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "platform/dirs/dirs.h"

namespace platform::registry {
namespace {

thread_local std::string tLastError;

// Records the text for lastError and hands the status back, so that a failing path can be a single
// return statement.
Status fail(Status status, const std::string& text) {
    tLastError = text;
    return status;
}

// Folds only A to Z and leaves other bytes alone, so the result does not depend on the locale and
// UTF-8 sequences stay intact. Accented letters therefore still differ by case.
std::string lowerAscii(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

// Splits a key path at "\" and drops empty names.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> names;
    std::string cur;
    for (char c : path) {
        if (c == '\\') {
            if (!cur.empty()) names.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) names.push_back(cur);
    return names;
}

// Joins the first count names, which must not exceed names.size(). A smaller count gives an
// ancestor: for A, B, C and count 2 the result is A\B.
std::string joinPath(const std::vector<std::string>& names, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += '\\';
        out += names[i];
    }
    return out;
}

// The type decides which of text and number counts; the other one is left empty or zero.
struct Value {
    std::string name;  // as first written
    ValueType type = ValueType::String;
    std::string text;  // strings
    uint32_t number = 0;
};

struct KeyNode {
    // Not empty for a stored key: createKey takes an empty path as the sign that the node was only
    // just inserted.
    std::string path;  // as first written
    std::vector<Value> values;
    // Compares without ASCII case, so at most one value per key may match; parse and setValue both
    // keep it so. The pointer is good only until the values vector changes.
    Value* find(const std::string& name) {
        const std::string l = lowerAscii(name);
        for (Value& v : values) {
            if (lowerAscii(v.name) == l) return &v;
        }
        return nullptr;
    }
};

// The whole file in memory; keys by lower-case path, in path order (ancestors first).
using Tree = std::map<std::string, KeyNode>;

const char kMagic[] = "KALVO REGISTRY 1";

// Escaping the newline keeps each record on a single line, which parse depends on because it
// splits the text at newlines before it looks at quotes. unquote must understand every escape
// written here.
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// Reads one quoted string at `pos` (after blanks); false when malformed.
bool unquote(const std::string& line, size_t* pos, std::string* out) {
    // Works on a copy of the position, so *pos moves only on success and then stands just past the
    // closing quote. *out may already hold part of the text when the answer is false.
    size_t i = *pos;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || line[i] != '"') return false;
    out->clear();
    for (++i; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c == '\\') {
            // A backslash as the last character of the line has nothing to escape, so the string
            // is malformed.
            if (++i >= line.size()) return false;
            switch (line[i]) {
                case '\\': c = '\\'; break;
                case '"': c = '"'; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                default: return false;
            }
        }
        *out += c;
    }
    return false;
}

// Map order puts an ancestor before its descendants, and values keep the order in which they were
// added. The same tree thus gives the same bytes each time.
std::string serialize(const Tree& tree) {
    std::string out = std::string(kMagic) + "\n";
    for (const auto& [lower, node] : tree) {
        out += "key " + quote(node.path) + "\n";
        for (const Value& v : node.values) {
            switch (v.type) {
                case ValueType::String: out += "sz " + quote(v.name) + " " + quote(v.text); break;
                case ValueType::ExpandString:
                    out += "expand_sz " + quote(v.name) + " " + quote(v.text);
                    break;
                case ValueType::Dword:
                    out += "dword " + quote(v.name) + " " + std::to_string(v.number);
                    break;
            }
            out += "\n";
        }
    }
    return out;
}

// Parses `text`; on failure returns false with the line number in `badLine` and a reason.
bool parse(const std::string& text, Tree* tree, int* badLine, std::string* reason) {
    // An empty text passes and gives an empty tree, since the loop with its header check is never
    // entered.
    tree->clear();
    KeyNode* current = nullptr;
    size_t start = 0;
    int lineNo = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline is still read; start then lands beyond the text and ends
        // the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        *badLine = lineNo;
        // Accepts files saved with CRLF line ends. This comes before the header check so that the
        // first line benefits too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lineNo == 1) {
            if (line != kMagic) {
                *reason = "not a registry file";
                return false;
            }
            continue;
        }
        if (line.empty()) continue;
        const size_t sp = line.find(' ');
        const std::string word = line.substr(0, sp);
        // A line without a blank leaves pos at its end, so unquote finds no quote and the line is
        // refused as a malformed name, whatever its word is.
        size_t pos = sp == std::string::npos ? line.size() : sp;
        std::string name;
        if (!unquote(line, &pos, &name)) {
            *reason = "malformed quoted name";
            return false;
        }
        auto trailingOk = [&](size_t p) { return line.find_first_not_of(' ', p) == std::string::npos; };
        if (word == "key") {
            // Paths are normalised before comparison, so "\A\\B" (with unescaped backslashes)
            // becomes a\b and counts as a repeat of A\B. A path of nothing but backslashes comes
            // out empty and is refused.
            const std::string lower = lowerAscii(joinPath(splitPath(name), splitPath(name).size()));
            if (lower.empty() || !trailingOk(pos) || tree->count(lower)) {
                *reason = "bad or repeated key line";
                return false;
            }
            // Value lines that follow go to this key. The pointer survives later insertions
            // because std::map does not move its nodes.
            current = &(*tree)[lower];
            current->path = joinPath(splitPath(name), splitPath(name).size());
            continue;
        }
        if (!current) {
            *reason = "value before any key";
            return false;
        }
        Value v;
        v.name = name;
        if (word == "sz" || word == "expand_sz") {
            v.type = word == "sz" ? ValueType::String : ValueType::ExpandString;
            if (!unquote(line, &pos, &v.text) || !trailingOk(pos)) {
                *reason = "malformed string value";
                return false;
            }
        } else if (word == "dword") {
            const std::string digits = line.substr(pos);
            size_t i = digits.find_first_not_of(' ');
            if (i == std::string::npos) {
                *reason = "missing number";
                return false;
            }
            uint64_t n = 0;
            size_t count = 0;
            // Stops as soon as n passes 32 bits, long before the 64-bit n could overflow.
            // 4294967295 is accepted; 4294967296 leaves the loop with n too large and is refused
            // below.
            for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i, ++count) {
                n = n * 10 + uint64_t(digits[i] - '0');
                if (n > 0xFFFFFFFFull) break;
            }
            // The digits must run to the end of the line: unlike after a quoted string, even a
            // trailing blank is refused.
            if (count == 0 || n > 0xFFFFFFFFull || i != digits.size()) {
                *reason = "malformed number";
                return false;
            }
            v.type = ValueType::Dword;
            v.number = uint32_t(n);
        } else {
            *reason = "unknown line";
            return false;
        }
        // Names that differ only in ASCII case, such as Name and NAME, count as repeats; otherwise
        // find could never reach the second one.
        if (current->find(v.name)) {
            *reason = "repeated value";
            return false;
        }
        current->values.push_back(v);
    }
    return true;
}

// One open root file under its lock, read into a tree.
class RootFile {
public:
    ~RootFile() {
        // Closing the descriptor also releases the flock.
        if (lockFd_ >= 0) close(lockFd_);
    }

    // Waits for the lock, shared for readers and exclusive for writers, then loads the file. The
    // tree may be used only after Ok; on Damaged it can hold the part parsed before the bad line,
    // which must not be saved.
    Status open(Root root, bool write) {
        path_ = rootFilePath(root);
        // rootFilePath has already stored the reason, so the error text is left as it is.
        if (path_.empty()) return Status::IoError;
        // The lock lives on a separate file because save replaces the data file by rename: a lock
        // on the data file itself would stay with the old inode, and a newcomer would lock the new
        // one at the same time.
        lockFd_ = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd_ < 0) return fail(Status::IoError, path_ + ".lock: " + strerror(errno));
        if (flock(lockFd_, write ? LOCK_EX : LOCK_SH) != 0) {
            return fail(Status::IoError, path_ + ".lock: " + strerror(errno));
        }
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // A file that does not exist yet reads as an empty registry. Lookups then answer
            // NotFound, and the first createKey writes the file.
            if (errno == ENOENT) return Status::Ok;
            return fail(Status::IoError, path_ + ": " + strerror(errno));
        }
        std::string text;
        char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
        // Saved at once because close may overwrite errno.
        const int readErrno = errno;
        close(fd);
        if (n < 0) return fail(Status::IoError, path_ + ": " + strerror(readErrno));
        int badLine = 0;
        std::string reason;
        if (!parse(text, &tree_, &badLine, &reason)) {
            return fail(Status::Damaged, path_ + ":" + std::to_string(badLine) +
                                             ": damaged registry file: " + reason);
        }
        return Status::Ok;
    }

    Tree& tree() { return tree_; }

    // Writes the whole tree to a temporary file and renames it over the old one, so the old file
    // stays whole if a step before the rename fails. It needs the exclusive lock taken by open
    // with write set.
    Status save() {
        const std::string data = serialize(tree_);
        // The temporary file sits in the same directory because rename is atomic only within one
        // file system. mkostemp replaces the X characters in place, so tmp holds the real name
        // afterwards.
        std::string tmp = path_ + ".XXXXXX";
        const int fd = mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0) return fail(Status::IoError, path_ + ": " + strerror(errno));
        bool ok = fchmod(fd, 0600) == 0;
        // write may take fewer bytes than asked, so the loop goes on from the offset reached.
        for (size_t off = 0; ok && off < data.size();) {
            const ssize_t n = write(fd, data.data() + off, data.size() - off);
            if (n <= 0) ok = false;
            else off += size_t(n);
        }
        // The data must reach the disk before the rename; otherwise a crash could leave the final
        // name on an incomplete file.
        ok = ok && fsync(fd) == 0;
        const int err = errno;
        close(fd);
        if (!ok || rename(tmp.c_str(), path_.c_str()) != 0) {
            // When ok still holds, it was rename that failed and errno is its own; otherwise the
            // code saved before close is used. Both are picked up before unlink can change errno.
            const int e = ok ? errno : err;
            unlink(tmp.c_str());
            return fail(Status::IoError, path_ + ": " + strerror(e));
        }
        return Status::Ok;
    }

private:
    std::string path_;
    int lockFd_ = -1;
    Tree tree_;
};

// The form in which the tree is keyed: empty names dropped and ASCII letters in lower case.
// Lookups must go through it, since handles carry the path as the caller spelled it.
std::string canonical(const std::string& path) {
    const std::vector<std::string> names = splitPath(path);
    return lowerAscii(joinPath(names, names.size()));
}

Status checkKey(const Key& key) {
    if (!key.open) return fail(Status::InvalidArgument, "the key handle is not open");
    return Status::Ok;
}

// Opens the key's root and finds the key's node.
Status openNode(const Key& key, bool write, RootFile* file, KeyNode** node) {
    if (Status s = checkKey(key); s != Status::Ok) return s;
    if (Status s = file->open(key.root, write); s != Status::Ok) return s;
    auto it = file->tree().find(canonical(key.path));
    if (it == file->tree().end()) return fail(Status::NotFound, "key not found: " + key.path);
    *node = &it->second;
    return Status::Ok;
}

}  // namespace

// The reference is to the calling thread's own text, which later registry calls on that thread
// overwrite; copy it to keep it.
const std::string& lastError() { return tLastError; }

// Also creates the registry directory when needed, so asking for the path has an effect on disk.
// An empty result means failure, with the reason in lastError.
std::string rootFilePath(Root root) {
    std::string error;
    const std::string dir =
        root == Root::Machine ? dirs::stateDir(&error) : dirs::userStateDir(&error);
    if (dir.empty()) {
        tLastError = error;
        return "";
    }
    const std::string regDir = dir + "/registry";
    if (!dirs::makeDirs(regDir, 0700, &error)) {
        tLastError = error;
        return "";
    }
    return regDir + (root == Root::Machine ? "/machine.reg" : "/user.reg");
}

Status createKey(Root root, const std::string& path, Key* key, bool* created) {
    tLastError.clear();
    const std::vector<std::string> names = splitPath(path);
    if (names.empty()) return fail(Status::InvalidArgument, "empty key path");
    RootFile file;
    if (Status s = file.open(root, true); s != Status::Ok) return s;
    bool added = false;
    // Walks from the top name down, so missing ancestors are created as well and a parent is in
    // the tree before its child needs its spelling.
    for (size_t i = 1; i <= names.size(); ++i) {
        const std::string p = joinPath(names, i);
        KeyNode& node = file.tree()[lowerAscii(p)];
        // Only a node that operator[] has just inserted has an empty path. With SOFTWARE stored,
        // creating software\Kalvo finds the first name and stores the second as SOFTWARE\Kalvo.
        if (node.path.empty()) {
            // An ancestor keeps its spelling; the new name is appended as written.
            node.path = i == 1 ? p : file.tree()[lowerAscii(joinPath(names, i - 1))].path + "\\" +
                                         names[i - 1];
            added = true;
        }
    }
    // Opening a key that already exists leaves the file untouched. If the save fails, *key and
    // *created are not set.
    if (added) {
        if (Status s = file.save(); s != Status::Ok) return s;
    }
    if (created) *created = added;
    key->root = root;
    key->path = path;
    key->open = true;
    return Status::Ok;
}

Status openKey(Root root, const std::string& path, Key* key) {
    tLastError.clear();
    if (splitPath(path).empty()) return fail(Status::InvalidArgument, "empty key path");
    RootFile file;
    if (Status s = file.open(root, false); s != Status::Ok) return s;
    // Uses count rather than operator[], which would insert the missing key.
    if (!file.tree().count(canonical(path))) return fail(Status::NotFound, "key not found: " + path);
    key->root = root;
    key->path = path;
    key->open = true;
    return Status::Ok;
}

Status queryValue(const Key& key, const std::string& name, ValueType* type, void* data,
                  uint32_t* size) {
    tLastError.clear();
    RootFile file;
    KeyNode* node = nullptr;
    if (Status s = openNode(key, false, &file, &node); s != Status::Ok) return s;
    const Value* v = node->find(name);
    if (!v) return fail(Status::NotFound, "value not found: " + name);
    // The type is filled in before the size checks, so a caller learns it even when the answer is
    // MoreData.
    if (type) *type = v->type;
    const bool isText = v->type != ValueType::Dword;
    // Strings count their terminating zero: "abc" needs 4 bytes and an empty string 1.
    const uint32_t needed = isText ? uint32_t(v->text.size() + 1) : 4;
    if (!size) return fail(Status::InvalidArgument, "no size given");
    // The caller's capacity is read before *size is overwritten with the size needed. The needed
    // size is thus reported in every outcome from here on, and a null data pointer makes the call
    // a pure size query.
    const uint32_t have = *size;
    *size = needed;
    if (!data) return Status::Ok;
    // Nothing is copied into a buffer that is too small; there are no partial results.
    if (have < needed) return fail(Status::MoreData, "more data is available");
    if (isText) {
        memcpy(data, v->text.c_str(), needed);
    } else {
        memcpy(data, &v->number, 4);
    }
    return Status::Ok;
}

Status getString(const Key& key, const std::string& name, std::string* value, ValueType* type) {
    ValueType t;
    uint32_t size = 0;
    // Asks for the size only. The lock is released when queryValue returns, so another process may
    // change the value before the next read.
    if (Status s = queryValue(key, name, &t, nullptr, &size); s != Status::Ok) return s;
    if (t == ValueType::Dword) return fail(Status::InvalidArgument, name + " is not a string");
    // The value may change between the two reads; retry while it grows.
    for (;;) {
        std::string buf(size, '\0');
        const Status s = queryValue(key, name, &t, buf.data(), &size);
        // queryValue has just put the new size in size, so the next round allocates enough for it.
        if (s == Status::MoreData) continue;
        if (s != Status::Ok) return s;
        if (t == ValueType::Dword) return fail(Status::InvalidArgument, name + " is not a string");
        // Drops the terminating zero. If the value shrank between the reads, size is the smaller
        // new size and the unused rest of the buffer goes too.
        buf.resize(size ? size - 1 : 0);
        *value = buf;
        if (type) *type = t;
        return Status::Ok;
    }
}

Status getDword(const Key& key, const std::string& name, uint32_t* value) {
    ValueType t;
    // Larger than a number needs, so that short strings are read and refused by their type. A
    // string of 256 or more characters does not fit these 256 bytes; its MoreData is turned into
    // the same InvalidArgument.
    uint32_t buf[64];
    uint32_t size = sizeof buf;
    if (Status s = queryValue(key, name, &t, buf, &size); s != Status::Ok) {
        return s == Status::MoreData ? fail(Status::InvalidArgument, name + " is not a number")
                                     : s;
    }
    if (t != ValueType::Dword) return fail(Status::InvalidArgument, name + " is not a number");
    *value = buf[0];
    return Status::Ok;
}

Status setValue(const Key& key, const std::string& name, ValueType type, const void* data,
                uint32_t size) {
    tLastError.clear();
    // Arguments are checked before the file is locked, so a bad call neither waits nor touches the
    // disk.
    if (type != ValueType::String && type != ValueType::ExpandString && type != ValueType::Dword) {
        return fail(Status::InvalidArgument, "unknown value type");
    }
    if (type == ValueType::Dword && size != 4) {
        return fail(Status::InvalidArgument, "a 32-bit value needs 4 bytes");
    }
    if (size && !data) return fail(Status::InvalidArgument, "no data given");
    RootFile file;
    KeyNode* node = nullptr;
    if (Status s = openNode(key, true, &file, &node); s != Status::Ok) return s;
    Value* v = node->find(name);
    if (!v) {
        // A new value takes the caller's spelling of the name; an existing one keeps the spelling
        // it was first written with. The pointer is taken after push_back, which may move the
        // vector's elements.
        node->values.push_back(Value{name, type, "", 0});
        v = &node->values.back();
    }
    // An existing value may change type, so whichever of text and number is no longer used is
    // reset below.
    v->type = type;
    if (type == ValueType::Dword) {
        memcpy(&v->number, data, 4);
        v->text.clear();
    } else {
        const char* p = static_cast<const char*>(data);
        // Text ends at the first zero byte or at size, whichever comes first, so the terminator is
        // optional: the bytes a, b, 0, c with size 4 store "ab".
        v->text.assign(p, size ? strnlen(p, size) : 0);
        v->number = 0;
    }
    return file.save();
}

Status setString(const Key& key, const std::string& name, const std::string& value,
                 ValueType type) {
    if (type == ValueType::Dword) return fail(Status::InvalidArgument, "not a string type");
    // The extra byte is the terminator from c_str. A value with a zero byte inside is stored only
    // up to that byte.
    return setValue(key, name, type, value.c_str(), uint32_t(value.size() + 1));
}

Status setDword(const Key& key, const std::string& name, uint32_t value) {
    return setValue(key, name, ValueType::Dword, &value, 4);
}

Status deleteValue(const Key& key, const std::string& name) {
    tLastError.clear();
    RootFile file;
    KeyNode* node = nullptr;
    if (Status s = openNode(key, true, &file, &node); s != Status::Ok) return s;
    const std::string l = lowerAscii(name);
    for (auto it = node->values.begin(); it != node->values.end(); ++it) {
        if (lowerAscii(it->name) == l) {
            // erase invalidates the iterator, so the function returns at once; names are unique,
            // so there is no second match to look for.
            node->values.erase(it);
            return file.save();
        }
    }
    return fail(Status::NotFound, "value not found: " + name);
}

Status deleteKey(Root root, const std::string& path) {
    tLastError.clear();
    const std::string lower = canonical(path);
    if (lower.empty()) return fail(Status::InvalidArgument, "empty key path");
    RootFile file;
    if (Status s = file.open(root, true); s != Status::Ok) return s;
    auto it = file.tree().find(lower);
    if (it == file.tree().end()) return fail(Status::NotFound, "key not found: " + path);
    const std::string childPrefix = lower + "\\";
    // The next key in the map is not enough to go by: a blank sorts before a backslash, so "a b"
    // stands between a and a\b. Searching for the prefix with its backslash jumps straight to the
    // first real descendant.
    auto child = file.tree().lower_bound(childPrefix);
    if (child != file.tree().end() && child->first.compare(0, childPrefix.size(), childPrefix) == 0) {
        return fail(Status::HasSubkeys, "key has subkeys: " + path);
    }
    file.tree().erase(it);
    return file.save();
}

// A handle holds no lock or descriptor, so closing only marks it unusable for checkKey. Null is
// accepted, and closing twice does no harm.
void closeKey(Key* key) {
    if (key) {
        key->open = false;
        key->path.clear();
    }
}

}  // namespace platform::registry
