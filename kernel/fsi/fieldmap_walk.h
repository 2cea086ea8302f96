// The field-map program walker (internal to kernel/fsi): steps through a program like the engine
// without touching a record (see fieldmap.h for the words).
#pragma once

#include <stdint.h>

// Called for every field met: its descriptor, the occurrence index of the innermost group and
// its ordinal among the mapped fields (skipped items counted). Answer false to stop the walk.
using FieldVisitor = bool (*)(void* context, uint32_t descriptor, int occurrence, int ordinal);

// Walks the body at `pc` up to and including its end word and answers the word after it. A
// repeated group's body runs its maximum number of times, a nested group's its count, each
// selection alternative and the default once; with `once` every body is walked once and no field
// is visited. *ordinal counts on; *stop is set when a visitor stopped the walk.
const uint32_t* walkBody(const uint32_t* pc, bool* packed, FieldVisitor visit, void* context,
                         int occurrence, int* ordinal, bool once, bool* stop);

// The word after the body at `pc` (its end word included); *layoutEntries (when not null)
// receives the layout entries of one run of the body: its fields and skipped items, those of
// every selection alternative included (they lie in program order, as the loader builds them).
const uint32_t* skipBody(const uint32_t* pc, bool packed, int* layoutEntries = nullptr);
