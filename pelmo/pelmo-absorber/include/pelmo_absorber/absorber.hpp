// The crawler of an absorption: one polite client (one request at a time, a fixed wait before
// every request but the first, limits on files, on one body and on the total), the queue of
// addresses still to fetch, the files downloaded so far by their keys, and the report being
// filled. Both absorption modes fetch through it, so the wait, the user agent, the size limit
// and the proxy rule hold for every request. One crawler belongs to one thread.
//
// Only http and https are ever fetched or followed. A stored body leaves memory for the
// crawler's one unnamed file (on the copy's file system when told, else below the system's
// temporary folder), so that memory does not grow with the bytes of the site; the browser
// profile folder, made by the crawler with an unpredictable name, goes with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "foreign_html/arbol.hpp"
#include "foreign_url/url.hpp"
#include "pelmo_absorber/deteccion.hpp"
#include "pelmo_absorber/render.hpp"
#include "pelmo_core/mensaje.hpp"

namespace pelmo_absorber {

using foreign_url::Url;
using pelmo_core::Mensaje;

struct Opciones {
  std::string agente = "Mozilla/5.0 (X11; Linux x86_64) pelmo-absorb/1.0";
  std::optional<Render> render;
  std::chrono::milliseconds espera{200};
  std::uint64_t max_archivos = 20000;
  std::uint64_t max_por_archivo = 64ull << 20;
  std::uint64_t max_total = 1ull << 32;
  bool proxy_del_entorno = false;
  bool recursos_ajenos = false;
  // The time one request may take, redirects included.
  std::chrono::milliseconds limite_por_pedido{30000};
};

enum class Tipo : std::uint8_t { Pagina = 0, Recurso = 1 };

class Deposito;

// A downloaded body: in memory, or in the crawler's file once the crawler stored it (in memory
// still when that file could not take it); read it with `leer` (valid while the crawler lives).
class Cuerpo {
 public:
  Cuerpo() = default;
  explicit Cuerpo(std::string bytes) : datos_(std::move(bytes)), largo_(datos_.size()) {}

  std::uint64_t size() const { return largo_; }
  bool en_disco() const { return deposito_ != nullptr; }
  // The bytes in memory; empty once moved to disk.
  const std::string& en_memoria() const { return datos_; }
  // The bytes wherever they are; the system's error text when the file cannot be read.
  base::Resultado<std::string, std::string> leer() const;

 private:
  friend class Absorber;
  std::string datos_;
  const Deposito* deposito_ = nullptr;
  std::uint64_t desde_ = 0;
  std::uint64_t largo_ = 0;
};

struct Bajado {
  Url url;           // the final address, after the client's redirects
  std::string tipo;  // the content type as sent, empty when absent
  Cuerpo cuerpo;
  std::vector<Url> saltos;  // the addresses that redirected on the way, in order
};

struct Informe {
  std::vector<std::pair<std::string, Mensaje>> fallidos;
  std::filesystem::path raiz;
  std::vector<std::pair<std::string, std::string>> redirigidas;
  std::vector<std::pair<std::string, std::string>> viejas;
  std::vector<std::string> sin_destino;
  std::vector<std::pair<std::string, Mensaje>> sin_render;
  std::optional<std::string> titulo;
  std::optional<std::string> idioma;
  std::uint64_t paginas = 0;
  std::uint64_t archivos = 0;
  std::uint64_t bytes = 0;
  std::uint64_t de_sitemaps = 0;
  // Sitemaps that could not be read for another reason than a 4xx status (a time limit, a
  // refused connection, a server error), with why.
  std::vector<std::pair<std::string, Mensaje>> sitemaps_fallidos;
  // Distinct page addresses left out for a query other than "lang" and "ver".
  std::uint64_t con_consulta = 0;
  std::set<std::string> faltantes;
  std::uint64_t formularios = 0;
  std::uint64_t renderizadas = 0;
  std::set<std::string> dominios_ajenos;
  std::uint64_t ajenos_traidos = 0;
  bool tope = false;
  Plataforma plataforma = Plataforma::Otra;
  // The references of the pages the mirror wrote, by the file's path, as its lint reads them (a
  // page the forms script was added to is left out): what `pelmo_espejo::lint` need not read again.
  std::map<std::string, std::vector<std::string>, std::less<>> referencias;
};

// A folder this process made for itself, removed with everything in it when dropped.
class CarpetaPropia {
 public:
  // mkdtemp below the system's temporary folder: "<prefix>-<pid>-XXXXXX", mode 0700.
  static base::Resultado<CarpetaPropia, std::string> crear(std::string_view prefijo);
  CarpetaPropia(CarpetaPropia&& otra) noexcept : ruta_(std::exchange(otra.ruta_, {})) {}
  CarpetaPropia& operator=(CarpetaPropia&& otra) noexcept;
  ~CarpetaPropia();
  const std::filesystem::path& ruta() const { return ruta_; }

