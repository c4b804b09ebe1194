// `pelmo publish`: the site is read, validated and projected without drafts, then published
// as its public tree and, when it has members-only files, as "{tree}-members", signed with
// the seed of `--key`. Into a local store with `--store` (where this run authorises the
// seed's key for each tree), otherwise over the control socket of a running server. One
// line per tree: published or unchanged; the first failure ends the verb.
#pragma once

#include <string>

#include "base/resultado.hpp"
#include "keldo_arbol/manifiesto.hpp"
#include "keldo_arbol/paquete.hpp"
#include "pelmo_cli/cli.hpp"

namespace pelmo {

inline constexpr const char* kControlPorDefecto = "/run/keldo/control.sock";

base::Resultado<void, std::string> publicar(const Publish& verbo);

}  // namespace pelmo
