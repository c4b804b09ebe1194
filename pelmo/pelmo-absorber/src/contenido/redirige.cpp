// Following an old address by hand, so that each hop can be compared with the generated pages:
// a client of its own (the crawler's follows redirects), asking only for status and headers.
#include <curl/curl.h>

#include "pelmo_absorber/contenido/viejas.hpp"
#include "pelmo_absorber/css.hpp"
#include "texto.hpp"

namespace pelmo_absorber::contenido {

namespace {

constexpr int kPedidos = 8;

struct Salto {
  long estado = 0;
  std::optional<std::string> lugar;
};

size_t al_encabezado(char* datos, size_t, size_t n, void* yo) {
  std::string_view l(datos, n);
  if (empieza_sin_caso(l, "location:")) {
    l.remove_prefix(9);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n' || l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
    static_cast<Salto*>(yo)->lugar = std::string(l);
  } else if (l.starts_with("HTTP/")) {
    static_cast<Salto*>(yo)->lugar.reset();  // a new response (after a 1xx) starts over
  }
  return n;
}

// The body is never read: the first byte of it ends the transfer.
size_t sin_cuerpo(char*, size_t, size_t, void*) { return 0; }

struct Curl {
  CURL* h = curl_easy_init();
  ~Curl() {
    if (h) curl_easy_cleanup(h);
  }
};

}  // namespace

std::optional<Url> adonde_redirige(const Absorber& absorbedor, const Url& u) {
  static const CURLcode iniciado = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (iniciado != CURLE_OK) return std::nullopt;
  Curl c;
  if (!c.h) return std::nullopt;
  curl_easy_setopt(c.h, CURLOPT_USERAGENT, absorbedor.opciones.agente.c_str());
  curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.h, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, sin_cuerpo);
  curl_easy_setopt(c.h, CURLOPT_HEADERFUNCTION, al_encabezado);
  if (!absorbedor.opciones.proxy_del_entorno) curl_easy_setopt(c.h, CURLOPT_PROXY, "");
  Url actual = u;
  for (int n = 0; n < kPedidos; ++n) {
    if (actual.esquema() != "http" && actual.esquema() != "https") return std::nullopt;
    Salto s;
    curl_easy_setopt(c.h, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(c.h, CURLOPT_URL, actual.texto().c_str());
    const CURLcode r = curl_easy_perform(c.h);
    curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &s.estado);
    // A write error is ours (the body refused); any other error is the transport's.
    if ((r != CURLE_OK && r != CURLE_WRITE_ERROR) || s.estado == 0 || s.estado >= 400) return std::nullopt;
    if (s.estado < 300 || s.estado > 399) {
      if (actual.texto() == u.texto()) return std::nullopt;
      return actual;
    }
    if (!s.lugar) return std::nullopt;
    auto siguiente = actual.unir(*s.lugar);
    if (!siguiente) return std::nullopt;
    Url limpia = clave(*siguiente);
    // Only the site's own pages are destinations: a hop elsewhere is never asked for.
    if (!absorbedor.mismo_sitio(limpia)) return std::nullopt;
    if (absorbedor.destinos.contains(limpia.texto())) return limpia;
    actual = std::move(limpia);
  }
  return std::nullopt;
}

}  // namespace pelmo_absorber::contenido
