// Stands in for a build tool: prints its lines on standard output, one by
// one, and where it is given "-build-path DIR" leaves DIR\project.ino.hex as
// the builder would, and its arguments (UTF-8, one a line) in
// DIR\stand-in-args.txt. With "--sleep" it waits (to be
// ended from outside); with "--args" it prints each argument on a line of its
// own. Arguments are read wide, so that a path in any language arrives whole.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args(wide + 1, wide + argc);
  LocalFree(wide);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == L"--args") {
      for (std::size_t j = i + 1; j < args.size(); ++j) std::printf("[%s]\n", Utf8(args[j]).c_str());
      return 0;
    }
    if (args[i] == L"--sleep") {
      std::this_thread::sleep_for(std::chrono::seconds(60));
      return 0;
    }
  }
  for (int n = 1; n <= 50; ++n) {
    std::printf("tool line %d\n", n);
    std::fflush(stdout);
  }
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != L"-build-path") continue;
    std::ofstream(std::filesystem::path(args[i + 1] + L"\\project.ino.hex")) << ":00000001FF\n";
    std::ofstream record(std::filesystem::path(args[i + 1] + L"\\stand-in-args.txt"), std::ios::binary);
    for (const std::wstring& arg : args) record << Utf8(arg) << '\n';
  }
  return 3;  // a failure status is never looked at
}
