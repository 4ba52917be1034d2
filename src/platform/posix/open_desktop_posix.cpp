#include "platform/process.h"

namespace mervox::platform {

Status OpenWithDesktop(const std::string& target) { return StartDetached({"xdg-open", target}, {}, true); }

}  // namespace mervox::platform
