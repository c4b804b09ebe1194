/*
 * Replays the GET requests of a web log against two server addresses and reports where their
 * answers differ. `correr` reads the log and hands it to `diferenciar`, which picks the distinct
 * requests and sends each to both addresses at once through `pedir`. Inside `pedir`, curl feeds
 * two callbacks that gather headers and a body hash in a `Recibido` local to that call, so the two
 * threads share no answer state, only curl's one-time global set-up. The differing pairs are then
 * printed with `escrito`, and a single difference is enough to make `correr` fail.
 */
#include "keldo_cli/diff.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <future>
#include <memory>
#include <cerrno>
#include <cstring>
#include <set>

#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "base/utf8.hpp"
#include "foreign_weblog/acceso.hpp"
#include "leer.hpp"

namespace keldo::diff {

namespace {

// Names are in lower case because `a_cabecera` lowers each received name before looking it up
// here; an entry with a capital would never match.
constexpr std::array<std::string_view, 5> kCabecerasComparadas = {"content-type", "location", "cache-control",
                                                                  "content-disposition", "x-robots-tag"};

// What the curl callbacks gather during one transfer. The body goes straight into the hasher and
// is not kept, so a large answer costs no more memory than a small one.
struct Recibido {
  std::vector<std::pair<std::string, std::string>> cabeceras;
  base::blake3::Hasher cuerpo;
};

// curl calls this once per piece of body, with an item size of 1, so `n` alone is the byte count.
// Returning anything but `n` would abort the transfer with a write error.
std::size_t al_cuerpo(char* datos, std::size_t, std::size_t n, void* recibido) {
  static_cast<Recibido*>(recibido)->cuerpo.actualizar(base::vista(std::string_view(datos, n)));
  return n;
}

// An empty value passes. Bytes above 0x7E fail whether `char` is signed or not: as negative
// numbers they fall under 0x20, as positive ones they exceed the upper limit.
bool imprimible(std::string_view valor) {
  return std::all_of(valor.begin(), valor.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// Header lines of every answer curl reads (also 1xx ones); only the final answer's are kept.
std::size_t a_cabecera(char* datos, std::size_t, std::size_t n, void* recibido) {
  auto& r = *static_cast<Recibido*>(recibido);
  std::string_view linea(datos, n);
  // A status line opens a new answer, so what a 1xx answer left behind is dropped here.
  if (linea.starts_with("HTTP/")) r.cabeceras.clear();
  const std::size_t dos_puntos = linea.find(':');
  // Status lines without a colon and the blank line that ends the headers stop here. They still
  // return `n`, since a different count would make curl give up.
  if (dos_puntos == std::string_view::npos) return n;
  std::string nombre(linea.substr(0, dos_puntos));
  std::transform(nombre.begin(), nombre.end(), nombre.begin(), [](unsigned char c) { return std::tolower(c); });
  if (std::find(kCabecerasComparadas.begin(), kCabecerasComparadas.end(), nombre) == kCabecerasComparadas.end())
    return n;
  // The first stored value of a repeated header wins; later ones are ignored.
  if (std::any_of(r.cabeceras.begin(), r.cabeceras.end(), [&](const auto& p) { return p.first == nombre; })) return n;
  std::string_view valor = linea.substr(dos_puntos + 1);
  while (!valor.empty() && (valor.back() == '\n' || valor.back() == '\r')) valor.remove_suffix(1);
  while (!valor.empty() && (valor.front() == ' ' || valor.front() == '\t')) valor.remove_prefix(1);
  while (!valor.empty() && (valor.back() == ' ' || valor.back() == '\t')) valor.remove_suffix(1);
  // A value with bytes outside printable ASCII leaves no entry at all, so it takes no part in the
  // comparison.
  if (imprimible(valor)) r.cabeceras.emplace_back(std::move(nombre), std::string(valor));
  return n;
}

// One deleter type serves both curl handles and header lists; the overload is chosen by pointer
// type.
struct SoltarCurl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// "host:port" of a socket address as written ("192.0.2.1:80", "[::1]:80").
std::pair<std::string_view, std::string_view> partes(std::string_view direccion) {
  // The last colon is the one that splits, so the colons inside an IPv6 address stay in the host
  // part: "[::1]:80" gives "[::1]" and "80".
  const std::size_t dos_puntos = direccion.rfind(':');
  if (dos_puntos == std::string_view::npos) return {direccion, ""};
  return {direccion.substr(0, dos_puntos), direccion.substr(dos_puntos + 1)};
}

// Appends `texto` as the inside of a quoted string. The text is repaired to valid UTF-8 first,
// which is what lets the loop read a continuation byte at `i + 1` without a bounds check.
void escapado(std::string& salida, std::string_view texto) {
  const std::string limpio = base::utf8_reparado(texto);
  for (std::size_t i = 0; i < limpio.size();) {
    const unsigned char c = static_cast<unsigned char>(limpio[i]);
    const std::size_t largo = std::max<std::size_t>(1, base::largo_utf8(std::string_view(limpio).substr(i)));
    char32_t escalar = c;
    if (largo == 2) escalar = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(limpio[i + 1]) & 0x3Fu);
    switch (escalar) {
      case '"': salida += "\\\""; break;
      case '\\': salida += "\\\\"; break;
      case '\t': salida += "\\t"; break;
      case '\r': salida += "\\r"; break;
      case '\n': salida += "\\n"; break;
      case '\0': salida += "\\0"; break;
      default:
        if (escalar < 0x20 || (escalar >= 0x7F && escalar < 0xA0)) {
          char u[16];
          std::snprintf(u, sizeof u, "\\u{%x}", static_cast<unsigned>(escalar));
          salida += u;
        } else {
          salida.append(limpio, i, largo);
        }
    }
    i += largo;
  }
}

}  // namespace

// Sends one GET and reduces the answer to status, compared headers and a short hash. Any HTTP
// status counts as success, 500 included; only a failure of curl itself, such as a refused
// connection or a timeout, becomes an error text.
Resultado pedir(std::string_view esquema, std::string_view direccion, std::string_view host,
                std::string_view objetivo, std::chrono::milliseconds tope) {
  // A local static is initialised exactly once even when two threads arrive together, as they do
  // from `diferenciar`.
  static const bool listo = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!listo) return base::fallo(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  std::unique_ptr<CURL, SoltarCurl> curl(curl_easy_init());
  if (!curl) return base::fallo(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  const auto [ip, puerto] = partes(direccion);
  const std::string url = std::string(esquema) + "://" + std::string(host) + ":" + std::string(puerto) + std::string(objetivo);
  // The log's host name picks nothing: every connection goes to the given address, so a host
  // that reads as something else in a URL cannot send the request elsewhere.
  std::unique_ptr<curl_slist, SoltarCurl> resolver(
      curl_slist_append(nullptr, (std::string(host) + ":" + std::string(puerto) + ":" + std::string(ip)).c_str()));
  // The empty host and port before the address match every connection. curl does not copy these
  // lists, so they must stay alive until `curl_easy_perform` returns.
  std::unique_ptr<curl_slist, SoltarCurl> conectar(
      curl_slist_append(nullptr, ("::" + std::string(ip) + ":" + std::string(puerto)).c_str()));
  std::unique_ptr<curl_slist, SoltarCurl> cabeceras(curl_slist_append(nullptr, "accept-encoding: identity"));
  Recibido recibido;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_RESOLVE, resolver.get());
  curl_easy_setopt(c, CURLOPT_CONNECT_TO, conectar.get());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabeceras.get());
  // Redirects are not followed: the 3xx answer itself is compared, with its `location` header.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Without this, curl may use signals for timeouts, which is unsafe with transfers running in
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Proxies named in the environment are bypassed for every host, so the request reaches the given
  // address directly.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(tope.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, al_cuerpo);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &recibido);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, a_cabecera);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &recibido);
  if (const CURLcode r = curl_easy_perform(c); r != CURLE_OK) return base::fallo(std::string(curl_easy_strerror(r)));
  long codigo = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &codigo);
  Visto visto;
  visto.codigo = static_cast<std::uint16_t>(codigo);
  visto.cabeceras = std::move(recibido.cabeceras);
  // Sorted so that two servers sending the same headers in a different order still compare equal.
  std::sort(visto.cabeceras.begin(), visto.cabeceras.end());
  const auto digesto = recibido.cuerpo.finalizar();
  // Only the first eight bytes of the digest are kept, enough to tell bodies apart in a printed
  // line.
  visto.hash = base::hex(base::VistaBytes(digesto.data(), 8));
  return visto;
}

