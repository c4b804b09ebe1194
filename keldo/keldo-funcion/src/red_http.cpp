#include "keldo_funcion/red_http.hpp"

#include <curl/curl.h>

#include <mutex>

namespace keldo_funcion {
namespace {

constexpr size_t kTopeCuerpo = 1048576;

bool es_token(std::string_view t) {
  if (t.empty()) return false;
  for (unsigned char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool legible(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

bool sin_cortes(std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

std::string minusculas(std::string t) {
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return t;
}

struct Url {
  CURLU* u = curl_url();
  ~Url() { curl_url_cleanup(u); }
  std::string parte(CURLUPart p, unsigned flags = 0) const {
    char* t = nullptr;
    if (curl_url_get(u, p, &t, flags) != CURLUE_OK) return {};
    std::string s(t);
    curl_free(t);
    return s;
  }
};

struct Lista {
  curl_slist* l = nullptr;
  ~Lista() { curl_slist_free_all(l); }
  void poner(const std::string& linea) { l = curl_slist_append(l, linea.c_str()); }
};

struct Recibido {
  keldo_core::funcion::RespuestaRed r;
  bool excedido = false;
};

size_t al_escribir(char* datos, size_t, size_t n, void* yo) {
  auto& rec = *static_cast<Recibido*>(yo);
  if (rec.r.cuerpo.size() + n > kTopeCuerpo) {
    rec.excedido = true;
    return 0;
  }
  rec.r.cuerpo.insert(rec.r.cuerpo.end(), datos, datos + n);
  return n;
}

// Header lines of the last response head only (an interim 100 starts over).
size_t al_cabecear(char* datos, size_t, size_t n, void* yo) {
  auto& rec = *static_cast<Recibido*>(yo);
  std::string_view linea(datos, n);
  while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r')) linea.remove_suffix(1);
  if (linea.starts_with("HTTP/")) {
    rec.r.cabeceras.clear();
  } else if (const size_t dos = linea.find(':'); dos != std::string_view::npos) {
    std::string_view valor = linea.substr(dos + 1);
    while (!valor.empty() && (valor.front() == ' ' || valor.front() == '\t')) valor.remove_prefix(1);
    while (!valor.empty() && (valor.back() == ' ' || valor.back() == '\t')) valor.remove_suffix(1);
    if (legible(valor)) rec.r.cabeceras.emplace_back(minusculas(std::string(linea.substr(0, dos))), valor);
  }
  return n;
}

// Fields that frame the message, shape the connection or name the host: the client sets them
// from the URL and the body. One a module sets would make the target read its body as further
// requests (Content-Length: 0) or reach another site on the granted address (Host).
bool del_cliente(const std::string& nombre) {
  static constexpr std::string_view kCampos[] = {"content-length", "transfer-encoding", "connection", "upgrade",
                                                 "te",             "trailer",           "host"};
  const std::string n = minusculas(nombre);
  for (std::string_view c : kCampos)
    if (n == c) return true;
  return false;
}

bool tiene(const keldo_core::funcion::Cabeceras& cabeceras, std::string_view nombre) {
  for (const auto& [n, v] : cabeceras)
    if (minusculas(n) == nombre) return true;
  return false;
}

}  // namespace

base::Resultado<std::shared_ptr<RedHttp>, std::string> RedHttp::nueva(std::chrono::milliseconds plazo) {
  static std::once_flag una;
  static CURLcode inicio = CURLE_OK;
  std::call_once(una, [] { inicio = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (inicio != CURLE_OK) return base::fallo(std::string(curl_easy_strerror(inicio)));
  CURL* prueba = curl_easy_init();
  if (!prueba) return base::fallo(std::string("libcurl no pudo crear un cliente"));
  curl_easy_cleanup(prueba);
  return std::make_shared<RedHttp>(plazo);
}

base::Resultado<keldo_core::funcion::RespuestaRed, ErrorRed> RedHttp::pedir(
    const keldo_core::funcion::PedidoRed& p, std::string_view destino) {
  if (!es_token(p.metodo)) return base::fallo(ErrorRed{"método «" + p.metodo + "»", false});
  Url url;
  if (CURLUcode e = curl_url_set(url.u, CURLUPART_URL, p.url.c_str(), 0); e != CURLUE_OK)
    return base::fallo(ErrorRed{curl_url_strerror(e), false});
  // The request leaves for what this parse names, so that is what must match the grant.
  const std::string lleva =
      minusculas(url.parte(CURLUPART_HOST)) + ":" + url.parte(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (lleva != destino) return base::fallo(ErrorRed{"la URL lleva a " + lleva + ", no a " + std::string(destino), true});

  // A line break or NUL in a field would end it early, and what follows would be sent as
  // further fields or a second request to the granted host.
  for (size_t i = 0; i < p.cabeceras.size(); ++i)
    if (!es_token(p.cabeceras[i].first) || !sin_cortes(p.cabeceras[i].second))
      return base::fallo(ErrorRed{"la cabecera n.º " + std::to_string(i + 1) +
                                      " lleva un nombre o un valor que no se envía (CR, LF o NUL)", false});
  CURL* c = curl_easy_init();
  if (!c) return base::fallo(ErrorRed{"libcurl no pudo crear un cliente", false});
  Lista cabeceras;
  for (const auto& [n, v] : p.cabeceras)
    if (!del_cliente(n)) cabeceras.poner(n + ": " + v);
  // What curl would add on its own to a request with a body.
  if (!tiene(p.cabeceras, "content-type")) cabeceras.poner("Content-Type:");
  if (!tiene(p.cabeceras, "expect")) cabeceras.poner("Expect:");
  Recibido rec;
  curl_easy_setopt(c, CURLOPT_CURLU, url.u);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, p.metodo.c_str());
  if (p.metodo == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.cuerpo.size()));
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, p.cuerpo.empty() ? "" : reinterpret_cast<const char*>(p.cuerpo.data()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabeceras.l);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "keldo-funcion");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(plazo_.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, al_escribir);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &rec);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, al_cabecear);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &rec);
  const CURLcode e = curl_easy_perform(c);
  long estado = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &estado);
  curl_easy_cleanup(c);
  if (rec.excedido) return base::fallo(ErrorRed{"la respuesta pasa de " + std::to_string(kTopeCuerpo) + " bytes", false});
  if (e == CURLE_OPERATION_TIMEDOUT)
    return base::fallo(ErrorRed{"no contestó en " + std::to_string(plazo_.count()) + " ms", false});
  if (e != CURLE_OK) return base::fallo(ErrorRed{curl_easy_strerror(e), false});
  rec.r.estado = static_cast<uint16_t>(estado);
  return std::move(rec.r);
}

}  // namespace keldo_funcion
