#!/usr/bin/env python3
"""Headless Chromium against the driver's management page, driven over the
DevTools pipe (no port of its own).

  toggle URL

loads the page, waits until it has shown what the server answered, reads the
shown texts, clicks the pairing-mode toggle, waits again and reads them once
more. Prints one JSON line: {"before": {...}, "after": {...}}, or {"skip":
reason} when no browser can start here. Bounded in time throughout.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DEADLINE_SECONDS = 40
SHOWN = ["host", "network", "port", "in-use", "active", "pairing-state", "paired-only", "message"]


def find_browser():
    for name in ("chromium-headless-shell", "chromium"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Browser:
    def __init__(self, path, deadline):
        self.deadline = deadline
        self.profile = tempfile.mkdtemp(prefix="tarn-browser-")
        commands_read, self.commands = os.pipe()
        self.replies, replies_write = os.pipe()
        args = [path, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + self.profile,
                "--remote-debugging-pipe", "about:blank"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # the browser refuses to start as root without it

        # The browser reads commands on its descriptor 3 and answers on 4.
        # Every other descriptor of ours closes when it starts.
        def map_pipes():
            reply = os.dup(replies_write)
            os.dup2(commands_read, 3)
            os.dup2(reply, 4)
            os.set_inheritable(3, True)
            os.set_inheritable(4, True)

        # A session of its own, so that closing ends its helper processes too.
        self.process = subprocess.Popen(args, close_fds=False, preexec_fn=map_pipes, start_new_session=True,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(commands_read)
        os.close(replies_write)
        os.set_blocking(self.replies, False)
        self.pending = b""
        self.next_id = 0
        self.session = None

    def close(self):
        try:
            os.close(self.commands)
        except OSError:
            pass
        for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
            try:
                os.killpg(self.process.pid, sig)
            except ProcessLookupError:
                break
            try:
                self.process.wait(timeout=wait)
                break
            except subprocess.TimeoutExpired:
                continue
        os.close(self.replies)
        # Helpers may still write to the profile as they go: try a few times.
        for _ in range(20):
            shutil.rmtree(self.profile, ignore_errors=True)
            if not os.path.exists(self.profile):
                break
            time.sleep(0.05)

    def left(self):
        return self.deadline - time.monotonic()

    def read_message(self):
        import select
        while b"\0" not in self.pending:
            if self.left() <= 0:
                raise TimeoutError("no answer from the browser in time")
            ready, _, _ = select.select([self.replies], [], [], min(self.left(), 0.5))
            if not ready:
                if self.process.poll() is not None:
                    raise RuntimeError("the browser exited with %d" % self.process.returncode)
                continue
            chunk = os.read(self.replies, 65536)
            if not chunk:
                raise RuntimeError("the browser closed its pipe")
            self.pending += chunk
        message, _, self.pending = self.pending.partition(b"\0")
        return json.loads(message)

    def call(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        while True:
            reply = self.read_message()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})

    def attach(self):
        targets = self.call("Target.getTargets", session=False)["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True},
                                 session=False)["sessionId"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        return result.get("result", {}).get("value")

    def wait_for(self, expression):
        while self.left() > 0:
            if self.evaluate(expression):
                return True
            time.sleep(0.05)
        return False

    def shown(self):
        return {name: self.evaluate("document.getElementById(%s).textContent" % json.dumps(name)) for name in SHOWN}


def toggle(url):
    path = find_browser()
    if not path:
        print(json.dumps({"skip": "neither chromium-headless-shell nor chromium is installed"}))
        return
    deadline = time.monotonic() + DEADLINE_SECONDS
    try:
        browser = Browser(path, deadline)
    except OSError as error:
        print(json.dumps({"skip": "the browser cannot start: %s" % error}))
        return
    try:
        try:
            browser.attach()
        except (RuntimeError, TimeoutError, StopIteration) as error:
            print(json.dumps({"skip": "the browser did not start: %s" % error}))
            return
        browser.call("Page.navigate", {"url": url})
        ready = "document.body && document.body.dataset.ready === '1'"
        if not browser.wait_for(ready):
            print(json.dumps({"failed": "the page never showed the server's answers"}))
            return
        before = browser.shown()
        browser.evaluate("document.getElementById('pairing-toggle').click()")
        changed = "%s && document.getElementById('pairing-state').textContent !== %s" % (
            ready, json.dumps(before["pairing-state"]))
        browser.wait_for(changed)
        print(json.dumps({"before": before, "after": browser.shown()}))
    finally:
        browser.close()


if __name__ == "__main__":
    {"toggle": toggle}[sys.argv[1]](*sys.argv[2:])