// Gives a one-line form such as Ok(Visto { codigo: 200, cabeceras: [("location", "/a")], hash: "…"
// }), or Err("…") for a failed request. Header names, values and error texts go through
// `escapado`, so control characters from a server cannot reach the terminal raw.
std::string escrito(const Resultado& r) {
  std::string s;
  if (!r) {
    s = "Err(\"";
    escapado(s, r.error());
    return s + "\")";
  }
  s = "Ok(Visto { codigo: " + std::to_string(r->codigo) + ", cabeceras: [";
  for (std::size_t i = 0; i < r->cabeceras.size(); ++i) {
    if (i > 0) s += ", ";
    s += "(\"";
    escapado(s, r->cabeceras[i].first);
    s += "\", \"";
    escapado(s, r->cabeceras[i].second);
    s += "\")";
  }
  s += "], hash: \"" + r->hash + "\" })";
  return s;
}

Informe diferenciar(std::string_view log, std::string_view a, std::string_view b, std::string_view esquema,
                    std::uint64_t max, const std::optional<std::string>& host, std::chrono::milliseconds tope) {
  Informe informe;
  std::set<std::pair<std::string, std::string>> vistos;
  for (const foreign_weblog::Acceso& registro : foreign_weblog::leer(log).accesos) {
    if (registro.metodo != "GET" || !registro.host) continue;
    if (host && *registro.host != *host) continue;
    std::string objetivo = registro.ruta;
    if (registro.consulta) objetivo += "?" + *registro.consulta;
    // Repeats are skipped before the limit is checked, so they don't use it up. With `max` 2 and
    // the requests A, A, B, C, both A and B are sent and C ends the loop.
    if (!vistos.emplace(*registro.host, objetivo).second) continue;
    if (informe.pedidos >= max) break;
    ++informe.pedidos;
    // The lambda holds references to this iteration's variables, which is sound because `get()`
    // below waits for the thread before the iteration ends.
    auto en_b = std::async(std::launch::async, [&] { return pedir(esquema, b, *registro.host, objetivo, tope); });
    Resultado de_a = pedir(esquema, a, *registro.host, objetivo, tope);
    Resultado de_b = en_b.get();
    // Two failures with the same text count as equal; one failure against one answer always counts
    // as a difference.
    const bool iguales = de_a && de_b ? *de_a == *de_b : (!de_a && !de_b && de_a.error() == de_b.error());
    if (iguales) {
      ++informe.iguales;
    } else {
      informe.diferencias.push_back({*registro.host + objetivo, std::move(de_a), std::move(de_b)});
    }
  }
  return informe;
}

base::Resultado<void, std::string> correr(const Diff& cmd, std::ostream& out) {
  auto texto = leer_entero(cmd.log);
  if (!texto) return base::fallo(texto.error());
  if (!base::utf8_valido(*texto)) return base::fallo(cmd.log.string() + ": " + std::strerror(EILSEQ));
  const Informe informe = diferenciar(*texto, cmd.a, cmd.b, cmd.scheme, cmd.max, cmd.host);
  for (const Diferencia& d : informe.diferencias)
    out << "≠ " << d.pedido << "\n    a: " << escrito(d.a) << "\n    b: " << escrito(d.b) << "\n";
  out << informe.pedidos << " pedidos: " << informe.iguales << " iguales, " << informe.diferencias.size()
      << " distintos\n";
  out.flush();
  // The report is already written and flushed by now; the error only tells the caller that
  // differences were found.
  if (!informe.diferencias.empty()) return base::fallo(std::to_string(informe.diferencias.size()) + " divergencias");
  return {};
}

}  // namespace keldo::diff
