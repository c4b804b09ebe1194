/*
 * Escapes '<' so that JSON inside a script element cannot close it.
 */
#include "base/json_script.hpp"

namespace base {

std::string json_en_script(std::string_view json) {
  std::string r;
  r.reserve(json.size());
  for (char c : json) {
    if (c == '<')
      r += "\\u003c";
    else
      r += c;
  }
  return r;
}

}  // namespace base
