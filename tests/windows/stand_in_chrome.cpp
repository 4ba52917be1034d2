// Stands in for chrome.exe: appends its arguments, one line per start, to
// launches.txt beside itself.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  path = path.substr(0, path.find_last_of(L'\\') + 1) + L"launches.txt";
  FILE* out = _wfopen(path.c_str(), L"ab");
  if (out == nullptr) return 1;
  for (int i = 1; i < argc; ++i) std::fprintf(out, i > 1 ? " %s" : "%s", argv[i]);
  std::fprintf(out, "\n");
  std::fclose(out);
  return 0;
}
