// Automation objects by dispatch id: a process-wide registry maps program identifiers
// ("Vendor.Class.1") to factories, and an object takes property get, property put and method
// invoke by number, with values of a small variant type. This is the seam through which the
// client library drives the GUI client; nothing is registered by default, so a host (or a test)
// registers the classes it offers.
//
// Thread safety: the registry is guarded by one mutex; an object is used by one thread at a time.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace platform::dispatch {

// A dispatch value: empty, a flag, a 16-bit number, a 32-bit number or a text.
using Value = std::variant<std::monostate, bool, int16_t, int32_t, std::string>;

// Result codes of the calls (negative: failure).
enum : int { kOk = 0, kUnknownMember = -1, kBadValue = -2, kFailed = -3 };

class DispatchObject {
public:
    virtual ~DispatchObject() = default;
    virtual int getProperty(int id, Value* value) = 0;
    virtual int putProperty(int id, const Value& value) = 0;
    // Invokes method `id`; *result (may be null) gets its value.
    virtual int invoke(int id, const std::vector<Value>& args, Value* result) = 0;
};

using Factory = std::function<std::unique_ptr<DispatchObject>()>;

// Registers (or replaces) the class of a program identifier; an empty factory removes it.
void registerClass(const std::string& progId, Factory factory);
// Creates an object of the class registered for `progId`; null when none is (or it failed).
std::unique_ptr<DispatchObject> createObject(const std::string& progId);

}  // namespace platform::dispatch
