#!/usr/bin/env python3
"""A real browser (Debian's headless Chromium) against the real program.

Driven over the DevTools protocol on --remote-debugging-pipe, with pages served
on loopback, inside network and PID namespaces of the test's own (the service's
port 20190 is machine-wide):

- a page from an allowed origin lists the ports, opens a pseudo-terminal board,
  gets what the board prints over /ws/device without loss or reordering, and
  sends a line back;
- a page from a foreign origin (a test host name mapped to 127.0.0.1) and a
  page on a rebinding host name (that name on the service's port) learn nothing
  and reach nothing: no port is opened, no browser started.

Usage: browser_test.py SERVICE_EXECUTABLE   (root: it makes namespaces; exit
77 means skipped)
"""

import ctypes
import http.server
import json
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

SKIP = 77
SERVICE_PORT = 20190
PAGE_PORT = 8000
ALLOWED = f"http://localhost:{PAGE_PORT}"
FOREIGN = f"http://evil.test:{PAGE_PORT}"
REBINDING = f"http://rebind.test:{SERVICE_PORT}"
SERVICE = f"http://127.0.0.1:{SERVICE_PORT}"
LINES = 2000

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def find_chromium():
    for path in ("/usr/lib/chromium/chromium", shutil.which("chromium") or ""):
        if path and os.access(path, os.X_OK):
            return path
    return None


# ---- the DevTools protocol over a pipe: NUL-terminated JSON both ways


class DevTools:
    # `flags`: the test's own, after the common ones.
    def __init__(self, chromium, profile,
                 flags=("--host-resolver-rules=MAP evil.test 127.0.0.1, MAP rebind.test 127.0.0.1",)):
        os.makedirs(profile, exist_ok=True)
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        args = [
            chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-dev-shm-usage", "--user-data-dir=" + profile, "--remote-debugging-pipe",
            *flags, "about:blank",
        ]
        # The browser reads commands on descriptor 3 and answers on 4.
        self.process = subprocess.Popen(
            ["/bin/bash", "-c", 'exec "$@" 3<&"$R" 4>&"$W"', "bash"] + args,
            env=dict(os.environ, R=str(to_browser_r), W=str(from_browser_w), HOME=profile),
            pass_fds=(to_browser_r, from_browser_w), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._next = 0
        self._answers = {}
        self._cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buffer = b""
        while True:
            chunk = os.read(self._from_browser, 65536)
            if not chunk:
                return
            buffer += chunk
            while b"\0" in buffer:
                raw, buffer = buffer.split(b"\0", 1)
                message = json.loads(raw)
                if "id" in message:
                    with self._cond:
                        self._answers[message["id"]] = message
                        self._cond.notify_all()

    def call(self, method, params=None, session=None, timeout=60):
        with self._cond:
            self._next += 1
            ident = self._next
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        with self._cond:
            if not self._cond.wait_for(lambda: ident in self._answers, timeout):
                raise RuntimeError(f"no answer to {method}")
            answer = self._answers.pop(ident)
        if "error" in answer:
            raise RuntimeError(f"{method}: {answer['error']}")
        return answer.get("result", {})

    def close(self):
        self.process.kill()
        self.process.wait()


class Page:
    def __init__(self, devtools):
        self.devtools = devtools
        target = devtools.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = devtools.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]

    def evaluate(self, expression, timeout=60):
        result = self.devtools.call("Runtime.evaluate", {
            "expression": expression, "awaitPromise": True, "returnByValue": True}, self.session, timeout)
        if "exceptionDetails" in result:
            raise RuntimeError(f"page script failed: {result['exceptionDetails']}")
        return result["result"].get("value")

    def open(self, url):
        self.devtools.call("Page.navigate", {"url": url}, self.session)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                if self.evaluate("location.href + ' ' + document.readyState") == url + " complete":
                    return
            except RuntimeError:
                pass  # the old document went away meanwhile
            time.sleep(0.05)
        raise RuntimeError(f"{url} did not load")


# ---- what the test watches: the board, its opens, the service's output


