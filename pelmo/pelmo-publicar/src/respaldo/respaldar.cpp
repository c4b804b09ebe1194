// Making a backup: what goes in, in which order, and the temporary file that becomes it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "keldo_arbol/almacen.hpp"
#include "keldo_core/funcion.hpp"
#include "lokia_localize/localize.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_publicar/respaldo.hpp"
#include "respaldo/sistema.hpp"
#include "respaldo/trabajos.hpp"

namespace pelmo_publicar::respaldo {

namespace {

using T = Falla::Tipo;

// Milliseconds since 1970. A clock set before 1970 gives a negative count, which the unsigned cast
// would turn into a huge date, so it becomes 0.
std::uint64_t ahora_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// "site.bak" is written first as "site.tmp-PID"; a name without an extension gets ".tmp-PID".
Ruta temporal_de(const Ruta& archivo) {
  Ruta t = archivo;
  // The temporary stays in the archive's own folder, so the final rename only swaps a name there
  // and copies no bytes. The pid keeps two processes that write the same archive from sharing one
  // temporary.
  t.replace_extension("tmp-" + std::to_string(::getpid()));
  return t;
}

// The seed and the users' keys go into this file: it is private from its first byte, and
// neither a link nor a file someone else placed at the temporary name is ever written through.
Res<base::Descriptor> crear_temporal(const Ruta& temporal) {
  // A temporary with this name can remain from an earlier process that had the same pid. It has to
  // go first, because O_EXCL below refuses an existing name; ENOENT is the usual case and no
  // failure.
  if (::unlink(temporal.c_str()) != 0 && errno != ENOENT)
    return base::fallo(Falla::no_se_escribe(temporal, error_sistema(errno)));
  base::Descriptor fd(::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valido()) return base::fallo(Falla::no_se_escribe(temporal, error_sistema(errno)));
  return fd;
}

// One site's publications in an opened store. `respaldar` turns down an empty `cadena`, so
// `escribir_arbol` may take its front without asking.
struct Arbol {
  std::shared_ptr<keldo_arbol::almacen::Almacen> almacen;
  std::string nombre;
  std::vector<keldo_arbol::almacen::Publicacion> cadena;  // current first
};

// Writes what the site's name leads to before the name itself: manifests from the oldest to the
// current, then the blobs they mention, then the "sitios/" record that points at the current
// manifest.
Res<void> escribir_arbol(Escritor& e, const Arbol& a) {
  // A set, because successive publications share most files in common: a blob named by five
  // manifests is read and written once, and the blobs come out in a fixed order.
  std::set<keldo_arbol::manifiesto::Hash> blobs;
  for (auto it = a.cadena.rbegin(); it != a.cadena.rend(); ++it) {
    const std::string nombre = it->hash.hex();
    // The stored bytes exactly as the store keeps them.
    auto datos = leer(a.almacen->raiz() / "manifiestos" / nombre);
    if (!datos) return base::fallo(std::move(datos).error());
    if (auto r = e.registro("store", "manifiestos/" + nombre, 0644, *datos); !r) return r;
    for (const auto& h : it->manifiesto.blobs()) blobs.insert(h);
  }
  for (const auto& h : blobs) {
    const std::string nombre = h.hex();
    auto datos = a.almacen->leer_blob(h);
    if (!datos) return base::fallo(Falla::no_se_lee(nombre, base::mensaje(datos.error())));
    // The blob is hashed again before it goes in, so damage in the store stops the backup here
    // instead of being found at restore time, when `revisar_almacen` makes the same comparison.
    if (base::blake3::hash(*datos) != h.bytes) return base::fallo(Falla::con_ruta(T::AlmacenInfiel, nombre));
    // Blobs sit under a folder named by their first two hex digits: a hash starting "ab12" goes to
    // "blobs/ab/ab12...".
    if (auto r = e.registro("store", "blobs/" + nombre.substr(0, 2) + "/" + nombre, 0644, *datos); !r) return r;
  }
  return e.registro("store", "sitios/" + a.nombre, 0644, base::vista(a.cadena.front().hash.hex()));
}

// A function store may hold entries of several sites, so it goes in reduced to `host` by
// `filtrar_kv`. One that cannot be decoded fails the whole backup, with the decoder's text in
// `error`.
Res<void> escribir_kv(Escritor& e, std::string_view rol, const Ruta& kv, std::string_view host) {
  auto datos = leer(kv);
  if (!datos) return base::fallo(std::move(datos).error());
  auto reducido = filtrar_kv(*datos, host);
  if (!reducido) {
    Falla f = Falla::con_ruta(T::KvIlegible, texto_de(kv));
    f.error = std::move(reducido).error();
    return base::fallo(std::move(f));
  }
  return e.registro(rol, "", 0600, *reducido);
}

// Writes the records in a fixed order, "meta" first, and stops at the first failure. Optional
// pieces that were not given are skipped.
Res<void> escribir_piezas(Escritor& e, const Piezas& p, const Meta& meta, const std::optional<Arbol>& arbol) {
  if (auto r = e.registro("meta", "", 0644, meta.bytes()); !r) return r;
  if (auto r = e.directorio("source", p.source); !r) return r;
  // A state file named by the caller wins; without one, and with a users file, "orders-state.json"
  // beside that file is tried.
  std::optional<Ruta> estado = p.orders_state;
  if (p.users) {
    if (auto r = e.archivo("users", "", *p.users); !r) return r;
    Ruta junto = p.users->parent_path();
    // A bare "users.toml" has an empty parent, which stands for the current folder.
    if (junto.empty()) junto = ".";
    std::error_code ec;
    if (std::filesystem::is_directory(junto / "keys", ec))
      if (auto r = e.directorio("keys", junto / "keys"); !r) return r;
    if (!estado) estado = junto / "orders-state.json";
  }
  // With the error_code form, a state file that does not exist just answers false and is left out;
  // it does not fail the backup.
  if (std::error_code ec; estado && std::filesystem::is_regular_file(*estado, ec))
    if (auto r = e.archivo("orders-state", "", *estado); !r) return r;
  if (arbol)
    if (auto r = escribir_arbol(e, *arbol); !r) return r;
  if (p.forms)
    if (auto r = escribir_kv(e, "forms", *p.forms, meta.host); !r) return r;
  if (p.orders)
    if (auto r = escribir_kv(e, "orders", *p.orders, meta.host); !r) return r;
  if (p.history)
    if (auto r = e.directorio("history", *p.history); !r) return r;
  // The key goes in byte for byte, with mode 0600 like the other private pieces.
  if (p.key) {
    auto semilla = leer(*p.key);
    if (!semilla) return base::fallo(std::move(semilla).error());
    if (auto r = e.registro("site-key", "", 0600, *semilla); !r) return r;
  }
  return {};
}

// The folder holding `archivo`, synced so that the rename that made it survives a crash.
void sincronizar_carpeta(const Ruta& archivo) {
  Ruta carpeta = archivo.parent_path();
  // For a bare "site.bak" the parent is empty, and opening "" would fail, so the current folder is
  // named outright.
  if (carpeta.empty()) carpeta = ".";
  base::Descriptor fd(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failed sync is not reported: the archive already has its final name and its contents.
  if (fd.valido()) ::fsync(fd.get());
}

}  // namespace

// Everything that can be refused early is read first: the project, then the store and its chain.
// Only after that is the temporary made, filled by `escribir_piezas` and renamed over `archivo`,
// so a failure leaves any earlier archive as it was.
Res<Informe> respaldar(const Piezas& piezas, const Ruta& archivo) {
  // A restore killed halfway leaves its work folder beside its target: beside the folder that
  // holds a restored site's "source", or where the backups are kept.
  Ruta sitio = std::filesystem::absolute(piezas.source).lexically_normal();
  // A trailing slash leaves an empty last part: "/srv/web/source/" becomes "/srv/web/source".
  // Without this the two parent steps below would stop at "/srv/web" instead of reaching "/srv",
  // where a restore of "web" puts its work folder.
  if (!sitio.has_filename()) sitio = sitio.parent_path();
  for (const Ruta& carpeta : {std::filesystem::absolute(archivo).parent_path(), sitio.parent_path().parent_path()})
    quitar_trabajos_abandonados(carpeta);
  auto leido = pelmo_core::carpeta::leer(piezas.source);
  if (!leido) {
    // All the project's diagnostics are joined with "; " into one message, in the current
    // language.
    std::string texto;
    for (const auto& d : leido.error()) {
      if (!texto.empty()) texto += "; ";
      texto += d.renglon(lokia_localize::current_locale());
    }
    return base::fallo(Falla::no_se_lee(piezas.source, std::move(texto)));
  }
  Meta meta;
  meta.version = version_formato;
  meta.creado_ms = ahora_ms();
  meta.host = pelmo_core::host_de(leido->proyecto.sitio.url);

  std::optional<Arbol> arbol;
  if (piezas.store) {
    auto almacen = keldo_arbol::almacen::Almacen::abrir(piezas.store->first);
    if (!almacen) return base::fallo(Falla::no_se_lee(piezas.store->first, base::mensaje(almacen.error())));
    arbol = Arbol{std::move(*almacen), piezas.store->second, {}};
    arbol->cadena = arbol->almacen->historia(arbol->nombre);
    // A name with no publications has no current manifest to record, and `front()` on an empty
    // chain would be undefined, so this ends the backup before any file is made.
    if (arbol->cadena.empty()) {
      Falla f = Falla::de(T::ArbolVacio);
      f.arbol = arbol->nombre;
      return base::fallo(std::move(f));
    }
    meta.arbol = arbol->nombre;
    meta.vigente = arbol->cadena.front().hash.hex();
  }

  const Ruta temporal = temporal_de(archivo);
  auto fd = crear_temporal(temporal);
  if (!fd) return base::fallo(std::move(fd).error());
  // From here on a failure removes the temporary file: nothing half-written stays behind.
  auto escrito = [&]() -> Res<Informe> {
    // The descriptor moves into the writer here. The lambda gathers each way of failing into
    // `escrito`, so that one place below removes the temporary.
    auto e = Escritor::empezar(std::move(*fd), temporal, meta);
    if (!e) return base::fallo(std::move(e).error());
    if (auto r = escribir_piezas(*e, piezas, meta, arbol); !r) return base::fallo(std::move(r).error());
    return e->terminar();
  }();
  // The rename replaces an existing archive in one step: a reader sees the old one or the new one,
  // not a part. It runs only when the writer finished.
  if (escrito && ::rename(temporal.c_str(), archivo.c_str()) != 0)
    escrito = base::fallo(Falla::no_se_escribe(archivo, error_sistema(errno)));
  if (!escrito) {
    ::unlink(temporal.c_str());
    return escrito;
  }
  sincronizar_carpeta(archivo);
  return escrito;
}

// ---- reducing a function store ----

namespace {

// Lowercases A to Z only, whatever the locale, so "Tienda.ES" and "tienda.es" compare equal and
// other bytes stay as they are.
std::string ascii_minusculas(std::string_view t) {
  std::string r(t);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// `substr` cuts at the end of `t`, so a text shorter than the prefix compares unequal and raises
// nothing.
bool empieza(std::string_view t, std::string_view prefijo) { return t.substr(0, prefijo.size()) == prefijo; }

}  // namespace

// Two passes. The first keeps the "registro/" and "orden/" entries of `host` and collects their
// "numero"; the second keeps the entries that refer to those numbers. If a kept order has numero
// "A7", then "numero/A7", "pago/A7" and a "paypal/" entry whose value is "A7" stay too.
base::Resultado<base::Bytes, std::string> filtrar_kv(base::VistaBytes kv, std::string_view host) {
  auto almacen = keldo_core::funcion::decodificar_almacen(kv);
  if (!almacen) return base::fallo(std::move(almacen).error());
  const std::string host_min = ascii_minusculas(host);
  keldo_core::funcion::Almacen kept;
  std::set<std::string, std::less<>> numeros;
  for (const auto& [clave, valor] : *almacen) {
    const std::string_view k = base::como_texto(clave);
    if (!empieza(k, "registro/") && !empieza(k, "orden/")) continue;
    const auto json = nlohmann::json::parse(base::como_texto(valor), nullptr, false);
    // Parsing without exceptions marks bad JSON as discarded. Such a value cannot be tied to a
    // site, so it is left out and the rest goes on.
    if (json.is_discarded() || !json.is_object()) continue;
    const auto sitio = json.find("sitio");
    // An entry is dropped only when it names another site: one without a text "sitio" stays, and
    // an empty `host` keeps them all.
    bool guardar = true;
    if (sitio != json.end() && sitio->is_string() && !host.empty())
      guardar = ascii_minusculas(sitio->get_ref<const std::string&>()) == host_min;
    if (!guardar) continue;
    kept.insert_or_assign(clave, valor);
    if (const auto numero = json.find("numero"); numero != json.end() && numero->is_string())
      numeros.insert(numero->get<std::string>());
  }
  // This has to wait for the first pass to end, since an index entry may come before the order it
  // refers to.
  for (const auto& [clave, valor] : *almacen) {
    // The repaired text serves only for comparing; the entry is kept under its original bytes.
    const std::string k = base::utf8_reparado(base::como_texto(clave));
    bool guardar = false;
    if (k == "n")
      guardar = true;
    else if (empieza(k, "numero/"))
      guardar = numeros.contains(std::string_view(k).substr(7));
    else if (empieza(k, "pago/"))
      guardar = numeros.contains(std::string_view(k).substr(5));
    else if (empieza(k, "paypal/"))
      guardar = numeros.contains(base::utf8_reparado(base::como_texto(valor)));
    if (guardar) kept.insert_or_assign(clave, valor);
  }
  return keldo_core::funcion::codificar_almacen(kept);
}

}  // namespace pelmo_publicar::respaldo
