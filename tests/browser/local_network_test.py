#!/usr/bin/env python3
"""The browser's local-network gate, with Debian's headless Chromium and the
real program, inside network, PID and mount namespaces of the test's own:

- a page of the platform (https://www.mervox.com, an allowed origin) served
  from a public test address (203.0.113.10, on this namespace's loopback
  device; the name mapped there by --host-resolver-rules) cannot fetch from
  the service on 127.0.0.1 nor open /ws/code while no policy lets it, and the
  service never hears of it;
- with the policy file that the browser-policy package installs (made by
  packaging/browser_policy.py from the build's allowed origins) in
  /etc/chromium/policies/managed (a test folder bind-mounted over /etc/chromium
  in the private mount namespace: nothing on the machine changes), the same
  page fetches and opens /ws/code, and the report names its origin and the
  policy;
- the policy takes no more than the allowed origins: the same host on
  another port (not an allowed origin) is still held at the gate;
- an admin's file that sets the same lists and sorts after ours is the one
  the browser takes, and the report reads it so too.

Usage: local_network_test.py SERVICE_EXECUTABLE ALLOWED_ORIGINS  (root; exit
77 means skipped)
"""

import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_test import SKIP, DevTools, Page, ServiceProcess, find_chromium, page_server  # noqa: E402

SERVICE = "http://127.0.0.1:20190"
PUBLIC_ADDRESS = "203.0.113.10"
PAGE = "https://www.mervox.com"
OTHER_PORT_PAGE = "https://www.mervox.com:8443"
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def serve_https(port, certificate, key):
    server = page_server(PUBLIC_ADDRESS, port, "platform")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# What a platform page does: a fetch (no-cors, so that only the gate can
# stop it) and a /ws/code connection.
PROBE = """(async () => {
  const out = {};
  out.fetch = await fetch('%(service)s/device/serial/list', {mode: 'no-cors'})
      .then(r => 'reached').catch(e => 'blocked: ' + e.message);
  out.ws = await new Promise(ok => {
      const ws = new WebSocket('ws://127.0.0.1:20190/ws/code');
      ws.onopen = () => { ws.close(); ok('open'); };
      ws.onerror = () => ok('failed'); });
  return out;
})()""" % {"service": SERVICE}


def probe(chromium, profile, url):
    devtools = DevTools(chromium, profile, [
        "--ignore-certificate-errors",
        f"--host-resolver-rules=MAP www.mervox.com {PUBLIC_ADDRESS}"])
    try:
        page = Page(devtools)
        page.open(url + "/")
        return page.evaluate(PROBE)
    finally:
        devtools.close()


def report():
    return urllib.request.urlopen(SERVICE + "/status", timeout=30).read().decode()


