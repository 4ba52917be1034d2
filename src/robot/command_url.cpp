/*
 * Builds the text of one robot request by plain appending, with the parameters in list order; an
 * empty list ends the text right after the method.
 */
#include "robot/command_url.h"

namespace mervox::robot {

std::string CommandUrl(std::string_view address, std::uint16_t port, std::string_view method,
                       std::initializer_list<UrlParam> params) {
  std::string url = "http://";
  url += address;
  url += ':';
  url += std::to_string(port);
  url += "/?method=";
  url += method;
  for (const UrlParam& param : params) {
    url += "&&";
    url += param.key;
    url += "=\"";
    url += param.text;
    url += '"';
  }
  return url;
}

}  // namespace mervox::robot
