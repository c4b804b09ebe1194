/*
 * Carries out the commands on published trees: making a key, publishing a folder, listing history,
 * rolling back, replicating and collecting garbage. Publishing, history and rollback have two
 * routes: with a store path they open that store in this process, and without one they ask the
 * running server through its control socket. Replication and collection always work on stores
 * directly. Commands that take a tree name check it before touching a key, a socket or a store,
 * and results go to `out` while warnings go to `avisos`.
 */
#include "keldo_cli/arboles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/aleatorio.hpp"
#include "base/archivo.hpp"
#include "base/codificacion.hpp"
#include "base/descriptor.hpp"
#include "historia.hpp"
#include "keldo_arbol/almacen.hpp"
#include "keldo_arbol/remoto.hpp"
#include "keldo_cli/control.hpp"
#include "keldo_core/carga.hpp"

namespace keldo {

namespace {

using keldo_arbol::almacen::Almacen;
using keldo_arbol::manifiesto::Hash;
namespace paquete = keldo_arbol::paquete;

// The default `codigo` reads errno at the call, so call this straight after the failing operation,
// before anything else can change errno.
std::string error_sistema(const char* operacion, const Ruta& ruta, int codigo = errno) {
  return base::mensaje(base::ErrorSistema{operacion, ruta, codigo});
}

base::Resultado<std::shared_ptr<Almacen>, std::string> abrir(const Ruta& raiz) {
  auto a = Almacen::abrir(raiz);
  if (!a) return base::fallo(base::mensaje(a.error()));
  return std::move(*a);
}

// Every tree a command names reaches the store's file names, so it must be one safe name.
base::Resultado<void, std::string> nombre_de_arbol(std::string_view arbol) {
  if (keldo_arbol::almacen::nombre_valido(arbol)) return {};
  return base::fallo("«" + std::string(arbol) +
                     "» no es un nombre de árbol válido (letras, dígitos, «.», «_» y «-», hasta 128, sin «.tmp»)");
}

// The socket given with the command wins over the default path.
Ruta socket_de(const Destino& destino) { return destino.control.value_or(Ruta(kControlPorDefecto)); }

// One request to the running server on the destination's control socket.
base::Resultado<nlohmann::json, std::string> pedir(const Destino& destino, const char* orden, std::string_view arbol) {
  // Each request opens its own connection. An error here means the exchange failed; a refusal by
  // the server arrives inside the returned JSON, and callers must look for it there.
  auto cliente = control::Cliente::conectar(socket_de(destino));
  if (!cliente) return base::fallo(cliente.error());
  return cliente->pedir({{"do", orden}, {"tree", arbol}});
}

}  // namespace

// Reads a publishing seed written as hex. Loose permissions only produce a warning, while an
// unreadable file or text that is not a seed is a failure.
base::Resultado<keldo_arbol::manifiesto::Semilla, std::string> leer_semilla(const Ruta& ruta, std::ostream& avisos) {
  base::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
  struct ::stat st {};
  // The permissions are taken from the open descriptor, so they belong to the very file that is
  // read below, even if the path is replaced meanwhile.
  if (!fd.valido() || ::fstat(fd.get(), &st) != 0) return base::fallo(ruta.string() + ": " + std::strerror(errno));
  // A publishing key lets anyone who reads it publish the site.
  if ((st.st_mode & 0077) != 0) {
    // Any group or other bit leads here: 0644 & 0077 is 0044, so it warns, while 0600 gives 0.
    // Four octal digits and the terminator fit in the buffer.
    char modo[8];
    std::snprintf(modo, sizeof modo, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    avisos << "keldo: aviso: " << ruta.string() << " tiene permisos " << modo
           << ": otros pueden leer la clave (chmod 600 " << ruta.string() << ")\n";
  }
  std::string contenido;
  char bufer[256];
  for (;;) {
    ssize_t n = ::read(fd.get(), bufer, sizeof bufer);
    // A signal interrupted the read before any data came, so it is tried again instead of being
    // reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fallo(ruta.string() + ": " + std::strerror(errno));
    if (n == 0) break;
    contenido.append(bufer, static_cast<std::size_t>(n));
    if (contenido.size() > 4096) break;  // far past any seed: no need to read on
  }
  // A seed has the same 32 bytes as a hash, so the hash's hex reader checks and decodes it.
  auto h = Hash::desde_hex(contenido);
  if (!h) return base::fallo(ruta.string() + ": no es una semilla de 32 bytes en hex");
  return h->bytes;
}

// Publishes a ready package by either route and gives back the same kind of outcome, so the caller
// need not know which was used.
base::Resultado<paquete::Publicado, std::string> publicar(const paquete::Paquete& p, std::string_view nota,
                                                          const Destino& destino,
                                                          const keldo_arbol::manifiesto::Semilla& semilla) {
  if (!destino.store) return keldo_arbol::remoto::publicar(socket_de(destino), p, semilla, nota);
  // No configuration is read on this route, so nothing else lists who may publish. The seed's own
  // public key is authorised for this one tree before the local publication uses it.
  auto almacen = abrir(*destino.store);
  if (!almacen) return base::fallo(almacen.error());
  (*almacen)->autorizar({{p.arbol, {base::hex(keldo_arbol::manifiesto::clave_publica(semilla))}}});
  auto r = paquete::publicar_local(**almacen, p, semilla, nota);
  if (!r) return base::fallo(keldo_arbol::almacen::mensaje(r.error()));
  return *r;
}

// Writes a new random seed to a file that must not exist yet and prints only its public key, with
// the line to put in the server's configuration. The file is created with mode 0600, so
// `leer_semilla` will not warn about it.
base::Resultado<void, std::string> crear_clave(const Keygen& cmd, std::ostream& out) {
  struct ::stat st {};
  // This check exists for its clear message; the exclusive creation below is what protects an
  // existing file.
  if (::stat(cmd.out.c_str(), &st) == 0) return base::fallo(cmd.out.string() + " ya existe: no lo piso");
  keldo_arbol::manifiesto::Semilla semilla{};
  base::llenar_aleatorio(semilla);
  // O_EXCL: whatever appeared since the check, a link included, is never written through.
  base::Descriptor fd(::open(cmd.out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valido()) return base::fallo(error_sistema("crear", cmd.out));
  if (!base::escribir_todo(fd.get(), base::hex(semilla))) return base::fallo(error_sistema("escribir", cmd.out));
  // The public key is derived from the seed, so it can be worked out again from the file if this
  // output is lost.
  const std::string clave = base::hex(keldo_arbol::manifiesto::clave_publica(semilla));
  out << "clave pública: " << clave << "\n";
  out << "ponela en la config del servidor: trees: { \"<árbol>\": [\"" << clave << "\"] }\n";
  return {};
}

base::Resultado<void, std::string> publicar_dir(const Publish& cmd, std::ostream& out, std::ostream& avisos) {
  if (auto n = nombre_de_arbol(cmd.tree); !n) return n;
  // The seed is read before the folder is packed, so a wrong key file fails before that work
  // starts.
  auto semilla = leer_semilla(cmd.key, avisos);
  if (!semilla) return base::fallo(semilla.error());
  paquete::Opciones opciones;
  opciones.inmutables = cmd.immutables;
  opciones.comprimir = !cmd.no_compress;
  auto p = paquete::Paquete::desde_dir(cmd.dir, cmd.tree, std::move(opciones), paquete::tipos_del_servidor());
  // The system's text alone ("No such file or directory"), as the other tree commands report it.
  if (!p) return base::fallo(p.error().codigo != 0 ? std::string(std::strerror(p.error().codigo)) : base::mensaje(p.error()));
  auto r = publicar(*p, cmd.note, cmd.destino, *semilla);
  if (!r) return base::fallo(r.error());
  // The outcome is one of two: a new publication, with the count of blobs it added, or the hash
  // already in force when nothing changed.
  if (const auto* nuevo = std::get_if<paquete::Nuevo>(&*r)) {
    out << "publicado " << cmd.tree << " " << nuevo->hash.hex() << " (" << p->entradas.size() << " entradas, "
        << nuevo->blobs << " blobs nuevos)\n";
  } else {
    out << "sin cambios: " << cmd.tree << " sigue en " << std::get<paquete::SinCambios>(*r).hash.hex() << "\n";
  }
  return {};
}

base::Resultado<void, std::string> listar_historia(const History& cmd, std::ostream& out) {
  if (auto n = nombre_de_arbol(cmd.tree); !n) return n;
  if (!cmd.destino.store) {
    // The reply's error is not read: a server without the tree, or without a store, lists nothing.
    auto respuesta = pedir(cmd.destino, "history", cmd.tree);
    if (!respuesta) return base::fallo(respuesta.error());
    // A reply without a history prints nothing and still counts as success.
    if (respuesta->is_object() && respuesta->contains("history")) out << lineas_historia(respuesta->at("history"));
    return {};
  }
  auto almacen = abrir(*cmd.destino.store);
  if (!almacen) return base::fallo(almacen.error());
  // The local store is turned into the same JSON the server's reply holds, so one formatter serves
  // both routes.
  out << lineas_historia(control::historia_json(**almacen, cmd.tree));
  return {};
}

base::Resultado<void, std::string> volver_atras(const Rollback& cmd, std::ostream& out) {
  if (auto n = nombre_de_arbol(cmd.tree); !n) return n;
  std::string hash;
  if (!cmd.destino.store) {
    auto respuesta = pedir(cmd.destino, "rollback", cmd.tree);
    if (!respuesta) return base::fallo(respuesta.error());
    // Only a reply with a text hash proves the rollback. Otherwise the server's own error text is
    // reported, or "?" when the reply carries none.
    if (!respuesta->is_object() || !respuesta->contains("hash") || !respuesta->at("hash").is_string())
      return base::fallo(keldo_arbol::remoto::error(*respuesta).value_or("?"));
    hash = respuesta->at("hash").get<std::string>();
  } else {
    auto almacen = abrir(*cmd.destino.store);
    if (!almacen) return base::fallo(almacen.error());
    auto h = (*almacen)->rollback(cmd.tree);
    if (!h) return base::fallo(h.error().texto);
    hash = h->hex();
  }
  out << cmd.tree << " vuelve a " << hash << "\n";
  return {};
}

// Copies one tree from the store at `from` into the store named by the configuration. The
// configuration is required because it supplies both the destination and the keys authorised for
// its trees.
base::Resultado<void, std::string> replicar_arbol(const Replicate& cmd, std::ostream& out, std::ostream& avisos) {
  if (auto n = nombre_de_arbol(cmd.tree); !n) return n;
  auto config = keldo_core::carga::cargar(cmd.config);
  if (!config) return base::fallo(config.error());
  if (!config->store) return base::fallo("la config no tiene store: no hay dónde replicar");
  for (const auto& [arbol, claves] : config->trees) {
    // A bad name elsewhere in the configuration only warns, so it does not stop the replication of
    // the tree that was asked for.
    if (!keldo_arbol::almacen::nombre_valido(arbol))
      avisos << "keldo: aviso: la config declara el árbol «" << arbol << "», que no es un nombre válido: se ignora\n";
  }
  auto destino = abrir(*config->store);
  if (!destino) return base::fallo(destino.error());
  (*destino)->autorizar(config->trees);
  // Opening a store makes its folders: a mistyped origin must not become an empty store.
  std::error_code e;
  namespace fs = std::filesystem;
  if (!fs::is_directory(cmd.from, e)) return base::fallo("el almacén de origen " + cmd.from.string() + " no existe");
  // Both folders must be there before the store is opened, so an unrelated folder is refused
  // without being turned into a store.
  if (!fs::is_directory(cmd.from / "sitios", e) || !fs::is_directory(cmd.from / "manifiestos", e))
    return base::fallo(cmd.from.string() + " no es un almacén de árboles");
  auto origen = abrir(cmd.from);
  if (!origen) return base::fallo(origen.error());
  // An existing store that lacks this tree is reported here, with a message naming the origin,
  // before replication begins.
  if ((*origen)->historia(cmd.tree).empty())
    return base::fallo("el almacén de origen " + cmd.from.string() + " no tiene publicaciones del árbol «" +
                       cmd.tree + "»");
  auto h = (*destino)->replicar(**origen, cmd.tree);
  if (!h) return base::fallo(keldo_arbol::almacen::mensaje(h.error()));
  out << cmd.tree << " replicado: " << h->hex() << "\n";
  return {};
}

base::Resultado<void, std::string> recoger(const Gc& cmd, std::ostream& out) {
  auto almacen = abrir(cmd.store);
  if (!almacen) return base::fallo(almacen.error());
  // `keep` goes to the store as given; the result tells how many manifests and blobs were deleted.
  auto r = (*almacen)->gc(cmd.keep);
  if (!r) return base::fallo(base::mensaje(r.error()));
  out << "borrados " << r->manifiestos << " manifiestos y " << r->blobs << " blobs\n";
  return {};
}

}  // namespace keldo
