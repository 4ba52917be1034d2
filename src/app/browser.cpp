#include "app/browser.h"

#include <filesystem>

#include "platform/process.h"

namespace mervox::app {

std::string ChooseBrowser(const std::vector<std::string>& candidates, const std::string& on_path) {
  for (const std::string& candidate : candidates) {
    std::error_code ec;
    // Any entry at the path counts; it is not examined further.
    // Candidates are UTF-8 (a user folder may have any name).
    const std::filesystem::path path(std::u8string(candidate.begin(), candidate.end()));
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return candidate;
  }
  return on_path;
}

void OpenContestPage(Console& console, const ServiceOptions& options) {
  const std::string program = ChooseBrowser(options.browser_candidates, options.browser_on_path);
  const bool bare_name = program == options.browser_on_path;
  Status started = platform::StartDetached({program, kContestURL}, options.workdir, bare_name);
  if (started.ok()) return;
  // Chrome's failure is the one reported: the platform asks for Chrome.
  for (const std::string& other : options.browser_fallbacks) {
    if (platform::StartDetached({other, kContestURL}, options.workdir, true).ok()) return;
  }
  if (options.desktop_browser && platform::OpenWithDesktop(kContestURL).ok()) return;
  console.Print("cmd.Run() failed with " + started.message() + "\n");
}

}  // namespace mervox::app
