// An Arduino Uno for the tests: an ATmega328P at 16 MHz in simavr, starting at
// its bootloader, with UART0 on a pseudo-terminal whose slave is linked where
// the test asks (a ports/COMn link). As on a real Uno, whose USB serial chip
// pulses the reset line when the port is opened, opening the port resets the
// board (a pseudo-terminal has no DTR line to watch). Runs in real time so
// that the bootloader's and the uploader's timing holds.
//
// Usage: uno_emulator BOOTLOADER_HEX LINK_PATH
// Ends on SIGTERM or SIGINT, or when the process that started it ends, and
// removes its link.

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "avr_uart.h"
#include "sim_avr.h"
#include "sim_hex.h"
#include "sim_io.h"
#include "sim_irq.h"
#include "sim_regbit.h"

enum {
  kFrequency = 16000000,
  kBootStart = 0x7E00,
  // Simulated time between looks at the pseudo-terminal.
  kCyclesPerSlice = kFrequency / 10000,
  kBufferSize = 4096,
};

// How far the simulation may fall behind the wall clock before the lost time
// is given up.
static const uint64_t kMaxLagNs = 20000000;

static volatile sig_atomic_t stop_requested = 0;
static int trace = 0;  // UNO_EMULATOR_TRACE=1: port events and bytes on stderr

static void RequestStop(int signal_number) {
  (void)signal_number;
  stop_requested = 1;
}

// Bytes between the board's UART and the pseudo-terminal.
typedef struct {
  uint8_t bytes[kBufferSize];
  size_t head, size;
} Fifo;

static void FifoPush(Fifo* f, uint8_t b) {
  if (f->size == kBufferSize) return;
  f->bytes[(f->head + f->size) % kBufferSize] = b;
  f->size++;
}

static void FifoClear(Fifo* f) { f->head = f->size = 0; }

typedef struct {
  avr_t* avr;
  avr_irq_t* uart_input;
  int uart_ready;  // the UART's receive queue has room
  Fifo to_host;    // written by the sketch, for the port's reader
  Fifo to_board;   // written by the port's user, for the sketch
} Board;

static void OnUartOutput(struct avr_irq_t* irq, uint32_t value, void* param) {
  (void)irq;
  if (trace) fprintf(stderr, "uno_emulator: tx %02x\n", value & 0xFF);
  FifoPush(&((Board*)param)->to_host, (uint8_t)value);
}

static void OnUartXon(struct avr_irq_t* irq, uint32_t value, void* param) {
  (void)irq;
  (void)value;
  ((Board*)param)->uart_ready = 1;
}

static void OnUartXoff(struct avr_irq_t* irq, uint32_t value, void* param) {
  (void)irq;
  (void)value;
  ((Board*)param)->uart_ready = 0;
}

// The emulator keeps its own time.
static void NoSleep(avr_t* avr, avr_cycle_count_t how_long) {
  (void)avr;
  (void)how_long;
}

static int LoadBootloader(avr_t* avr, const char* path) {
  ihex_chunk_p chunks = NULL;
  const int count = read_ihex_chunks(path, &chunks);
  if (count <= 0) {
    fprintf(stderr, "uno_emulator: cannot read %s\n", path);
    return -1;
  }
  for (int i = 0; i < count; i++) {
    if (chunks[i].baseaddr + chunks[i].size > avr->flashend + 1) {
      fprintf(stderr, "uno_emulator: %s does not fit the flash\n", path);
      free_ihex_chunks(chunks);
      return -1;
    }
    memcpy(avr->flash + chunks[i].baseaddr, chunks[i].data, chunks[i].size);
  }
  free_ihex_chunks(chunks);
  return 0;
}

// The reset that the port's opening causes: an external reset, which keeps
// the bootloader waiting for an upload for a moment before the sketch runs.
static void ExternalReset(Board* board) {
  avr_t* avr = board->avr;
  avr_reset(avr);
  avr_regbit_clear(avr, avr->reset_flags.porf);
  avr_regbit_clear(avr, avr->reset_flags.borf);
  avr_regbit_clear(avr, avr->reset_flags.wdrf);
  avr_regbit_set(avr, avr->reset_flags.extrf);
  FifoClear(&board->to_host);
  FifoClear(&board->to_board);
}

static uint64_t NowNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static int OpenPseudoTerminal(char* slave_path, size_t size) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, slave_path, size) != 0) {
    perror("uno_emulator: pseudo-terminal");
    return -1;
  }
  // Open the slave once to make it raw (echo would send the board's own
  // bytes back to it), and so that the master reports a hang-up while no one
  // holds the port: that is how an open is noticed.
  const int slave = open(slave_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    perror("uno_emulator: slave");
    return -1;
  }
  struct termios tio;
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  close(slave);
  return master;
}