class Inotify:
    """Counts opens of one file (the board's device), by anyone."""

    IN_OPEN = 0x20

    def __init__(self, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, path.encode(), self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        self.count = 0

    def opens(self):
        while True:
            try:
                data = os.read(self.fd, 4096)
            except BlockingIOError:
                return self.count
            offset = 0
            while offset < len(data):
                name_len = int.from_bytes(data[offset + 12:offset + 16], "little")
                self.count += 1
                offset += 16 + name_len


class ServiceProcess:
    def __init__(self, executable, workdir):
        # A stand-in Google Chrome first on PATH, so that the program never
        # goes on to a real browser; it counts the launches.
        bin_dir = os.path.join(os.path.dirname(workdir), "bin")
        os.makedirs(bin_dir, exist_ok=True)
        self.launches_file = os.path.join(os.path.dirname(workdir), "launches")
        chrome = os.path.join(bin_dir, "google-chrome")
        with open(chrome, "w") as script:
            script.write("#!/bin/sh\necho \"$*\" >> '%s'\n" % self.launches_file)
        os.chmod(chrome, 0o755)
        env = dict(os.environ, PATH=bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
        self.process = subprocess.Popen([executable], cwd=workdir, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=env)
        self._output = b""
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                urllib.request.urlopen(SERVICE + "/", timeout=2).read()
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("the service did not come up")

    def _read(self):
        for line in self.process.stdout:
            with self._lock:
                self._output += line

    def output(self):
        with self._lock:
            return self._output.decode(errors="replace")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=30)


def post(path, record):
    """A local tool's request: no Origin, no browser metadata."""
    body = urllib.parse.urlencode({"d": json.dumps(record)}).encode()
    return urllib.request.urlopen(SERVICE + path, data=body, timeout=10).read().decode()


def port_held():
    return post("/device/serial/send", {"cmd": "probe"}) == "write port success"


def launches(service):
    try:
        with open(service.launches_file) as f:
            return len(f.readlines())
    except FileNotFoundError:
        return 0


def page_server(address, port, title="page"):
    """An HTTP server of blank pages on `address`:`port`, not yet serving."""
    body = b"<!doctype html><title>" + title.encode() + b"</title><body></body>"

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return http.server.ThreadingHTTPServer((address, port), Handler)


def serve_pages():
    server = page_server("127.0.0.1", PAGE_PORT)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# ---- the cases


def allowed_page(page, board, opens, service):
    # The watches see what they are for: the start-up launch, and the open
    # of the port (listing opens nothing).
    check(launches(service) == 1, "the service tried its one start-up browser launch")
    page.open(ALLOWED + "/page.html")
    before = opens.opens()
    listed = page.evaluate(f"fetch('{SERVICE}/device/serial/list').then(r => r.text())")
    check(listed == "COM3", f"an allowed page lists the ports ({listed!r})")
    check(opens.opens() == before, "listing opens nothing (the watch sees no open)")

    page.evaluate(f"""new Promise((ok, fail) => {{
        window.got = ''; window.ws = new WebSocket('ws://127.0.0.1:{SERVICE_PORT}/ws/device');
        ws.onmessage = e => {{ got += e.data; }};
        ws.onopen = () => ok(); ws.onerror = () => fail('no connection'); }})""")
    record = json.dumps({"port": "COM3", "baud": "115200"})
    opened = page.evaluate(f"""fetch('{SERVICE}/device/serial/open', {{method: 'POST',
        headers: {{'Content-Type': 'application/x-www-form-urlencoded'}},
        body: 'd=' + encodeURIComponent({json.dumps(record)})}}).then(r => r.text())""")
    check(opened == "open port success", f"it opens the board's port ({opened!r})")
    check(opens.opens() > before, "the watch sees the open")

    expected = "".join(f"line {i:05d} from the board\n" for i in range(LINES))
    data = expected.encode()
    for at in range(0, len(data), 1000):
        os.write(board, data[at:at + 1000])
    got = page.evaluate(f"""new Promise(ok => {{
        const end = Date.now() + 30000;
        (function wait() {{ if (got.length >= {len(expected)} || Date.now() > end) ok(got);
                            else setTimeout(wait, 20); }})(); }})""")
    check(got == expected, f"its {LINES} lines arrive whole and in order over /ws/device "
                           f"({len(got)} of {len(expected)} bytes)")

    page.evaluate("ws.send('hello board')")
    received = b""
    deadline = time.monotonic() + 10
    while b"\n" not in received and time.monotonic() < deadline:
        if select.select([board], [], [], 0.1)[0]:
            received += os.read(board, 4096)
    check(received == b"hello board\n", f"a line from the page reaches the board ({received!r})")

    closed = page.evaluate(f"""fetch('{SERVICE}/device/serial/close', {{method: 'POST',
        headers: {{'Content-Type': 'application/x-www-form-urlencoded'}},
        body: 'd=' + encodeURIComponent('{{}}')}}).then(r => r.text())""")
    check(closed == "close port success", "it closes the port")
    page.evaluate("ws.close()")


# What a hostile page tries: read the list, open the port, join the device
# connection, and plain <img> GETs (which carry no Origin).
HOSTILE_SCRIPT = """(async () => {
  const base = '%(base)s', ws_url = '%(ws)s';
  const out = {};
  out.list = await fetch(base + '/device/serial/list').then(async r => 'read:' + r.status + ':' + await r.text())
      .catch(() => 'blocked');
  out.open = await fetch(base + '/device/serial/open', {method: 'POST', mode: 'no-cors',
      headers: {'Content-Type': 'application/x-www-form-urlencoded'},
      body: 'd=' + encodeURIComponent('{"port":"COM3","baud":"115200"}')})
      .then(r => r.type === 'opaque' ? 'opaque' : 'read:' + r.status).catch(() => 'blocked');
  out.ws = await new Promise(ok => {
      const ws = new WebSocket(ws_url);
      ws.onopen = () => { ws.close(); ok('open'); };
      ws.onerror = () => ok('refused'); });
  for (const path of ['/open/chrome', '/device/serial/list']) {
    await new Promise(ok => { const img = new Image(); img.onload = img.onerror = ok;
                              img.src = base + path + '?' + Math.random(); });
  }
  return out;
})()"""


def hostile_page(page, url, base, ws_url, opens, service, name):
    page.open(url)
    before_opens, before_launches = opens.opens(), launches(service)
    out = page.evaluate(HOSTILE_SCRIPT % {"base": base, "ws": ws_url})
    check(out["list"] == "blocked" or out["list"].startswith("read:403"),
          f"{name}: cannot read the port list ({out['list']})")
    check(out["open"] in ("opaque", "blocked", "read:403"), f"{name}: learns nothing from an open ({out['open']})")
    check(out["ws"] == "refused", f"{name}: cannot join /ws/device ({out['ws']})")
    time.sleep(1)
    check(opens.opens() == before_opens, f"{name}: no port was opened (device opens: "
                                          f"{opens.opens() - before_opens})")
    check(not port_held(), f"{name}: the service holds no port")
    check(launches(service) == before_launches,
          f"{name}: no browser was started ({launches(service) - before_launches} launches)")


def rebinding_page(page, opens, service):
    page.open(REBINDING + "/")
    text = page.evaluate("document.body ? document.body.innerText : ''")
    check("Mervox" not in text, f"rebinding: the service's own page is not served ({text.strip()!r})")
    hostile_page(page, REBINDING + "/", "", f"ws://rebind.test:{SERVICE_PORT}/ws/device", opens, service,
                 "rebinding host name")


def run():
    chromium = find_chromium()
    if not chromium:
        print("chromium is not installed (scripts/install-deps.sh installs it)")
        return SKIP
    # The program starts Google Chrome where it finds it, before the stand-in
    # on PATH: this test must never start a real browser.
    for chrome in ("/opt/google/chrome/chrome", "/usr/bin/google-chrome-stable", "/usr/bin/google-chrome"):
        if os.path.exists(chrome) or shutil.which("google-chrome"):
            print("Google Chrome is installed; the program would start it")
            return SKIP
    # A /tmp of its own: the program's single-instance lock is there.
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/tmp"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    scratch = tempfile.mkdtemp(prefix="mervox browser ")
    devtools = service = None
    try:
        workdir = os.path.join(scratch, "Mervox Service")
        os.makedirs(os.path.join(workdir, "ports"))
        board, board_side = pty.openpty()
        board_path = os.ttyname(board_side)
        os.symlink(board_path, os.path.join(workdir, "ports", "COM3"))
        opens = Inotify(board_path)

        serve_pages()
        service = ServiceProcess(os.path.abspath(sys.argv[1]), workdir)
        devtools = DevTools(chromium, os.path.join(scratch, "profile"))
        page = Page(devtools)

        allowed_page(page, board, opens, service)
        hostile_page(page, FOREIGN + "/page.html", SERVICE, f"ws://127.0.0.1:{SERVICE_PORT}/ws/device", opens,
                     service, "foreign page")
        rebinding_page(page, opens, service)

        devtools.close()
        devtools = None
        check(service.stop() == 0, "the service ends with code 0 on SIGTERM")
        service = None
    finally:
        if devtools:
            devtools.close()
        if service:
            service.process.kill()
        shutil.rmtree(scratch, ignore_errors=True)
    print("FAILED: " + "; ".join(failures) if failures else "PASSED", flush=True)
    return 1 if failures else 0


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if os.environ.get("MERVOX_BROWSER_NAMESPACES") == "1":
        return run()
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("needs root and unshare for its namespaces")
        return SKIP
    # Own network, PID and mount namespaces: port 20190, the instance lock
    # and the process count are the test's own, and everything started ends
    # with it.
    env = dict(os.environ, MERVOX_BROWSER_NAMESPACES="1")
    return subprocess.run(["unshare", "--net", "--pid", "--mount", "--propagation", "private", "--fork",
                           "--mount-proc", sys.executable,
                           os.path.abspath(__file__), sys.argv[1]], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
