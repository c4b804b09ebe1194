/*
 * Writes a stored tree out as real directories, files and symlinks, and turns stored conflicts
 * into text. The tree walk recurses: each level loads and checks one tree object, then handles its
 * entries in order, and a subtree entry starts the next level inside the directory just opened.
 * Names are resolved against an open directory descriptor, not a full path, so a link put in place
 * of a directory already entered cannot redirect the writes. The first failure stops the walk and
 * is returned; what was written before it stays on disk.
 */
#include "dorsk_store/materializar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "base/descriptor.hpp"
#include "base/utf8.hpp"
#include "dorsk_merge/texto.hpp"
#include "dorsk_object/objeto.hpp"
#include "format/grafo.hpp"

namespace dorsk_store::arbol_fs {

namespace {

using format::cable::Id;
using format::grafo::TipoEntrada;
using Hecho = base::Resultado<void, StoreError>;

// Reads errno at the moment of the call, so it has to come straight after the failed system call,
// before anything else can change it.
StoreError de_errno() { return StoreError(std::error_code(errno, std::system_category())); }

std::string_view como_texto(const base::Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The bytes into `nombre` below `dir`: a new file is created exclusively (0666 before the
// umask); an existing regular file is truncated and keeps its mode; a link there is replaced,
// never written through. Gives the open descriptor.
base::Resultado<base::Descriptor, StoreError> escribir_archivo(int dir, const std::string& nombre, base::VistaBytes bytes) {
  base::Descriptor fd;
  // The second try exists for the link case: try 0 gets EEXIST, sees a link and unlinks it, and
  // try 1 creates the file. An existing regular file is opened within try 0, which ends the loop.
  for (int intento = 0; intento < 2 && !fd.valido(); ++intento) {
    fd = base::Descriptor(::openat(dir, nombre.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    // Only EEXIST is worth a closer look; any other error leaves `fd` invalid and is reported from
    // errno after the loop.
    if (fd.valido() || errno != EEXIST) break;
    struct stat st {};
    if (::fstatat(dir, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return base::fallo(de_errno());
    if (S_ISLNK(st.st_mode)) {
      if (::unlinkat(dir, nombre.c_str(), 0) != 0) return base::fallo(de_errno());
      continue;
    }
    // Not a link: open it without following one or blocking on a pipe, and write only a
    // regular file.
    fd = base::Descriptor(::openat(dir, nombre.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valido()) return base::fallo(de_errno());
    // Asked of the open descriptor, since the name may have come to mean another file after the
    // check above.
    if (::fstat(fd.get(), &st) != 0) return base::fallo(de_errno());
    if (!S_ISREG(st.st_mode)) {
      errno = EINVAL;
      return base::fallo(de_errno());
    }
    // Truncated only once the file is known to be regular, which is why the open carries no
    // O_TRUNC.
    if (::ftruncate(fd.get(), 0) != 0) return base::fallo(de_errno());
  }
  if (!fd.valido()) return base::fallo(de_errno());
  if (!base::escribir_todo(fd.get(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()}))
    return base::fallo(de_errno());
  return fd;
}

// Replaces whatever non-directory holds the name. A directory is left alone and makes symlinkat
// fail with EEXIST; a failed fstatat, normally because the name is free, is ignored and symlinkat
// reports any real trouble.
Hecho escribir_enlace(int dir, const std::string& nombre, const std::string& destino) {
  struct stat st {};
  if (::fstatat(dir, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, nombre.c_str(), 0) != 0) return base::fallo(de_errno());
  }
  if (::symlinkat(destino.c_str(), dir, nombre.c_str()) != 0) return base::fallo(de_errno());
  return {};
}

// Carries the store through the mutual recursion of `arbol` and `entrada`. It keeps a reference,
// so the store must outlive it.
class Escritor {
 public:
  explicit Escritor(const objeto_store::KvObjetoStore& store) : store_(store) {}

  Hecho arbol(int dir, const Id& id) {
    auto objeto = store_.get(id);
    // Two layers of result: the outer one is a failed read, the inner one an object that is simply
    // absent. Both end the walk, with different errors.
    if (!objeto) return base::fallo(objeto.error());
    if (!*objeto) return base::fallo(StoreError::objeto("árbol ausente en el store"));
    auto arbol = format::grafo::Arbol::deserializar((*objeto)->bytes);
    if (!arbol) return base::fallo(StoreError::objeto(std::string(format::mensaje(arbol.error()))));
    const auto& entradas = arbol->entradas;
    // Checked before anything is written: one name is one place (the decoder already refused
    // names that are not one path component).
    std::set<std::string_view> vistos;
    for (const auto& e : entradas)
      if (!vistos.insert(e.nombre).second) return base::fallo(StoreError::objeto("entrada repetida en el árbol: " + e.nombre));
    for (const auto& e : entradas)
      if (auto r = entrada(dir, e); !r) return r;
    return {};
  }

 private:
  Hecho entrada(int dir, const format::grafo::EntradaArbol& e) {
    const std::string& nombre = e.nombre;
    switch (e.tipo) {
      case TipoEntrada::Subarbol: {
        // An existing directory is reused, and anything in it that the tree does not name is left
        // there.
        if (::mkdirat(dir, nombre.c_str(), 0777) != 0 && errno != EEXIST) return base::fallo(de_errno());
        // A link in its place makes this fail (ELOOP, ENOTDIR): nothing is written through it.
        base::Descriptor sub(::openat(dir, nombre.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.valido()) return base::fallo(de_errno());
        // `sub` stays open until the whole subtree is written, so a tree of depth 10 holds about
        // ten directory descriptors at once.
        return arbol(sub.get(), e.id);
      }
      case TipoEntrada::Enlace: {
        auto bytes = dorsk_object::leer_archivo(store_.fuente(), e.id);
        if (!bytes) return base::fallo(StoreError::objeto("blob de symlink ausente"));
        const std::string destino(como_texto(*bytes));
        if (!base::utf8_valido(destino)) return base::fallo(StoreError::objeto("destino de symlink no es UTF-8"));
        // The target is passed on as a C string, which ends at the first null: "a\0b" would
        // otherwise become a link to "a".
        if (destino.find('\0') != std::string::npos)
          return base::fallo(StoreError::objeto("destino de symlink con un byte nulo"));
        return escribir_enlace(dir, nombre, destino);
      }
      case TipoEntrada::Conflictuado: {
        // A conflict lands as an ordinary file holding the text built below, with the default
        // labels.
        auto contenido = materializar_conflicto(store_, e.id, nombre);
        if (!contenido) return base::fallo(contenido.error());
        auto fd = escribir_archivo(dir, nombre, *contenido);
        if (!fd) return base::fallo(fd.error());
        return {};
      }
      case TipoEntrada::Archivo:
      case TipoEntrada::Ejecutable: {
        auto bytes = dorsk_object::leer_archivo(store_.fuente(), e.id);
        if (!bytes) return base::fallo(StoreError::objeto("blob de archivo ausente"));
        auto fd = escribir_archivo(dir, nombre, *bytes);
        if (!fd) return base::fallo(fd.error());
        if (e.tipo == TipoEntrada::Ejecutable) {
          struct stat st {};
          // Adds bits to the present mode and removes none: 0644 becomes 0755 and 0664 becomes
          // 0775. The mask drops the file type bits that fstat reports along with the mode.
          if (::fstat(fd->get(), &st) != 0 || ::fchmod(fd->get(), (st.st_mode & 07777) | 0755) != 0)
            return base::fallo(de_errno());
        }
        return {};
      }
    }
    // Reached only by a type value outside the cases above.
    return base::fallo(StoreError::objeto("tipo de entrada desconocido"));
  }

  const objeto_store::KvObjetoStore& store_;
};

// The text of a term: none when it cannot be read as UTF-8 text; an absent term is empty.
std::optional<std::string> texto_de(const objeto_store::KvObjetoStore& store,
                                    const std::optional<format::grafo::TerminoConflicto>& t) {
  if (!t) return std::string();
  auto bytes = dorsk_object::leer_archivo(store.fuente(), t->id);
  if (!bytes) return std::nullopt;
  std::string s(como_texto(*bytes));
  if (!base::utf8_valido(s)) return std::nullopt;
  return s;
}

}  // namespace

// Creates `destino` with its parents when needed. Unlike the entries below it, `destino` itself
// may be a link to a directory, as it is opened without O_NOFOLLOW.
Hecho materializar_arbol(const objeto_store::KvObjetoStore& store, const Id& arbol, const std::filesystem::path& destino) {
  std::error_code ec;
  std::filesystem::create_directories(destino, ec);
  if (ec) return base::fallo(StoreError(ec));
  base::Descriptor dir(::open(destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valido()) return base::fallo(de_errno());
  return Escritor(store).arbol(dir.get(), arbol);
}

base::Resultado<base::Bytes, StoreError> materializar_conflicto(const objeto_store::KvObjetoStore& store,
                                                                 const Id& conflicto, std::string_view nombre,
                                                                 const dorsk_merge::Rotulos& rotulos) {
  auto objeto = store.get(conflicto);
  if (!objeto) return base::fallo(objeto.error());
  if (!*objeto) return base::fallo(StoreError::objeto("objeto de conflicto ausente"));
  auto valor = format::grafo::ValorConflictuado::deserializar((*objeto)->bytes);
  if (!valor) return base::fallo(StoreError::objeto(std::string(format::mensaje(valor.error()))));
  const auto a_bytes = [](std::string_view s) { return base::Bytes(s.begin(), s.end()); };

  // The fallback text: the first side with broken UTF-8 repaired, or empty when that side is
  // absent or unreadable.
  std::string primero;
  if (!valor->lados.empty() && valor->lados[0]) {
    if (auto b = dorsk_object::leer_archivo(store.fuente(), valor->lados[0]->id)) primero = base::utf8_reparado(como_texto(*b));
  }
  // A three-way merge needs exactly two sides and at most one base; three sides with two bases
  // give the first side alone. This test also makes the indexes below valid.
  if (valor->lados.size() != 2 || valor->bases.size() > 1) return a_bytes(primero);
  const auto izq = texto_de(store, valor->lados[0]), der = texto_de(store, valor->lados[1]);
  // Without a base both sides are merged against empty text.
  const auto base = valor->bases.empty() ? std::optional<std::string>("") : texto_de(store, valor->bases[0]);
  // A side or base that is present but unreadable or not UTF-8 rules out a text merge.
  if (!izq || !der || !base) return a_bytes(primero);
  return a_bytes(dorsk_merge::merge_de_archivo(nombre, *base, *izq, *der, rotulos).texto);
}

}  // namespace dorsk_store::arbol_fs
