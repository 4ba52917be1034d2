#include "http/io_runner.h"

namespace mervox::http {

IoRunner::IoRunner(unsigned threads) : work_(boost::asio::make_work_guard(io_)) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

IoRunner::~IoRunner() { Stop(); }

void IoRunner::Stop() {
  work_.reset();
  io_.stop();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace mervox::http
