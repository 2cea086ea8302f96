// The registry: a file-backed tree of keys holding named values, in two roots.
//
//   Machine root  <state>/registry/machine.reg   (platform::dirs::stateDir)
//   User root     <user state>/registry/user.reg (platform::dirs::userStateDir: the caller's own
//                                                 state directory, for root as well)
//
// Key paths are written as callers write them, with "\" between the names ("SYSTEM\Foo\Bar");
// empty names (a leading, trailing or doubled "\") are ignored. Key and value names compare
// without case (ASCII) and keep the spelling with which they were first written. The value name
// "" is the key's default value.
//
// Every call reads the root's file afresh, so a handle never goes stale: a key deleted by someone
// else simply reads as not found. Writers take an exclusive flock on "<file>.lock", read the file,
// apply their change and replace the file through a temporary file in the same directory, fsync
// and rename (mode 0600); readers take the lock shared. So concurrent writers in several
// processes lose nothing, and a reader never sees half a file.
//
// A file that does not parse is damaged: every call on that root fails with Status::Damaged and a
// message naming the file and line, and the file is never rewritten (an operator repairs or
// removes it).
//
// File format (UTF-8 text, "\n" line ends, "\r\n" accepted):
//
//   line                          meaning
//   ----------------------------  --------------------------------------------------------------
//   KALVO REGISTRY 1              first line, always
//   key "<path>"                  starts a key; <path> is the full path as first written
//   sz "<name>" "<text>"          string value of the key above
//   expand_sz "<name>" "<text>"   expandable string value (stored unexpanded)
//   dword "<name>" <n>            32-bit value, decimal 0..4294967295
//   (empty line)                  ignored
//
// Inside double quotes, "\\" is a backslash, "\"" a double quote, "\n", "\r" and "\t" the control
// characters; any other backslash sequence or an unterminated quote makes the file damaged. Every
// key is listed, its ancestors before it (creating "A\B" creates "A" too).
#pragma once

#include <stdint.h>

#include <string>

namespace platform::registry {

enum class Root { Machine, User };

// Value types; the numbers are the registry's own type codes.
enum class ValueType : uint32_t { String = 1, ExpandString = 2, Dword = 4 };

enum class Status {
    Ok,
    NotFound,         // no such key or value
    MoreData,         // the caller's buffer is too small; the needed size is returned
    HasSubkeys,       // deleteKey of a key that still has subkeys
    InvalidArgument,  // a closed handle, an empty key path, data of the wrong size
    Damaged,          // the root's file does not parse; nothing was changed
    IoError,          // the directory or file cannot be read or written
};

// An open key: the root and the key's path. Holds no file or lock.
struct Key {
    Root root = Root::Machine;
    std::string path;   // as the caller wrote it when opening
    bool open = false;
};

// Creates the key `path` (and its missing ancestors) or opens it when it exists. On success fills
// `key` and returns Ok; `created` (may be null) tells whether it was new.
Status createKey(Root root, const std::string& path, Key* key, bool* created = nullptr);

// Opens an existing key; NotFound when it does not exist.
Status openKey(Root root, const std::string& path, Key* key);

// Reads value `name` of `key`. `type` (may be null) receives its type. `data` receives the value:
// a string as its bytes plus a terminating NUL, a 32-bit value as 4 bytes in host order. `size`
// holds the buffer's size on entry and the value's size on return. A null `data` just asks for
// the size (Ok). A buffer too small gives MoreData with the size needed and leaves it untouched.
Status queryValue(const Key& key, const std::string& name, ValueType* type, void* data,
                  uint32_t* size);

// Convenience readers: Ok with the value, NotFound, or InvalidArgument for a value of the other
// kind (string reads accept String and ExpandString).
Status getString(const Key& key, const std::string& name, std::string* value,
                 ValueType* type = nullptr);
Status getDword(const Key& key, const std::string& name, uint32_t* value);

// Sets (creates or replaces) value `name`. For strings `data` is `size` bytes; a trailing NUL is
// dropped and the text ends at the first NUL. For Dword `size` must be 4.
Status setValue(const Key& key, const std::string& name, ValueType type, const void* data,
                uint32_t size);
Status setString(const Key& key, const std::string& name, const std::string& value,
                 ValueType type = ValueType::String);
Status setDword(const Key& key, const std::string& name, uint32_t value);

// Deletes value `name`; NotFound when it does not exist.
Status deleteValue(const Key& key, const std::string& name);

// Deletes key `path` of `root` with its values. It must have no subkeys (HasSubkeys).
Status deleteKey(Root root, const std::string& path);

// Closes the handle (calls on it then give InvalidArgument).
void closeKey(Key* key);

// The text of the last failure on the calling thread ("" after success): what failed and why,
// such as "<file>:3: damaged registry file: unknown line".
const std::string& lastError();

// The path of a root's file ("" when its directory cannot be made; lastError says why).
std::string rootFilePath(Root root);

}  // namespace platform::registry
