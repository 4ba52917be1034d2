#pragma once

namespace mervox::platform {

// Makes the folder that holds the program's own file its working folder.
// The program finds everything relative to its working folder, and Windows
// starts it elsewhere from a Run key or a task; it is meant to run in its
// installation folder. On POSIX the launcher chooses the folder (the .deb's
// per-user copy), so nothing changes there. A folder that cannot be entered
// leaves the working folder as it is.
#ifdef _WIN32
void EnterProgramFolder();
#else
inline void EnterProgramFolder() {}
#endif

}  // namespace mervox::platform
