/* The grammar of the logic language. The actions build the block's intermediate list
   (kernel/srck/generator/lgc_gen.h); a construct whose expected symbol is missing raises its
   numbered compile error (genRaise). Token numbers are those of the token reader: keywords are
   their code + 258, routine names 296 + kind, the classes of names and literals as listed below.

   Conflicts. Two, both of one kind: after "(" and a numeric or string expression, a ")" may
   close the expression or a parenthesised condition made of that expression alone. Bison
   shifts, so the expression is closed; a condition of the same expression follows from it, and
   "(A) + 1 = 2" stays a comparison. %expect counts them; the language tests show both readings.
   An ELSE after the ENDIF of an inner IF is no conflict: the token reader's ENDIF in front of
   every ELSE ends the inner IF's THEN part, and the ELSE is the inner IF's.
   The error alternatives of the conversion functions are written once, on the numeric-argument
   form, since both forms raise the same numbers (413, 440). */

%require "3.8"
%define api.pure full
%define api.prefix {lgcyy}
%define api.value.type {int32_t}
%define parse.error simple
%expect 2

%code requires {
#include <stdint.h>
}

%code {
#include <string.h>

#include "kernel/srck/generator/lgc_compile.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_gen.h"
#include "kernel/srck/logic/lgcformat.h"

// The stacks start at 150 entries and double. A parse starts on Bison's own arrays of 150; when
// they are full it moves to the thread's stacks (lgcParserStacks), which keep the size they
// grew to, so a later parse of the thread grows only past what an earlier one needed. A thread
// runs one parse at a time (no action parses).
#define YYINITDEPTH 150
#define yyoverflow(Msgid, Ss, SsBytes, Vs, VsBytes, Size) \
    do {                                                  \
        if (!lgcGrowStacks(Ss, SsBytes, Vs, VsBytes, Size)) YYNOMEM; \
    } while (0)

// Moves the parse onto the thread's stacks, or doubles them (allocating them twice the size
// of the full ones the first time, reallocating later): false when they cannot grow.
template <class State, class Value, class Size>
static bool lgcGrowStacks(State** states, long statesBytes, Value** values, long valuesBytes, Size* size) {
    LgcParserStacks& t = lgcParserStacks();
    const long used = long(*size);
    const bool own = *states == static_cast<State*>(t.states);
    long want = t.capacity;
    if (own || want < 2 * used) want = 2 * used;
    if (want > kLgcParserMaxDepth) want = kLgcParserMaxDepth;
    const bool grown = want > used && (want <= t.capacity || t.reserve(want, sizeof(State), sizeof(Value)));
    if (!grown && !own) return false;  // the parse stays on Bison's arrays
    if (grown && !own) {
        memcpy(t.states, *states, size_t(statesBytes));
        memcpy(t.values, *values, size_t(valuesBytes));
    }
    // A reallocation may have moved the stacks, also one that could not finish.
    *states = static_cast<State*>(t.states);
    *values = static_cast<Value*>(t.values);
    if (!grown) return false;
    *size = Size(t.capacity);
    return true;
}
// Bison's own texts: stack exhaustion is reported as the compiler has always named it.
#define YY_(Msgid) lgcParserText(Msgid)

static int lgcyylex(int32_t* value) { return lgcNextToken(value); }
static void lgcyyerror(const char* text) { lgcParserMessage(text); }
#define R(n) genRaise(n)
}

