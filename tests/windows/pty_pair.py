"""Two pseudo-terminals joined back to back, like a null-modem cable: what a
program writes to one comes out of the other. Their device paths are linked
as the two names given. Runs until it is killed."""
import os
import select
import sys
import tty


def main():
    links = sys.argv[1:3]
    masters = []
    for link in links:
        master, slave = os.openpty()
        tty.setraw(slave)
        name = os.ttyname(slave)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(name, link)
        masters.append((master, slave))
    a, b = masters[0][0], masters[1][0]
    peer = {a: b, b: a}
    while True:
        ready, _, _ = select.select([a, b], [], [])
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue  # no program on that end at the moment
            if data:
                os.write(peer[fd], data)


if __name__ == "__main__":
    main()
