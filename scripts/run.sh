#!/usr/bin/env bash
# The main job: sets up, builds the release tree, starts the stand-in host
# with the driver folder and streams to the headset test client on loopback
# for ten seconds, one progress line a second from the host, the streaming
# server and the client. A sound server of the run's own plays a tone that
# the driver captures as desktop audio. The received video and audio are
# written to the run's folder and checked with ffprobe.
#   scripts/run.sh [--lan [--appdata DIR]] [--seconds N] [--no-build] [--tree DIR] [--port N]
#                  [--web-port N]
#   --lan       keeps the host and driver running for a headset on the local
#               network until interrupted (every interface, pairing rules on);
#               its settings and pairings stay in DIR (<tree>/lan-appdata)
#   --no-build  uses the tree as it is (the suite's own run of this script)
#   --port, --web-port  the streaming and management ports (free ones by
#               default on loopback; the driver's settings with --lan)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TREE="$ROOT/build/release"
SECONDS_TO_STREAM=10
LAN=0
BUILD=1
PORT=""
WEB_PORT=""
APPDATA=""
usage() {
  echo "usage: scripts/run.sh [--lan [--appdata DIR]] [--seconds N] [--no-build] [--tree DIR] [--port N]" \
    "[--web-port N]" >&2
  exit 2
}
while [[ $# -gt 0 ]]; do
  case "$1" in
    --lan) LAN=1 ;;
    --seconds) [[ $# -gt 1 ]] || usage; SECONDS_TO_STREAM="$2"; shift ;;
    --no-build) BUILD=0 ;;
    --tree) [[ $# -gt 1 ]] || usage; TREE="$2"; shift ;;
    --port) [[ $# -gt 1 ]] || usage; PORT="$2"; shift ;;
    --web-port) [[ $# -gt 1 ]] || usage; WEB_PORT="$2"; shift ;;
    --appdata) [[ $# -gt 1 ]] || usage; APPDATA="$2"; shift ;;
    *) usage ;;
  esac
  shift
done
for number in "$SECONDS_TO_STREAM" ${PORT:+"$PORT"} ${WEB_PORT:+"$WEB_PORT"}; do
  [[ "$number" =~ ^[0-9]+$ ]] || usage
done

if [[ $BUILD == 1 ]]; then
  bash "$ROOT/scripts/setup.sh"
  bash "$ROOT/scripts/build.sh" release
fi

BIN="$TREE/bin"
DRIVER="$TREE/driver_tarnvr"
# The host's path registry, where the driver finds its log folder.
write_paths() {
  mkdir -p "$LOCALAPPDATA/openvr" "$1"
  printf '{"config": [], "runtime": [], "log": ["%s"], "external_drivers": ["%s"]}\n' "$1" "$DRIVER" \
    > "$LOCALAPPDATA/openvr/openvrpaths.vrpath"
}

# A port free for TCP and UDP on loopback, below 32768: the management
# server's port setting goes no higher.
free_port() {
  python3 - <<'PY'
import random, socket
while True:
    port = random.randint(20000, 32767)
    try:
        for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
            with socket.socket(socket.AF_INET, kind) as s:
                s.bind(("127.0.0.1", port))
    except OSError:
        continue
    print(port)
    break
PY
}

if [[ $LAN == 1 ]]; then
  # A folder of its own that outlives the run, so pairings and settings
  # changed through the management server hold for the next one; never the
  # user's own folder, whose path registry a real host owns.
  export LOCALAPPDATA="${APPDATA:-$TREE/lan-appdata}"
  SETTINGS="$LOCALAPPDATA/Quorva/OpenVR/settings"
  mkdir -p "$SETTINGS"
  write_paths "$LOCALAPPDATA/logs"
  # Every interface for discovery, sessions and the management server; the
  # rest of the settings (pairing rules, ports) as they stand.
  python3 - "$SETTINGS/settings.json" "$PORT" "$WEB_PORT" <<'PY'
import json, os, sys
path, port, web_port = sys.argv[1:4]
settings = {}
if os.path.exists(path):
    with open(path) as f:
        settings = json.load(f)
headset = settings.setdefault("Headset", {})
application = settings.setdefault("Application", {})
headset["BindInterface"] = "*"
application["EnableManagementServer"] = True
if port:
    headset["Port"] = int(port)
if web_port:
    application["ManagementServerPort"] = int(web_port)
with open(path, "w") as f:
    json.dump(settings, f, indent=2)
PY
  unset TARNVR_MANAGEMENT_HOST TARNVR_STATISTICS_PORT
  echo "Host and driver run for a headset on the local network (discovery and the management server on"
  echo "every interface, the pairing rules of the settings in force); Ctrl-C stops them."
  echo "Settings: $SETTINGS/settings.json, log: $LOCALAPPDATA/logs/QuorvaWirelessVR.log"
  exec "$BIN/tarn-host" --driver "$DRIVER" --seconds 0
fi

RUN="$(mktemp -d "${TMPDIR:-/tmp}/tarnvr-run.XXXXXX")"
export LOCALAPPDATA="$RUN/appdata"
SETTINGS="$LOCALAPPDATA/Quorva/OpenVR/settings"
mkdir -p "$SETTINGS"
write_paths "$RUN/logs"

PORT=${PORT:-$(free_port)}
WEB_PORT=${WEB_PORT:-$(free_port)}
STATS_PORT=$(free_port)
printf '{"Headset": {"BindInterface": "127.0.0.1", "Port": %s}, "Application": {"EnableManagementServer": true, "ManagementServerPort": %s}}\n' \
  "$PORT" "$WEB_PORT" > "$SETTINGS/settings.json"
# The driver's management server on loopback only; the streaming server's
# own one (its statistics) runs for this run alone, always on loopback.
export TARNVR_MANAGEMENT_HOST=127.0.0.1
export TARNVR_STATISTICS_PORT=$STATS_PORT
# The shared status block (which headset streams) of this run alone: runs
# beside it on the machine keep theirs.
export TARNVR_STATUS_BLOCK="/TarnVR.Run.${RUN##*.}"

PIDS=()
PULSE_PID=""
cleanup() {
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  # The host shuts the driver down on SIGTERM: let it finish.
  for pid in "${PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  if [[ -n $PULSE_PID ]]; then
    kill "$PULSE_PID" 2>/dev/null || true
    wait "$PULSE_PID" 2>/dev/null || true
  fi
  rm -f "/dev/shm${TARNVR_STATUS_BLOCK}"
}
trap cleanup EXIT

# A sound server of the run's own: its socket, runtime and state folders are
# the run's, its only sink a null sink with a tone playing into it. The
# driver captures that sink's monitor as desktop audio.
start_sound_server() {
  local dir="$RUN/pulse"
  mkdir -p "$dir/run" "$dir/home" "$dir/state" "$dir/config"
  chmod 700 "$dir/run"
  cat > "$dir/server.pa" <<EOF
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=tarn_run_speakers
set-default-sink tarn_run_speakers
load-module module-sine sink=tarn_run_speakers frequency=440
EOF
  if ! command -v pulseaudio > /dev/null; then
    echo "No sound server: pulseaudio is not installed; streaming video only."
    return 1
  fi
  env -i PATH=/usr/bin:/bin HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run" \
    PULSE_STATE_PATH="$dir/state" XDG_CONFIG_HOME="$dir/config" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false --use-pid-file=false -F "$dir/server.pa" \
    --log-target=file:"$dir/server.log" > /dev/null 2>&1 &
  PULSE_PID=$!
  for _ in $(seq 100); do
    if pactl --server="unix:$dir/native" info > /dev/null 2>&1; then
      export PULSE_SERVER="unix:$dir/native"
      echo "Sound server of this run: $PULSE_SERVER, a 440 Hz tone playing into its null sink."
      return 0
    fi
    if ! kill -0 "$PULSE_PID" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  echo "No sound server: pulseaudio did not start (see $dir/server.log); streaming video only."
  kill "$PULSE_PID" 2>/dev/null || true
  wait "$PULSE_PID" 2>/dev/null || true
  PULSE_PID=""
  return 1
}
SOUND=0
if start_sound_server; then
  SOUND=1
fi

"$BIN/tarn-host" --driver "$DRIVER" --seconds $((SECONDS_TO_STREAM + 4)) > "$RUN/host.txt" 2> "$RUN/host-errors.txt" &
HOST=$!
PIDS+=("$HOST")
tail -n +1 -f "$RUN/host.txt" --pid=$HOST | grep --line-buffered '^host:' &
PIDS+=("$!")

# The streaming server's side, once a second from its statistics route:
# the video frames it sent a second ("VideoFpsTx", a stereo pair counted
# once, over its 3 s statistics window) and the bit rates it sent.
python3 - "$STATS_PORT" "$HOST" <<'EOF' &
import json, os, sys, time, urllib.request
port, host = sys.argv[1], int(sys.argv[2])
while True:
    time.sleep(1)
    try:
        os.kill(host, 0)
    except OSError:
        break
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/stats", timeout=0.5) as answer:
            stats = json.load(answer).get("stats", [])
    except (OSError, ValueError):
        continue
    if not stats:
        print("server: no user connected", flush=True)
    for user in stats:
        print(f"server: {user.get('VideoFpsTx', 0):.1f} frames/s sent (3 s mean), video "
              f"{user.get('BandwidthVideoOut', 0) / 1e6:.2f} Mbit/s, audio "
              f"{user.get('BandwidthAudioOut', 0) / 1e3:.1f} kbit/s", flush=True)
EOF
PIDS+=("$!")

sleep 1.5
# The driver's management server, as a browser on this machine reaches it.
MANAGEMENT=$(python3 -c 'import sys, urllib.request
try:
    print(urllib.request.urlopen(sys.argv[1], timeout=2).read().decode())
except OSError as error:
    print(error)' "http://127.0.0.1:$WEB_PORT/status")
echo "management: http://127.0.0.1:$WEB_PORT/status answers $MANAGEMENT"
CLIENT_STATUS=0
"$BIN/tarn-headset-client" --host 127.0.0.1 --port "$PORT" --stream "$SECONDS_TO_STREAM" \
  --video "$RUN/video.h264" --audio "$RUN/audio.mka" | tee "$RUN/client.txt" \
  | grep --line-buffered -E '^(client|hello: refused)' || CLIENT_STATUS=$?
HOST_STATUS=0
wait $HOST || HOST_STATUS=$?
sleep 0.2
cleanup
PIDS=()
PULSE_PID=""

# Frames and packets as ffprobe reads them from a file; empty when it cannot.
probe() {
  ffprobe -v error -count_frames -count_packets -select_streams "$2" \
    -show_entries stream=codec_name,nb_read_frames,nb_read_packets -of csv=p=0 "$1" 2> /dev/null | head -n 1
}
STATUS=0
echo
echo "The management server was on http://127.0.0.1:$WEB_PORT/ during the run."
VIDEO_PROBE=$(probe "$RUN/video.h264" v:0 || true)
VIDEO_FRAMES=$(cut -d, -f2 <<< "$VIDEO_PROBE")
if [[ -n $VIDEO_PROBE && ${VIDEO_FRAMES:-0} =~ ^[0-9]+$ && $VIDEO_FRAMES -gt 0 ]]; then
  echo "Received video: $RUN/video.h264 (ffprobe: ${VIDEO_PROBE%%,*}, $VIDEO_FRAMES frames)"
  echo "  play it with: ffplay $RUN/video.h264"
else
  echo "Received video: $RUN/video.h264, which ffprobe does not read as video" >&2
  STATUS=1
fi
AUDIO_PROBE=$(probe "$RUN/audio.mka" a:0 || true)
AUDIO_PACKETS=$(cut -d, -f3 <<< "$AUDIO_PROBE")
if [[ -n $AUDIO_PROBE && ${AUDIO_PACKETS:-0} =~ ^[0-9]+$ && $AUDIO_PACKETS -gt 0 ]]; then
  echo "Received desktop audio: $RUN/audio.mka (ffprobe: ${AUDIO_PROBE%%,*}, $AUDIO_PACKETS packets)"
  echo "  play it with: ffplay $RUN/audio.mka"
elif [[ $SOUND == 1 ]]; then
  echo "Received desktop audio: $RUN/audio.mka, in which ffprobe finds no audio packets" >&2
  STATUS=1
else
  echo "No desktop audio: this run had no sound server."
fi
echo "Driver log: $RUN/logs/QuorvaWirelessVR.log"
DECODED=$(sed -n 's/^client: done: [0-9]* frames received, \([0-9]*\) decoded.*/\1/p' "$RUN/client.txt")
if [[ ${DECODED:-0} == 0 ]]; then
  echo "The client decoded no video frame" >&2
  STATUS=1
fi
if [[ $CLIENT_STATUS != 0 ]]; then
  echo "The client exited with $CLIENT_STATUS" >&2
  STATUS=1
fi
if [[ $HOST_STATUS != 0 ]]; then
  echo "The host exited with $HOST_STATUS; see $RUN/host-errors.txt" >&2
  STATUS=1
fi
exit $STATUS
