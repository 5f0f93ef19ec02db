#!/usr/bin/env bash
# Runs a command while the local HTTPS update server (update_server.py)
# serves, with AMBRELLE_UPDATE_SERVER holding the server's ready file. The
# server's certificate authority lives in a throwaway folder and is trusted
# only by the clients the tests point at it.
#   with_update_server.sh RUNNING_VERSION COMMAND [ARG...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
version="$1"
shift
work="$(mktemp -d)"
python3 "$here/update_server.py" "$work/server" "$version" "$work/ready.json" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 600); do
  [ -f "$work/ready.json" ] && break
  kill -0 "$server" 2>/dev/null || { echo "the update server did not start" >&2; exit 1; }
  sleep 0.1
done
[ -f "$work/ready.json" ] || { echo "the update server did not start in time" >&2; exit 1; }
export AMBRELLE_UPDATE_SERVER="$work/ready.json"
"$@"
