/*
 * Builds the command line as a tree of subcommands, parses argv against it and runs the one
 * handler that matches, turning its result into the exit status. Most handlers return a Res, whose
 * error text correr prints with status 1; fusionar picks its status itself. Option names are plain
 * strings shared by definicion and the handlers, so both sides have to change together. Handlers
 * that use an existing key file go through abrir, which takes the passphrase from the same parsed
 * options. Results leave either through std::cout or by direct writes to the descriptor.
 */
#include "dorsk_dev/ordenes.hpp"

#include <unistd.h>

#include <charconv>
#include <iostream>

#include "base/archivo.hpp"
#include "base/codificacion.hpp"
#include "base/descriptor.hpp"
#include "dorsk_commit/commit.hpp"
#include "dorsk_core/identity.hpp"
#include "dorsk_merge/lineas.hpp"
#include "dorsk_merge/texto.hpp"
#include "dorsk_object/objeto.hpp"
#include "foreign_cli/analizar.hpp"
#include "foreign_cli/comando.hpp"
#include "codigo.hpp"
#include "historia.hpp"
#include "pase.hpp"
#include "sintaxis.hpp"

namespace dorsk_dev {

namespace {

using foreign_cli::Arg;
using foreign_cli::Coincidencias;
using foreign_cli::Comando;
using Res = base::Resultado<void, std::string>;

// Required options are declared here and not tested again later: commit_firmado dereferences its
// time without a check because --tiempo is obligatory.
foreign_cli::Comando definicion() {
  Comando raiz("dorsk-dev");
  raiz.con_acerca("Drives the version repository's libraries from a shell").con_subcomando_requerido();
  // One Arg value serves three commands. Its name has to stay pass_file, since passphrase() looks
  // it up by that string.
  const Arg pass = Arg::opcion("pass_file").con_tipo(foreign_cli::Tipo::Ruta).obligatorio().con_ayuda(
      "File holding the passphrase (one trailing line feed dropped)");
  raiz.sub(Comando("clave")
               .con_acerca("Key files")
               .con_subcomando_requerido()
               .sub(Comando("nueva")
                        .con_acerca("Write a new key file (0600) and print its public key in hex")
                        .arg(Arg::posicional("archivo").con_tipo(foreign_cli::Tipo::Ruta).obligatorio())
                        .arg(pass))
               .sub(Comando("abrir")
                        .con_acerca("Open a key file and print its public key in hex")
                        .arg(Arg::posicional("archivo").con_tipo(foreign_cli::Tipo::Ruta).obligatorio())
                        .arg(pass)));
  raiz.sub(Comando("commit-firmado")
               .con_acerca("Sign a commit and print its encoding in hex")
               .arg(Arg::opcion("clave").con_tipo(foreign_cli::Tipo::Ruta).obligatorio().con_ayuda("Key file of the author"))
               .arg(pass)
               .arg(Arg::opcion("arbol").obligatorio().con_ayuda("Root tree id, 64 hex digits"))
               .arg(Arg::opcion("padre").repetible().con_ayuda("Parent commit id, 64 hex digits"))
               .arg(Arg::opcion("mensaje").obligatorio().con_ayuda("Commit message"))
               .arg(Arg::opcion("tiempo").con_tipo(foreign_cli::Tipo::U64).obligatorio()
                        .con_ayuda("Seconds since the Unix epoch")));
  // The paths have one source at a time: archivos is required unless stdin_paths is given, and
  // giving both is a conflict. That lets objetos choose by the flag alone.
  raiz.sub(Comando("objeto")
               .con_acerca("Print the object id of each file's content")
               .arg(Arg::posicional("archivos").con_tipo(foreign_cli::Tipo::Ruta).varios().obligatorio().obligatorio_salvo(
                   "stdin_paths"))
               .arg(Arg::bandera("stdin_paths").en_conflicto_con("archivos").con_ayuda(
                   "Read the file paths from standard input, one per line")));
  raiz.sub(Comando("fusionar")
               .con_acerca("Three-way merge of BASE, LEFT and RIGHT; prints the text with its conflict blocks")
               .arg(Arg::posicional("base").con_tipo(foreign_cli::Tipo::Ruta).obligatorio())
               .arg(Arg::posicional("izquierda").con_tipo(foreign_cli::Tipo::Ruta).obligatorio())
               .arg(Arg::posicional("derecha").con_tipo(foreign_cli::Tipo::Ruta).obligatorio())
               .arg(Arg::bandera("lineas").con_ayuda("Merge line by line, whatever the language")));
  historia::definir(raiz);
  codigo::definir(raiz);
  definir_sintaxis(raiz);
  // Called once all the subcommands are in the tree, those added by historia, codigo and
  // definir_sintaxis included.
  foreign_cli::construir(raiz);
  return raiz;
}

// Turns 64 hex digits into a 32-byte id; que names the option in the error text. The size is
// tested before the copy because std::copy checks no bounds of its target: 62 digits decode to 31
// bytes and are refused.
base::Resultado<dorsk_commit::commit::Id, std::string> id_hex(std::string_view que, std::string_view texto) {
  auto b = base::desde_hex(texto);
  if (!b || b->size() != 32) return base::fallo(std::string(que) + ": se esperan 64 cifras hexadecimales");
  dorsk_commit::commit::Id id;
  std::copy(b->begin(), b->end(), id.begin());
  return id;
}

// Reads the passphrase, then the key file, then decrypts; the first step that fails gives the
// error. The key file is a parameter because callers keep it under different option names, archivo
// or clave.
base::Resultado<dorsk_core::identity::Keypair, std::string> abrir(const std::filesystem::path& archivo,
                                                                   const Coincidencias& m) {
  auto pass = passphrase(m);
  if (!pass) return base::fallo(pass.error());
  auto blob = leer(archivo);
  if (!blob) return base::fallo(blob.error());
  auto par = dorsk_core::identity::Keypair::decrypt(*blob, *pass);
  if (!par) return base::fallo(dorsk_core::identity::mensaje(par.error()));
  return std::move(*par);
}

// The public key is printed only after the encrypted file has been written with mode 0600, so a
// printed key means that the write reported success.
Res clave_nueva(const Coincidencias& m) {
  auto pass = passphrase(m);
  if (!pass) return base::fallo(pass.error());
  const auto par = dorsk_core::identity::Keypair::generate();
  auto blob = par.encrypt(*pass);
  if (!blob) return base::fallo(dorsk_core::identity::mensaje(blob.error()));
  auto escrito = base::reemplazar_archivo(m.ruta("archivo"), base::VistaBytes(*blob), 0600);
  if (!escrito) return base::fallo(base::mensaje(escrito.error()));
  std::cout << base::hex(par.clave_publica()) << "\n";
  return {};
}

Res clave_abrir(const Coincidencias& m) {
  auto par = abrir(m.ruta("archivo"), m);
  if (!par) return base::fallo(par.error());
  std::cout << base::hex(par->clave_publica()) << "\n";
  return {};
}

// The tree and parent ids are checked before the key is opened, so a malformed id fails without
// reading the passphrase. Without any --padre the commit gets an empty parent list.
Res commit_firmado(const Coincidencias& m) {
  auto arbol = id_hex("--arbol", m.texto("arbol"));
  if (!arbol) return base::fallo(arbol.error());
  std::vector<dorsk_commit::commit::Id> padres;
  for (const std::string& p : m.valores("padre")) {
    auto id = id_hex("--padre", p);
    if (!id) return base::fallo(id.error());
    padres.push_back(*id);
  }
  auto par = abrir(m.ruta("clave"), m);
  if (!par) return base::fallo(par.error());
  auto commit = dorsk_commit::commit::Commit::nuevo(par->clave_publica(), std::move(padres), *arbol,
                                                    m.texto("mensaje"), *m.numero("tiempo"));
  // The signature is made over the commit's id, with the same key pair whose public key went into
  // the commit as its author.
  const dorsk_commit::commit::CommitFirmado firmado{commit, par->sign(commit.id())};
  std::cout << base::hex(firmado.serializar()) << "\n";
  return {};
}

// Prints one id per file in input order and stops at the first file that cannot be read. The ids
// before it are still written, and the error is returned afterwards.
Res objetos(const Coincidencias& m) {
  std::string salida;
  Res resultado;
  // Handles one path. False tells either loop to stop, with the reason left in resultado.
  const auto uno = [&](const std::string& ruta) {
    auto contenido = base::leer_archivo(ruta);
    if (!contenido) {
      resultado = base::fallo(base::mensaje(contenido.error()));
      return false;
    }
    salida += base::hex(dorsk_object::hash_objeto({std::move(*contenido), {}}));
    salida += '\n';
    // Ids are gathered and written once 65536 bytes have piled up, which bounds memory and avoids
    // a system call per file on long lists.
    if (salida.size() >= 1 << 16) {
      base::escribir_todo(STDOUT_FILENO, salida);
      salida.clear();
    }
    return true;
  };
  if (m.bandera("stdin_paths")) {
    std::string linea;
    // The read is tested first, so uno never runs on a stale line at end of input. An empty line
    // is passed on as a path.
    while (std::getline(std::cin, linea) && uno(linea)) {
    }
  } else {
    for (const std::string& ruta : m.valores("archivos")) {
      if (!uno(ruta)) break;
    }
  }
  // Writes what stayed below the block size, also after a failure.
  base::escribir_todo(STDOUT_FILENO, salida);
  return resultado;
}

// 0 clean, 1 with conflict blocks, 2 when an input cannot be read (its text on standard error).
int fusionar(const Coincidencias& m) {
  // Indexes follow nombres: 0 is the base, 1 the left and 2 the right side, the order in which
  // both merge functions receive them.
  std::string textos[3];
  const char* nombres[] = {"base", "izquierda", "derecha"};
  for (int i = 0; i < 3; ++i) {
    auto b = base::leer_archivo(m.ruta(nombres[i]));
    if (!b) {
      base::escribir_todo(STDERR_FILENO, "dorsk-dev: " + m.ruta(nombres[i]).string() + ": " + base::mensaje(b.error()) + "\n");
      return 2;
    }
    textos[i].assign(b->begin(), b->end());
  }
  // Without --lineas the merge is told only the base's file name; the names of the other two
  // inputs play no part.
  const auto r = m.bandera("lineas")
                     ? dorsk_merge::lineas::merge_lineas(textos[0], textos[1], textos[2])
                     : dorsk_merge::merge_de_archivo(m.ruta("base").filename().string(), textos[0], textos[1], textos[2]);
  base::escribir_todo(STDOUT_FILENO, r.texto);
  return r.limpio() ? 0 : 1;
}

}  // namespace

int correr(const std::vector<std::string>& argv) {
  const Comando def = definicion();
  auto m = foreign_cli::analizar(def, argv);
  if (!m) {
    // A parse that yields no command may still be ordinary output, so the error itself tells which
    // stream and which exit status apply.
    base::escribir_todo(m.error().a_salida_estandar() ? STDOUT_FILENO : STDERR_FILENO, m.error().texto);
    return m.error().estado_salida();
  }
  // The root requires a subcommand, so a successful parse has both values dereferenced here.
  const Coincidencias& sub = *m->sub();
  const std::string& orden = *m->subcomando();
  // Returns early because its status has three values, which a Res cannot carry.
  if (orden == "fusionar") return fusionar(sub);
  Res r;
  if (orden == "clave") {
    r = *sub.subcomando() == "nueva" ? clave_nueva(*sub.sub()) : clave_abrir(*sub.sub());
  } else if (historia::es_suya(orden)) {
    r = historia::correr(orden, sub);
  } else if (codigo::es_suya(orden)) {
    r = codigo::correr(orden, sub);
  } else if (orden == "commit-firmado") {
    r = commit_firmado(sub);
  } else if (orden == "sintaxis") {
    r = sintaxis(sub);
  } else if (orden == "defs") {
    r = defs(sub);
  } else {
    // Takes whatever no branch above has claimed, which is how objeto gets here. A newly defined
    // command needs its own branch, or it would run as objeto.
    r = objetos(sub);
  }
  // std::cout is buffered while the error goes straight to its descriptor; flushing first puts the
  // results ahead of the message.
  std::cout.flush();
  if (!r) {
    base::escribir_todo(STDERR_FILENO, "dorsk-dev: " + r.error() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace dorsk_dev
