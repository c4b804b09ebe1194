// The web-font service's style sheets and font files brought into the mirror's "fonts" folder.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <map>
#include <set>

#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "base/espacios.hpp"
#include "lectura.hpp"
#include "pelmo_espejo/espejo.hpp"
#include "pelmo_espejo/tipografia.hpp"
#include "texto.hpp"

namespace pelmo_espejo::tipografia {

namespace fs = std::filesystem;

namespace {

// Moves a mirror off the web-font service: style sheets and fonts are downloaded into the fonts
// folder and the files that use them are rewritten to local routes. traer_google drives the work
// in order: it localizes the sheets in use, fetches the requested families that nothing serves,
// and only then rewrites pages and styles. localizar_hoja does the same one level down, for the
// font addresses inside a sheet. Downloads go through the caller's Descargador, and
// pedidos_a_google counts the mentions of the service's hosts in a folder.
std::size_t ocurrencias(std::string_view t, std::string_view aguja) {
  std::size_t n = 0;
  for (std::size_t p = t.find(aguja); p != std::string_view::npos; p = t.find(aguja, p + aguja.size())) ++n;
  return n;
}

std::string_view extension_de(std::string_view url) {
  // The query and fragment are cut first, so "x.ttf?v=1" gives ttf. An address with no known
  // ending counts as woff2.
  url = url.substr(0, url.find_first_of("?#"));
  for (std::string_view e : {"woff2", "woff", "ttf", "otf"})
    if (url.size() > e.size() && url.ends_with(e) && url[url.size() - e.size() - 1] == '.') return e;
  return "woff2";
}

// The service addresses of `texto` whose normal form `nuevo` maps, replaced; overlapping
// stretches are left as written.
template <class F>
std::string reemplazar_urls(std::string_view texto, const std::vector<UrlGoogle>& urls, F&& nuevo) {
  std::string r;
  r.reserve(texto.size());
  std::size_t hecho = 0;
  for (const UrlGoogle& u : urls) {
    if (u.inicio < hecho) continue;
    const std::optional<std::string> por = nuevo(u);
    // hecho does not move here, so the address is copied as written with the next stretch.
    if (!por) continue;
    r.append(texto.substr(hecho, u.inicio - hecho));
    r += *por;
    hecho = u.fin;
  }
  r.append(texto.substr(hecho));
  return r;
}

// Stores a rewritten service sheet as "fonts/google-<hash>.css"; its route.
base::Resultado<std::string, std::string> guardar_hoja(const fs::path& raiz, std::string_view hoja) {
  // Named by its content, so the same sheet gets the same route on a later run.
  const std::string nombre = "google-" + nombre_por_hash(base::vista(hoja), "css");
  if (auto e = escribir(raiz, raiz / "fonts" / nombre, hoja); !e) return base::fallo(e.error().texto);
  return "/fonts/" + nombre;
}

// A file waiting to be rewritten. texto stays as read, because the last step compares against it
// and hands it to reescribir as the old content.
struct Pendiente {
  std::string ruta;
  fs::path camino;
  std::string texto;
};

}  // namespace

std::vector<std::pair<std::string, std::size_t>> pedidos_a_google(const fs::path& raiz) {
  std::vector<Entrada> lista;
  caminar(raiz, "", lista);
  std::vector<std::pair<std::string, std::size_t>> r;
  for (const auto& [ruta, camino] : lista) {
    const auto bytes = leer_bytes(camino);
    if (!bytes) continue;
    // Invalid bytes are repaired instead of skipping the file, so files that are not clean UTF-8
    // are counted too.
    const std::string t = base::utf8_reparado(*bytes);
    const std::size_t n = ocurrencias(t, kHostHojas) + ocurrencias(t, kHostFuentes);
    if (n > 0) r.emplace_back(ruta, n);
  }
  return r;
}

std::string nombre_por_hash(base::VistaBytes bytes, std::string_view extension) {
  const base::blake3::Digest d = base::blake3::hash(bytes);
  // The first 8 bytes of the digest give 16 hex digits, followed by a dot and the extension.
  return base::hex(base::VistaBytes(d.data(), 8)) + "." + std::string(extension);
}

base::Resultado<std::pair<std::string, std::size_t>, std::string> localizar_hoja(std::string_view hoja,
                                                                                 const fs::path& raiz,
                                                                                 Descargador& bajar) {
  const fs::path carpeta = raiz / "fonts";
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  if (ec) return base::fallo("create " + carpeta.string() + ": " + ec.message());
  std::string r;
  r.reserve(hoja.size());
  std::size_t hecho = 0, n = 0;
  for (const UrlGoogle& u : urls_google(hoja)) {
    if (u.inicio < hecho) continue;
    // The download is needed even when the font is already stored, since its name comes from its
    // bytes.
    auto bytes = bajar(u.url);
    if (!bytes) return base::fallo(std::move(bytes).error());
    const std::string nombre = nombre_por_hash(*bytes, extension_de(u.url));
    const fs::path archivo = carpeta / nombre;
    // Content-named: an existing file already holds these bytes. Written whole under a
    // temporary name, so a crash never leaves a truncated font that later runs would keep.
    if (!fs::exists(archivo, ec)) {
      if (auto e = escribir(raiz, archivo, base::como_texto(*bytes)); !e) return base::fallo(e.error().texto);
    }
    r.append(hoja.substr(hecho, u.inicio - hecho));
    r += "/fonts/" + nombre;
    hecho = u.fin;
    // Counts replaced addresses: a font named twice in the sheet counts twice.
    ++n;
  }
  r.append(hoja.substr(hecho));
  return std::pair{std::move(r), n};
}

std::pair<std::string, std::size_t> sin_avisos_a_google(std::string_view pagina) {
  // Lower-casing ASCII keeps the length, so offsets found in this copy hold for pagina as well.
  const std::string bajo = minusculas_ascii(pagina);
  std::string r;
  r.reserve(pagina.size());
  std::size_t hecho = 0, n = 0;
  for (std::size_t p = 0;;) {
    const std::size_t a = bajo.find("<link", p);
    if (a == std::string::npos) break;
    const std::size_t b = bajo.find('>', a);
    if (b == std::string::npos) break;
    p = b + 1;
    const std::string_view el = std::string_view(bajo).substr(a, b + 1 - a);
    const bool al_servicio =
        el.find(kHostHojas) != std::string_view::npos || el.find(kHostFuentes) != std::string_view::npos;
    const bool aviso = el.find("preconnect") != std::string_view::npos ||
                       el.find("dns-prefetch") != std::string_view::npos ||
                       el.find("preload") != std::string_view::npos;
    // A link must both name a service host and be a hint. A plain stylesheet link to the service
    // stays.
    if (!al_servicio || !aviso) continue;
    r.append(pagina.substr(hecho, a - hecho));
    // Takes one newline after the tag with it, so a removed hint that had its own line leaves no
    // blank one.
    hecho = p < pagina.size() && pagina[p] == '\n' ? p + 1 : p;
    p = hecho;
    ++n;
  }
  r.append(pagina.substr(hecho));
  return {std::move(r), n};
}

base::Resultado<Traido, std::string> traer_google(const fs::path& raiz, const std::vector<std::string>& familias,
                                                  Descargador& bajar, const AntesDeEscribir& antes) {
  Traido t;
  std::map<std::string, std::string> locales;  // service sheet → local route
  std::vector<Pendiente> pendientes;
  std::vector<std::string> nuevas;

  // The service sheets the mirror already uses.
  for (auto& [ruta, camino] : archivos(raiz, std::nullopt)) {
    // Sheets under /fonts/ are where the localized copies are stored, so they are not treated as
    // users of the service.
    if (!es_de_estilo(ruta) || ruta.starts_with("/fonts/")) continue;
    auto texto = leer_utf8(camino);
    if (!texto) continue;
    const std::vector<UrlGoogle> urls = urls_google(*texto);
    for (const UrlGoogle& u : urls) {
      // A sheet used by many pages is downloaded once; locales then serves the other mentions.
      if (!es_hoja(u.url) || locales.contains(u.url)) continue;
      auto cuerpo = bajar(u.url);
      if (!cuerpo) return base::fallo(std::move(cuerpo).error());
      const std::string_view hoja = base::como_texto(*cuerpo);
      if (!base::utf8_valido(hoja)) return base::fallo(u.url + ": the style sheet is not valid UTF-8");
      auto local = localizar_hoja(hoja, raiz, bajar);
      if (!local) return base::fallo(std::move(local).error());
      auto destino = guardar_hoja(raiz, local->first);
      if (!destino) return base::fallo(std::move(destino).error());
      t.fuentes += local->second;
      // The route is copied here before the next line moves it into locales.
      t.hojas.emplace_back(u.url, *destino);
      locales.emplace(u.url, std::move(*destino));
    }
    // A bare host is enough to queue the file, since a preconnect hint can name the host without a
    // full sheet or font address.
    if (!urls.empty() || texto->find(kHostHojas) != std::string::npos || texto->find(kHostFuentes) != std::string::npos)
      pendientes.push_back({std::move(ruta), std::move(camino), std::move(*texto)});
  }

  // The requested families nothing serves yet.
  std::set<std::string> servidas;
  for (const Familia& f : tipografias(raiz))
    if (f.local || f.google) servidas.insert(clave(f.family));
  std::vector<std::string_view> pedidas;
  for (const std::string& nombre : familias) {
    if (!nombre_valido(nombre) || de_sistema(nombre) || servidas.contains(clave(nombre))) continue;
    if (!pedidas.empty() && clave(pedidas.back()) == clave(nombre)) continue;
    pedidas.push_back(nombre);
  }
  for (std::string_view nombre : pedidas) {
    auto cuerpo = bajar(url_de_familia(nombre));
    const std::string_view hoja = cuerpo ? base::como_texto(*cuerpo) : std::string_view();
    // A family that cannot be fetched is reported in faltan and the rest go on, whereas a failed
    // sheet already in use ends the whole call. An answer without @font-face brings no font, so it
    // counts as missing.
    if (!cuerpo || !base::utf8_valido(hoja) || hoja.find("@font-face") == std::string_view::npos) {
      t.faltan.emplace_back(nombre);
      continue;
    }
    auto local = localizar_hoja(hoja, raiz, bajar);
    if (!local) return base::fallo(std::move(local).error());
    auto destino = guardar_hoja(raiz, local->first);
    if (!destino) return base::fallo(std::move(destino).error());
    t.fuentes += local->second;
    t.hojas.emplace_back(url_de_familia(nombre), *destino);
    nuevas.push_back(std::move(*destino));
  }

  // Every page is to link the new families.
  if (!nuevas.empty()) {
    std::set<std::string> ya;
    // A page queued twice would be rewritten the second time from its old text.
    for (const Pendiente& p : pendientes) ya.insert(p.ruta);
    for (auto& [ruta, camino] : paginas(raiz)) {
      if (ya.contains(ruta)) continue;
      if (auto texto = leer_utf8(camino)) pendientes.push_back({std::move(ruta), std::move(camino), std::move(*texto)});
    }
  }

  // Pages and styles are changed only from here on, so a failed download earlier leaves them as
  // they were, though fonts and sheets may already be stored.
  for (const Pendiente& p : pendientes) {
    std::string nuevo =
        reemplazar_urls(p.texto, urls_google(p.texto), [&](const UrlGoogle& u) -> std::optional<std::string> {
          const auto it = locales.find(u.url);
          // Addresses that are not a localized sheet stay as written.
          if (it == locales.end()) return std::nullopt;
          return it->second;
        });
    if (!p.ruta.ends_with(".css")) {
      // Runs after the addresses are replaced, so a preload whose sheet is now local no longer
      // names the service and is kept.
      nuevo = sin_avisos_a_google(nuevo).first;
      std::string enlaces;
      // A page that already mentions the sheet's route gets no second link.
      for (const std::string& hoja : nuevas)
        if (nuevo.find(hoja) == std::string::npos) enlaces += "<link rel=\"stylesheet\" href=\"" + hoja + "\">\n";
      if (!enlaces.empty()) {
        const std::size_t cabeza = minusculas_ascii(nuevo).find("</head>");
        if (cabeza != std::string::npos) nuevo.insert(cabeza, enlaces);
      }
    }
    // Unchanged files are not written and do not appear in cambiados.
    if (nuevo == p.texto) continue;
    if (auto e = reescribir(raiz, p.camino, p.ruta, p.texto, nuevo, antes); !e)
      return base::fallo(std::move(e).error().texto);
    t.cambiados.push_back(p.ruta);
  }
  return t;
}

bool nombre_valido(std::string_view nombre) {
  nombre = base::recortar_espacios(nombre);
  // The limit is 80 bytes of UTF-8, not characters, measured after trimming.
  if (nombre.empty() || nombre.size() > 80 || generica(nombre)) return false;
  const auto largo = static_cast<std::int32_t>(nombre.size());
  for (std::int32_t i = 0; i < largo;) {
    UChar32 c;
    // U8_NEXT advances i itself and gives a negative value for malformed UTF-8.
    U8_NEXT(nombre.data(), i, largo, c);
    if (c < 0) return false;
    // Letters and numbers of any script pass, but quotes, semicolons and other punctuation do not:
    // "Open Sans" is accepted and "Open;Sans" is refused.
    const bool vale = c == ' ' || c == '-' || c == '_' || u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
    if (!vale) return false;
  }
  return true;
}

}  // namespace pelmo_espejo::tipografia
