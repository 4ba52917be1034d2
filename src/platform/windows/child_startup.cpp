#include "platform/windows/child_startup.h"

#include <algorithm>

#include "platform/windows/win_text.h"

namespace mervox::platform::windows {

ChildStartup::ChildStartup(HANDLE input, HANDLE output, HANDLE errors, WORD show_window) {
  // Each handle once: output and errors are often the same (NUL).
  for (HANDLE handle : {input, output, errors}) {
    const auto end = inherited_.begin() + inherited_count_;
    if (std::find(inherited_.begin(), end, handle) == end) inherited_[inherited_count_++] = handle;
  }
  startup_.StartupInfo.cb = sizeof startup_;
  startup_.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup_.StartupInfo.wShowWindow = show_window;
  startup_.StartupInfo.hStdInput = input;
  startup_.StartupInfo.hStdOutput = output;
  startup_.StartupInfo.hStdError = errors;
}

ChildStartup::~ChildStartup() {
  if (list_made_) ::DeleteProcThreadAttributeList(startup_.lpAttributeList);
}

Status ChildStartup::Prepare() {
  if (list_made_) return Status::Ok();
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  list_buffer_.assign(size, 0);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer_.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    return Win32Error("cannot prepare the handle list", ::GetLastError());
  }
  // From here on the destructor deletes it, whatever fails next.
  startup_.lpAttributeList = list;
  list_made_ = true;
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited_.data(),
                                   inherited_count_ * sizeof(HANDLE), nullptr, nullptr)) {
    return Win32Error("cannot prepare the handle list", ::GetLastError());
  }
  return Status::Ok();
}

}  // namespace mervox::platform::windows
