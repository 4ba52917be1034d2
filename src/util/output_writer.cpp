#include "util/output_writer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace mervox {

struct OutputWriter::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;
  std::size_t queued_bytes = 0;
  std::uint64_t dropped_lines = 0;
  bool writing = false;  // a text is in the stream now
  bool stopping = false;
  bool finished = false;  // the thread has left its loop
  bool failed = false;    // the stream is gone

  // The writer's thread; holds the state alive, however long it is stuck.
  static void Run(const std::shared_ptr<State>& self, const Write& write) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      self->changed.wait(lock, [&] { return self->stopping || !self->queue.empty(); });
      if (self->queue.empty()) break;
      std::string text = std::move(self->queue.front());
      self->queue.pop_front();
      self->writing = true;
      lock.unlock();
      const bool written = write(text);
      lock.lock();
      self->writing = false;
      self->queued_bytes -= text.size();
      if (!written) {
        self->failed = true;
        self->dropped_lines += Lines(text);
        for (const std::string& rest : self->queue) self->dropped_lines += Lines(rest);
        self->queue.clear();
        self->queued_bytes = 0;
      }
      self->changed.notify_all();
    }
    self->finished = true;
    self->changed.notify_all();
  }

  static std::uint64_t Lines(std::string_view text) {
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')));
  }

  std::size_t capacity = 0;
};

OutputWriter::OutputWriter(Write write, std::size_t capacity) : state_(std::make_shared<State>()) {
  state_->capacity = capacity;
  thread_ = std::thread([state = state_, write = std::move(write)] { State::Run(state, write); });
}

OutputWriter::~OutputWriter() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->changed.notify_all();
  // What waits gets a moment to leave; a stream that takes nothing keeps
  // the thread, which ends with the process.
  const bool finished = state_->changed.wait_for(lock, kFinishLimit, [&] { return state_->finished; });
  lock.unlock();
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

bool OutputWriter::Post(std::string_view text) {
  if (text.empty()) return true;
  std::lock_guard lock(state_->mutex);
  const bool room = state_->queued_bytes == 0 || state_->queued_bytes + text.size() <= state_->capacity;
  if (state_->failed || state_->stopping || !room) {
    state_->dropped_lines += State::Lines(text);
    return false;
  }
  state_->queue.emplace_back(text);
  state_->queued_bytes += text.size();
  state_->changed.notify_all();
  return true;
}

std::uint64_t OutputWriter::dropped_lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped_lines;
}

}  // namespace mervox
