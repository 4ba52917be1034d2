#!/usr/bin/env python3
"""The service's memory while many large request bodies come at once.

For each kind of request, starts the executable afresh in a folder of its
own, sends 24 requests at once, each with a 64 MiB body (or as given), and
samples the service's resident memory every 5 ms until every request has its
answer; then prints the peak (VmHWM) and the answers. It runs itself inside
private network, PID and mount namespaces, since the port and the
single-instance rule are machine-wide (root needed):

    bench/body_memory.py build-release/src/MervoxService [REQUESTS] [MiB]
"""
import collections
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

PORT = 20190
CHUNK = b"x" * (1 << 20)


def head(extra, length=None, chunked=False):
    lines = ["POST /device/serial/send HTTP/1.1", f"Host: 127.0.0.1:{PORT}", "Content-Type: text/plain"]
    lines += extra
    lines.append("Transfer-Encoding: chunked" if chunked else f"Content-Length: {length}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def one_request(extra, mib, chunked, answers):
    status = "no answer"
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=30) as s:
            s.sendall(head(extra, mib << 20, chunked))
            try:
                for _ in range(mib):
                    s.sendall(b"100000\r\n" + CHUNK + b"\r\n" if chunked else CHUNK)
                if chunked:
                    s.sendall(b"0\r\n\r\n")
            except OSError:
                pass  # refused and closed while sending: the answer is what counts
            data = b""
            while b"\r\n" not in data:
                more = s.recv(4096)
                if not more:
                    break
                data += more
            if data:
                status = data.split(b"\r\n")[0].decode(errors="replace")
    except OSError as e:
        status = f"{type(e).__name__}"
    answers.append(status)


def rss_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith(field + ":"))


def run(exe, name, extra, requests, mib, chunked=False):
    folder = tempfile.mkdtemp()
    service = subprocess.Popen([exe], cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(500):
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
                break
            except OSError:
                time.sleep(0.01)
        idle = rss_kb(service.pid, "VmRSS")
        answers = []
        threads = [threading.Thread(target=one_request, args=(extra, mib, chunked, answers)) for _ in range(requests)]
        start = time.monotonic()
        for t in threads:
            t.start()
        peak = idle
        while any(t.is_alive() for t in threads):
            peak = max(peak, rss_kb(service.pid, "VmRSS"))
            time.sleep(0.005)
        took = time.monotonic() - start
        hwm = rss_kb(service.pid, "VmHWM")
        counts = ", ".join(f"{n} x {s}" for s, n in collections.Counter(answers).items())
        print(f"{name}: {requests} x {mib} MiB: idle RSS {idle / 1024:.1f} MiB, peak RSS {max(peak, hwm) / 1024:.1f} MiB,"
              f" {took:.2f} s; answers: {counts}")
    finally:
        service.terminate()
        service.wait()


def main():
    exe = os.path.abspath(sys.argv[1])
    if os.environ.get("MERVOX_BENCH_INSIDE") != "1":
        os.execvp("unshare", ["unshare", "--net", "--pid", "--fork", "--mount-proc", "env", "MERVOX_BENCH_INSIDE=1",
                              "sh", "-c", 'ip link set lo up && exec "$0" "$@"', sys.executable, __file__, exe]
                  + sys.argv[2:])
    requests = int(sys.argv[2]) if len(sys.argv) > 2 else 24
    mib = int(sys.argv[3]) if len(sys.argv) > 3 else 64
    run(exe, "foreign page, no-cors text/plain", ["Origin: https://elsewhere.example"], requests, mib)
    run(exe, "another site's form, no Origin", ["Sec-Fetch-Site: cross-site"], requests, mib)
    run(exe, "allowed page, declared length", ["Origin: http://localhost:8000"], requests, mib)
    run(exe, "allowed page, chunked", ["Origin: http://localhost:8000"], requests, mib, chunked=True)
    run(exe, "allowed page, 7 MiB each (within the limit)", ["Origin: http://localhost:8000"], requests, 7)


if __name__ == "__main__":
    main()
