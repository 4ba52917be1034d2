#pragma once

#include <typeinfo>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace mervox::http {

// Whether the calling thread runs `executor`'s strand now, for the asserts
// of strand-only members. An executor that is no strand of a kind known here
// passes: the check catches a call off its strand, never a strand it cannot
// see into. (Boost 1.74's any_executor::target() casts without looking at
// the type, so the type is compared first.)
inline bool RunningInStrand(const boost::asio::any_io_executor& executor) {
  using IoStrand = boost::asio::strand<boost::asio::io_context::executor_type>;
  using AnyStrand = boost::asio::strand<boost::asio::any_io_executor>;
  if (!executor) return true;
  if (executor.target_type() == typeid(IoStrand)) return executor.target<IoStrand>()->running_in_this_thread();
  if (executor.target_type() == typeid(AnyStrand)) return executor.target<AnyStrand>()->running_in_this_thread();
  return true;
}

}  // namespace mervox::http
