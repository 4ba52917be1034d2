#pragma once

#include <functional>

#include "http/controller.h"

namespace mervox::controllers {

// Opens the contest page in the browser, in the background.
class OpenChrome : public http::Controller {
 public:
  explicit OpenChrome(const std::function<void()>& open_browser) : open_browser_(open_browser) {}

  void Get(http::Context& c) override;

 private:
  const std::function<void()>& open_browser_;
};

}  // namespace mervox::controllers