%token NEWLINE 10
%token AND 258 BREAK 259 BY 260 CALL 261 CASE 262 CHECK_INPUT 263 CONTINUE 264 DEFINE 265
%token DOWNTO 266 DSEL 267 DSELF 268 ELSE 269 ENDCASE 270 ENDFOR 271 ENDIF 272 ENDWHILE 273
%token EXIT 274 EXTERN 275 FNEXIT 276 FOR 277 IF 278 IN_ALPHA 279 IN_RANGE 280 LOOPEXIT 281
%token LOOPNEXT 282 LSEXIT 283 MAXSTR 284 NEWLOGIC 285 NOT 286 OR 287 OTHERWISE 288 PARMS 289
%token RETURN 290 STEP 291 THEN 292 TO 293 WHEN 294 WHILE 295
%token ROUTINE_NAME 296 NUMFN_NAME 297 STRFN_NAME 298 WIDEFN_NAME 299 CONVFN_NAME 300
%token STR_VAR 301 WIDE_VAR 302 NUM_VAR 303 STR_LIT 304 WIDE_LIT 305 NUM_LIT 306
%token STR_PARM 307 WIDE_PARM 308 NUM_PARM 309 STR_ARRAY 310 WIDE_ARRAY 311 NUM_ARRAY 312
%token STEP_LABEL 313 DEFINE_NAME 314 OBJECT_NAME 315 NUM_ATTR 316 STR_ATTR 317
%token CALL_METHOD 318 NUM_METHOD 319 STR_METHOD 320 OBJ_METHOD_REF 321
%token WHERE 326 CALLEXIT 327 NLS 328 IN_ALPHA_NLS 329 LITERAL_TEXT 330 LITERAL_TEXT_WIDE 331
%token LINK_CLIENT_VAR 332 MODE_IN 333 MODE_OUT 334 MODE_BOTH 335 FLD 336 LSCALL 337

%left OR
%left AND
%precedence NOT
%left '+' '-'
%left '*' '/' '%'
%left '^'
%precedence UMINUS

%%

logic_block
    : %empty
    | statement_list                                 { genBlockEnd(); }
    ;

statement_list
    : statement                                      { genStatementDone(); }
    | statement_list statement                       { genStatementDone(); }
    ;

statement
    : NEWLINE                                        { genNewline(); }
    | define_statement
    | extern_open extern_list ')'
    | EXTERN error                                   { R(514); }
    | extern_open extern_list error                  { R(516); }
    | parms_open parms_list ')'
    | parms_head error                               { R(401); }
    | parms_open parms_list error                    { R(452); }
    | STEP_LABEL                                     { genStepLine($1); }
    | assignment
    | if_statement
    | while_statement
    | for_statement
    | case_statement
    | ROUTINE_NAME argument_list                     { genCallStatement($1, $2); }
    | LOOPNEXT                                       { genLoopJump(false); }
    | LOOPEXIT                                       { genLoopJump(true); }
    | CONTINUE                                       { genCaseJump(false); }
    | BREAK                                          { genCaseJump(true); }
    | DSEL                                           { genSimple(OP_DSEL); }
    | DSELF                                          { genSimple(OP_DSELF); }
    | LSEXIT                                         { genSimple(OP_LSXIT); }
    | FNEXIT                                         { genSimple(OP_FNXIT); }
    | STEP step_number                               { genStep(false, $2); }
    | CALL step_number_c                             { genStep(true, $2); }
    | CALLEXIT optional_value                        { genCallexit($2); }
    | MAXSTR optional_value                          { genMaxstr($2); }
    | RETURN optional_value                          { genReturn($2); }
    | EXIT optional_value                            { genReturn($2); }
    | CHECK_INPUT                                    { genSimple(OP_CHKIN); }
    | fld_statement
    | lscall_statement
    | property_assignment
    | method_statement
    ;

// A malformed EXTERN or PARMS is its syntax error wherever it stands; only a well-formed
// list is checked against the block's kind, once its "(" is read.
extern_open : EXTERN '('                            { genExternCheck(); } ;
parms_head : PARMS                                  { genParmsCheck(); } ;
parms_open : parms_head '('                         { genParmsBlockCheck(); } ;

property_assignment
    : object_path NUM_ATTR '=' numeric_value         { genPropSet($1, $2, $4, kLgcClsNumber); }
    | object_path STR_ATTR '=' string_value          { genPropSet($1, $2, $4, kLgcClsString); }
    | object_path STR_LIT '=' string_value           { genPropSetLiteral($2); }
    ;

object_path
    : OBJECT_NAME
    | object_path member_selector                    { $$ = $1; }
    ;

method_statement
    : procedure_method argument_list                 { genMethodStatement($1, $2); }
    ;

member_selector
    : OBJ_METHOD_REF '(' STR_LIT ')'
    ;

