"""Two pseudo-terminals joined back to back, like a null-modem cable: what a
program writes to one comes out of the other. Their device paths are linked
as the two names given. Runs until it is killed.

SIGUSR1 pulls the first end out, as a USB board is pulled: its terminal is
hung up (a program reading it sees the device go) and a new one takes its
name, so the next open finds the pair joined again."""
import os
import select
import signal
import sys
import tty


def plug(link):
    master, slave = os.openpty()
    tty.setraw(slave)
    name = os.ttyname(slave)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(name, link)
    return master, slave


def main():
    links = sys.argv[1:3]
    ends = [plug(link) for link in links]
    # The signal wakes the select through this pipe.
    wake_read, wake_write = os.pipe()
    os.set_blocking(wake_write, False)
    signal.set_wakeup_fd(wake_write)
    signal.signal(signal.SIGUSR1, lambda *_: None)
    while True:
        a, b = ends[0][0], ends[1][0]
        peer = {a: b, b: a}
        ready, _, _ = select.select([a, b, wake_read], [], [])
        if wake_read in ready:
            os.read(wake_read, 64)
            for fd in ends[0]:
                os.close(fd)
            ends[0] = plug(links[0])
            continue
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue  # no program on that end at the moment
            if data:
                os.write(peer[fd], data)


if __name__ == "__main__":
    main()
