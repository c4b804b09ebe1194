// The tree commands: `keygen` makes a publishing key, `publish` packs a directory and
// publishes it, `history` lists a tree's publications, `rollback` returns to the previous one,
// `replicate` copies a tree from another node's store, `gc` prunes a store. Each prints its
// result lines to `out` and returns success or the one failure text that `main` prints.
//
// `publish`, `history` and `rollback` act on `--store` when given, else through the control
// socket of a running server (`--control`, else the default path). Every tree name given on
// the command line must be a safe store name; a seed file readable by others is still read,
// with a warning on `avisos`.
#pragma once

#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "keldo_arbol/manifiesto.hpp"
#include "keldo_arbol/paquete.hpp"
#include "keldo_cli/cli.hpp"

namespace keldo {

// The seed of a key file: 64 hex digits of either case, blanks around them allowed.
base::Resultado<keldo_arbol::manifiesto::Semilla, std::string> leer_semilla(const Ruta& ruta,
                                                                            std::ostream& avisos = std::cerr);

// Publishes the package where `destino` says: into the local store `store` (allowing the
// seed's key for the tree in that instance only), else through a server's control socket.
base::Resultado<keldo_arbol::paquete::Publicado, std::string> publicar(const keldo_arbol::paquete::Paquete& paquete,
                                                                       std::string_view nota, const Destino& destino,
                                                                       const keldo_arbol::manifiesto::Semilla& semilla);

base::Resultado<void, std::string> crear_clave(const Keygen& cmd, std::ostream& out);
base::Resultado<void, std::string> publicar_dir(const Publish& cmd, std::ostream& out,
                                                std::ostream& avisos = std::cerr);
base::Resultado<void, std::string> listar_historia(const History& cmd, std::ostream& out);
base::Resultado<void, std::string> volver_atras(const Rollback& cmd, std::ostream& out);
base::Resultado<void, std::string> replicar_arbol(const Replicate& cmd, std::ostream& out,
                                                  std::ostream& avisos = std::cerr);
base::Resultado<void, std::string> recoger(const Gc& cmd, std::ostream& out);

}  // namespace keldo
