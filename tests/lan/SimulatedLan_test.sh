#!/usr/bin/env bash
# The stand-in host and the headset test client on a simulated LAN, as a
# headset meets the server: each in a network namespace of its own, the two
# joined by a switch with delay and jitter on the wire (two vde switches and
# a wirefilter between them) and loss on the client's link (nftables). The
# client finds the server by broadcast discovery, then streams.
#   SimulatedLan_test.sh TARN_HOST HEADSET_CLIENT DRIVER_FOLDER [any | address]
# The server listens on every interface of its namespace (any) or on its
# interface's address only (address), as the setting "BindInterface" says.
# Exits 77 (skipped) with the reason where namespaces, taps, nft or vde are
# missing. The namespaces are anonymous: each is held by a process of this
# run, nothing is made in the machine's own namespace, and both vanish with
# the processes when the run ends.
set -euo pipefail
HOST_PROGRAM="${1:?tarn-host}"
CLIENT_PROGRAM="${2:?tarn-headset-client}"
DRIVER="${3:?driver folder}"
BIND="${4:-any}"

STREAM_SECONDS=6
HOST_SECONDS=14
PORT=1235
ECHO_PORT=1300
LOSS_PERCENT=2
DELAY="5+2"  # wirefilter: 5 ms, plus or minus 2, each way
# Private to the namespaces; never routed anywhere else.
HOST_IP=10.77.0.1
CLIENT_IP=10.77.0.2

skip() {
  echo "SKIPPED: $*"
  exit 77
}

for tool in unshare nsenter ip nft vde_switch wirefilter python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done
[[ -c /dev/net/tun ]] || skip "no /dev/net/tun for the switch's tap interfaces"
unshare -n true 2>/dev/null || skip "network namespaces cannot be made here (unshare -n failed)"

RUN="$(mktemp -d "${TMPDIR:-/tmp}/tarnvr-lan.XXXXXX")"
PIDS=()
cleanup() {
  local status=$?
  set +e
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${PIDS[@]}"; do
    wait "$pid" 2>/dev/null
  done
  [[ -n ${TARNVR_LAN_KEEP:-} ]] || rm -rf "$RUN"
  exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAILED: $*"
  for log in host.txt host-errors.txt client.txt client-errors.txt nft.txt; do
    [[ -s $RUN/$log ]] && { echo "--- $log"; tail -n 40 "$RUN/$log"; }
  done
  # What the streaming server did with the frames (forced key frames, drops).
  if [[ -s $RUN/logs/QuorvaWirelessVR.log ]]; then
    echo "--- driver log, delivery lines"
    grep -E 'Forcing|Dropped|Timed-out|failed|Error' "$RUN/logs/QuorvaWirelessVR.log" | tail -n 40
  fi
  exit 1
}

