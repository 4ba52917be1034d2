// The fair limit for a board's bytes on their way to a page, on Windows: one
// thread reads the COM port in 1 KiB overlapped reads (the pump's chunk, the
// port's read settings) and writes each read to a loopback TCP socket, as
// the service's I/O thread reads the port and writes the page's socket. No
// framing, no completion port.
//
//   com_tcp_copy.exe COM3 TCP_PORT BYTES [queued]
// "queued": no time-outs; each read takes what the port holds, or waits for
// one byte (the way of a synchronous reader).
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: com_tcp_copy COM3 TCP_PORT BYTES\n");
    return 2;
  }
  const std::string device = std::string("\\\\.\\") + argv[1];
  const unsigned short tcp_port = static_cast<unsigned short>(std::atoi(argv[2]));
  const unsigned long long total = std::strtoull(argv[3], nullptr, 10);

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  SOCKET out = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(tcp_port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(out, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    std::fprintf(stderr, "connect failed: %d\n", WSAGetLastError());
    return 1;
  }
  BOOL no_delay = TRUE;
  setsockopt(out, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);

  HANDLE port = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "open failed: %lu\n", GetLastError());
    return 1;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  GetCommState(port, &dcb);
  dcb.BaudRate = 115200;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  SetCommState(port, &dcb);
  const bool queued = argc == 5 && std::string(argv[4]) == "queued";
  COMMTIMEOUTS timeouts{queued ? 0u : 10u, 0, 0, 0, 0};  // else as the service's port
  SetCommTimeouts(port, &timeouts);
  // Ready: the driver starts the board now.
  send(out, "R", 1, 0);

  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  char buffer[1024];
  unsigned long long copied = 0;
  while (copied < total) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD n = 0;
    DWORD want = sizeof buffer;
    if (queued) {
      DWORD errors = 0;
      COMSTAT status{};
      ClearCommError(port, &errors, &status);
      want = status.cbInQue == 0 ? 1 : std::min<DWORD>(status.cbInQue, sizeof buffer);
    }
    if (!ReadFile(port, buffer, want, &n, &overlapped)) {
      if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(port, &overlapped, &n, TRUE)) {
        std::fprintf(stderr, "read failed: %lu\n", GetLastError());
        return 1;
      }
    }
    for (DWORD sent = 0; sent < n;) {
      const int k = send(out, buffer + sent, static_cast<int>(n - sent), 0);
      if (k <= 0) return 1;
      sent += static_cast<DWORD>(k);
    }
    copied += n;
  }
  closesocket(out);
  CloseHandle(port);
  return 0;
}
