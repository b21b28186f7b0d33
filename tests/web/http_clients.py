#!/usr/bin/env python3
"""Real HTTP clients (Python's http.client) for the web server tests.

Each command prints one line of "key=value" words for the test to check and
never waits without a bound.
"""
import http.client
import socket
import struct
import sys
import time

TIMEOUT = 5


def connection(port):
    return http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)


def get(port, path, headers=None):
    """status=<code> body=<text>, or failed=<error> when no answer came."""
    conn = connection(port)
    try:
        conn.request("GET", path, headers=headers or {})
        response = conn.getresponse()
        body = response.read().decode("latin-1")
        print("status=%d body=%s" % (response.status, body.replace(" ", "_")))
    except (OSError, http.client.HTTPException) as error:
        print("failed=%s" % type(error).__name__)
    finally:
        conn.close()


def big_header(port, size):
    conn = connection(port)
    try:
        conn.putrequest("GET", "/status")
        conn.putheader("X-Big", "a" * size)
        conn.endheaders()
        response = conn.getresponse()
        print("status=%d" % response.status)
    except (OSError, http.client.HTTPException) as error:
        print("failed=%s" % type(error).__name__)
    finally:
        conn.close()


def reset_before_reading(port):
    """Sends a request and resets the connection before the answer is read."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    sock.sendall(b"GET /status HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n")
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()
    print("reset=1")


def idle_then_new(port, count):
    """Keeps count connections alive after one request each, then times a new client."""
    idle = []
    for _ in range(count):
        conn = connection(port)
        conn.request("GET", "/status", headers={"Connection": "keep-alive"})
        response = conn.getresponse()
        response.read()
        if response.status != 200:
            print("idle_failed=%d" % response.status)
            return
        idle.append(conn)
    start = time.monotonic()
    conn = connection(port)
    conn.request("GET", "/status")
    response = conn.getresponse()
    response.read()
    elapsed = time.monotonic() - start
    print("status=%d seconds=%.3f" % (response.status, elapsed))
    for conn in idle:
        conn.close()


def retry_get(port, bound):
    """Asks until answered or the bound passes: a refused connection is tried again."""
    deadline = time.monotonic() + bound
    attempts = 0
    while time.monotonic() < deadline:
        attempts += 1
        conn = connection(port)
        try:
            conn.request("GET", "/status")
            response = conn.getresponse()
            response.read()
            print("status=%d attempts=%d" % (response.status, attempts))
            return
        except (OSError, http.client.HTTPException):
            time.sleep(0.02)
        finally:
            conn.close()
    print("failed=bound attempts=%d" % attempts)


def main():
    command, port = sys.argv[1], int(sys.argv[2])
    if command == "get":
        get(port, sys.argv[3])
    elif command == "big-header":
        big_header(port, int(sys.argv[3]))
    elif command == "reset":
        reset_before_reading(port)
    elif command == "idle-then-new":
        idle_then_new(port, int(sys.argv[3]))
    elif command == "retry-get":
        retry_get(port, float(sys.argv[3]))
    else:
        print("unknown=%s" % command)
        sys.exit(2)


if __name__ == "__main__":
    main()