string_value : string_expr ;
numeric_value : numeric_expr ;

fld_statement
    : FLD '(' fld_first fld_rest                     { genFld($3, $4, 5); }
    | FLD error                                      { R(413); }
    ;

fld_first
    : numeric_argument                               
    | STR_LIT                                        { $$ = -$1; }
    | error                                          { R(535); }
    ;

fld_rest
    : ')'                                            { $$ = 0; }
    | comma_numeric_argument ')'                     { $$ = $1; }
    | comma_numeric_argument error                   { R(429); }
    | comma_numeric_argument comma_numeric_argument ')' { $$ = genArgs($1, $2); }
    | comma_numeric_argument comma_numeric_argument error { R(429); }
    | error                                          { R(536); }
    ;

comma_numeric_argument
    : ',' numeric_argument                           { $$ = genArgs(0, $2); }
    ;

lscall_statement
    : LSCALL '(' lscall_first lscall_rest            { genFld($3, $4, 40); }
    | LSCALL error                                   { R(413); }
    ;

lscall_first
    : numeric_argument                               
    | STR_LIT                                        { $$ = -$1; }
    | error                                          { R(543); }
    ;

lscall_rest
    : ')'                                            { $$ = 0; }
    | comma_lscall_argument ')'                      { $$ = genArgs(0, $1); }
    | comma_lscall_argument error                    { R(429); }
    | error                                          { R(536); }
    ;

comma_lscall_argument
    : ',' lscall_argument                            { $$ = $2; }
    ;

lscall_argument
    : NUM_VAR                                        { $$ = genArg($1, kLgcClsNumber, false); }
    | NUM_ARRAY '(' subscript_tail                   { $$ = genArg(genSubscript($1, $3), kLgcClsNumber, false); }
    | NUM_ARRAY error                                { R(409); }
    ;

subscript_tail
    : numeric_expr ')'
    | numeric_expr error                             { R(474); }
    ;

step_number
    : numeric_expr
    | error                                          { R(403); }
    ;

define_statement
    : DEFINE { genDefineCheck(); } define_list
    ;

define_list
    : define_item
    | define_list ',' define_item
    ;

define_item
    : DEFINE_NAME '(' define_size ')'
    | DEFINE_NAME '(' define_size error              { R(462); }
    | DEFINE_NAME error                              { R(416); }
    | error                                          { R(405); }
    ;

define_size
    : NUM_LIT ',' define_dimension
    | ',' define_dimension
    | define_number
    | error                                          { R(443); }
    ;

define_dimension
    : define_number
    | error                                          { R(463); }
    ;

define_number : NUM_LIT ;

extern_list
    : extern_item
    | extern_list ',' extern_item
    ;

extern_item
    : STR_VAR
    | NUM_VAR
    | WIDE_VAR
    | STR_ARRAY '(' ')'
    | STR_ARRAY '(' error                            { R(520); }
    | STR_ARRAY error                                { R(408); }
    | NUM_ARRAY '(' ')'
    | NUM_ARRAY '(' error                            { R(520); }
    | NUM_ARRAY error                                { R(409); }
    | WIDE_ARRAY '(' ')'
    | WIDE_ARRAY '(' error                           { R(520); }
    | WIDE_ARRAY error                               { R(553); }
    | error                                          { R(515); }
    ;

parms_list
    : parms_item
    | parms_list ',' parms_item
    ;

parms_item
    : STR_VAR
    | NUM_VAR
    | WIDE_VAR
    | parms_item '(' ')'
    | parms_item '(' error                           { R(474); }
    | error                                          { R(428); }
    ;

if_statement
    : IF condition { genIfCondition($2); } then_part else_part { genIfEnd($4 != 0, $5 != 0); }
    | WHERE condition                                { genWhere($2); }
    ;

then_part
    : ENDIF                                          { $$ = 0; }
    | optional_then { genIfThen(); } then_statements endif_kw { $$ = 1; }
    ;

else_part
    : %empty                                         { $$ = 0; }
    | ELSE { genIfElse(); } else_statements endif_kw { $$ = 1; }
    ;

