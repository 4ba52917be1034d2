#pragma once

namespace mervox::platform {

// Raises the process's limit of open files to the most it may have, so that
// many idle page connections do not starve the listener. Called once at
// program start. Where the system has no such limit for sockets (Windows),
// it does nothing.
#ifdef _WIN32
inline void RaiseOpenFileLimit() {}
#else
void RaiseOpenFileLimit();
#endif

}  // namespace mervox::platform
