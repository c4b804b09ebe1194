#include "cliente.hpp"

#include <curl/curl.h>

namespace pelmo_absorber {

struct Cliente::Impl {
  CURL* curl = nullptr;
  std::uint64_t tope = 0;
  // Filled by the callbacks during one transfer.
  std::string cuerpo;
  bool excedido = false;
  bool fallo_http = false;
  char error[CURL_ERROR_SIZE] = {};

  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }

  // The cap holds while the body arrives: one byte over it ends the transfer. The body of an
  // error status is not kept at all.
  static size_t al_cuerpo(char* datos, size_t, size_t n, void* yo) {
    auto* i = static_cast<Impl*>(yo);
    long estado = 0;
    curl_easy_getinfo(i->curl, CURLINFO_RESPONSE_CODE, &estado);
    if (estado >= 400) {
      i->fallo_http = true;
      return 0;
    }
    if (i->cuerpo.empty()) {  // a body of announced length grows once, not by doubling
      curl_off_t largo = -1;
      curl_easy_getinfo(i->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &largo);
      if (largo > 0 && static_cast<std::uint64_t>(largo) <= i->tope) i->cuerpo.reserve(static_cast<std::size_t>(largo));
    }
    if (i->cuerpo.size() + n > i->tope) {
      i->excedido = true;
      return 0;
    }
    i->cuerpo.append(datos, n);
    return n;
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
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 8L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(a.limite.count()));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(a.max_cuerpo));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, i.error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Impl::al_cuerpo);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &i);
  // libcurl reads the proxy variables itself; an empty proxy turns that off.
  if (!a.proxy_del_entorno) curl_easy_setopt(h, CURLOPT_PROXY, "");
  return c;
}

base::Resultado<Respuesta, ErrorPedido> Cliente::get(const std::string& url) {
  Impl& i = *impl_;
  i.cuerpo.clear();
  i.cuerpo.shrink_to_fit();
  i.excedido = i.fallo_http = false;
  i.error[0] = 0;
  curl_easy_setopt(i.curl, CURLOPT_URL, url.c_str());
  const CURLcode hecho = curl_easy_perform(i.curl);
  long estado = 0;
  curl_easy_getinfo(i.curl, CURLINFO_RESPONSE_CODE, &estado);
  if (i.excedido || hecho == CURLE_FILESIZE_EXCEEDED) {
    std::string().swap(i.cuerpo);
    return base::fallo(ErrorPedido{ErrorPedido::Tipo::Grande, estado, {}});
  }
  if (estado >= 400 && (hecho == CURLE_OK || i.fallo_http)) {
    std::string().swap(i.cuerpo);
    return base::fallo(ErrorPedido{ErrorPedido::Tipo::Estado, estado, {}});
  }
  if (hecho != CURLE_OK) {
    std::string().swap(i.cuerpo);
    return base::fallo(ErrorPedido{ErrorPedido::Tipo::Transporte, 0, i.error[0] ? i.error : curl_easy_strerror(hecho)});
  }
  Respuesta r;
  r.estado = estado;
  char* efectiva = nullptr;
  curl_easy_getinfo(i.curl, CURLINFO_EFFECTIVE_URL, &efectiva);
  r.url_final = efectiva ? efectiva : url;
  char* tipo = nullptr;
  curl_easy_getinfo(i.curl, CURLINFO_CONTENT_TYPE, &tipo);
  r.tipo = tipo ? tipo : "";
  r.cuerpo = std::move(i.cuerpo);
  std::string().swap(i.cuerpo);
  return r;
}

}  // namespace pelmo_absorber
