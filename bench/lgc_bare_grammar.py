#!/usr/bin/env python3
"""Writes the logic grammar without its actions: the floor the compiler's benchmark measures
against. Same rules, precedence and conflicts; the tokens come from an array (lgcBareTokens).

usage: lgc_bare_grammar.py <lgc_parse.y> <out.y>
"""
import re
import sys


def strip_braces(text):
    """Removes every balanced {...} block (the actions) from the rules section."""
    out, depth, i = [], 0, 0
    while i < len(text):
        ch = text[i]
        if depth == 0 and ch == "'" and i + 2 < len(text) and text[i + 2] == "'":
            out.append(text[i:i + 3])  # a character token such as '(' or '{'
            i += 3
            continue
        if ch == '{':
            depth += 1
        elif ch == '}' and depth:
            depth -= 1
        elif depth == 0:
            out.append(ch)
        i += 1
    return ''.join(out)


def strip_code(head):
    """Removes the %code sections, each to its balanced closing brace."""
    out, at = [], 0
    for m in re.finditer(r'%code(\s+requires)?\s*\{', head):
        if m.start() < at:
            continue
        out.append(head[at:m.start()])
        depth, i = 1, m.end()
        while depth and i < len(head):
            depth += {'{': 1, '}': -1}.get(head[i], 0)
            i += 1
        at = i
    out.append(head[at:])
    return ''.join(out)


def main():
    source = open(sys.argv[1]).read()
    head, rules, _ = source.split('\n%%\n')
    # The declarations keep the tokens, precedence and %expect; the code sections go.
    head = strip_code(head)
    head = head.replace('%define api.prefix {lgcyy}', '%define api.prefix {lgcbare}')
    head = re.sub(r'/\*.*?\*/', '', head, flags=re.S)
    head += """
%code requires {
#include <stdint.h>
}
%code {
#define YYINITDEPTH 150
extern const int* lgcBareTokens;
extern int lgcBareAt;
static int lgcbarelex(int32_t* value) {
    *value = 0;
    return lgcBareTokens[lgcBareAt] ? lgcBareTokens[lgcBareAt++] : 0;
}
static void lgcbareerror(const char*) {}
}
"""
    rules = strip_braces(rules)
    rules = re.sub(r'\$\$\s*=[^;]*;', '', rules)
    open(sys.argv[2], 'w').write(head + '\n%%\n' + rules + '\n%%\n')


if __name__ == '__main__':
    main()