optional_then
    : %empty
    | THEN
    ;

then_statements
    : statement_list
    | error                                          { R(481); }
    ;

else_statements
    : statement_list
    | error                                          { R(490); }
    ;

endif_kw
    : ENDIF
    | error                                          { R(491); }
    ;

while_statement
    : WHILE condition { genWhileHead($2); } while_statements endwhile_kw { genWhileEnd(); }
    ;

while_statements
    : statement_list
    | error                                          { R(470); }
    ;

endwhile_kw
    : ENDWHILE
    | error                                          { R(484); }
    ;

for_statement
    : FOR for_variable '=' for_start for_direction for_limit for_step
          { genForHead($2, $4, $5 != 0, $6, $7); } for_statements endfor_kw { genForEnd(); }
    | FOR for_variable error                         { R(449); }
    ;

for_variable
    : numeric_variable
    | error                                          { R(424); }
    ;

for_start
    : numeric_expr
    | error                                          { R(471); }
    ;

for_limit
    : numeric_expr
    | error                                          { R(500); }
    ;

for_direction
    : TO                                             { $$ = 0; }
    | DOWNTO                                         { $$ = 1; }
    | error                                          { R(485); }
    ;

for_statements
    : statement_list
    | error                                          { R(513); }
    ;

for_step
    : %empty                                         { $$ = 0; }
    | BY for_step_value                              { $$ = $2; }
    ;

for_step_value
    : numeric_expr
    | error                                          { R(509); }
    ;

endfor_kw
    : ENDFOR
    | error                                          { R(512); }
    ;

literal_text
    : LITERAL_TEXT '(' literal_text_id ')'           { $$ = $3; }
    | LITERAL_TEXT '(' literal_text_id error         { R(429); }
    | LITERAL_TEXT error                             { R(413); }
    ;

literal_text_wide
    : LITERAL_TEXT_WIDE '(' literal_text_id ')'      { $$ = $3; }
    | LITERAL_TEXT_WIDE '(' literal_text_id error    { R(429); }
    | LITERAL_TEXT_WIDE error                        { R(413); }
    ;

literal_text_id
    : STR_LIT
    | error                                          { R(429); }
    ;

case_statement
    : CASE case_selector endcase_kw { genCaseStart($2); } when_list otherwise_part { genCaseEnd(); }
    ;

case_selector
    : any_expr
    | error                                          { R(425); }
    ;

when_list
    : when_part
    | when_list when_part
    | error                                          { R(486); }
    ;

when_part
    : WHEN when_values ':' { genWhen($2); } when_statements endcase_kw { genWhenEnd(); }
    | WHEN when_values error                         { R(502); }
    ;

otherwise_part
    : %empty
    | OTHERWISE ':' { genOtherwise(); } otherwise_statements endcase_kw
    | OTHERWISE error                                { R(501); }
    ;

endcase_kw
    : ENDCASE
    | error                                          { R(510); }
    ;

when_values
    : when_value                                     { $$ = genList(0, $1); }
    | when_values ',' when_value                     { $$ = genList($1, $3); }
    ;

when_value
    : STR_LIT                                        { $$ = genTyped($1, kLgcClsString); }
    | NUM_LIT                                        { $$ = genTyped($1, kLgcClsNumber); }
    | WIDE_LIT                                       { $$ = genTyped($1, kLgcClsWide); }
    | literal_text                                   { $$ = genTyped($1, kLgcClsString); }
    | literal_text_wide                              { $$ = genTyped($1, kLgcClsWide); }
    | error                                          { R(506); }
    ;

when_statements
    : statement_list
    | error                                          { R(508); }
    ;

otherwise_statements
    : statement_list
    | error                                          { R(507); }
    ;

optional_value
    : %empty                                         { $$ = 0; }
    | '(' value_tail                                 { $$ = $2; }
    ;

value_tail
    : ')'                                            { $$ = 0; }
    | any_expr ')'
    | any_expr error                                 { R(441); }
    | error                                          { R(415); }
    ;

assignment
    : string_assignment
    | substring_assignment
    | substring_assignment_nls
    | wide_assignment
    | wide_substring_assignment
    | wide_substring_assignment_nls
    | numeric_assignment
    ;

