// MervoxStartInSessions.exe: starts the installed program again in every
// signed-in user's session, as that user. The installer runs it (as SYSTEM,
// in the services' session) at the end of an upgrade, which had to end the
// program in every session to replace its files, so that nobody has to sign
// in again to get the service back. It takes no arguments and starts
// nothing but MervoxService.exe beside it; a session without a user (the
// services' session, a log-on screen) is passed over. It always exits 0:
// a user who keeps no service is no reason to fail the upgrade.

#include <windows.h>
// after windows.h
#include <userenv.h>
#include <wtsapi32.h>

#include <set>
#include <string>

namespace {

std::wstring ProgramBesideThis() {
  std::wstring self(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (length == 0 || length >= self.size()) return L"";
  self.resize(length);
  return self.substr(0, self.find_last_of(L'\\') + 1) + L"MervoxService.exe";
}

// The sessions that have a signed-in user: the active one and those left
// by fast user switching (disconnected, still signed in).
std::set<DWORD> UserSessions() {
  std::set<DWORD> sessions;
  WTS_SESSION_INFOW* list = nullptr;
  DWORD count = 0;
  if (::WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count)) {
    for (DWORD i = 0; i < count; ++i) {
      if (list[i].SessionId != 0 && (list[i].State == WTSActive || list[i].State == WTSDisconnected)) {
        sessions.insert(list[i].SessionId);
      }
    }
    ::WTSFreeMemory(list);
  }
  // The console's session too: Windows always lists it, Wine lists none.
  const DWORD console = ::WTSGetActiveConsoleSessionId();
  if (console != 0 && console != 0xFFFFFFFF) sessions.insert(console);
  return sessions;
}

void StartAs(HANDLE user, const std::wstring& program) {
  void* environment = nullptr;
  if (!::CreateEnvironmentBlock(&environment, user, FALSE)) environment = nullptr;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  wchar_t desktop[] = L"winsta0\\default";
  startup.lpDesktop = desktop;
  std::wstring line = L"\"" + program + L"\"";
  const std::wstring folder = program.substr(0, program.find_last_of(L'\\'));
  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP;
  // Out of the installer's job, where it allows that, so that the program
  // outlives the installation.
  BOOL started = ::CreateProcessAsUserW(user, program.c_str(), line.data(), nullptr, nullptr, FALSE,
                                        flags | CREATE_BREAKAWAY_FROM_JOB, environment, folder.c_str(), &startup,
                                        &info);
  if (!started) {
    started = ::CreateProcessAsUserW(user, program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, environment,
                                     folder.c_str(), &startup, &info);
  }
  if (started) {
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
  }
  if (environment != nullptr) ::DestroyEnvironmentBlock(environment);
}

}  // namespace

int main() {
  const std::wstring program = ProgramBesideThis();
  if (program.empty() || ::GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) return 0;
  for (DWORD session : UserSessions()) {
    HANDLE user = nullptr;
    if (!::WTSQueryUserToken(session, &user)) continue;  // nobody signed in there
    StartAs(user, program);
    ::CloseHandle(user);
  }
  return 0;
}
