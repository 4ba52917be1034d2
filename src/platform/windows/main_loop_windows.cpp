#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

#include "platform/main_loop.h"

namespace mervox::platform {

namespace {
std::atomic<DWORD> main_thread_id{0};
}

void PrepareMainThread() {
  main_thread_id = ::GetCurrentThreadId();
  // Lines end with a line feed alone, as on every other system; the C
  // runtime's text mode would write CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // A crash must end the program, not wait on an error box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

void RunMainLoop() {
  MSG message;
  // 0: WM_QUIT; -1: an error, after which nothing more would arrive.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void QuitMainLoop() {
  if (main_thread_id == ::GetCurrentThreadId()) {
    ::PostQuitMessage(0);
  } else {
    ::PostThreadMessageW(main_thread_id, WM_QUIT, 0, 0);
  }
}

}  // namespace mervox::platform