substring_assignment
    : string_variable '(' substring_start ',' substring_length ')' '=' string_source
          { genAssignSub(kLgcClsString, false, $1, $3, $5, $8); }
    | string_variable '(' substring_start error      { R(464); }
    | string_variable '(' substring_start ',' substring_length error { R(489); }
    | string_variable '(' substring_start ',' substring_length ')' error { R(496); }
    ;

substring_assignment_nls
    : string_variable '(' substring_start ',' substring_length ',' NLS ')' '=' string_source
          { genAssignSub(kLgcClsString, true, $1, $3, $5, $10); }
    | string_variable '(' substring_start ',' substring_length ',' error { R(464); }
    | string_variable '(' substring_start ',' substring_length ',' NLS error { R(489); }
    | string_variable '(' substring_start ',' substring_length ',' NLS ')' error { R(496); }
    ;

string_assignment
    : string_variable assign_equals string_source    { genAssignStr(kLgcClsString, $1, $3); }
    ;

substring_start
    : numeric_expr
    | error                                          { R(445); }
    ;

substring_length
    : numeric_expr
    | error                                          { R(478); }
    ;

wide_assignment
    : wide_variable '=' wide_source                  { genAssignStr(kLgcClsWide, $1, $3); }
    | wide_variable error                            { R(449); }
    ;

wide_substring_assignment
    : wide_variable '(' substring_start ',' substring_length ')' '=' wide_source
          { genAssignSub(kLgcClsWide, false, $1, $3, $5, $8); }
    | wide_variable '(' substring_start error        { R(464); }
    | wide_variable '(' substring_start ',' substring_length error { R(489); }
    | wide_variable '(' substring_start ',' substring_length ')' error { R(449); }
    ;

wide_substring_assignment_nls
    : wide_variable '(' substring_start ',' substring_length ',' NLS ')' '=' wide_source
          { genAssignSub(kLgcClsWide, true, $1, $3, $5, $10); }
    | wide_variable '(' substring_start ',' substring_length ',' error { R(464); }
    | wide_variable '(' substring_start ',' substring_length ',' NLS error { R(489); }
    | wide_variable '(' substring_start ',' substring_length ',' NLS ')' error { R(449); }
    ;

numeric_assignment
    : numeric_variable assign_operator numeric_source { genAssignNum($1, $2, $3); }
    ;

assign_operator
    : '='                                            { $$ = OP_MOV; }
    | '+' '='                                        { $$ = OP_ADDI; }
    | '+' error                                      { R(417); }
    | '-' '='                                        { $$ = OP_SUBI; }
    | '-' error                                      { R(417); }
    | '*' '='                                        { $$ = OP_MPYI; }
    | '*' error                                      { R(417); }
    | '/' '='                                        { $$ = OP_DIVI; }
    | '/' error                                      { R(417); }
    | '%' '='                                        { $$ = OP_MODI; }
    | '%' error                                      { R(417); }
    | error                                          { R(407); }
    ;

condition
    : '(' condition ')'                              { $$ = $2; }
    | string_expr equality_op string_list            { $$ = genCompareList(kLgcClsString, $2, $1, $3); }
    | wide_expr equality_op wide_list                { $$ = genCompareList(kLgcClsWide, $2, $1, $3); }
    | numeric_expr equality_op numeric_list          { $$ = genCompareList(kLgcClsNumber, $2, $1, $3); }
    | string_expr IN_ALPHA string_list               { $$ = genInAlpha(OP_INA, $1, $3); }
    | string_expr IN_ALPHA_NLS string_list           { $$ = genInAlpha(OP_INANLS, $1, $3); }
    | wide_expr IN_ALPHA wide_list                   { $$ = genInAlpha(OP_W_INA, $1, $3); }
    | wide_expr IN_ALPHA_NLS wide_list               { $$ = genInAlpha(OP_W_INA, $1, $3); }
    | string_expr relational_op string_operand       { $$ = genCompare(kLgcClsString, $2, $1, $3); }
    | wide_expr relational_op wide_operand           { $$ = genCompare(kLgcClsWide, $2, $1, $3); }
    | numeric_expr relational_op numeric_operand     { $$ = genCompare(kLgcClsNumber, $2, $1, $3); }
    | string_expr IN_RANGE string_low range_comma string_high
          { $$ = genInRange(kLgcClsString, $1, $3, $5); }
    | numeric_expr IN_RANGE numeric_low range_comma numeric_high
          { $$ = genInRange(kLgcClsNumber, $1, $3, $5); }
    | wide_expr IN_RANGE wide_low range_comma wide_high
          { $$ = genInRange(kLgcClsWide, $1, $3, $5); }
    | condition OR condition                         { $$ = genLogic('O', $1, $3); }
    | condition AND condition                        { $$ = genLogic('A', $1, $3); }
    | NOT condition                                  { $$ = genLogic('N', $2, 0); }
    | numeric_expr                                   { $$ = genTest(kLgcClsNumber, $1); }
    | string_expr                                    { $$ = genTest(kLgcClsString, $1); }
    | error                                          { R(555); }
    ;

