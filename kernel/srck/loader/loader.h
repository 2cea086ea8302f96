// The repository and loader: the generated-specification record stream with its compression, the
// string tables and the tag table of a function, the function specification loader (header,
// elements, files, logical screens, fields, control blocks, formats, properties, logic), and
// function loading and validation with regeneration of stale specifications. upcalls.h lists what
// this floor calls above it (the generator, the function call).
//
// Each header documents its own calls and records; this one gathers them.
#pragma once

#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/prp.h"
#include "kernel/srck/loader/prp_loader.h"
#include "kernel/srck/loader/spec_files.h"
#include "kernel/srck/loader/spec_formats.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/loader/spec_neighbours.h"
#include "kernel/srck/loader/spec_stamp.h"
#include "kernel/srck/loader/sys_priority.h"
#include "kernel/srck/loader/tag_table.h"
