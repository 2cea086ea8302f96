#!/bin/sh
# Makes this installation's own TLS server certificate and private key, which the kernel uses
# when its certificate and key settings are empty:
#   <state>/tls/server.crt   self-signed certificate (PEM)
#   <state>/tls/server.key   private key (PEM, mode 0600)
# <state> is KALVO_STATE_DIR, else /var/lib/kalvo for root, else $XDG_STATE_HOME/kalvo or
# ~/.local/state/kalvo. Existing files are kept unless -f is given.
# Usage: make-tls-credentials.sh [-f] [common name]
set -eu

force=0
if [ "${1:-}" = "-f" ]; then force=1; shift; fi
name=${1:-$(hostname)}

if [ -n "${KALVO_STATE_DIR:-}" ]; then
    state=$KALVO_STATE_DIR
elif [ "$(id -u)" -eq 0 ]; then
    state=/var/lib/kalvo
else
    state=${XDG_STATE_HOME:-$HOME/.local/state}/kalvo
fi

dir=$state/tls
if [ $force -eq 0 ] && [ -e "$dir/server.crt" ] && [ -e "$dir/server.key" ]; then
    echo "make-tls-credentials: $dir already holds a certificate and key (use -f to replace)"
    exit 0
fi
mkdir -p "$dir"
chmod 0700 "$dir"
umask 077
tmpkey=$(mktemp "$dir/.server.key.XXXXXX")
tmpcrt=$(mktemp "$dir/.server.crt.XXXXXX")
trap 'rm -f "$tmpkey" "$tmpcrt"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 825 -subj "/CN=$name" \
    -keyout "$tmpkey" -out "$tmpcrt" 2>/dev/null
chmod 0600 "$tmpkey"
chmod 0644 "$tmpcrt"
mv -f "$tmpkey" "$dir/server.key"
mv -f "$tmpcrt" "$dir/server.crt"
trap - EXIT
echo "make-tls-credentials: wrote $dir/server.crt and $dir/server.key"
