// The substitution table of the GUI login-info block, shared by the kernel's codec and the GUI
// client's side (the scripted client of the tests). Both ends must use the same table, so it is
// defined in this one place: T[i] = (167 * i + 91) mod 256, a permutation of 0..255 (167 is odd).
#pragma once

#include <stdint.h>

#include <array>

namespace logininfo {

constexpr std::array<uint8_t, 256> makeTable() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = uint8_t((167 * i + 91) % 256);
    return t;
}

inline constexpr std::array<uint8_t, 256> kTable = makeTable();

// A half-byte h is written as the letter 'a' + h, the high half first.
inline constexpr char kFirstLetter = 'a';

}  // namespace logininfo
