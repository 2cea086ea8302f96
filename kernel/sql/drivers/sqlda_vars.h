// The variable array of a driver's descriptor area (a struct with `vars`, an array of variables
// each holding a ZemoAllocMem'd `internal` buffer, and `allocated`, its 16-bit length): its
// growth, the release of the variables' buffers and the area's VInit and VDel slots.
#pragma once

#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "kernel/sql/dbapi.h"
#include "kernel/sql/zemo.h"

namespace sqldavars {

template <class Area>
void freeInternals(Area* s) {
    for (int i = 0; i < s->allocated; ++i) ZemoFreeMem(&s->vars[i].internal);
}

// Grows the array to `n` variables (never shrinks it); the new ones are zero.
template <class Area>
void grow(Area* s, int16_t n) {
    using Var = std::remove_pointer_t<decltype(s->vars)>;
    if (n <= s->allocated) return;
    auto* grown = static_cast<Var*>(ZemoReallocMem(s->vars, sizeof(Var) * size_t(n)));
    memset(static_cast<void*>(grown + s->allocated), 0, sizeof(Var) * size_t(n - s->allocated));
    s->vars = grown;
    s->allocated = n;
}

template <class Area>
int16_t vInit(void* object, const void* args) {
    auto* s = static_cast<Area*>(object);
    const auto* a = static_cast<const DbSqldaCreateArgs*>(args);
    if (a && a->capacity > 0) grow(s, a->capacity);
    return 1;
}

template <class Area>
int16_t vDel(void* object) {
    auto* s = static_cast<Area*>(object);
    freeInternals(s);
    ZemoFreeMem(&s->vars);
    s->allocated = 0;
    return 1;
}

}  // namespace sqldavars
