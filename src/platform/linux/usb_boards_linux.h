#pragma once

#include <vector>

#include "platform/linux/system_folders.h"
#include "platform/usb_boards.h"

namespace mervox::platform::posix {

// FindPortlessBoards over the given folders.
std::vector<PortlessBoard> FindPortlessBoardsIn(const SystemFolders& system);

}  // namespace mervox::platform::posix
