#pragma once

namespace mervox::platform {

// Called first thing in main, before any thread starts.
void PrepareMainThread();

// The program's main loop: returns when the user asks the program to end.
void RunMainLoop();

// Makes RunMainLoop return (for the program's own exit path).
void QuitMainLoop();

// Asks the system to start the program again, in the same session, after an
// installer has closed it to replace its files (Windows: the Restart
// Manager, which Windows Installer uses; never after a crash, a hang or a
// reboot). Nothing where the package manager leaves running programs alone.
void RestartAfterUpdate();

}  // namespace mervox::platform
