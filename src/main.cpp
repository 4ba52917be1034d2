#include "app/program.h"
#include "platform/main_loop.h"

int main() {
  mervox::platform::PrepareMainThread();
  return mervox::app::RunProgram();
}
