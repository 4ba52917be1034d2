// Stands in for a build tool: prints its lines on standard output, one by
// one, and where it is given "-build-path DIR" leaves DIR\project.ino.hex as
// the builder would. With "--sleep" it waits (to be ended from outside);
// with "--args" it prints each argument on a line of its own.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--args") == 0) {
      for (int j = i + 1; j < argc; ++j) std::printf("[%s]\n", argv[j]);
      return 0;
    }
    if (std::strcmp(argv[i], "--sleep") == 0) {
      std::this_thread::sleep_for(std::chrono::seconds(60));
      return 0;
    }
  }
  for (int n = 1; n <= 50; ++n) {
    std::printf("tool line %d\n", n);
    std::fflush(stdout);
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-build-path") == 0) std::ofstream(std::string(argv[i + 1]) + "\\project.ino.hex") << ":00000001FF\n";
  }
  return 3;  // a failure status is never looked at
}
