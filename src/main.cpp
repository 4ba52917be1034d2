#include "app/program.h"
#include "platform/main_loop.h"
#include "platform/program_folder.h"

#include "mervox_version.h"

int main() {
  mervox::platform::EnterProgramFolder();
  mervox::platform::PrepareMainThread();
  return mervox::app::RunProgram(mervox::kVersion);
}
