#include "kernel/base/fnstack.h"

#include <stdint.h>
#include <string.h>

#include "kernel/base/neighbours.h"

namespace {

constexpr int kNoRoomError = 902;
constexpr int kMaxUnits = 65535;  // the size unit holds 16 bits
constexpr int kRestartOutOfMemory = 1;

[[noreturn]] void noRoom() {
    baseSysError(kNoRoomError);
    baseRestart(kRestartOutOfMemory);
}

}  // namespace

void fnStackPush(const void* bytes, int n) {
    if (n < 0 || (int64_t(n) + 3) / 2 > kMaxUnits) noRoom();
    const int units = (n + 3) / 2;
    const int size = units * 2;
    const BaseNeighbours& nb = baseNeighbours();
    // With the abort flag the check itself reports and restarts when the stack is exhausted.
    nb.checkFunctionStack(size, 1, kNoRoomError);
    const BaseNeighbours::FunctionStack stack = nb.functionStack();
    if (!stack.sp || !*stack.sp || !stack.limit || *stack.sp - stack.limit < size) noRoom();
    char* block = *stack.sp - size;
    const uint16_t header = static_cast<uint16_t>(units);
    memcpy(block, &header, sizeof header);
    if (n > 0) memcpy(block + 2, bytes, size_t(n));
    *stack.sp = block;
}

void* fnStackPop() {
    const BaseNeighbours::FunctionStack stack = baseNeighbours().functionStack();
    if (!stack.sp || !*stack.sp || !stack.top || *stack.sp >= stack.top) return nullptr;
    char* block = *stack.sp;
    uint16_t units;
    memcpy(&units, block, sizeof units);
    // A size that would run past the top means the stack was overwritten: release it all
    // rather than hand out bytes beyond it.
    if (units == 0 || stack.top - block < units * 2) {
        *stack.sp = stack.top;
        return nullptr;
    }
    *stack.sp = block + units * 2;
    return block + 2;
}