equality_op
    : '='                                            { $$ = 5; }
    | '#'                                            { $$ = 4; }
    | '<' '>'                                        { $$ = 4; }
    ;

relational_op
    : '>'                                            { $$ = 1; }
    | '>' '='                                        { $$ = 3; }
    | '=' '>'                                        { $$ = 3; }
    | '<'                                            { $$ = 0; }
    | '<' '='                                        { $$ = 2; }
    | '=' '<'                                        { $$ = 2; }
    ;

string_list
    : string_expr                                    { $$ = genList(0, $1); }
    | string_list ',' string_list_item               { $$ = genList($1, $3); }
    | error                                          { R(482); }
    ;

wide_list
    : wide_expr                                      { $$ = genList(0, $1); }
    | wide_list ',' wide_list_item                   { $$ = genList($1, $3); }
    | error                                          { R(482); }
    ;

numeric_list
    : numeric_expr                                   { $$ = genList(0, $1); }
    | numeric_list ',' numeric_list_item             { $$ = genList($1, $3); }
    | error                                          { R(483); }
    ;

string_expr
    : '(' string_expr ')'                            { $$ = $2; }
    | '(' string_expr error                          { R(455); }
    | string_expr '+' string_expr                    { $$ = genBin(OP_CAT, $1, $3, kLgcClsString); }
    | STRFN_NAME argument_list                       { $$ = genCallValue(STRFN_NAME, $1, $2, kLgcClsString); }
    | CONVFN_NAME conversion_from_numeric            { $$ = genCallValue(CONVFN_NAME, $1, $2, kLgcClsString); }
    | string_primary
    | string_primary '(' substring_start ',' substring_length ')'
          { $$ = genSubstring(OP_SBSTR, $1, $3, $5); }
    | string_primary '(' substring_start error       { R(464); }
    | string_primary '(' substring_start ',' substring_length error { R(489); }
    | string_primary '(' substring_start ',' substring_length ',' NLS ')'
          { $$ = genSubstring(OP_SBSTRN, $1, $3, $5); }
    | string_primary '(' substring_start ',' substring_length ',' error { R(464); }
    | string_primary '(' substring_start ',' substring_length ',' NLS error { R(489); }
    | object_path STR_ATTR                           { $$ = genPropGet(kLgcClsString, $1, $2); }
    | string_method argument_list                    { $$ = genMethodValue(kLgcClsString, $1, $2); }
    ;

wide_expr
    : '(' wide_expr ')'                              { $$ = $2; }
    | '(' wide_expr error                            { R(554); }
    | wide_expr '+' wide_expr                        { $$ = genBin(OP_WCAT, $1, $3, kLgcClsWide); }
    | WIDEFN_NAME argument_list                      { $$ = genCallValue(WIDEFN_NAME, $1, $2, kLgcClsWide); }
    | wide_primary
    | wide_primary '(' substring_start ',' substring_length ')'
          { $$ = genSubstring(OP_WSBSTR, $1, $3, $5); }
    | wide_primary '(' substring_start error         { R(464); }
    | wide_primary '(' substring_start ',' substring_length error { R(489); }
    | wide_primary '(' substring_start ',' substring_length ',' NLS ')'
          { $$ = genSubstring(OP_WSBSTR, $1, $3, $5); }
    | wide_primary '(' substring_start ',' substring_length ',' error { R(464); }
    | wide_primary '(' substring_start ',' substring_length ',' NLS error { R(489); }
    ;

