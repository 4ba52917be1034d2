#include "app/program.h"
#include "platform/main_loop.h"
#include "platform/program_folder.h"

int main() {
  mervox::platform::EnterProgramFolder();
  mervox::platform::PrepareMainThread();
  return mervox::app::RunProgram();
}
