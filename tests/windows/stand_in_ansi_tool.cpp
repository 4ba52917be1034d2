// Stands in for a build tool that reads its arguments and working folder in
// the system's ANSI code page, as most ported compilers do (a plain
// `main(int, char**)` and the C runtime's file calls). It opens what it is
// given: the working folder, each argument that ends in ".ino" or ".py" (the
// sketch, the script), and, for "-build-path DIR", writes DIR\project.ino.hex
// as the builder would. Each step prints one line; the HEX file is made
// only when every step worked. A name that the code page cannot hold
// reaches it with "?" in place of the characters it lost, and fails.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool EndsWith(const std::string& text, const char* end) {
  const std::size_t n = std::strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("code page %u\n", GetACP());
  bool all = true;
  char cwd[MAX_PATH * 2] = {};
  GetCurrentDirectoryA(sizeof cwd, cwd);
  // A relative name resolves against the working folder as the tool sees it.
  const bool cwd_ok = std::strchr(cwd, '?') == nullptr && GetFileAttributesA(cwd) != INVALID_FILE_ATTRIBUTES;
  std::printf("%s working folder %s\n", cwd_ok ? "opened" : "cannot open", cwd);
  all = all && cwd_ok;
  std::string build;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-build-path" && i + 1 < argc) build = argv[i + 1];
    if (!EndsWith(arg, ".ino") && !EndsWith(arg, ".py")) continue;
    std::FILE* file = std::fopen(arg.c_str(), "rb");
    std::printf("%s %s\n", file != nullptr ? "opened" : "cannot open", arg.c_str());
    all = all && file != nullptr;
    if (file != nullptr) std::fclose(file);
  }
  if (!build.empty() && all) {
    std::FILE* hex = std::fopen((build + "\\project.ino.hex").c_str(), "wb");
    std::printf("%s %s\\project.ino.hex\n", hex != nullptr ? "wrote" : "cannot write", build.c_str());
    if (hex != nullptr) {
      std::fputs(":00000001FF\n", hex);
      std::fclose(hex);
    }
  }
  std::fflush(stdout);
  return all ? 0 : 1;
}
