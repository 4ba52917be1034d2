#pragma once

#include <functional>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace mervox {

// A few threads for work that waits on something slow (a device, a tool, the
// robot, a program start), so that such waits never hold an I/O thread and
// their number stays bounded whatever the number of requests. Work beyond
// the threads waits its turn.
class BlockingPool {
 public:
  explicit BlockingPool(unsigned threads) : pool_(threads) {}
  ~BlockingPool() { Join(); }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // An exception that escapes `work` ends that piece of work only.
  void Post(std::function<void()> work) {
    boost::asio::post(pool_, [work = std::move(work)] {
      try {
        work();
      } catch (...) {
      }
    });
  }

  // Runs what is queued to its end, then ends the threads.
  void Join() { pool_.join(); }

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace mervox