 private:
  explicit CarpetaPropia(std::filesystem::path ruta) : ruta_(std::move(ruta)) {}
  void quitar();
  std::filesystem::path ruta_;
};

class Cliente;

class Absorber {
 public:
  // The crawler for `inicio`; `opciones` must outlive it. Fails without a host, or when the
  // HTTP client or the browser profile folder cannot be made.
  static base::Resultado<Absorber, Mensaje> nuevo(const Url& inicio, const Opciones& opciones);
  Absorber(Absorber&&) noexcept;
  ~Absorber();

  // One GET (after the wait, unless it is the first request): the file, or why not. Redirects
  // are followed only on the site, or anywhere over http and https for a file (`Tipo::Recurso`)
  // when external assets are fetched; one elsewhere fails with "pelmo-abs-redirects-out"
  // without being requested. Internal addresses are reached only when the start address's
  // host is one ("pelmo-abs-internal-address").
  base::Resultado<Bajado, Mensaje> pedir(const Url& url, Tipo tipo = Tipo::Pagina);

  // Queues an address unless it is off the site (pages; files unless external assets are
  // fetched), skipped, or already seen. A queue holding `max_archivos` addresses takes no more
  // (and the report says a limit was reached).
  void encolar(const Url& url, Tipo tipo);
  // Queues the pages the site's sitemaps list (at most 200 documents read, none once the
  // queue is full).
  void sitemaps();
  // Fetches the queue, breadth-first, until it is empty or a limit is reached. While a page is
  // read, the next request goes out from a thread of the call's own (never while a browser
  // renders): the requests stay those made one after the other, one at a time.
  void correr();

  // Local addresses (what a reference to an address becomes in the copy).
  bool mismo_sitio(const Url& url) const;
  std::string local(const Url& url, bool pagina) const;
  std::string ruta_de(const Bajado& bajado) const;
  std::optional<std::string> destino_de(const Url& url) const;

  // Stores a file under its key, its body moved to the crawler's file.
  void guardar(std::string llave, Bajado bajado);
  // The crawler's file goes to the file system of the folder `carpeta` (an existing one) rather
  // than the system's temporary folder, when it can; said before the first file is stored.
  void depositar_en(std::filesystem::path carpeta) { lugar_deposito_ = std::move(carpeta); }

  // The profile folder goes now (the crawler would remove it when dropped).
  void quitar_temporal();

  // What a page fetched becomes before it is stored, given its tree once its links are read
  // (the tree is read once, and is the hook's to change); unset, the body stays as fetched.
  std::function<void(Bajado&, foreign_html::Nodo&)> al_leer_pagina;

  Url inicio;
  std::deque<std::pair<Url, Tipo>> cola;
  Informe informe;
  std::string prefijo_archivos;
  std::optional<std::filesystem::path> temporal;
  const Opciones& opciones;
  std::set<std::string> alias;
  std::map<std::string, Bajado> bajados;
  std::map<std::string, std::string> redirecciones;
  std::set<std::string> vistos;
  std::map<std::string, std::string> destinos;
  bool primera = true;
  bool solo_recursos = false;

  // At most this many sitemap documents are read.
  static constexpr std::size_t kSitemaps = 200;

 private:
  Absorber(Url inicio, const Opciones& opciones);
  void depositar(Cuerpo& cuerpo);
  bool cola_llena() const;

  std::unique_ptr<Cliente> cliente_;
  std::optional<CarpetaPropia> perfil_;
  // Made at the first body stored; once it could not be made, bodies stay in memory.
  std::unique_ptr<Deposito> deposito_;
  std::optional<std::filesystem::path> lugar_deposito_;
  bool sin_deposito_ = false;
  // The HTTP status of the last failed request, 0 when it had none.
  long estado_fallido_ = 0;
  std::unordered_set<std::size_t> consultas_;
};

// The whole mirror absorption of `inicio` into `dir` (absent, empty, or left by a run that
// stopped midway): the crawl, then, only once something was stored, "<dir>/<host>/" with every
// file rewritten to the local copies, the forms script when a page has a form, "pelmo.toml",
// "media/", and "_redirects" last. The stored bodies are read back one at a time, each copy
// written before the next is read: memory grows with the number of files, not their bytes. A
// file whose path the file system refuses is one of the report's failures; any other failure
// after the writing began leaves what was written, marked so that the next run may take the
// folder.
base::Resultado<Informe, Mensaje> absorber(const Url& inicio, const std::filesystem::path& dir, const Opciones& opciones);

}  // namespace pelmo_absorber