string_primary
    : string_variable
    | STR_PARM
    | STR_LIT
    | literal_text
    ;

wide_primary
    : wide_variable
    | WIDE_PARM
    | WIDE_LIT
    | literal_text_wide
    ;

string_variable
    : STR_VAR
    | STR_ARRAY '(' subscript                        { $$ = genSubscript($1, $3); }
    | STR_ARRAY error                                { R(408); }
    ;

wide_variable
    : WIDE_VAR
    | WIDE_ARRAY '(' subscript                       { $$ = genSubscript($1, $3); }
    | WIDE_ARRAY error                               { R(553); }
    ;

numeric_expr
    : '(' numeric_expr ')'                           { $$ = $2; }
    | '(' numeric_expr error                         { R(439); }
    | numeric_expr '+' numeric_expr                  { $$ = genBin(OP_ADD, $1, $3, kLgcClsNumber); }
    | numeric_expr '-' numeric_expr                  { $$ = genBin(OP_SUB, $1, $3, kLgcClsNumber); }
    | numeric_expr '*' numeric_expr                  { $$ = genBin(OP_MPY, $1, $3, kLgcClsNumber); }
    | numeric_expr '/' numeric_expr                  { $$ = genBin(OP_DIV, $1, $3, kLgcClsNumber); }
    | numeric_expr '%' numeric_expr                  { $$ = genBin(OP_MOD, $1, $3, kLgcClsNumber); }
    | numeric_expr '^' numeric_expr                  { $$ = genBin(OP_POW, $1, $3, kLgcClsNumber); }
    | numeric_expr '*' '*' numeric_expr %prec '*'    { $$ = genBin(OP_POW, $1, $4, kLgcClsNumber); }
    | '-' numeric_expr %prec UMINUS                  { $$ = genNeg($2); }
    | NUMFN_NAME argument_list                       { $$ = genCallValue(NUMFN_NAME, $1, $2, kLgcClsNumber); }
    | client_var_call
    | object_path NUM_ATTR                           { $$ = genPropGet(kLgcClsNumber, $1, $2); }
    | CONVFN_NAME conversion_from_string             { $$ = genCallValue(CONVFN_NAME, $1, $2, kLgcClsNumber); }
    | numeric_primary
    | numeric_method argument_list                   { $$ = genMethodValue(kLgcClsNumber, $1, $2); }
    ;

numeric_method : object_path NUM_METHOD              { $$ = genObjectMethod($1, $2); } ;
string_method : object_path STR_METHOD               { $$ = genObjectMethod($1, $2); } ;
procedure_method : object_path CALL_METHOD           { $$ = genObjectMethod($1, $2); } ;

client_var_call
    : LINK_CLIENT_VAR '(' client_var_tail            { $$ = genClientVar($3); }
    | LINK_CLIENT_VAR error                          { R(402); }
    ;

numeric_primary
    : numeric_variable
    | NUM_PARM
    | NUM_LIT
    ;

numeric_variable
    : NUM_VAR
    | NUM_ARRAY '(' subscript                        { $$ = genSubscript($1, $3); }
    | NUM_ARRAY error                                { R(409); }
    ;

subscript
    : numeric_expr ')'
    | numeric_expr error                             { R(450); }
    ;

client_var_tail
    : ')'                                            { $$ = 0; }
    | client_var_items ')'
    | client_var_items error                         { R(429); }
    | error                                          { R(410); }
    ;

client_var_items
    : client_var_moded                               { $$ = genArgs(0, $1); }
    | client_var_items ',' client_var_moded          { $$ = genArgs($1, $3); }
    ;

