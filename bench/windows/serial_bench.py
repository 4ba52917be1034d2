"""The Windows serial path under Wine, on the Windows tests' pty rig (COM3 is
the service's end, /dev/ttyMV1 the board's; see tests/windows/wine-run.sh):

- throughput: MEGABYTES of numbered 64-byte lines from the board to a
  /ws/device page of the real MervoxService.exe, against the plain copy
  (com_tcp_copy.exe: 1 KiB reads of COM3, each written to a loopback TCP
  socket by the thread that read it), in ROUNDS rounds taking turns; the
  ratio is the median of the rounds' ratios. Every byte is checked.
- wake-ups: the service's context switches per second (all its threads,
  /proc/PID/task/*/status) over SECONDS with the port open, a page
  connected and the board silent.

Run inside wine-run.sh (bench/windows/run.sh does):
    serial_bench.py BUILD_DIR [MEGABYTES=16] [ROUNDS=5] [SECONDS=10]
MERVOX_WINE_SERVICE_EXE, when set, names another MervoxService.exe to
measure (an older build, say) against the same plain copy.
"""
import base64
import os
import socket
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

BUILD = sys.argv[1]
MEGABYTES = int(sys.argv[2]) if len(sys.argv) > 2 else 16
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
SECONDS = float(sys.argv[4]) if len(sys.argv) > 4 else 10
BOARD = "/dev/ttyMV1"
SERVICE_PORT = 20190
COPY_PORT = 20300


def board_bytes(total):
    lines = []
    size = 0
    i = 0
    while size < total:
        line = ("%d " % i).encode().ljust(63, b"x") + b"\n"
        lines.append(line)
        size += len(line)
        i += 1
    return b"".join(lines)[:total]


DATA = board_bytes(MEGABYTES << 20)


def write_board(data):
    fd = os.open(BOARD, os.O_WRONLY | os.O_NOCTTY)
    view = memoryview(data)
    while view:
        n = os.write(fd, view[:4096])
        view = view[n:]
    os.close(fd)


