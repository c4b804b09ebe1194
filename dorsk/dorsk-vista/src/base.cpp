/*
 * The folder's state and the commit a caller means are both worked out here, on top of an opened
 * repository. A commit is reached through the current branch's tip or a hexadecimal prefix; a
 * folder is hashed into a tree on top of a base tree, normally that of the head commit. The base
 * also decides which ignored paths stay in, through a lookup that reads stored trees on demand and
 * caches them by directory. Failures come back as `VistaError`, except in the head-tree lookup,
 * the operation record and the tracked-path lookup, which quietly give less.
 */
#include "dorsk_vista/base.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include <chrono>

#include "base/codificacion.hpp"
#include "base/espacios.hpp"
#include "base/utf8.hpp"
#include "foreign_git/ignorar.hpp"
#include "format/grafo.hpp"

namespace dorsk_vista::base {

namespace {

// The lead byte carries the sequence length and the top bits, and each later byte six more bits:
// U+00E9 becomes C3 A9, since 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29.
void agregar_utf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Lower case by the C library's Unicode tables, whatever the process's locale.
std::string minusculas(std::string_view texto) {
  // Created once and kept for the life of the process. If the system cannot provide it, letters
  // outside ASCII stay as they are.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::string s;
  s.reserve(texto.size());
  while (!texto.empty()) {
    const ::base::Escalar e = ::base::leer_escalar(texto);
    texto.remove_prefix(e.largo);
    char32_t c = e.valor;
    // ASCII is folded by hand, so hexadecimal prefixes do not depend on the locale being
    // available.
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    } else if (utf8 != nullptr) {
      c = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8));
    }
    agregar_utf8(s, c);
  }
  return s;
}

VistaError ninguno(const std::string& prefijo) { return VistaError::no_existe("ningún commit empieza con «" + prefijo + "»"); }

}  // namespace

Res<PersistentRepo> abrir(const std::filesystem::path& dir) {
  auto r = PersistentRepo::open(dir / "repo");
  if (!r) return ::base::fallo(VistaError(r.error()));
  return std::move(*r);
}

// Without a reference the answer is the current branch's tip. Otherwise the text is lowercased
// first, so "AB12" and "ab12" name the same commit, and the not-found message shows the lowercased
// form.
Res<Id> resolver_commit(const PersistentRepo& repo, const std::optional<std::string_view>& referencia) {
  if (!referencia) {
    auto t = tip_actual(repo);
    if (!t) return ::base::fallo(t.error());
    return t->second;
  }
  const std::string prefijo = minusculas(*referencia);
  // An id has 64 hexadecimal digits, so a longer text cannot match. An empty text passes this
  // check and goes on as a prefix.
  if (prefijo.size() > 64 || prefijo.find_first_not_of("0123456789abcdef") != std::string::npos)
    return ::base::fallo(ninguno(prefijo));
  // Two candidates are enough to tell a unique prefix from an ambiguous one, and the graph is
  // loaded just for the latter.
  auto candidatos = repo.commits.con_prefijo(prefijo, 2);
  if (!candidatos) return ::base::fallo(VistaError(candidatos.error()));
  if (candidatos->empty()) return ::base::fallo(ninguno(prefijo));
  if (candidatos->size() == 1) return candidatos->front();
  auto grafo = repo.commits.cargar_grafo();
  if (!grafo) return ::base::fallo(VistaError(grafo.error()));
  // An ambiguous prefix is not an error: the first match in topological order wins. If no order
  // can be given, the list is empty and the search ends as not found.
  for (const Id& id : grafo->orden_topologico().value_or(std::vector<Id>{}))
    if (hex32(id).starts_with(prefijo)) return id;
  return ::base::fallo(ninguno(prefijo));
}

Res<std::pair<std::string, Id>> tip_actual(const PersistentRepo& repo) {
  auto nombre = repo.refs.cabeza_o_defecto();
  if (!nombre) return ::base::fallo(VistaError(nombre.error()));
  auto tip = repo.refs.rama(*nombre);
  if (!tip) return ::base::fallo(VistaError(tip.error()));
  // The outer result is the store's failure and the inner optional a branch without commits. They
  // stay distinct because callers such as `historia_archivo` turn the second into an empty list.
  if (!*tip) return ::base::fallo(VistaError::rama_sin_commits(*nombre));
  return std::pair{std::move(*nombre), **tip};
}

// An unreadable head, a branch without commits and a missing commit give the same empty answer, so
// a caller cannot tell them apart.
std::optional<Id> arbol_de_la_cabeza(const PersistentRepo& repo) {
  auto nombre = repo.refs.cabeza_o_defecto();
  if (!nombre) return std::nullopt;
  auto tip = repo.refs.rama(*nombre);
  if (!tip || !*tip) return std::nullopt;
  auto commit = repo.commits.get(**tip);
  if (!commit || !*commit) return std::nullopt;
  return (*commit)->commit.arbol;
}