# A namespace held by a sleeper of this run. Every process of the run lives
# at most this long, should the run itself be killed.
LIFE=$((HOST_SECONDS + 40))
SELF_NS="$(readlink /proc/self/ns/net)"
make_namespace() {
  unshare -n sleep "$LIFE" &
  local pid=$!
  PIDS+=("$pid")
  for _ in $(seq 100); do
    [[ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" != "$SELF_NS" ]] && break
    sleep 0.02
  done
  # Held open here, the namespace is entered through this descriptor: a
  # sleeper that ended cannot leave a reused process id to enter instead.
  exec {NS_FD}<"/proc/$pid/ns/net" || skip "a network namespace could not be opened"
  # Nothing below may run in the machine's own namespace.
  [[ "$(readlink "/proc/self/fd/$NS_FD")" != "$SELF_NS" ]] || skip "a network namespace could not be entered"
}
make_namespace; HOST_FD=$NS_FD
make_namespace; CLIENT_FD=$NS_FD
in_host() { nsenter --net="/proc/self/fd/$HOST_FD" -- "$@"; }
in_client() { nsenter --net="/proc/self/fd/$CLIENT_FD" -- "$@"; }

# The wire: a switch with a tap in each namespace, the two switches joined
# through the wirefilter. Each reads its console from a pipe whose writer
# this run ends, or which closes by itself after the run's longest life: none
# outlives a run that was killed.
console() {  # name: the pipe to read
  mkfifo "$RUN/$1.console"
  sleep "$LIFE" > "$RUN/$1.console" 2>/dev/null &
  PIDS+=($!)
  CONSOLE="$RUN/$1.console"
}
wait_for_switch() {  # in_host | in_client, its switch's folder
  for _ in $(seq 100); do
    [[ -S $2/ctl ]] && "$1" ip link show tap0 >/dev/null 2>&1 && return 0
    sleep 0.02
  done
  return 1
}
console switch-host
in_host vde_switch -s "$RUN/switch-host" -t tap0 < "$CONSOLE" > "$RUN/switch-host.txt" 2>&1 &
PIDS+=($!)
console switch-client
in_client vde_switch -s "$RUN/switch-client" -t tap0 < "$CONSOLE" > "$RUN/switch-client.txt" 2>&1 &
PIDS+=($!)
wait_for_switch in_host "$RUN/switch-host" && wait_for_switch in_client "$RUN/switch-client" ||
  skip "vde_switch could not make its tap interface: $(cat "$RUN"/switch-*.txt)"
console wirefilter
in_host wirefilter -v "$RUN/switch-host:$RUN/switch-client" -d "$DELAY" < "$CONSOLE" > "$RUN/wirefilter.txt" 2>&1 &
PIDS+=($!)
sleep 0.2
kill -0 "${PIDS[-1]}" 2>/dev/null || fail "wirefilter did not start: $(cat "$RUN/wirefilter.txt")"
in_host sh -c "ip link set lo up && ip addr add $HOST_IP/24 dev tap0 && ip link set tap0 txqueuelen 10000 up" ||
  fail "the host's interface could not be set up"
in_client sh -c "ip link set lo up && ip addr add $CLIENT_IP/24 dev tap0 && ip link set tap0 txqueuelen 10000 up" ||
  fail "the client's interface could not be set up"

# The switches are user-space forwarders that a loaded machine can leave
# unscheduled for a while: the taps queue as deep as a NIC's ring would, so
# a stall delays the link instead of failing every send with ENOBUFS.
# Loss on the client's link, both ways, frame by frame as on a radio link
# (a large datagram's IP fragments are lost one by one); the counters tell
# what was dropped and what passed. Kept from the loss: the direct hello and
# the server's hello answers (the first fragment of a message whose channel
# and opcode bytes are 0 and 7, or 0 and 0). The test client says its direct
# hello once, and a server whose answer was lost keeps that session, silent
# to the next hello, until it times out. The discovery broadcast is lost
# like anything else: the client repeats it.
in_client nft -f - <<EOF || skip "nftables cannot filter the link in a namespace here"
table netdev lan {
  chain input {
    type filter hook ingress device "tap0" priority 0; policy accept;
    ip saddr $HOST_IP ip frag-off & 0x1fff == 0 udp sport $PORT @th,112,32 0 @th,176,16 0x0000 counter accept
    ip saddr $HOST_IP numgen random mod 100 < $LOSS_PERCENT counter drop
    ip saddr $HOST_IP counter
  }
  chain output {
    type filter hook egress device "tap0" priority 0; policy accept;
    ip saddr $CLIENT_IP ip frag-off & 0x1fff == 0 udp dport $PORT @th,112,32 0 @th,176,16 0x0007 counter accept
    ip saddr $CLIENT_IP numgen random mod 100 < $LOSS_PERCENT counter drop
    ip saddr $CLIENT_IP counter
  }
}
EOF

# The delay and jitter, seen from the client: twenty round trips.
in_host timeout 5 python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[2])))
while True:
    data, peer = s.recvfrom(64)
    s.sendto(data, peer)' "$HOST_IP" "$ECHO_PORT" &
