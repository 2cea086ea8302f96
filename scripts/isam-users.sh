#!/usr/bin/env bash
# Raises the ISAM engine's session slots (MAXUSERS: one slot per session of a process, 64 unless
# set) to at least N in the machine registry of a state directory; a larger value stays.
#
#   bash scripts/isam-users.sh <state directory> <N>
#
# The value is the dword "MAXUSERS" of the key "SOFTWARE\Varnheim Information Systems\ZanIsam" in
# <state>/registry/machine.reg; the key and the file are made when missing. The file is changed
# as the registry's own writers change it: under an exclusive flock on "machine.reg.lock", through
# a temporary file in the same directory (mode 0600), synced and renamed over it. Engines started
# afterwards read the value; one that is running keeps the one it started with.
set -euo pipefail
umask 077
if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]] || [ "$2" -lt 1 ] || [ "$2" -gt 32767 ]; then
    echo "usage: $0 <state directory> <N: 1 to 32767>" >&2
    exit 2
fi
dir="$1/registry"
users="$2"
file="$dir/machine.reg"
mkdir -p -m 0700 "$dir"
exec 9>>"$file.lock"
flock -x 9
if [ -e "$file" ] && [ "$(head -n 1 "$file" | tr -d '\r')" != "KALVO REGISTRY 1" ]; then
    echo "$file: not a registry file; nothing changed" >&2
    exit 1
fi
tmp="$(mktemp "$file.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
chmod 0600 "$tmp"
# Key paths compare without case, as the registry compares them. Inside the quotes a backslash
# is written "\\".
{ [ -e "$file" ] && cat "$file" || printf 'KALVO REGISTRY 1\n'; } | awk -v users="$users" '
    function keyOf(line,   p) {
        p = substr(line, 6, length(line) - 6)
        return tolower(p)
    }
    function close_key() {
        if (inKey && !done) { print "dword \"MAXUSERS\" " users; done = 1 }
        inKey = 0
    }
    BEGIN {
        want[1] = "software"
        want[2] = "software\\\\varnheim information systems"
        want[3] = "software\\\\varnheim information systems\\\\zanisam"
        spell[1] = "SOFTWARE"
        spell[2] = "SOFTWARE\\\\Varnheim Information Systems"
        spell[3] = "SOFTWARE\\\\Varnheim Information Systems\\\\ZanIsam"
    }
    { sub(/\r$/, "") }
    /^key "/ {
        close_key()
        k = keyOf($0)
        for (i = 1; i <= 3; ++i) if (k == want[i]) have[i] = 1
        inKey = (k == want[3])
        print
        next
    }
    inKey && tolower($0) ~ /^(dword|sz|expand_sz) "maxusers" / {
        n = $0
        sub(/^[a-z_]+ "[^"]*" "?/, "", n)
        sub(/"$/, "", n)
        if (n ~ /^[0-9]+$/ && n + 0 >= users + 0) print "dword \"MAXUSERS\" " (n + 0)
        else print "dword \"MAXUSERS\" " users
        done = 1
        next
    }
    { print }
    END {
        close_key()
        if (!done) {
            for (i = 1; i <= 3; ++i) if (!have[i]) print "key \"" spell[i] "\""
            print "dword \"MAXUSERS\" " users
        }
    }
' >"$tmp"
sync "$tmp"
mv -f "$tmp" "$file"
trap - EXIT