def run(executable, origins):
    chromium = find_chromium()
    # A /tmp of its own: the program's single-instance lock is there, so
    # another instance on the machine neither stops this one nor is stopped.
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/tmp"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "addr", "add", PUBLIC_ADDRESS + "/32", "dev", "lo"], check=True)
    scratch = tempfile.mkdtemp(prefix="mervox gate ")
    service = None
    try:
        # Chromium's /etc/chromium, as the test's own, with an empty policy folder.
        etc = os.path.join(scratch, "etc-chromium")
        managed = os.path.join(etc, "policies", "managed")
        os.makedirs(managed)
        for name in os.listdir("/etc/chromium"):
            if name != "policies":
                shutil.copy2(os.path.join("/etc/chromium", name), etc)
        subprocess.run(["mount", "--bind", etc, "/etc/chromium"], check=True)

        certificate, key = os.path.join(scratch, "cert.pem"), os.path.join(scratch, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=www.mervox.com", "-addext", "subjectAltName=DNS:www.mervox.com", "-keyout", key,
                        "-out", certificate], check=True, capture_output=True)
        serve_https(443, certificate, key)
        serve_https(8443, certificate, key)

        workdir = os.path.join(scratch, "Mervox Service")
        os.makedirs(os.path.join(workdir, "ports"))
        service = ServiceProcess(executable, workdir)

        out = probe(chromium, os.path.join(scratch, "profile-1"), PAGE)
        check(out["fetch"].startswith("blocked"), f"without a policy the page's fetch is held at the gate ({out['fetch']})")
        check(out["ws"] == "failed", f"without a policy it cannot open /ws/code ({out['ws']})")
        text = report()
        check("no page has reached the service since start" in text, "the service never heard of it")
        check("Chromium (installed; /etc/chromium/policies/managed): no policy lets the platform's pages through"
              in text, "the report says Chromium's policy does not let the pages through")
        check("Advice: Chromium will ask" in text, "and advises the policy")

        policy = subprocess.run([sys.executable, os.path.join(TOP, "packaging", "browser_policy.py"),
                                 "chromium-json", origins], check=True, capture_output=True, text=True).stdout
        with open(os.path.join(managed, "00-mervox-service.json"), "w") as f:
            f.write(policy)
        print("policy file:", json.dumps(json.loads(policy)), flush=True)

        out = probe(chromium, os.path.join(scratch, "profile-2"), PAGE)
        check(out["fetch"] == "reached", f"with the policy the page's fetch reaches the service ({out['fetch']})")
        check(out["ws"] == "open", f"with the policy it opens /ws/code ({out['ws']})")
        text = report()
        check("Last page that reached the service: " + PAGE + " at " in text, "the report names the page's origin")
        check("Chromium (installed; /etc/chromium/policies/managed): its policy lets the platform's pages through"
              in text, "and Chromium's policy")

        out = probe(chromium, os.path.join(scratch, "profile-3"), OTHER_PORT_PAGE)
        check(out["fetch"].startswith("blocked"),
              f"the policy takes no other port of the platform's host ({out['fetch']})")

        # An admin's file that sets the same lists and sorts after ours: the
        # browser takes them from that file alone, and the report says so.
        with open(os.path.join(managed, "z-school.json"), "w") as f:
            json.dump({"LoopbackNetworkAllowedForUrls": ["https://school.example"],
                       "LocalNetworkAccessAllowedForUrls": ["https://school.example"]}, f)
        out = probe(chromium, os.path.join(scratch, "profile-4"), PAGE)
        check(out["fetch"].startswith("blocked") and out["ws"] == "failed",
              f"an admin's later file that sets the same lists wins in the browser ({out})")
        check("Chromium (installed; /etc/chromium/policies/managed): no policy lets the platform's pages through"
              in report(), "and in the report")

        check(service.stop() == 0, "the service ends with code 0")
        service = None
    finally:
        if service:
            service.process.kill()
        subprocess.run(["umount", "/etc/chromium"], capture_output=True)
        shutil.rmtree(scratch, ignore_errors=True)
    print("FAILED: " + "; ".join(failures) if failures else "PASSED", flush=True)
    return 1 if failures else 0


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    if os.environ.get("MERVOX_GATE_NAMESPACES") == "1":
        return run(os.path.abspath(sys.argv[1]), sys.argv[2])
    if not find_chromium():
        print("chromium is not installed (scripts/install-deps.sh installs it)")
        return SKIP
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("openssl"):
        print("needs root, unshare and openssl")
        return SKIP
    if not os.path.isdir("/etc/chromium"):
        print("no /etc/chromium to put a test folder over")
        return SKIP
    for chrome in ("/opt/google/chrome/chrome", "/usr/bin/google-chrome-stable", "/usr/bin/google-chrome"):
        if os.path.exists(chrome) or shutil.which("google-chrome"):
            print("Google Chrome is installed; the program would start it")
            return SKIP
    env = dict(os.environ, MERVOX_GATE_NAMESPACES="1")
    return subprocess.run(["unshare", "--net", "--pid", "--mount", "--propagation", "private", "--fork",
                           "--mount-proc", sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                          env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