PIDS+=($!)
sleep 0.3
ROUND_TRIPS="$(in_client python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.5)
times = []
for i in range(21):
    start = time.monotonic()
    s.sendto(b"x", (sys.argv[1], int(sys.argv[2])))
    try:
        s.recvfrom(64)
        times.append((time.monotonic() - start) * 1000)
    except socket.timeout:
        pass
times = times[1:]  # the first waits for address resolution
print("%d %.1f %.1f" % (len(times), min(times), max(times)) if times else "0 0 0")' "$HOST_IP" "$ECHO_PORT")"
read -r TRIPS RTT_MIN RTT_MAX <<<"$ROUND_TRIPS"
echo "lan: $TRIPS round trips, ${RTT_MIN}..${RTT_MAX} ms (wirefilter delay ${DELAY} ms each way)"
[[ $TRIPS -gt 10 ]] || fail "the link carries no round trips"
python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) >= 5.0 else 1)' "$RTT_MIN" ||
  fail "round trips of ${RTT_MIN} ms: the wirefilter delays nothing"

# The host with the driver folder, listening for a headset on the network.
export LOCALAPPDATA="$RUN/appdata"
SETTINGS="$LOCALAPPDATA/Quorva/OpenVR/settings"
mkdir -p "$SETTINGS" "$LOCALAPPDATA/openvr" "$RUN/logs"
printf '{"config": [], "runtime": [], "log": ["%s"], "external_drivers": ["%s"]}\n' "$RUN/logs" "$DRIVER" \
  > "$LOCALAPPDATA/openvr/openvrpaths.vrpath"
BIND_INTERFACE='*'
[[ $BIND == address ]] && BIND_INTERFACE=$HOST_IP
printf '{"Headset": {"BindInterface": "%s", "Port": %s}}\n' "$BIND_INTERFACE" "$PORT" > "$SETTINGS/settings.json"

in_host "$HOST_PROGRAM" --driver "$DRIVER" --seconds "$HOST_SECONDS" > "$RUN/host.txt" 2> "$RUN/host-errors.txt" &
HOST_PID=$!
PIDS+=("$HOST_PID")
for _ in $(seq 100); do
  grep -q "^host: device added '/hmd'" "$RUN/host.txt" && break
  kill -0 "$HOST_PID" 2>/dev/null || fail "the host ended before its headset was added"
  sleep 0.1
done
grep -q "^host: device added '/hmd'" "$RUN/host.txt" || fail "the host added no headset in 10 s"

# The client knows only the port: the server is found by broadcast.
in_client "$CLIENT_PROGRAM" --broadcast --port "$PORT" --stream "$STREAM_SECONDS" --video "$RUN/video.h264" \
  > "$RUN/client.txt" 2> "$RUN/client-errors.txt" &
CLIENT_PID=$!
PIDS+=("$CLIENT_PID")

# Bounded: both programs end by themselves well within this.
wait_for() {  # pid, seconds
  local deadline=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    ((SECONDS < deadline)) || return 124
    sleep 0.1
  done
  local status=0
  wait "$1" || status=$?
  return $status
}
CLIENT_STATUS=0
wait_for "$CLIENT_PID" $((STREAM_SECONDS + 15)) || CLIENT_STATUS=$?
HOST_STATUS=0
wait_for "$HOST_PID" $((HOST_SECONDS + 10)) || HOST_STATUS=$?
in_client nft list table netdev lan > "$RUN/nft.txt" 2>&1 || true
grep -E '^(broadcast discovery|hello|client)' "$RUN/client.txt" | cut -c1-160 || true
grep -E '^host: (.* poses received|clean shutdown)' "$RUN/host.txt" | tail -n 2 || true