// Moves bytes between the pseudo-terminal and the board; resets the board when
// the port is opened. Returns whether the port is open.
static int ServePort(Board* board, int master, int was_open) {
  struct pollfd p = {master, POLLIN, 0};
  poll(&p, 1, 0);
  const int open_now = (p.revents & POLLHUP) == 0;
  if (open_now != was_open && trace) fprintf(stderr, "uno_emulator: port %s\n", open_now ? "opened" : "closed");
  if (open_now && !was_open) ExternalReset(board);
  if (!open_now) {
    // Nobody listens: what the sketch prints is lost, as on a real board.
    FifoClear(&board->to_host);
    return 0;
  }
  if (p.revents & POLLIN) {
    uint8_t in[256];
    const size_t room = kBufferSize - board->to_board.size;
    const ssize_t n = read(master, in, room < sizeof in ? room : sizeof in);
    for (ssize_t i = 0; i < n; i++) {
      if (trace) fprintf(stderr, "uno_emulator: rx %02x\n", in[i]);
      FifoPush(&board->to_board, in[i]);
    }
  }
  while (board->to_board.size > 0 && board->uart_ready) {
    const uint8_t b = board->to_board.bytes[board->to_board.head];
    board->to_board.head = (board->to_board.head + 1) % kBufferSize;
    board->to_board.size--;
    avr_raise_irq(board->uart_input, b);
  }
  while (board->to_host.size > 0) {
    const size_t run = board->to_host.head + board->to_host.size <= kBufferSize
                           ? board->to_host.size
                           : kBufferSize - board->to_host.head;
    const ssize_t n = write(master, board->to_host.bytes + board->to_host.head, run);
    if (n <= 0) break;
    board->to_host.head = (board->to_host.head + (size_t)n) % kBufferSize;
    board->to_host.size -= (size_t)n;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s BOOTLOADER_HEX LINK_PATH\n", argv[0]);
    return 2;
  }
  trace = getenv("UNO_EMULATOR_TRACE") != NULL;
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 0;
  signal(SIGTERM, RequestStop);
  signal(SIGINT, RequestStop);

  static Board board;
  board.avr = avr_make_mcu_by_name("atmega328p");
  if (!board.avr) return 1;
  avr_t* avr = board.avr;
  avr_init(avr);
  avr->frequency = kFrequency;
  avr->sleep = NoSleep;
  avr->log = LOG_NONE;
  if (LoadBootloader(avr, argv[1]) != 0) return 1;
  // The boot-reset fuse: every reset starts the bootloader.
  avr->reset_pc = kBootStart;
  avr->pc = kBootStart;

  // Out of the UART's polling-sleep mode, which slows the simulation down
  // hundreds of times, and off the console.
  uint32_t flags = 0;
  avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
  flags &= ~(uint32_t)(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
  avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  board.uart_input = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                          OnUartOutput, &board);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
                          OnUartXon, &board);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                          OnUartXoff, &board);
  board.uart_ready = 1;

  char slave_path[128];
  const int master = OpenPseudoTerminal(slave_path, sizeof slave_path);
  if (master < 0) return 1;
  unlink(argv[2]);
  if (symlink(slave_path, argv[2]) != 0) {
    perror("uno_emulator: link");
    return 1;
  }

  uint64_t start_ns = NowNs();
  uint64_t simulated_cycles = 0;
  int port_open = 0;
  while (!stop_requested) {
    // A reset (the watchdog's, or ours) may start the cycle count again, so
    // time is summed slice by slice.
    avr_cycle_count_t last = avr->cycle;
    uint64_t slice = 0;
    while (slice < kCyclesPerSlice) {
      const int state = avr_run(avr);
      slice += avr->cycle >= last ? avr->cycle - last : avr->cycle;
      last = avr->cycle;
      if (state == cpu_Done || state == cpu_Crashed) {
        // A blank flash runs into an opcode the simulator rejects; a real
        // chip would run on to the bootloader, which a reset also reaches.
        avr_reset(avr);
        last = avr->cycle;
      }
    }
    simulated_cycles += slice;
    port_open = ServePort(&board, master, port_open);

    // Real time: never run ahead of the wall clock, and never race to catch
    // up after the process was held back (a busy machine), or the
    // bootloader's one-second window could pass before the uploader speaks.
    const uint64_t simulated_ns = simulated_cycles * 1000u / (kFrequency / 1000000u);
    uint64_t elapsed_ns = NowNs() - start_ns;
    if (elapsed_ns > simulated_ns + kMaxLagNs) {
      start_ns += elapsed_ns - simulated_ns;
      elapsed_ns = simulated_ns;
    }
    if (simulated_ns > elapsed_ns) {
      const uint64_t ahead = simulated_ns - elapsed_ns;
      struct timespec pause = {(time_t)(ahead / 1000000000u), (long)(ahead % 1000000000u)};
      nanosleep(&pause, NULL);
    }
  }

  unlink(argv[2]);
  close(master);
  avr_terminate(avr);
  return 0;
}