def drain_board_input():
    # What an earlier round left in the pair is read away.
    fd = os.open(BOARD, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        while os.read(fd, 65536):
            pass
    except BlockingIOError:
        pass
    os.close(fd)


def plain_round(mode=None):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", COPY_PORT))
    listener.listen(1)
    copy = subprocess.Popen(["wine", os.path.join(BUILD, "bench/windows/com_tcp_copy.exe"), "COM3",
                             str(COPY_PORT), str(len(DATA))] + ([mode] if mode else []), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    conn, _ = listener.accept()
    assert conn.recv(1) == b"R"
    got = bytearray()
    start = time.monotonic()
    board = threading.Thread(target=write_board, args=(DATA,))
    board.start()
    while len(got) < len(DATA):
        chunk = conn.recv(1 << 16)
        if not chunk:
            break
        got += chunk
    took = time.monotonic() - start
    board.join()
    conn.close()
    listener.close()
    copy.wait()
    assert bytes(got) == DATA, "the plain copy lost or reordered bytes"
    return len(DATA) / took / 1e6


def http(method, target, body=b"", headers=None):
    s = socket.create_connection(("127.0.0.1", SERVICE_PORT))
    head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\nContent-Length: %d\r\n" % (
        method, target, SERVICE_PORT, len(body))
    for k, v in (headers or {}).items():
        head += "%s: %s\r\n" % (k, v)
    s.sendall(head.encode() + b"\r\n" + body)
    reply = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        reply += chunk
    s.close()
    return reply.split(b"\r\n\r\n", 1)[-1]


def serial_request(action, record):
    body = ("d=" + urllib.parse.quote(record)).encode()
    return http("POST", "/device/serial/" + action, body, {"Content-Type": "application/x-www-form-urlencoded"})


class Page:
    """A /ws/device page: reads whole frames out of large reads."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", SERVICE_PORT))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /ws/device HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
                           "Origin: http://localhost:8080\r\n\r\n" % (SERVICE_PORT, key)).encode())
        self.pending = b""
        while b"\r\n\r\n" not in self.pending:
            self.pending += self.sock.recv(4096)
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        assert b" 101 " in head.split(b"\r\n")[0], head

    def receive(self, total):
        """Payload bytes of text messages until `total`, in order."""
        got = bytearray()
        buf = bytearray(self.pending)
        pos = 0
        while len(got) < total:
            # Parse every whole frame in buf.
            while True:
                if len(buf) - pos < 2:
                    break
                length = buf[pos + 1] & 0x7F
                header = 2
                if length == 126:
                    if len(buf) - pos < 4:
                        break
                    length = int.from_bytes(buf[pos + 2:pos + 4], "big")
                    header = 4
                elif length == 127:
                    if len(buf) - pos < 10:
                        break
                    length = int.from_bytes(buf[pos + 2:pos + 10], "big")
                    header = 10
                if len(buf) - pos < header + length:
                    break
                if buf[pos] & 0x0F == 1:
                    got += buf[pos + header:pos + header + length]
                pos += header + length
            del buf[:pos]
            pos = 0
            if len(got) >= total:
                break
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                break
            buf += chunk
        self.pending = bytes(buf)
        return bytes(got)


def service_round(page):
    assert serial_request("open", '{"port":"COM3","baud":"115200"}') == b"open port success"
    time.sleep(0.2)
    start = time.monotonic()
    board = threading.Thread(target=write_board, args=(DATA,))
    board.start()
    got = page.receive(len(DATA))
    took = time.monotonic() - start
    board.join()
    serial_request("close", "{}")
    assert got == DATA, "the service lost or reordered bytes (%d of %d)" % (len(got), len(DATA))
    return len(DATA) / took / 1e6


def switches(pid):
    """Context switches of each thread of `pid` so far, by thread."""
    counts = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                counts[task] = sum(int(line.split()[1]) for line in f
                                   if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except FileNotFoundError:
            pass
    return counts


def service_pid():
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if b"MervoxService.exe" in f.read():
                        return int(entry)
            except OSError:
                pass
    raise RuntimeError("no service process")


def main():
    workdir = os.path.join(os.environ.get("TMPDIR", "/tmp"), "mervox-wine-bench-%d" % os.getpid())
    os.makedirs(workdir, exist_ok=True)
    log = open(os.path.join(workdir, "service.log"), "w")
    exe = os.environ.get("MERVOX_WINE_SERVICE_EXE") or os.path.join(BUILD, "src/MervoxService.exe")
    service = subprocess.Popen(["wine", exe], cwd=workdir, stdout=log,
                               stderr=subprocess.STDOUT)
    for _ in range(300):
        try:
            http("GET", "/")
            break
        except OSError:
            time.sleep(0.1)
    page = Page()
    plain, served, ratios = [], [], []
    for _ in range(ROUNDS):
        drain_board_input()
        plain.append(plain_round())
        drain_board_input()
        served.append(service_round(page))
        ratios.append(served[-1] / plain[-1])
        print("round: plain copy %.1f MB/s, /ws/device %.1f MB/s, ratio %.2f" % (plain[-1], served[-1], ratios[-1]),
              flush=True)
    print("RESULT wine_serial_plain_mbps %.2f" % statistics.median(plain))
    print("RESULT wine_serial_device_mbps %.2f" % statistics.median(served))
    print("RESULT wine_serial_device_ratio %.2f" % statistics.median(ratios))

    # A silent board, its port open, a page connected.
    assert serial_request("open", '{"port":"COM3","baud":"115200"}') == b"open port success"
    pid = service_pid()
    # The open's helper thread waits 10 s for more work before it ends.
    time.sleep(12)
    before = switches(pid)
    time.sleep(SECONDS)
    after = switches(pid)
    woken = sum(n - before.get(tid, 0) for tid, n in after.items())
    print("RESULT wine_idle_wakeups_per_s %.2f" % (woken / SECONDS))
    print("RESULT wine_service_threads %d" % len(after))
    # That the count moves at all: these are the threads that did the work.
    print("RESULT wine_service_switches_so_far %d" % sum(after.values()))
    serial_request("close", "{}")
    page.sock.close()
    service.terminate()
    service.wait()


if __name__ == "__main__":
    main()
