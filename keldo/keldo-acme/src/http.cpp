/*
 * Performs HTTPS requests over a single libcurl handle and returns the status, the body and two
 * headers. http() prepares the handle and an optional extra root certificate; pedir then takes the
 * lock, clears the handle, sets its options and runs the transfer, during which al_cuerpo and
 * a_cabecera fill a Recibido on its stack and al_progreso watches the stop token. An HTTP error
 * status still counts as a result here; transport errors, the size limit and a stop become
 * failures.
 */
#include "http.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>

#include "openssl.hpp"

namespace keldo_acme {

namespace {

using Curl = std::unique_ptr<CURL, Liberador<curl_easy_cleanup>>;
using Lista = std::unique_ptr<curl_slist, Liberador<curl_slist_free_all>>;

bool visible(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

struct Recibido {
  RespuestaHttp respuesta;
  size_t tope = 0;
  bool excedido = false;
};

size_t al_cuerpo(char* datos, size_t, size_t n, void* yo) {
  auto* r = static_cast<Recibido*>(yo);
  // Taking less than n makes curl abort, and excedido lets pedir name the cause. With tope 100 and
  // 90 bytes stored, a chunk of 10 fits and one of 11 is refused whole.
  if (r->respuesta.cuerpo.size() + n > r->tope) {
    r->excedido = true;
    return 0;
  }
  r->respuesta.cuerpo.append(datos, n);
  return n;
}

size_t a_cabecera(char* datos, size_t, size_t n, void* yo) {
  auto& r = static_cast<Recibido*>(yo)->respuesta;
  std::string_view linea(datos, n);
  if (linea.starts_with("HTTP/")) {  // an interim response's headers are not this one's
    r.nonce.reset();
    r.ubicacion.reset();
    return n;
  }
  const auto dos_puntos = linea.find(':');
  if (dos_puntos == std::string_view::npos) return n;
  // Header names are case-insensitive, so the name is lowered before comparing. "Replay-Nonce:
  // abc" becomes "replay-nonce" and "abc"; the cut is at the first colon, so a URL in Location
  // keeps its own colons.
  std::string nombre(linea.substr(0, dos_puntos));
  std::transform(nombre.begin(), nombre.end(), nombre.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string_view valor = linea.substr(dos_puntos + 1);
  while (!valor.empty() && (valor.front() == ' ' || valor.front() == '\t')) valor.remove_prefix(1);
  while (!valor.empty() && std::isspace(static_cast<unsigned char>(valor.back()))) valor.remove_suffix(1);
  if (!visible(valor)) return n;
  if (nombre == "replay-nonce") r.nonce = std::string(valor);
  if (nombre == "location") r.ubicacion = std::string(valor);
  return n;
}

}  // namespace

struct Http::Impl {
  Curl curl;
  X509Ptr raiz;
  Limites limites;
  std::stop_token parada;
  std::mutex un_pedido;

  // The extra root joins the default store: CURLOPT_CAINFO would replace the system's roots.
  static CURLcode al_contexto(CURL*, void* ctx, void* yo) {
    X509* raiz = static_cast<Impl*>(yo)->raiz.get();
    X509_STORE* almacen = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ctx));
    // The store takes its own reference, so raiz remains owned by Impl and can be added again for
    // later connections.
    if (X509_STORE_add_cert(almacen, raiz) != 1) ERR_clear_error();  // already there
    return CURLE_OK;
  }
  // A non-zero return makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, which pedir
  // reports as "detenido".
  static int al_progreso(void* yo, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Impl*>(yo)->parada.stop_requested() ? 1 : 0;
  }
};

Http::Http(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Http::~Http() = default;
const std::stop_token& Http::parada() const { return impl_->parada; }

base::Resultado<std::shared_ptr<Http>, std::string> http(std::optional<base::Bytes> raiz, Limites limites,
                                                         std::stop_token parada) {
  static const CURLcode iniciado = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (iniciado != CURLE_OK) return base::fallo(std::string(curl_easy_strerror(iniciado)));
  auto impl = std::make_unique<Http::Impl>();
  impl->limites = limites;
  impl->parada = std::move(parada);
  if (raiz) {
    Bio bio(BIO_new_mem_buf(raiz->data(), static_cast<int>(raiz->size())));
    impl->raiz.reset(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!impl->raiz) return base::fallo(error_openssl());
  }
  impl->curl.reset(curl_easy_init());
  if (!impl->curl) return base::fallo(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  return std::make_shared<Http>(std::move(impl));
}

base::Resultado<RespuestaHttp, std::string> Http::pedir(Metodo metodo, const std::string& url,
                                                        const std::string* jose) {
  std::lock_guard cerrojo(impl_->un_pedido);
  if (impl_->parada.stop_requested()) return base::fallo(std::string("detenido"));
  CURL* c = impl_->curl.get();
  // The options left from the previous call point at locals that no longer exist; the reset clears
  // them, which is why they are all set again below.
  curl_easy_reset(c);  // keeps the live connections
  Recibido recibido;
  recibido.tope = impl_->limites.cuerpo;
  char error[CURL_ERROR_SIZE] = {};
  Lista cabeceras;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "keldo-acme/0.1.0");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // The signed body names its URL, so it could not simply be resent to a redirect's target; a 3xx
  // reply is returned as it is.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(impl_->limites.conexion.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(impl_->limites.total.count()));
  // Turns away a reply whose announced length is too large; al_cuerpo counts the bytes when no
  // length is announced.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(impl_->limites.cuerpo));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, al_cuerpo);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &recibido);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, a_cabecera);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &recibido);
  // Progress callbacks are off by default, and without this line al_progreso would not run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Impl::al_progreso);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, impl_.get());
  if (impl_->raiz) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, Impl::al_contexto);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, impl_.get());
  }
  if (metodo == Metodo::Head) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (metodo == Metodo::Post) {
    cabeceras.reset(curl_slist_append(nullptr, "content-type: application/jose+json"));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabeceras.get());
    // curl does not copy the body or the header list, so jose and cabeceras must outlive the
    // transfer. The explicit "" matters: a null pointer would make curl ask a read callback for
    // data.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, jose ? jose->c_str() : "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(jose ? jose->size() : 0));
  }
  const CURLcode hecho = curl_easy_perform(c);
  // Checked first because al_cuerpo's refusal surfaces as a generic write error, and only the flag
  // reveals the limit.
  if (recibido.excedido || hecho == CURLE_FILESIZE_EXCEEDED)
    return base::fallo("respuesta de más de " + std::to_string(impl_->limites.cuerpo) + " bytes");
  if (hecho == CURLE_ABORTED_BY_CALLBACK) return base::fallo(std::string("detenido"));
  if (hecho != CURLE_OK) return base::fallo(std::string(error[0] ? error : curl_easy_strerror(hecho)));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &recibido.respuesta.estado);
  return std::move(recibido.respuesta);
}

}  // namespace keldo_acme
