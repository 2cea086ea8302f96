// Printable names of the logic language's tokens.
#include "kernel/srck/generator/lgc_tokens.h"

namespace {
// Turns a token number into a printable text for the logic language. Named tokens are looked up in
// one table, and operators, whose token number is their own character code, in a second list. Both
// are constant and searched from front to back, so lookups share no changing state and need no
// setup.
struct Name {
    int token;
    const char* name;
};
// Rows may stand in any order because the search is linear, but if two tokens had the same value
// the earlier row would win. A token without a row here falls through to the operators and then to
// "?".
constexpr Name kNames[] = {
    {kTokEnd, "END"}, {kTokNewline, "NEWLINE"},
    {TOK_AND, "AND"}, {TOK_BREAK, "BREAK"}, {TOK_BY, "BY"}, {TOK_CALL, "CALL"}, {TOK_CASE, "CASE"},
    {TOK_CHECK_INPUT, "CHECK-INPUT"}, {TOK_CONTINUE, "CONTINUE"}, {TOK_DEFINE, "DEFINE"},
    {TOK_DOWNTO, "DOWNTO"}, {TOK_DSEL, "DSEL"}, {TOK_DSELF, "DSELF"}, {TOK_ELSE, "ELSE"},
    {TOK_ENDCASE, "ENDCASE"}, {TOK_ENDFOR, "ENDFOR"}, {TOK_ENDIF, "ENDIF"}, {TOK_ENDWHILE, "ENDWHILE"},
    {TOK_EXIT, "EXIT"}, {TOK_EXTERN, "EXTERN"}, {TOK_FNEXIT, "FNEXIT"}, {TOK_FOR, "FOR"}, {TOK_IF, "IF"},
    {TOK_IN_ALPHA, "IN-ALPHA"}, {TOK_IN_RANGE, "IN-RANGE"}, {TOK_LOOPEXIT, "LOOPEXIT"},
    {TOK_LOOPNEXT, "LOOPNEXT"}, {TOK_LSEXIT, "LSEXIT"}, {TOK_MAXSTR, "MAXSTR"}, {TOK_NEWLOGIC, "NEWLOGIC"},
    {TOK_NOT, "NOT"}, {TOK_OR, "OR"}, {TOK_OTHERWISE, "OTHERWISE"}, {TOK_PARMS, "PARMS"},
    {TOK_RETURN, "RETURN"}, {TOK_STEP, "STEP"}, {TOK_THEN, "THEN"}, {TOK_TO, "TO"}, {TOK_WHEN, "WHEN"},
    {TOK_WHILE, "WHILE"}, {TOK_ROUTINE_NAME, "ROUTINE-NAME"}, {TOK_NUMFN_NAME, "NUMFN-NAME"},
    {TOK_STRFN_NAME, "STRFN-NAME"}, {TOK_WIDEFN_NAME, "WIDEFN-NAME"}, {TOK_CONVFN_NAME, "CONVFN-NAME"},
    {TOK_STR_VAR, "STR-VAR"}, {TOK_WIDE_VAR, "WIDE-VAR"}, {TOK_NUM_VAR, "NUM-VAR"},
    {TOK_STR_LIT, "STR-LIT"}, {TOK_WIDE_LIT, "WIDE-LIT"}, {TOK_NUM_LIT, "NUM-LIT"},
    {TOK_STR_PARM, "STR-PARM"}, {TOK_WIDE_PARM, "WIDE-PARM"}, {TOK_NUM_PARM, "NUM-PARM"},
    {TOK_STR_ARRAY, "STR-ARRAY"}, {TOK_WIDE_ARRAY, "WIDE-ARRAY"}, {TOK_NUM_ARRAY, "NUM-ARRAY"},
    {TOK_STEP_LABEL, "STEP-LABEL"}, {TOK_DEFINE_NAME, "DEFINE-NAME"}, {TOK_OBJECT_NAME, "OBJECT-NAME"},
    {TOK_NUM_ATTR, "NUM-ATTR"}, {TOK_STR_ATTR, "STR-ATTR"}, {TOK_CALL_METHOD, "CALL-METHOD"},
    {TOK_NUM_METHOD, "NUM-METHOD"}, {TOK_STR_METHOD, "STR-METHOD"}, {TOK_OBJ_METHOD_REF, "OBJ-METHOD-REF"},
    {TOK_WHERE, "WHERE"}, {TOK_CALLEXIT, "CALLEXIT"}, {TOK_NLS, "NLS"}, {TOK_IN_ALPHA_NLS, "IN_ALPHA_NLS"},
    {TOK_LITERAL_TEXT, "LITERAL_TEXT"}, {TOK_LITERAL_TEXT_WIDE, "LITERAL_TEXT_WIDE"},
    {TOK_LINK_CLIENT_VAR, "LINK_CLIENT_VAR"}, {TOK_MODE_IN, "%IN%"}, {TOK_MODE_OUT, "%OUT%"},
    {TOK_MODE_BOTH, "%BOTH%"}, {TOK_FLD, "FLD"}, {TOK_LSCALL, "LSCALL"}, {kTokNoMember, "NO-MEMBER"},
};
// The operator characters as one-character texts.
constexpr const char* kOperators[] = {"+", "-", "*", "/", "<", ">", "=", "^", "(", ")", ",", ":", "#", "%"};
}  // namespace

// The result is never null and points to a string literal, so it stays valid for the whole run and
// the caller must not free it.
const char* lgcTokenName(int token) {
    for (const Name& n : kNames)
        if (n.token == token) return n.name;
    // Compares the number with the first character of each text: a token equal to '<' returns "<".
    for (const char* op : kOperators)
        if (op[0] == token) return op;
    return "?";
}
