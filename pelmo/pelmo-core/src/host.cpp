#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "pelmo_core/mensaje.hpp"

namespace pelmo_core {

std::string host_de(std::string_view d) {
  if (auto p = d.find("://"); p != std::string_view::npos) {
    d.remove_prefix(p + 3);
    d = d.substr(0, d.find("://"));
  }
  d = d.substr(0, d.find_first_of("/?#"));
  // Bracketed IPv6 addresses contain colons themselves, so they must not reach the port cut.
  if (!d.empty() && d.front() == '[') {
    d.remove_prefix(1);
    d = d.substr(0, d.find(']'));
  } else {
    d = d.substr(0, d.find(':'));
  }
  while (!d.empty() && d.back() == '.') d.remove_suffix(1);
  bool ascii = true;
  std::string host(d);
  for (char& c : host) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // ICU is needed only for letters beyond ASCII; the root locale keeps the result independent of
  // the system language.
  if (ascii) return host;
  std::string out;
  icu::UnicodeString::fromUTF8(host).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace pelmo_core
