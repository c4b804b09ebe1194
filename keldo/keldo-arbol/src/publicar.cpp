// Publishing, history, rollback and replication: the operations that move a tree's pointer.
#include <algorithm>
#include <set>

#include "base/codificacion.hpp"
#include "disco.hpp"
#include "keldo_arbol/almacen.hpp"

namespace keldo_arbol::almacen {

namespace {

// Held from reading a tree's current publication to writing its new pointer: the threads of
// this process queue on the tree's mutex, other processes (and gc) on the folder's flock.
struct Exclusion {
  // Members are destroyed in reverse order: the flock goes first, then the mutex is unlocked, and
  // only then may this pointer free it. Moving it below `en_proceso` could unlock a mutex that no
  // longer exists.
  std::shared_ptr<std::mutex> mutex;
  std::unique_lock<std::mutex> en_proceso;
  disco::Cerrojo entre_procesos;
};

::base::Resultado<Exclusion, ErrorIO> excluir(std::shared_ptr<std::mutex> mutex, const std::filesystem::path& sitios) {
  // The mutex comes first and the flock second in every caller, so two threads cannot each hold
  // what the other waits for. The flock is on the folder shared by all trees, so writers of
  // different trees also take turns there. If it fails, the mutex is released on return.
  std::unique_lock<std::mutex> en_proceso(*mutex);
  auto cerrojo = disco::Cerrojo::tomar(sitios);
  if (!cerrojo) return ::base::fallo(std::move(cerrojo).error());
  return Exclusion{std::move(mutex), std::move(en_proceso), std::move(*cerrojo)};
}

// The characters HTTP allows in a field name, tested by ASCII range so that the locale has no say.
bool es_tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool es_token(std::string_view t) {
  // The emptiness test is needed because `all_of` is true for an empty range.
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return es_tchar(static_cast<unsigned char>(c)); });
}

// A field value may hold any byte but the controls (tab aside): CR, LF and NUL would end
// or split the header when it is sent.
bool es_valor(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    // As a signed char, a byte from 0x80 up would be negative and count as a control; unsigned, it
    // passes, so UTF-8 text is accepted.
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

// Returns the first problem found, naming the path for a bad content type and the pattern for a
// bad rule, or nothing when the manifest passes.
std::optional<Rechazo> cabecera_invalida(const Manifiesto& m) {
  for (const auto& [ruta, entrada] : m.entradas) {
    if (!es_valor(entrada.tipo)) return Rechazo(rechazo::CabeceraInvalida{ruta});
  }
  for (const manifiesto::ReglaCabecera& r : m.cabeceras) {
    if (!es_token(r.nombre) || !es_valor(r.valor)) return Rechazo(rechazo::CabeceraInvalida{r.patron});
  }
  return std::nullopt;
}

}  // namespace

::base::Resultado<Manifiesto, Rechazo> Almacen::verificar_firmado(std::string_view arbol, const Firmado& f) const {
  // Checked before the manifest is decoded. The key comes from the envelope itself, so this proves
  // only that its holder signed these bytes; whether that key may publish to the tree is decided
  // next.
  if (!sorva_core::identity::verify_signature(f.clave, manifiesto::mensaje(f.manifiesto), f.firma)) {
    return ::base::fallo(Rechazo(rechazo::Firma{}));
  }
  std::string clave = ::base::hex(f.clave);
  {
    // A shared lock lets several verifications read the keys at once, and the block releases it
    // before the decoding.
    std::shared_lock lectura(claves_mutex_);
    auto it = claves_.find(std::string(arbol));
    if (it == claves_.end()) return ::base::fallo(Rechazo(rechazo::ArbolNoDeclarado{std::string(arbol)}));
    if (std::find(it->second.begin(), it->second.end(), clave) == it->second.end()) {
      return ::base::fallo(Rechazo(rechazo::Clave{clave}));
    }
  }
  auto m = Manifiesto::deserialize(f.manifiesto);
  if (!m) return ::base::fallo(Rechazo(rechazo::Ilegible{}));
  // The tree name is inside the signed bytes, so a manifest signed for one tree is refused in
  // another even when both accept the same key.
  if (m->arbol != arbol) return ::base::fallo(Rechazo(rechazo::OtroArbol{m->arbol, std::string(arbol)}));
  if (auto r = cabecera_invalida(*m)) return ::base::fallo(std::move(*r));
  return std::move(*m);
}

::base::Resultado<Hash, Rechazo> Almacen::publicar(std::string_view arbol, const Firmado& f) {
  auto m = verificar_firmado(arbol, f);
  if (!m) return ::base::fallo(std::move(m).error());
  // Declared trees have safe names; this keeps the file system out of reach regardless.
  if (!nombre_valido(arbol)) return ::base::fallo(Rechazo(rechazo::ArbolNoDeclarado{std::string(arbol)}));

  auto exclusion = excluir(mutex_de(arbol), raiz_ / "sitios");
  if (!exclusion) return ::base::fallo(rechazo::Disco::de(exclusion.error()));

  std::optional<Hash> actual;
  if (auto v = vigente(arbol)) actual = v->hash;
  // Compared under the exclusion, so the pointer cannot move before it is rewritten below. If two
  // publishers both start from A and the first moves the tree to B, the second arrives with base A
  // against B and is refused. For a first publication both sides are empty.
  if (m->base != actual) return ::base::fallo(Rechazo(rechazo::Base{m->base, actual}));

  std::vector<Hash> blobs = m->blobs();
  // The cheap check runs first and reports all the missing blobs together, before anything is read
  // in full.
  if (auto sin = faltan(blobs); !sin.empty()) return ::base::fallo(Rechazo(rechazo::Faltan{std::move(sin)}));
  for (const Hash& h : blobs) {
    // Hashed as they stream by: a large media blob is never held whole.
    auto resumen = disco::resumir_archivo(ruta_blob(h));
    if (!resumen) return ::base::fallo(rechazo::Disco::de(resumen.error()));
    if (Hash{resumen->hash} != h) return ::base::fallo(Rechazo(rechazo::BlobRoto{h}));
  }

  Hash nuevo = f.hash();
  // The manifest is stored before the pointer that names it. If the pointer write fails, the tree
  // keeps its previous publication and the new manifest is merely left unreferenced.
  if (auto e = escribir_atomico(ruta_manifiesto(nuevo), f.bytes()); !e)
    return ::base::fallo(rechazo::Disco::de(e.error()));
  if (auto e = escribir_puntero(arbol, nuevo); !e) return ::base::fallo(rechazo::Disco::de(e.error()));
  return nuevo;
}

