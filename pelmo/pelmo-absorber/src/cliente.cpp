/*
 * Performs GET requests over one libcurl handle whose lasting options are set when the client is
 * made. A get runs one transfer per hop and decides itself whether to go on to a redirect's
 * target. During a transfer two callbacks, one on connecting and one on body data, leave their
 * verdict in Impl, and uno turns it into an error kind afterwards. Target and content type are
 * read back from the handle, so that must happen before the next transfer. Nothing here takes a
 * lock, so calls on one client must not overlap.
 */
#include "cliente.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <optional>

#include "keldo_core/red.hpp"

namespace pelmo_absorber {

namespace {

// Eight redirects mean up to nine requests: salto runs from 0 to 8, and a redirect in answer to
// the ninth request is the error.
constexpr int kSaltos = 8;

bool interna(std::string_view ip) {
  static const std::vector<keldo_core::red::Red> redes = keldo_core::red::Red::internas();
  // A link-local IPv6 address comes with its zone ("fe80::1%eth0").
  const auto leida = keldo_core::red::Ip::leer(ip.substr(0, ip.find('%')));
  if (!leida) return false;  // libcurl gives the numeric form; anything else is no address of ours
  return std::any_of(redes.begin(), redes.end(), [&](const auto& r) { return r.contiene(*leida); });
}

}  // namespace

struct Cliente::Impl {
  CURL* curl = nullptr;
  std::uint64_t tope = 0;
  bool por_proxy = false;
  std::chrono::milliseconds limite{0};
  // Decided by the first connection.
  std::optional<bool> internas_permitidas;
  std::string interna_rechazada;
  // Filled by the callbacks during one transfer.
  std::string cuerpo;
  bool excedido = false;
  bool fallo_http = false;
  char error[CURL_ERROR_SIZE] = {};

  // The handle is released in the destructor body, while the error buffer and the other members it
  // points to still exist.
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }

  // The cap holds while the body arrives: one byte over it ends the transfer. The body of an
  // error status is not kept at all.
  static size_t al_cuerpo(char* datos, size_t, size_t n, void* yo) {
    auto* i = static_cast<Impl*>(yo);
    long estado = 0;
    curl_easy_getinfo(i->curl, CURLINFO_RESPONSE_CODE, &estado);
    // Returning 0 for a chunk that is not empty makes libcurl stop with a write error; the flag
    // lets uno tell this stop from a real failure.
    if (estado >= 400) {
      i->fallo_http = true;
      return 0;
    }
    if (i->cuerpo.empty()) {  // a body of announced length grows once, not by doubling
      curl_off_t largo = -1;
      curl_easy_getinfo(i->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &largo);
      // An announced length above the cap reserves nothing, so a header cannot demand memory that
      // the cap would refuse.
      if (largo > 0 && static_cast<std::uint64_t>(largo) <= i->tope) i->cuerpo.reserve(static_cast<std::size_t>(largo));
    }
    if (i->cuerpo.size() + n > i->tope) {
      i->excedido = true;
      return 0;
    }
    i->cuerpo.append(datos, n);
    return n;
  }

  // Called once a connection is made or reused, before the request goes out on it.
  static int al_conectar(void* yo, char* ip, char*, int, int) {
    auto* i = static_cast<Impl*>(yo);
    if (i->por_proxy) return CURL_PREREQFUNC_OK;
    const bool es_interna = interna(ip);
    // With no setting given, the first address connected to fixes the answer for later transfers
    // too: a public one stores false, and from then on an internal one aborts.
    if (!i->internas_permitidas) i->internas_permitidas = es_interna;
    if (es_interna && !*i->internas_permitidas) {
      i->interna_rechazada = ip;
      return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
  }
};

Cliente::~Cliente() = default;

base::Resultado<std::unique_ptr<Cliente>, std::string> Cliente::nuevo(const Ajustes& a) {
  static const CURLcode iniciado = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (iniciado != CURLE_OK) return base::fallo(std::string(curl_easy_strerror(iniciado)));
  std::unique_ptr<Cliente> c(new Cliente());
  c->impl_ = std::make_unique<Impl>();
  Impl& i = *c->impl_;
  i.curl = curl_easy_init();
  if (!i.curl) return base::fallo(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  i.tope = a.max_cuerpo;
  CURL* h = i.curl;
  curl_easy_setopt(h, CURLOPT_USERAGENT, a.agente.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // With following switched off, libcurl reports where a redirect points, and get can put that
  // target to seguir before requesting it.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, Impl::al_conectar);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &i);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  i.limite = a.limite;
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(a.max_cuerpo));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, i.error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Impl::al_cuerpo);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &i);
  // libcurl reads the proxy variables itself; an empty proxy turns that off.
  if (!a.proxy_del_entorno) curl_easy_setopt(h, CURLOPT_PROXY, "");
  i.por_proxy = a.proxy_del_entorno;
  i.internas_permitidas = a.internas;
  return c;
}

