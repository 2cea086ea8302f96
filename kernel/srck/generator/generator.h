// The generator: the logic compiler (tokens, token reader, symbol table, parser, code generation)
// and the function generator with its area-allocation record, LS, file, field, format, property,
// action and tag-name steps. upcalls.h lists what this floor calls above it.
//
// Each header documents its own calls and records; this one gathers them.
#pragma once

#include "kernel/srck/generator/gen_actions.h"
#include "kernel/srck/generator/gen_fh.h"
#include "kernel/srck/generator/gen_fld.h"
#include "kernel/srck/generator/gen_ls.h"
#include "kernel/srck/generator/gen_props.h"
#include "kernel/srck/generator/gen_records.h"
#include "kernel/srck/generator/gen_tags.h"
#include "kernel/srck/generator/genspc.h"
#include "kernel/srck/generator/lgc_compile.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_gen.h"
#include "kernel/srck/generator/lgc_lex.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/generator/lgc_tokens.h"
