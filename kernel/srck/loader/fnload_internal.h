// Helpers shared by function loading and validation (fnload.cpp, fnvalid.cpp).
#pragma once

#include <initializer_list>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/thread_context.h"

namespace ldf {

// FUNCTDEF fields (1-based, the repository's layout).
inline constexpr int kFdType = 1;
inline constexpr int kFdDescription = 2;
inline constexpr int kFdSecurityKey = 4;
inline constexpr int kFdSecurityValue = 5;
inline constexpr int kFdGenVersion = 10;
inline constexpr int kFdPassword = 25;
inline constexpr int kFdReplacement = 27;
inline constexpr int kFdQueueLetter = 32;
inline constexpr int kFdNoPrompt = 34;
inline constexpr int kFdMenuKind = 156;
inline constexpr int kFdMenuOption = 170;
inline constexpr int kFdQueueKind = 193;
inline constexpr int kFdQueueName = 194;
inline constexpr int kFdMenuLayout = 251;

inline GlobalStructure& gs() { return *threadContext().pGS; }
inline fnl& lvl() { return gs().fnl; }

inline std::string text(const ZMStr* s) {
    return s ? std::string(zmlayout::strText(s), size_t(zmlayout::strLength(s))) : std::string();
}
// The text without trailing blanks and NULs.
inline std::string rtrim(std::string t) {
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
    return t;
}
inline std::string trimmed(const ZMStr* s) { return rtrim(text(s)); }
inline void setName(ZMStr* s, const std::string& name) {
    if (s) ZMStrAssignN(s, name.data(), int(name.size()));
}

// Reports kernel error `number` with its arguments and leaves the session's error flag as it
// was: the loops go on after these errors.
void reportError(int number, std::initializer_list<const char*> args = {});

// Field `n` of file `file` of the level: its text without trailing blanks, its raw bytes, or
// its number (0 when empty).
std::string fieldText(int file, int n);
std::string fieldRaw(int file, int n);
double fieldNumber(int file, int n);

}  // namespace ldf
