/*
 * Brings Google Fonts into the site: a request names families, and the mirror's typography code
 * fetches what it needs through the downloader given here. `traer_fuentes` hands it
 * `bajar_de_google` and holds the panel's write lock for the whole run. Each download goes by
 * HTTPS to one of two hosts, with limits on time and size. A failure comes back as text and ends
 * in the reply to the client.
 */
#include "pelmo_panel/fuentes.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "pelmo_espejo/tipografia.hpp"
#include "pelmo_panel/espejo.hpp"
#include "pelmo_panel/versiones.hpp"

namespace pelmo_panel {

namespace {

// The stylesheet service chooses font formats by user agent; a modern desktop browser's gets
// WOFF2.
constexpr std::string_view kAgenteGoogle =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36";

// `grande` records that the transfer was ended for its size, which libcurl's own result code does
// not tell.
struct CuerpoGoogle {
  base::Bytes bytes;
  bool grande = false;
};

// libcurl passes 1 as the unnamed size, so `n` is the byte count. The test comes before the copy:
// the buffer never exceeds the cap, and a body of exactly that size is accepted.
std::size_t recibir_google(char* datos, std::size_t, std::size_t n, void* destino) {
  auto& c = *static_cast<CuerpoGoogle*>(destino);
  if (c.bytes.size() + n > kTopeGoogle) {
    c.grande = true;
    return 0;  // ends the transfer
  }
  c.bytes.insert(c.bytes.end(), datos, datos + n);
  return n;
}

bool host_de_google(std::string_view url) {
  // The 8 removed next is the length of this prefix. The rest up to the slash must equal a known
  // host exactly, so an address with a port or a user name is refused.
  if (!url.starts_with("https://")) return false;
  url.remove_prefix(8);
  const std::string_view host = url.substr(0, url.find('/'));
  return host == pelmo_espejo::tipografia::kHostHojas || host == pelmo_espejo::tipografia::kHostFuentes;
}

}  // namespace

base::Resultado<base::Bytes, std::string> bajar_de_google(std::string_view url, const ConexionGoogle& conexion) {
  const std::string direccion(url);
  if (!host_de_google(url)) return base::fallo(direccion + ": no es Google Fonts");
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), &curl_easy_cleanup);
  if (!c) return base::fallo(direccion + ": " + curl_easy_strerror(CURLE_FAILED_INIT));
  CuerpoGoogle cuerpo;
  char error[CURL_ERROR_SIZE] = {};
  // libcurl keeps only a pointer to this list, so it has to live until the transfer is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> destino(nullptr, &curl_slist_free_all);
  curl_easy_setopt(c.get(), CURLOPT_URL, direccion.c_str());
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "https");
  // libcurl copies string options, so this temporary may die at the end of the line.
  curl_easy_setopt(c.get(), CURLOPT_USERAGENT, std::string(kAgenteGoogle).c_str());
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, 30L);
  // With redirects off, the host checked above is the one that answers; a 3xx fails the status
  // test below.
  curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which is needed in a program with several
  // threads.
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_PROXY, "");  // the service directly, whatever the environment says
  // Refuses a declared length over the cap before the body arrives; `recibir_google` covers
  // replies that declare none.
  curl_easy_setopt(c.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kTopeGoogle));
  curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, recibir_google);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &cuerpo);
  if (!conexion.ca.empty()) curl_easy_setopt(c.get(), CURLOPT_CAINFO, conexion.ca.c_str());
  if (!conexion.conectar.empty()) {
    // An empty host and port match any, so with `localhost:8443` the rule is `::localhost:8443`
    // and the connection goes there, while the certificate is still checked against the host in
    // the address.
    const std::string regla = "::" + conexion.conectar;
    destino.reset(curl_slist_append(nullptr, regla.c_str()));
    curl_easy_setopt(c.get(), CURLOPT_CONNECT_TO, destino.get());
  }
  const CURLcode hecho = curl_easy_perform(c.get());
  // Tested before the general failure, as a transfer stopped by the callback would otherwise be
  // reported as a write error.
  if (cuerpo.grande || hecho == CURLE_FILESIZE_EXCEEDED) return base::fallo(direccion + ": más de 8 MiB");
  if (hecho != CURLE_OK) return base::fallo(direccion + ": " + (error[0] ? error : curl_easy_strerror(hecho)));
  long estado = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &estado);
  // libcurl counts an HTTP error as a completed transfer, so the status needs its own test.
  if (estado < 200 || estado > 299) return base::fallo(direccion + ": HTTP " + std::to_string(estado));
  return std::move(cuerpo.bytes);
}

}  // namespace pelmo_panel

namespace pelmo_panel::espejo {

Respuesta traer_fuentes(Panel& panel, const Pedido& p, const auth::Sesion& sesion, const std::filesystem::path& raiz) {
  if (sesion.rol == auth::Rol::Autor) return json_r(403, {{"error", p.t("pelmo-forbidden")}});
  std::vector<std::string> familias;
  // A body that is not an object with a `families` array gives an empty list, not an error, and
  // items that are not strings are skipped.
  if (const auto j = p.json(); j && j->is_object())
    if (const auto it = j->find("families"); it != j->end() && it->is_array())
      for (const auto& f : *it)
        if (f.is_string()) familias.push_back(f.get<std::string>());
  pelmo_espejo::tipografia::Descargador bajar = [conexion = panel.config.google](std::string_view url) {
    return bajar_de_google(url, conexion);
  };
  // Minutes of downloads under the lock: this thread of the blocking pool waits, the runtime's
  // threads and every request that writes nothing go on.
  const std::lock_guard cerrojo(panel.escritura);
  const auto traido =
      pelmo_espejo::tipografia::traer_google(raiz, familias, bajar, antes_de_escribir(panel.config.fuente));
  if (!traido) return json_r(502, {{"error", p.t("pelmo-fonts-fetch-failed") + " (" + traido.error() + ")"}});
  return json_r(200, {{"ok", true},
                      {"sheets", traido->hojas.size()},
                      {"fonts", traido->fuentes},
                      {"files", traido->cambiados.size()},
                      {"missing", traido->faltan}});
}

}  // namespace pelmo_panel::espejo
