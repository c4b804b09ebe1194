// The one way the projection writes its JSON documents: compact, members of every object in
// byte order of their names (nlohmann's default map), text as UTF-8. Input text is valid
// UTF-8 once the site model has read it; a stray byte becomes U+FFFD instead of throwing.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace pelmo_proyectar::cliente {

inline std::string compacto(const nlohmann::json& documento) {
  return documento.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pelmo_proyectar::cliente
