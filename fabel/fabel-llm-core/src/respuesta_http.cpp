/*
 * Turns an HTTP status and body into either a chat response or a ChatError, without touching the
 * network itself. decidir picks its branch from the status alone and calls the caller's leer or
 * detalle only where that branch needs the body. The status line in error texts comes from a
 * sorted table of reason phrases. Header values are screened separately for control bytes.
 */
#include "fabel_llm_core/respuesta_http.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/utf8.hpp"

namespace fabel_llm_core {

namespace {

// Keep the codes in ascending order: razon searches by bisection and could miss an entry placed
// out of order.
constexpr std::pair<unsigned, std::string_view> kRazones[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
    {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
    {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
    {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
    {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
    {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
    {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
    {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
    {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
    {510, "Not Extended"}, {511, "Network Authentication Required"},
};

std::string_view razon(unsigned estado) {
  // Finds the first code not below estado, so the match still has to be confirmed: 306 stops at
  // 307 and gets the unknown text. 999 reaches the end, which must be tested before it->first is
  // read.
  auto it = std::lower_bound(std::begin(kRazones), std::end(kRazones), estado,
                             [](const auto& par, unsigned e) { return par.first < e; });
  if (it == std::end(kRazones) || it->first != estado) return "<unknown status code>";
  return it->second;
}

}  // namespace

std::string linea_de_estado(unsigned estado) {
  return std::to_string(estado) + " " + std::string(razon(estado));
}

bool valor_de_cabecera_valido(std::string_view valor) {
  return std::none_of(valor.begin(), valor.end(), [](char c) {
    // The cast matters where char is signed: byte 0xC3 of a UTF-8 letter would be negative, hence
    // below 0x20, and be refused.
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != 0x09) || b == 0x7F;
  });
}

ChatError clave_invalida() { return {ChatError::Backend, "api key con bytes inválidos"}; }

ChatResult decidir(unsigned estado, std::string_view cuerpo, const LeerRespuesta& leer, const LeerDetalle& detalle) {
  // The status is judged before the body, so even a readable body cannot turn a 401, 403 or 429
  // into a success.
  if (estado == 401 || estado == 403) return base::fallo(ChatError{ChatError::InvalidCredential, {}});
  if (estado == 429) return base::fallo(ChatError{ChatError::RateLimited, {}});
  if (estado >= 200 && estado <= 299) {
    auto r = leer(cuerpo);
    if (!r) return base::fallo(ChatError{ChatError::Backend, "parseo response: " + r.error()});
    return std::move(r).valor();
  }
  // Whatever is left ends here, redirects included. Without a detail the body itself is quoted,
  // with broken UTF-8 repaired. A 404 whose detail is "x" gives "HTTP 404 Not Found: x".
  std::string d = detalle(cuerpo).value_or(base::utf8_reparado(cuerpo));
  return base::fallo(ChatError{ChatError::Backend, "HTTP " + linea_de_estado(estado) + ": " + d});
}

}  // namespace fabel_llm_core
