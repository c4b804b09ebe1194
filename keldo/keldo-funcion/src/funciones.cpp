/*
 * Carries one request through a module call: it checks the name, gets the compiled module, gathers
 * what the grants need, links the host functions, runs the module and turns its ending into a
 * reply. Compiled modules and stores are cached by name under separate locks, and a store's own
 * lock guards its contents and its saving. The per-call state is filled before linking, since the
 * host functions use it without checking for gaps. `Carril` queues the same path on its own
 * threads and hands the reply to a callback.
 */
#include "keldo_funcion/funciones.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cstdio>

#include "anfitrion.hpp"
#include "base/archivo.hpp"
#include "keldo_red/piscina.hpp"
#include "motor.hpp"

namespace keldo_funcion {
namespace fs = std::filesystem;
using keldo_core::funcion::RespuestaFuncion;

namespace {

// Used when the grants give the fuel as 0.
constexpr uint64_t kCombustible = 10'000'000;

// The name becomes part of file paths, so separators and dots are refused: "../x" cannot lead out
// of the folder.
bool nombre_valido(std::string_view n) {
  if (n.empty()) return false;
  for (char c : n)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// Files of the functions folder are read whole, and only when regular (a FIFO would hold a
// call, a device would fill memory): these bound each kind.
constexpr std::size_t kTopeSecretos = 1u << 20;
constexpr std::size_t kTopeModulo = 256u << 20;
constexpr std::size_t kTopeAlmacen = 1u << 30;

// Failure texts reach internet clients: they name the file, never the folder it lives in.
std::string error_sistema(const fs::path& ruta, int codigo) {
  return ruta.filename().string() + ": " + std::strerror(codigo);
}

// The module's secrets, refused when anyone but the owner may read them.
base::Resultado<std::map<std::string, std::string>, std::string> secretos(const fs::path& ruta) {
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0) return base::fallo("la capacidad secrets pide " + error_sistema(ruta, errno));
  // Refuses any group or other bit, write and execute included: 0640 & 077 leaves 040 and fails,
  // while 0600 and 0400 pass.
  if ((st.st_mode & 077) != 0) {
    char modo[8];
    std::snprintf(modo, sizeof modo, "%o", static_cast<unsigned>(st.st_mode & 0777));
    return base::fallo(ruta.filename().string() + " lo pueden leer otros (modo " + modo + "): chmod 600");
  }
  auto bytes = base::leer_archivo_regular(ruta, kTopeSecretos);
  if (!bytes) return base::fallo(error_sistema(ruta, bytes.error().codigo));
  return keldo_core::funcion::leer_secretos(base::como_texto(*bytes));
}

}  // namespace

RespuestaFuncion falla(uint16_t estado, std::string_view texto) {
  RespuestaFuncion r;
  r.estado = estado;
  r.cabeceras.emplace_back("content-type", "text/plain; charset=utf-8");
  const std::string cuerpo = std::to_string(estado) + " " + std::string(texto) + "\n";
  r.cuerpo.assign(cuerpo.begin(), cuerpo.end());
  return r;
}

// `arboles`, `red` and `sentido` may be null: `correr` then refuses the calls whose grants need
// them and runs the rest.
std::shared_ptr<Funciones> Funciones::con_sentido(fs::path carpeta, std::shared_ptr<const keldo_red::disco::Arboles> arboles,
                                                  std::shared_ptr<Red> red, std::shared_ptr<Sentido> sentido) {
  auto f = std::make_shared<Funciones>();
  f->carpeta_ = std::move(carpeta);
  f->arboles_ = std::move(arboles);
  f->red_ = std::move(red);
  f->sentido_ = std::move(sentido);
  f->freno_ = std::make_shared<motor::Freno>();
  return f;
}

void Funciones::detener() { freno_->frenar(); }

base::Resultado<std::shared_ptr<const motor::Modulo>, std::string> Funciones::modulo(const std::string& nombre) {
  const fs::path ruta = carpeta_ / (nombre + ".wasm");
  std::error_code ec;
  // Taken before the file is read. If the file is replaced in between, the entry keeps the older
  // time and the next call compiles again; taken afterwards, old code could be cached under the
  // new time.
  const auto cuando = fs::last_write_time(ruta, ec);
  if (ec) return base::fallo(ruta.filename().string() + ": " + ec.message());
  {
    std::lock_guard l(cerrojo_modulos_);
    if (auto it = modulos_.find(nombre); it != modulos_.end() && it->second.cuando == cuando) return it->second.modulo;
  }
  // Read and compiled without the lock, so a slow module does not hold up calls to others. Two
  // calls may compile the same module at once; the later insert stays in the cache, and each call
  // runs the one it got.
  auto bytes = base::leer_archivo_regular(ruta, kTopeModulo);
  if (!bytes) return base::fallo(error_sistema(ruta, bytes.error().codigo));
  std::string error;
  auto compilado = motor::compilar(*bytes, error);
  if (!compilado) return base::fallo(nombre + ": " + error);
  std::lock_guard l(cerrojo_modulos_);
  // Replacing an entry drops the cache's reference alone; calls still running the old module hold
  // their own.
  modulos_.insert_or_assign(nombre, Compilado{cuando, compilado});
  return compilado;
}

base::Resultado<std::shared_ptr<Tienda>, std::string> Funciones::tienda(const std::string& nombre) {
  // Held through the read, so two first calls cannot each load a store for the same file and later
  // overwrite each other's changes.
  std::lock_guard l(cerrojo_tiendas_);
  if (auto it = tiendas_.find(nombre); it != tiendas_.end()) return it->second;
  auto t = std::make_shared<Tienda>();
  // A store that exists but cannot be read is never replaced by an empty one: its calls fail
  // until it is mended, and the next call reads it again.
  // Only a regular file, opened without blocking: a FIFO under the name would hold this lock,
  // and every store call of every module with it.
  const std::string archivo = nombre + ".kv";
  auto bytes = base::leer_archivo_regular(carpeta_ / archivo, kTopeAlmacen);
  if (bytes) {
    auto almacen = keldo_core::funcion::decodificar_almacen(*bytes);
    if (!almacen) return base::fallo("el almacén " + archivo + " no se puede leer: " + almacen.error());
    t->mapa = std::move(*almacen);
  } else if (bytes.error().codigo == EINVAL) {
    return base::fallo("el almacén " + archivo + " no es un archivo común");
  } else if (bytes.error().codigo != ENOENT) {
    return base::fallo("el almacén " + archivo + " no se puede leer: " + std::strerror(bytes.error().codigo));
  }
  // A missing file (ENOENT) also gets here and gives an empty store; no file is created until a
  // call changes something. The failures above return before this line, so they are not cached.
  tiendas_.emplace(nombre, t);
  return t;
}

base::Resultado<void, std::string> Funciones::guardar(const std::string& nombre, Tienda& t) {
  // Held while encoding and writing, so the bytes match one value of `cambios`. The save includes
  // what other calls have written so far; if they change nothing more, their own saves find equal
  // counters and write nothing.
  std::lock_guard l(t.cerrojo);
  if (t.cambios == t.guardado) return {};
  auto bytes = keldo_core::funcion::codificar_almacen(t.mapa);
  if (!bytes) return base::fallo(bytes.error());
  if (auto r = base::reemplazar_archivo(carpeta_ / (nombre + ".kv"), base::VistaBytes(*bytes)); !r)
    return base::fallo(base::mensaje(r.error()));
  // Set only after the file is replaced. After a failed save with `cambios` at 3 and `guardado` at
  // 2, the counters still differ, so the next call with the store tries again.
  t.guardado = t.cambios;
  return {};
}

// Refusals before the run return an empty log, and a missing resource is refused before any module
// code runs.
Funciones::Hecho Funciones::correr(std::string_view nombre_modulo, const keldo_core::modelo::Capacidades& c,
                                   const keldo_core::funcion::PedidoFuncion& pedido) {
  const std::string nombre(nombre_modulo);
  if (!nombre_valido(nombre)) return {falla(500, "nombre de módulo «" + nombre + "»"), {}};
  auto modulo = this->modulo(nombre);
  if (!modulo) return {falla(500, modulo.error()), {}};

  // Declared before the host functions, which refer to it, so it outlives them. It points to the
  // caller's grants rather than copying them.
  Datos d;
  d.capacidades = &c;
  if (c.almacen) {
    auto t = tienda(nombre);
    if (!t) return {falla(500, t.error()), {}};
    d.tienda = *t;
  }
  if (c.arbol) {
    if (!arboles_) return {falla(500, "la capacidad tree pide un almacén de árboles, y este keldo no tiene"), {}};
    d.arboles = arboles_.get();
  }
  if (!c.red.empty()) {
    if (!red_) return {falla(500, "la capacidad net pide la red de las funciones, y este keldo no la tiene"), {}};
    d.red = red_.get();
  }
  if (c.secretos) {
    auto s = secretos(carpeta_ / (nombre + ".secrets"));
    if (!s) return {falla(500, s.error()), {}};
    d.secretos = std::move(*s);
  }
  if (c.embeber) {
    if (!sentido_)
      return {falla(500,
                    "la capacidad embed pide el daemon de embeddings (embedder en la config), y este keldo no lo tiene"),
              {}};
    d.sentido = sentido_.get();
  }

  const auto anfitrionas = enlazar(d);
  const motor::Final fin =
      motor::correr(**modulo, c.combustible == 0 ? kCombustible : c.combustible, anfitrionas,
                    keldo_core::funcion::escribir_pedido(pedido), *freno_);
  Hecho hecho;
  switch (fin.clase) {
    // This ending and the next return at once, without log lines or a store save.
    case motor::Final::Clase::NoInstancia:
      return {falla(500, "el módulo no instancia: " + fin.error), {}};
    case motor::Final::Clase::SinExportes:
      return {falla(500, "el módulo no exporta memory, keldo_alloc y keldo_atender"), {}};
    // From here on the endings break out to the code below, so log lines and store writes made
    // before a failure are kept: a key written just before the fuel ran out is still saved.
    case motor::Final::Clase::SinCombustible:
      hecho.respuesta = falla(503, "la función se quedó sin combustible");
      break;
    case motor::Final::Clase::Frenada:
      hecho.respuesta = falla(503, "keldo se está deteniendo");
      break;
    case motor::Final::Clase::Fallo:
      hecho.respuesta = falla(500, "la función falló: " + fin.error);
      break;
    case motor::Final::Clase::Afuera:
      hecho.respuesta = falla(500, "la respuesta apunta afuera de la memoria");
      break;
    case motor::Final::Clase::Bien:
      if (auto r = keldo_core::funcion::leer_respuesta(fin.respuesta))
        hecho.respuesta = std::move(*r);
      else
        hecho.respuesta = falla(500, "la respuesta no es un RespuestaFuncion");
      break;
  }
  hecho.registro = std::move(d.registro);
  if (d.tienda) {
    // A failed save replaces even a good reply, since the client would otherwise take the change
    // as stored. The cause goes to the log; the client gets a general text. The change stays in
    // memory.
    if (auto g = guardar(nombre, *d.tienda); !g) {
      hecho.registro.push_back("no se pudo guardar el almacén: " + g.error());
      hecho.respuesta = falla(500, "no se pudo guardar el almacén de la función");
    }
  }
  return hecho;
}

Carril::Carril(std::shared_ptr<keldo_funcion::Funciones> funciones, unsigned hilos)
    : funciones_(std::move(funciones)), hilos_(std::make_unique<keldo_red::Piscina>(hilos)) {}

// Defined here because the header only declares `Piscina`, and destroying the unique_ptr needs the
// complete type.
Carril::~Carril() = default;

void Carril::atender(std::string_view modulo, const keldo_core::modelo::Capacidades& capacidades,
                     keldo_core::funcion::PedidoFuncion pedido, std::function<void(RespuestaFuncion)> listo) {
  // The job runs after this method may have returned, so it owns copies of the name and the
  // grants, and its shared pointer keeps the runtime alive.
  hilos_->enviar([funciones = funciones_, modulo = std::string(modulo), capacidades, pedido = std::move(pedido),
                  listo = std::move(listo)]() mutable {
    RespuestaFuncion r;
    try {
      auto hecho = funciones->correr(modulo, capacidades, pedido);
      for (const auto& linea : hecho.registro) std::fprintf(stderr, "función %s: %s\n", modulo.c_str(), linea.c_str());
      r = std::move(hecho.respuesta);
    } catch (...) {
      r = falla(500, "la función entró en pánico");
    }
    // Called on the call's thread and outside the try, so an exception thrown by `listo` itself
    // cannot lead to a second reply.
    listo(std::move(r));
  });
}

}  // namespace keldo_funcion
