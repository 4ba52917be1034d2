#!/usr/bin/env python3
"""Start-up time and idle memory of the service (see docs/performance.md).

Starts the executable in a fresh folder, polls GET / until it answers, reads
its memory from /proc a second later, and ends it; medians of 7 runs. Run it
inside private namespaces, since the port and the single-instance rule are
machine-wide:

    unshare --net --pid --fork --mount-proc \\
        bash -c 'ip link set lo up; bench/startup.py build-release/src/MervoxService'
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

REQUEST = b"GET / HTTP/1.1\r\nHost: 127.0.0.1:20190\r\nConnection: close\r\n\r\n"


def first_answer(process):
    while process.poll() is None:
        try:
            with socket.create_connection(("127.0.0.1", 20190), timeout=1) as s:
                s.sendall(REQUEST)
                if s.recv(4096).startswith(b"HTTP/1.1 200"):
                    return
        except OSError:
            time.sleep(0.0002)
    sys.exit("the service ended before it answered")


def memory_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
    with open(f"/proc/{pid}/smaps_rollup") as f:
        fields = {l.split(":")[0]: int(l.split()[1]) for l in f if l.endswith("kB\n")}
    return rss, fields["Pss"], fields["Private_Clean"] + fields["Private_Dirty"]


def main():
    exe = os.path.abspath(sys.argv[1])  # the service runs in a folder of its own
    times, rss, pss, private = [], [], [], []
    for _ in range(7):
        start = time.perf_counter()
        process = subprocess.Popen([exe], cwd=tempfile.mkdtemp(), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        first_answer(process)
        times.append((time.perf_counter() - start) * 1000)
        time.sleep(1)
        r, p, v = memory_kb(process.pid)
        rss.append(r), pss.append(p), private.append(v)
        process.terminate()
        process.wait()
    print("first answer: median %.1f ms, fastest %.1f ms" % (statistics.median(times), min(times)))
    print("memory: RSS %d kB, PSS %d kB, private %d kB (medians)" %
          (statistics.median(rss), statistics.median(pss), statistics.median(private)))


if __name__ == "__main__":
    main()
