/*
 * Builds the target by plain concatenation: method m with key k and text v gives
 * /?method=m&&k="v".
 */
#include "robot/request_target.h"

namespace mervox::robot {

std::string RequestTarget(std::string_view method, std::initializer_list<TargetParam> params) {
  std::string target = "/?method=";
  target += method;
  for (const TargetParam& param : params) {
    target += "&&";
    target += param.key;
    target += "=\"";
    target += param.text;
    target += '"';
  }
  return target;
}

}  // namespace mervox::robot
