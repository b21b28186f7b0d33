#!/usr/bin/env python3
"""Python's http.client against the management servers.

  request PORT METHOD PATH [BODY_FILE|-] [Name:Value ...]

prints the answer as one JSON line: status, reason, headers (lower-case
names) and body. Never waits without a bound.
"""
import http.client
import json
import sys

TIMEOUT = 5


def request(port, method, path, body_file="-", *headers):
    body = None
    if body_file != "-":
        with open(body_file, "rb") as source:
            body = source.read()
    fields = {}
    for header in headers:
        name, _, value = header.partition(":")
        fields[name] = value
    conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=TIMEOUT)
    try:
        conn.request(method, path, body=body, headers=fields)
        response = conn.getresponse()
        text = response.read().decode("latin-1")
        print(json.dumps({
            "status": response.status,
            "reason": response.reason,
            "headers": {name.lower(): value for name, value in response.getheaders()},
            "body": text,
        }))
    except (OSError, http.client.HTTPException) as error:
        print(json.dumps({"failed": type(error).__name__}))
    finally:
        conn.close()


if __name__ == "__main__":
    commands = {"request": request}
    commands[sys.argv[1]](*sys.argv[2:])
