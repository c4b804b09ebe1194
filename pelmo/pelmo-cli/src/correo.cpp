/*
 * Sends plain-text mail by posting JSON to a web API through libcurl. Resend::desde() reads the
 * key, the sender and an optional server address from a file of KEY=value lines and sets up
 * libcurl. enviar() and enviar_boletin() only compose the body and pass it to mandar(), which
 * checks the destination, makes one request and turns its outcome into success or a localized
 * message. Each send has its own curl handle and response buffer, so sends share no transfer
 * state.
 */
#include "pelmo_cli/correo.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/archivo.hpp"
#include "base/espacios.hpp"
#include "base/utf8.hpp"
#include "fabel_llm_http/cliente.hpp"
#include "pelmo_cli/mensajes.hpp"

namespace pelmo::correo {

namespace {

using Hecho = base::Resultado<void, std::string>;

// Limits the whole request, connecting included, in seconds.
constexpr long segundos_por_envio = 20;
// An error page is shown in 200 characters; more than this is never read.
constexpr std::size_t cuerpo_maximo = 64 * 1024;
// Counted in characters, so the text shown can take up to 800 bytes of UTF-8.
constexpr std::size_t caracteres_mostrados = 200;

struct Respuesta {
  std::string cuerpo;
  // Tells a transfer stopped by recibir() at the limit from one that really failed.
  bool cortado = false;
};

// Write callback for libcurl, whose size argument is always 1, so `n` is the byte count. `cuerpo`
// never grows past the limit, which keeps the subtraction from wrapping. With 65000 bytes held and
// 1000 arriving, 536 fit: they are kept, `cortado` is set, and returning 0 makes curl end with
// CURLE_WRITE_ERROR.
std::size_t recibir(char* datos, std::size_t, std::size_t n, void* destino) {
  auto* r = static_cast<Respuesta*>(destino);
  const std::size_t cabe = cuerpo_maximo - r->cuerpo.size();
  r->cuerpo.append(datos, std::min(n, cabe));
  if (n > cabe) {
    r->cortado = true;
    return 0;  // stops the transfer
  }
  return n;
}

// The first 200 characters of a body that reads as text; empty when it does not. A body cut
// at the reading limit may end inside a character, which does not make it less text.
std::string inicio_del_texto(const Respuesta& r) {
  std::string_view t = r.cuerpo;
  // A UTF-8 character has at most four bytes, so a cut leaves at most three bytes of an unfinished
  // one. If the body is still invalid after dropping three, it was not text.
  if (r.cortado)
    for (int k = 0; k < 3 && !t.empty() && !base::utf8_valido(t); ++k) t.remove_suffix(1);
  if (!base::utf8_valido(t)) return {};
  std::size_t fin = 0;
  // Moves by whole characters, so the excerpt never ends inside one. This relies on the validity
  // check just above.
  for (std::size_t n = 0; n < caracteres_mostrados && fin < t.size(); ++n) fin += base::largo_utf8(t.substr(fin));
  return std::string(t.substr(0, fin));
}

// The key travels as a bearer token: only over TLS, or to this machine.
Hecho destino_seguro(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  // Parsing here serves to refuse a malformed address with curl's own reason; the parsed parts are
  // not used further.
  if (CURLUcode c = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); c != CURLUE_OK)
    return base::fallo(ta("pelmo-cli-mail-net", {{"error", curl_url_strerror(c)}}));
  if (fabel_llm_http::destino_para_secretos(url)) return {};
  return base::fallo(ta("pelmo-cli-mail-net", {{"error", "la clave de Resend solo viaja por https o a esta máquina: " + url}}));
}

std::string json_compacto(const nlohmann::json& j) {
  // Written on one line with non-ASCII characters kept as they are. The replace handler puts
  // U+FFFD in place of invalid UTF-8, where the default would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Reads KEY=value lines, trimming both sides. Blank lines, lines starting with "#" and lines
// without "=" are skipped, and a repeated key keeps its last value. Only the first "=" splits, and
// a later "#" belongs to the value: " A = b=c # d" gives "A" with "b=c # d".
std::map<std::string, std::string, std::less<>> leer_secretos(std::string_view texto) {
  std::map<std::string, std::string, std::less<>> r;
  while (!texto.empty()) {
    const auto fin = texto.find('\n');
    std::string_view linea = texto.substr(0, fin);
    // A last line without a line feed leaves `fin` at npos; emptying `texto` then ends the loop.
    texto = fin == std::string_view::npos ? std::string_view{} : texto.substr(fin + 1);
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    linea = base::recortar_espacios(linea);
    if (linea.empty() || linea.front() == '#') continue;
    const auto igual = linea.find('=');
    if (igual == std::string_view::npos) continue;
    r.insert_or_assign(std::string(base::recortar_espacios(linea.substr(0, igual))),
                       std::string(base::recortar_espacios(linea.substr(igual + 1))));
  }
  return r;
}

base::Resultado<Resend, std::string> Resend::desde(const std::filesystem::path& ruta) {
  const std::string prefijo = "--mail " + visible(ruta) + ": ";
  auto leido = base::leer_archivo(ruta);
  if (!leido) return base::fallo(prefijo + std::error_code(leido.error().codigo, std::system_category()).message());
  const std::string_view texto = base::como_texto(*leido);
  if (!base::utf8_valido(texto)) return base::fallo(prefijo + "no es texto UTF-8");
  const auto secretos = leer_secretos(texto);
  // Both keys must be present and not empty. The message names the missing key and the file, not
  // any value.
  for (std::string_view clave : {"RESEND_API_KEY", "MAIL_FROM"}) {
    const auto it = secretos.find(clave);
    if (it == secretos.end() || it->second.empty()) return base::fallo(prefijo + ta("pelmo-cli-mail-missing", {{"key", clave}}));
  }
  // Optional: when the key is present its value replaces the built-in public address.
  const auto api = secretos.find("RESEND_API");
  // Built once for the whole process, before any thread sends.
  static std::once_flag iniciado;
  std::call_once(iniciado, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return Resend(secretos.at("RESEND_API_KEY"), secretos.at("MAIL_FROM"),
                api == secretos.end() ? std::string(base_publica) : api->second);
}

Resend::Resend(std::string clave, std::string remitente, std::string base)
    : clave_(std::move(clave)), remitente_(std::move(remitente)), base_(std::move(base)) {}

Hecho Resend::enviar(std::string_view para, std::string_view asunto, std::string_view texto) const {
  return mandar(json_compacto({{"from", remitente_}, {"subject", asunto}, {"text", texto}, {"to", nlohmann::json::array({para})}}));
}

Hecho Resend::enviar_boletin(std::string_view para, std::string_view asunto, std::string_view texto,
                             std::string_view baja) const {
  // The unsubscribe address goes in angle brackets, as the header's syntax requires. The second
  // header announces one-click unsubscribing, so the address in `baja` has to accept a POST.
  const nlohmann::json cabeceras = {{"List-Unsubscribe", "<" + std::string(baja) + ">"},
                                    {"List-Unsubscribe-Post", "List-Unsubscribe=One-Click"}};
  return mandar(json_compacto(
      {{"from", remitente_}, {"headers", cabeceras}, {"subject", asunto}, {"text", texto}, {"to", nlohmann::json::array({para})}}));
}

Hecho Resend::mandar(const std::string& cuerpo) const {
  // Trailing slashes are dropped so that the join gives exactly one: a base ending in "/v1//"
  // becomes "/v1/emails".
  std::string_view base = base_;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string url = std::string(base) + "/emails";
  // Checked before the key is put into a header, so a refused destination costs no connection.
  if (auto r = destino_seguro(url); !r) return r;

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return base::fallo(ta("pelmo-cli-mail-net", {{"error", "curl_easy_init"}}));
  const std::string autorizacion = "authorization: Bearer " + clave_;
  curl_slist* lista = curl_slist_append(nullptr, autorizacion.c_str());
  lista = curl_slist_append(lista, "content-type: application/json");
  // curl keeps only a pointer to the list, so its owner has to live until the transfer is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> cabeceras(lista, curl_slist_free_all);
  Respuesta respuesta;
  // Starts zeroed, so an empty first character later means curl left no detail and the general
  // text for the code is used.
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Only `url` passed the destination check; a followed redirect could lead to an address that did
  // not. A 3xx answer therefore ends as a status failure.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for timeouts, which would be a hazard in a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, segundos_por_envio);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabeceras.get());
  // curl does not copy the body, so `cuerpo` must stay unchanged until the transfer ends. The
  // explicit size spares curl from looking for a terminating zero.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, cuerpo.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(cuerpo.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recibir);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &respuesta);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode hecho = curl_easy_perform(c);
  // Stays 0 when no response arrived, which the test below uses to tell a cut body from a failed
  // connection.
  long estado = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &estado);
  // A body cut at the reading limit still brought its status.
  if (hecho != CURLE_OK && !(hecho == CURLE_WRITE_ERROR && respuesta.cortado && estado != 0))
    return base::fallo(ta("pelmo-cli-mail-net", {{"error", error[0] ? error : curl_easy_strerror(hecho)}}));
  // Any 2xx counts as sent, even when its body was cut. Other statuses are reported with their
  // code and the start of the body.
  if (estado >= 200 && estado < 300) return {};
  return base::fallo(ta("pelmo-cli-mail-status", {{"code", std::to_string(estado)}, {"body", inicio_del_texto(respuesta)}}));
}

}  // namespace pelmo::correo
