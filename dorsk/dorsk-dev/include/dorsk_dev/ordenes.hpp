// The commands of `dorsk-dev`:
//   clave nueva F --pass-file P     a new key file (mode 0600); prints the public key in hex
//   clave abrir F --pass-file P     prints the key file's public key
//   commit-firmado --clave F --pass-file P --arbol HEX [--padre HEX]... --mensaje M --tiempo N
//                                   prints the signed commit's encoding in hex
//   objeto FILE... | --stdin-paths  each file's content as one object: its id, one per line
//   fusionar BASE LEFT RIGHT [--lineas]  the three-way merge with its conflict blocks on standard
//                                   output; exit 0 clean, 1 with conflicts, 2 for an unreadable input
//   sintaxis FILE                   the file as its syntax tree renders it back
//   sintaxis --comprobar FILE...    checks each renders back byte for byte: "ok N BYTES"
//   defs FILE                       its definitions: nombre, publica, hash, hash_alfa, firma
//   paquetes escribir|verificar|leer|cargar|volcar DIR …   the pack store (see paquetes.cpp)
//   init, commit, resolver, mostrar, diff, sacar, propuestas, propuesta, nombrar, releases, nombres
//                                   a site's history (see historia.hpp)
//   historia, rango                 a file's versions, a range's definitions (see codigo.hpp)
// A passphrase file's content is the passphrase, one trailing line feed dropped.
#pragma once

#include <string>
#include <vector>

namespace dorsk_dev {

// The exit status: 0, 1 for a failed command (its text on standard error), 2 for bad usage.
int correr(const std::vector<std::string>& argv);
// `dorsk-dev paquetes`, given what follows "paquetes".
int paquetes(const std::vector<std::string>& args);

}  // namespace dorsk_dev
