// The status a body of SQL layer calls ends with, for tests on any floor above the layer.
#pragma once

#include <stdint.h>

#include <functional>

#include "kernel/sql/zemo_xcpt.h"

namespace kalvo::test {

// Runs `body` in a frame: the status that reached it (then dealt with), 0 when none.
inline int32_t statusOf(const std::function<void()>& body) {
    return zemoProtect(
        [&]() -> int32_t {
            body();
            return 0;
        },
        [](int32_t status) {
            ZemoXcptClear();
            return status;
        });
}

}  // namespace kalvo::test
