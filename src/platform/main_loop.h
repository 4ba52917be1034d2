#pragma once

namespace mervox::platform {

// Called first thing in main, before any thread starts.
void PrepareMainThread();

// The program's main loop: returns when the user asks the program to end.
void RunMainLoop();

// Makes RunMainLoop return (for the program's own exit path).
void QuitMainLoop();

}  // namespace mervox::platform
