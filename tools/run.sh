#!/usr/bin/env bash
# Sets up the machine, builds what the server needs (not the tests), prepares a default machine state where
# none exists, and starts the signing server in the foreground (Ctrl-C stops it). The server says on this
# console its log file, the port it listens on and why it stopped. It runs once: to have it started again
# whenever it ends itself, install the systemd user unit (see the README).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
echo "run.sh: setting up the machine (the first run installs packages and builds the FIPS provider)" >&2
bash "$top/tools/setup.sh"
echo "run.sh: building the server" >&2
bash "$top/tools/build.sh" plain meridane-qiv meridane-reg meridane-certimport
exec bash "$top/tools/serve.sh" "$@"
