#!/usr/bin/env bash
# Runs a test program with a private PulseAudio session (null sinks as speaker and microphone)
# and the Python participant's environment, and ends the session afterwards.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runtime="$(mktemp -d)"
cleanup() { "$here/pulse-session" stop "$runtime" >/dev/null 2>&1 || true; rm -rf "$runtime"; }
trap cleanup EXIT
eval "$("$here/pulse-session" start "$runtime")"
if [ -z "${HV_VOICE_PYTHON:-}" ] && [ -x "$root/.deps/voice-venv/bin/python" ]; then
  export HV_VOICE_PYTHON="$root/.deps/voice-venv/bin/python"
fi
"$@"