Res<std::pair<Id, ConteoArbol>> snapshot_work(const PersistentRepo& repo, const std::filesystem::path& dir) {
  return snapshot_work_sobre(repo, dir, arbol_de_la_cabeza(repo));
}

Res<std::pair<Id, ConteoArbol>> snapshot_work_sobre(const PersistentRepo& repo, const std::filesystem::path& dir,
                                                    const std::optional<Id>& base) {
  foreign_git::ignorar::Ignorados reglas = foreign_git::ignorar::Ignorados::en(dir);
  Rastreados rastreados(repo, base);
  // The order of the tests matters. The two reserved names are left out at any depth, even if
  // tracked ("a/.git" is judged by ".git"). An ignore rule then drops a path only if the base tree
  // lacks it; otherwise a tracked file matching a rule would look deleted in the snapshot.
  const dorsk_store::arbol_fs::Ignorar excluir = [&](std::string_view ruta, bool es_dir) {
    const auto barra = ruta.rfind('/');
    const std::string_view ultimo = barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
    if (ultimo == ".git" || ultimo == ".dorsk") return true;
    if (!reglas.ignorado(ruta, es_dir)) return false;
    return !rastreados.tiene(ruta);
  };
  auto r = dorsk_store::arbol_fs::construir_arbol_cacheado_sobre(repo.objetos, repo.snapshot_cache, dir, excluir, base);
  if (!r) return ::base::fallo(VistaError(r.error()));
  return std::move(*r);
}

// The record is best effort: any failure ends it silently, so the operation it describes still
// succeeds. The working copy is attached only once the entry has an id.
void registrar_op_con(const PersistentRepo& repo, std::string_view descripcion, const std::optional<Id>& working_copy) {
  auto vista = dorsk_store::op_log_store::vista_actual(repo.refs);
  if (!vista) return;
  auto id = repo.oplog.registrar(std::string(descripcion), std::move(*vista), unix_now_secs());
  if (!id) return;
  if (working_copy) (void)repo.oplog.fijar_working_copy(*id, *working_copy);
}

std::string_view primera_linea(std::string_view texto) {
  // Without a line break, `find` gives npos and the whole text is taken. For "uno\r\ndos" the
  // result is "uno". The view owns no storage, so the text must outlive it.
  std::string_view linea = texto.substr(0, texto.find('\n'));
  if (linea.ends_with('\r')) linea.remove_suffix(1);
  return ::base::recortar_espacios(linea);
}

std::uint64_t unix_now_secs() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string hex32(const Id& id) { return ::base::hex(id); }

// The path is split at its last slash: "src/a.c" looks for "a.c" among the entries of "src", and
// "a.c" among those of the root. Only the name is compared, so a tracked directory counts as well
// as a file.
bool Rastreados::tiene(std::string_view ruta) {
  const auto barra = ruta.rfind('/');
  const std::string_view dir = barra == std::string_view::npos ? std::string_view{} : ruta.substr(0, barra);
  const std::string_view nombre = barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
  const auto es = entradas(dir);
  return es && es->contains(nombre);
}

// Resolves a directory through its parent: "a/b" asks for "a", which asks for the empty path,
// where the recursion ends at the root tree. A null result means there is no readable tree there.
std::shared_ptr<const Rastreados::Entradas> Rastreados::entradas(std::string_view dir) {
  if (const auto it = cache_.find(dir); it != cache_.end()) return it->second;
  std::optional<Id> arbol;
  if (dir.empty()) {
    arbol = arbol_;
  } else {
    const auto barra = dir.rfind('/');
    const std::string_view padre = barra == std::string_view::npos ? std::string_view{} : dir.substr(0, barra);
    const std::string_view nombre = barra == std::string_view::npos ? dir : dir.substr(barra + 1);
    if (const auto es = entradas(padre)) {
      if (const auto it = es->find(nombre); it != es->end()) arbol = it->second;
    }
  }
  std::shared_ptr<const Entradas> resultado;
  if (arbol) {
    auto objeto = repo_.objetos.get(*arbol);
    if (objeto && *objeto) {
      auto decodificado = format::grafo::Arbol::deserializar((*objeto)->bytes);
      if (decodificado) {
        auto m = std::make_shared<Entradas>();
        for (const auto& e : decodificado->entradas) (*m)[e.nombre] = e.id;
        resultado = std::move(m);
      }
    }
  }
  // Null results are cached too, so repeated questions about an untracked directory do not climb
  // its parents again.
  cache_.emplace(std::string(dir), resultado);
  return resultado;
}

}  // namespace dorsk_vista::base
