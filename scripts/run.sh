#!/usr/bin/env bash
# The main job: sets up, builds the release tree, starts the stand-in host
# with the driver folder and streams to the headset test client on loopback
# for ten seconds, one progress line a second from each side. The received
# video and desktop audio are written beside the run's settings.
#   scripts/run.sh [--lan] [--seconds N] [--no-build] [--tree DIR]
#   --lan       keeps the host and driver running for a headset on the local
#               network until interrupted (every interface, pairing rules on)
#   --no-build  uses the tree as it is (the suite's own run of this script)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TREE="$ROOT/build/release"
SECONDS_TO_STREAM=10
LAN=0
BUILD=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --lan) LAN=1 ;;
    --seconds) SECONDS_TO_STREAM="$2"; shift ;;
    --no-build) BUILD=0 ;;
    --tree) TREE="$2"; shift ;;
    *) echo "usage: scripts/run.sh [--lan] [--seconds N] [--no-build] [--tree DIR]" >&2; exit 2 ;;
  esac
  shift
done

if [[ $BUILD == 1 ]]; then
  bash "$ROOT/scripts/setup.sh"
  bash "$ROOT/scripts/build.sh" release
fi

BIN="$TREE/bin"
DRIVER="$TREE/driver_tarnvr"
RUN="$(mktemp -d "${TMPDIR:-/tmp}/tarnvr-run.XXXXXX")"
export LOCALAPPDATA="$RUN/appdata"
SETTINGS="$LOCALAPPDATA/Quorva/OpenVR/settings"
mkdir -p "$SETTINGS" "$LOCALAPPDATA/openvr" "$RUN/logs"
# The host's path registry: the driver logs into the run's folder.
printf '{"config": [], "runtime": [], "log": ["%s"], "external_drivers": ["%s"]}\n' "$RUN/logs" "$DRIVER" \
  > "$LOCALAPPDATA/openvr/openvrpaths.vrpath"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
PORT=$(free_port)
WEB_PORT=$(free_port)

if [[ $LAN == 1 ]]; then
  printf '{"Headset": {"BindInterface": "*"}, "Application": {"EnableManagementServer": true}}\n' \
    > "$SETTINGS/settings.json"
  echo "Host and driver run for a headset on the local network (discovery and the management server on"
  echo "every interface, the driver settings' pairing rules in force); Ctrl-C stops them."
  echo "Settings: $SETTINGS/settings.json, log: $RUN/logs/QuorvaWirelessVR.log"
  exec "$BIN/tarn-host" --driver "$DRIVER" --seconds 0
fi

printf '{"Headset": {"BindInterface": "127.0.0.1", "Port": %s}, "Application": {"EnableManagementServer": true, "ManagementServerPort": %s}}\n' \
  "$PORT" "$WEB_PORT" > "$SETTINGS/settings.json"
export TARNVR_MANAGEMENT_HOST=127.0.0.1

"$BIN/tarn-host" --driver "$DRIVER" --seconds $((SECONDS_TO_STREAM + 4)) > "$RUN/host.txt" 2> "$RUN/host-errors.txt" &
HOST=$!
trap 'kill $HOST 2>/dev/null || true' EXIT
tail -n +1 -f "$RUN/host.txt" --pid=$HOST | grep --line-buffered '^host:' &
sleep 1.5
CLIENT_STATUS=0
"$BIN/tarn-headset-client" --host 127.0.0.1 --port "$PORT" --stream "$SECONDS_TO_STREAM" \
  --video "$RUN/video.h264" --audio "$RUN/audio.bin" | grep --line-buffered -E '^(client|hello: refused)' \
  || CLIENT_STATUS=$?
HOST_STATUS=0
wait $HOST || HOST_STATUS=$?
trap - EXIT
sleep 0.2

echo
echo "Management server was on http://127.0.0.1:$WEB_PORT/ during the run."
echo "Received video (elementary stream): $RUN/video.h264"
echo "  play it with: ffplay $RUN/video.h264   (or ffprobe it)"
echo "Desktop audio messages as received: $RUN/audio.bin"
echo "Driver log: $RUN/logs/QuorvaWirelessVR.log"
if [[ $HOST_STATUS != 0 ]]; then
  echo "The host exited with $HOST_STATUS; see $RUN/host-errors.txt" >&2
  exit 1
fi
exit 0