client_var_moded
    : MODE_IN argument                               { $$ = genClientItem($2, 1); }
    | MODE_OUT argument                              { $$ = genClientItem($2, 2); }
    | MODE_BOTH argument                             { $$ = genClientItem($2, 3); }
    | argument                                       { $$ = genClientItem($1, 3); }
    ;

argument_list
    : '(' argument_tail                              { $$ = $2; }
    | error                                          { R(413); }
    ;

argument_tail
    : ')'                                            { $$ = 0; }
    | arguments ')'
    | arguments error                                { R(429); }
    | error                                          { R(410); }
    ;

conversion_from_numeric
    : '(' numeric_first_argument ')'                 { $$ = genArgs(0, genArg($2, kLgcClsNumber, false)); }
    | '(' numeric_first_argument ',' more_arguments ')'
          { $$ = genArgs(genArgs(0, genArg($2, kLgcClsNumber, false)), $4); }
    | '(' numeric_first_argument error               { R(429); }
    | '(' numeric_first_argument ',' more_arguments error { R(429); }
    | error                                          { R(413); }
    ;

conversion_from_string
    : '(' string_first_argument ')'                  { $$ = genArgs(0, genArg($2, kLgcClsString, false)); }
    | '(' string_first_argument ',' more_arguments ')'
          { $$ = genArgs(genArgs(0, genArg($2, kLgcClsString, false)), $4); }
    | '(' string_first_argument error                { R(429); }
    | '(' string_first_argument ',' more_arguments error { R(429); }
    ;

more_arguments
    : arguments
    | error                                          { R(522); }
    ;

arguments
    : argument                                       { $$ = genArgs(0, $1); }
    | arguments ',' argument_next                    { $$ = genArgs($1, $3); }
    ;

argument
    : string_argument
    | numeric_argument
    | wide_argument
    ;

string_argument
    : string_expr                                    { $$ = genArg($1, kLgcClsString, false); }
    | STR_ARRAY '(' ')'                              { $$ = genArg($1, kLgcClsString, true); }
    | STR_ARRAY '(' error                            { R(521); }
    ;

numeric_argument
    : numeric_expr                                   { $$ = genArg($1, kLgcClsNumber, false); }
    | NUM_ARRAY '(' ')'                              { $$ = genArg($1, kLgcClsNumber, true); }
    | NUM_ARRAY '(' error                            { R(521); }
    ;

wide_argument
    : wide_expr                                      { $$ = genArg($1, kLgcClsWide, false); }
    | WIDE_ARRAY '(' ')'                             { $$ = genArg($1, kLgcClsWide, true); }
    | WIDE_ARRAY '(' error                           { R(521); }
    ;

any_expr
    : string_expr                                    { $$ = genTyped($1, kLgcClsString); }
    | wide_expr                                      { $$ = genTyped($1, kLgcClsWide); }
    | numeric_expr                                   { $$ = genTyped($1, kLgcClsNumber); }
    ;

string_first_argument
    : string_expr
    ;

numeric_first_argument
    : numeric_expr
    | error                                          { R(440); }
    ;

argument_next
    : argument
    | error                                          { R(453); }
    ;

step_number_c
    : numeric_expr
    | error                                          { R(404); }
    ;

assign_equals
    : '='
    | error                                          { R(406); }
    ;

numeric_source
    : numeric_expr
    | error                                          { R(446); }
    ;

string_source
    : string_expr
    | error                                          { R(444); }
    ;

string_operand : string_expr | error { R(466); } ;
string_low : string_expr | error { R(467); } ;
string_high : string_expr | error { R(498); } ;
string_list_item : string_expr | error { R(504); } ;
numeric_operand : numeric_expr | error { R(468); } ;
numeric_low : numeric_expr | error { R(469); } ;
numeric_high : numeric_expr | error { R(499); } ;
numeric_list_item : numeric_expr | error { R(505); } ;
wide_source : wide_expr | error { R(550); } ;
wide_list_item : wide_expr | error { R(551); } ;
wide_operand : wide_expr | error { R(466); } ;
wide_low : wide_expr | error { R(469); } ;
wide_high : wide_expr | error { R(499); } ;
range_comma : ',' | error { R(492); } ;

%%