# Frames dropped, passed and kept from the loss, server to client and back.
counts() {  # chain: "dropped passed kept"
  awk -v chain="$1" '$1 == "chain" { in_chain = ($2 == chain) }
    in_chain && /counter packets/ {
      for (i = 1; i <= NF; ++i) if ($i == "packets") n = $(i + 1)
      if (/ drop/) d += n; else if (/ accept/) k += n; else p += n
    }
    END { print d + 0, p + 0, k + 0 }' "$RUN/nft.txt"
}
read -r DROPPED_IN PASSED_IN KEPT_IN <<<"$(counts input)"
read -r DROPPED_OUT PASSED_OUT KEPT_OUT <<<"$(counts output)"
echo "lan: nftables dropped $DROPPED_IN of $((DROPPED_IN + PASSED_IN)) frames to the client," \
  "$DROPPED_OUT of $((DROPPED_OUT + PASSED_OUT)) from it; kept from the loss: $KEPT_IN hello answers," \
  "$KEPT_OUT direct hellos"

[[ $CLIENT_STATUS == 0 ]] || fail "the client exited with $CLIENT_STATUS"
[[ $HOST_STATUS == 0 ]] || fail "the host exited with $HOST_STATUS"
grep -q "^broadcast discovery: server '.*' at $HOST_IP port $PORT$" "$RUN/client.txt" ||
  fail "the client did not find the server at $HOST_IP by broadcast"
grep -q '^hello: accepted' "$RUN/client.txt" || fail "the direct hello was not accepted"
grep -q '^host: clean shutdown' "$RUN/host.txt" || fail "the host did not shut down cleanly"
# Both ways together: a slow tree may send the client only a few hundred.
((DROPPED_IN + DROPPED_OUT > 0)) || fail "no frame was dropped: the loss is not on the link"
((KEPT_OUT == 1 && KEPT_IN >= 2)) || fail "the handshake was not told from the stream ($KEPT_OUT hellos, $KEPT_IN answers)"

# Frames decode and poses arrive through the whole stream, not only at its
# start: the last second of each side's progress still moves.
DONE_LINE="$(grep '^client: done:' "$RUN/client.txt")" || fail "the client gave no summary"
DECODED="$(sed -E 's/.* ([0-9]+) decoded.*/\1/' <<<"$DONE_LINE")"
# A sanitizer tree on a busy machine encodes a few frames a second only.
((DECODED >= 2 * STREAM_SECONDS)) || fail "only $DECODED frames decoded in $STREAM_SECONDS s"
mapfile -t PROGRESS < <(grep -E '^client: [0-9]+ frames received' "$RUN/client.txt")
((${#PROGRESS[@]} >= 3)) || fail "the client reported ${#PROGRESS[@]} seconds of progress"
decoded_at() { sed -E 's/^client: [0-9]+ frames received, ([0-9]+) decoded.*/\1/' <<<"$1"; }
poses_at() { sed -E 's/.* ([0-9]+) poses sent.*/\1/' <<<"$1"; }
LAST="${PROGRESS[-1]}"
BEFORE="${PROGRESS[-2]}"
(($(decoded_at "$LAST") > $(decoded_at "$BEFORE"))) || fail "no frame decoded in the stream's last second"
(($(poses_at "$LAST") > $(poses_at "$BEFORE"))) || fail "no pose sent in the stream's last second"
mapfile -t HOST_POSES < <(sed -nE 's/^host: .* ([0-9]+) poses received$/\1/p' "$RUN/host.txt")
((${#HOST_POSES[@]} >= 2)) || fail "the host reported no poses"
MOST_POSES=0
GROWING=0
for n in "${HOST_POSES[@]}"; do
  ((n > MOST_POSES)) && GROWING=$((GROWING + 1)) && MOST_POSES=$n
done
((MOST_POSES >= 30 * STREAM_SECONDS)) || fail "the host received only $MOST_POSES poses"
((GROWING >= STREAM_SECONDS - 1)) || fail "poses reached the host in $GROWING seconds only"
echo "lan: $DECODED frames decoded, $MOST_POSES poses received by the host"
echo "PASSED"
