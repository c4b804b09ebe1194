// The history commands of `dorsk-dev`, over the views the panel uses (H is a history directory):
//   init H --pass-file P                  a new history; prints its public key in hex
//   commit H DIR -m MSG --pass-file P [--clave F] [--rama R] [--padre REF] [--medir]
//                                         records DIR signed with H/keypair (or the key file F,
//                                         sealed under the same passphrase); prints
//                                         "rama id arbol autor padres" (--medir: the recording's
//                                         own seconds on standard error, opening aside)
//   resolver H [REF]                      the commit a prefix names (the tip without one)
//   mostrar H REF                         one commit: commit, arbol, padre…, autor, tiempo and
//                                         firma lines, an empty line, the message
//   diff H A B                            "Agregado|Modificado|Borrado PATH" between two commits
//                                         (or tree ids; "-" for no tree)
//   sacar H REF DIR                       writes the tree of a commit (or a tree id) into DIR
//   propuestas H [--todas]                one tab-separated line per proposal
//   propuesta H --rama R --titulo T --commit C --clave F --pass-file P
//                                         stores an open proposal of commit C signed by F;
//                                         prints its id
//   nombrar H KEY NAME                    gives a public key (hex) a local name
//   releases H                            "name commit author note" per release, tab-separated
//   nombres H                             "name key" per named key, tab-separated, by name
#pragma once

#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "foreign_cli/analizar.hpp"
#include "foreign_cli/comando.hpp"

namespace dorsk_dev::historia {

void definir(foreign_cli::Comando& raiz);
bool es_suya(std::string_view orden);
base::Resultado<void, std::string> correr(const std::string& orden, const foreign_cli::Coincidencias& m);

}  // namespace dorsk_dev::historia