// Follows the base links from the current publication, newest first: with C on B on A it returns
// C, B, A. The chain ends early at a manifest that cannot be loaded, and is empty when the tree
// has no readable current one.
std::vector<Publicacion> Almacen::historia(std::string_view arbol) const {
  std::vector<Publicacion> cadena;
  auto v = vigente(arbol);
  if (!v) return cadena;
  std::set<Hash> vistos;
  std::optional<Hash> siguiente = v->hash;
  // `insert` reports false for a hash already seen, so a chain that loops back still ends.
  while (siguiente && vistos.insert(*siguiente).second) {
    auto p = manifiesto(*siguiente);
    if (!p) break;
    // Taken before `p` is moved into the chain on the next line.
    siguiente = p->manifiesto.base;
    cadena.push_back(std::move(*p));
  }
  return cadena;
}

::base::Resultado<Hash, ErrorTexto> Almacen::rollback(std::string_view arbol) {
  auto falla = [](std::string texto) { return ::base::fallo(ErrorTexto{std::move(texto)}); };
  if (!nombre_valido(arbol)) return falla("el árbol no tiene nada publicado");
  auto exclusion = excluir(mutex_de(arbol), raiz_ / "sitios");
  if (!exclusion) return falla(::base::mensaje(exclusion.error()));

  auto v = vigente(arbol);
  if (!v) return falla("el árbol no tiene nada publicado");
  if (!v->manifiesto->base) return falla("es la primera publicación: no hay anterior");
  // Rollback writes no new manifest; it moves the pointer to the current one's base. Done twice
  // from C, it goes to B and then to A.
  Hash anterior = *v->manifiesto->base;
  auto cargado = manifiesto(anterior);
  if (!cargado) return falla("el anterior " + hex(anterior) + " ya no está (lo barrió el gc)");
  // Pointing at a publication whose files are gone would take the site offline.
  if (auto sin = faltan(cargado->manifiesto.blobs()); !sin.empty()) {
    return falla("al anterior " + hex(anterior) + " le faltan " + std::to_string(sin.size()) +
                 " blobs: no se vuelve a él");
  }
  if (auto e = escribir_puntero(arbol, anterior); !e) return falla(::base::mensaje(e.error()));
  return anterior;
}

::base::Resultado<Hash, Rechazo> Almacen::replicar(const Almacen& origen, std::string_view arbol) {
  std::vector<Publicacion> cadena = origen.historia(arbol);
  if (cadena.empty()) return ::base::fallo(Rechazo(rechazo::ArbolNoDeclarado{std::string(arbol)}));
  // The whole chain is checked against this store's own keys before anything is written, so one
  // publication that fails refuses the replication with nothing changed here.
  for (const Publicacion& p : cadena) {
    auto m = verificar_firmado(arbol, p.firmado);
    if (!m) return ::base::fallo(std::move(m).error());
    // The origin's file names are not trusted: a manifest is stored here only under the
    // hash of its own signed bytes.
    if (p.firmado.hash() != p.hash) return ::base::fallo(Rechazo(rechazo::ManifiestoRoto{p.hash}));
  }

  auto exclusion = excluir(mutex_de(arbol), raiz_ / "sitios");
  if (!exclusion) return ::base::fallo(rechazo::Disco::de(exclusion.error()));

  // Only the newest publication's blobs are copied. Older ones arrive as manifests alone, so a
  // later `rollback` works only if their blobs are here too.
  for (const Hash& h : cadena.front().manifiesto.blobs()) {
    if (disco::es_archivo(ruta_blob(h))) continue;
    auto bytes = origen.leer_blob(h);
    if (!bytes) return ::base::fallo(rechazo::Disco::de(bytes.error()));
    // The bytes are checked against the name they were asked for, since `poner` receives only the
    // bytes.
    if (Hash::de(*bytes) != h) return ::base::fallo(Rechazo(rechazo::BlobRoto{h}));
    if (auto puesto = poner(*bytes); !puesto) return ::base::fallo(rechazo::Disco::de(puesto.error()));
  }
  // Oldest first, so each manifest is written after the ones it builds on. The pointer comes last:
  // an interrupted replication leaves the tree on its former publication.
  for (auto p = cadena.rbegin(); p != cadena.rend(); ++p) {
    if (auto e = escribir_atomico(ruta_manifiesto(p->hash), p->firmado.bytes()); !e) {
      return ::base::fallo(rechazo::Disco::de(e.error()));
    }
  }
  const Hash& nuevo = cadena.front().hash;
  if (auto e = escribir_puntero(arbol, nuevo); !e) return ::base::fallo(rechazo::Disco::de(e.error()));
  return nuevo;
}

}  // namespace keldo_arbol::almacen