base::Resultado<Respuesta, ErrorPedido> Cliente::get(const std::string& url,
                                                     const std::function<bool(const std::string&)>& seguir) {
  Impl& i = *impl_;
  // The deadline is fixed once for the whole chain: with a limit of 30000 ms, a first hop that
  // takes 12000 leaves 18000 for the second.
  const auto fin = std::chrono::steady_clock::now() + i.limite;
  Respuesta r;
  std::string actual = url;
  for (int salto = 0;; ++salto) {
    const auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
    // libcurl reads 0 as no limit at all.
    curl_easy_setopt(i.curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, queda.count())));
    auto una = uno(actual);
    if (!una) return base::fallo(std::move(una).error());
    char* siguiente = nullptr;
    curl_easy_getinfo(i.curl, CURLINFO_REDIRECT_URL, &siguiente);
    // A 3xx answer that names no target, such as a 304, counts as the final one.
    if (*una < 300 || *una >= 400 || !siguiente) break;
    const std::string destino = siguiente;
    if (salto == kSaltos)
      return base::fallo(ErrorPedido{ErrorPedido::Tipo::Transporte, 0, curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)});
    if (!seguir(destino)) return base::fallo(ErrorPedido{ErrorPedido::Tipo::Fuera, 0, destino});
    r.saltos.push_back(std::move(actual));
    actual = destino;
  }
  curl_easy_getinfo(i.curl, CURLINFO_RESPONSE_CODE, &r.estado);
  r.url_final = std::move(actual);
  char* tipo = nullptr;
  curl_easy_getinfo(i.curl, CURLINFO_CONTENT_TYPE, &tipo);
  r.tipo = tipo ? tipo : "";
  r.cuerpo = std::move(i.cuerpo);
  std::string().swap(i.cuerpo);
  return r;
}

base::Resultado<long, ErrorPedido> Cliente::uno(const std::string& url) {
  Impl& i = *impl_;
  i.cuerpo.clear();
  i.cuerpo.shrink_to_fit();
  i.excedido = i.fallo_http = false;
  // Emptied because libcurl may fail without writing a message, and the text of an earlier failure
  // would then be reported.
  i.error[0] = 0;
  i.interna_rechazada.clear();
  curl_easy_setopt(i.curl, CURLOPT_URL, url.c_str());
  const CURLcode hecho = curl_easy_perform(i.curl);
  long estado = 0;
  curl_easy_getinfo(i.curl, CURLINFO_RESPONSE_CODE, &estado);
  // The refusals made by the callbacks are tested before the plain result, since for them libcurl
  // returns just a general abort or write error.
  if (!i.interna_rechazada.empty()) {
    std::string().swap(i.cuerpo);
    return base::fallo(ErrorPedido{ErrorPedido::Tipo::Interna, 0, i.interna_rechazada});
  }
  if (i.excedido || hecho == CURLE_FILESIZE_EXCEEDED) {
    std::string().swap(i.cuerpo);
    return base::fallo(ErrorPedido{ErrorPedido::Tipo::Grande, estado, {}});
  }
  // An error answer without a body can end as CURLE_OK; one with a body was stopped by al_cuerpo.
  // A transfer that broke in some other way falls through to Transporte.
  if (estado >= 400 && (hecho == CURLE_OK || i.fallo_http)) {
    std::string().swap(i.cuerpo);
    return base::fallo(ErrorPedido{ErrorPedido::Tipo::Estado, estado, {}});
  }
  if (hecho != CURLE_OK) {
    std::string().swap(i.cuerpo);
    return base::fallo(ErrorPedido{ErrorPedido::Tipo::Transporte, 0, i.error[0] ? i.error : curl_easy_strerror(hecho)});
  }
  return estado;
}

}  // namespace pelmo_absorber
