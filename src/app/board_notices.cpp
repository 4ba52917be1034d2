#include "app/board_notices.h"

namespace mervox::app {

namespace {

std::string Key(const platform::PortlessBoard& board) {
  return board.where + "|" + std::to_string(static_cast<int>(board.cause));
}

}  // namespace

std::string PortlessBalloon(const platform::PortlessBoard& board) {
  const platform::PortlessAdvice advice = platform::AdviceFor(board);
  return "检测到开发板（" + board.kind + "，USB " + board.usb_id + "），但没有可用的串口：" + advice.cause_zh +
         "。" + advice.fix_zh + "。";
}

std::string PortlessReportLine(const platform::PortlessBoard& board) {
  const platform::PortlessAdvice advice = platform::AdviceFor(board);
  return "USB " + board.usb_id + "  " + board.kind + ": " + advice.cause_en + "; " + advice.fix_en;
}

void BoardNotices::Look() {
  const std::vector<platform::PortlessBoard> boards = find_();
  std::vector<std::string> news;
  {
    std::lock_guard lock(mutex_);
    std::set<std::string> now;
    for (const platform::PortlessBoard& board : boards) {
      const std::string key = Key(board);
      now.insert(key);
      if (!shown_.contains(key)) news.push_back(PortlessBalloon(board));
    }
    // A board that went is news again when it comes back.
    shown_ = std::move(now);
  }
  for (const std::string& balloon : news) notify_(balloon);
}

}  // namespace mervox::app
