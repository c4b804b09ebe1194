// The pieces of FastCGI that are plain data: variables, pairs, records, reading records and
// converting CGI output.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/utf8.hpp"
#include "keldo_red/fcgi.hpp"

namespace keldo_red::fcgi {
namespace {

constexpr std::size_t kMaxContenido = 65535;

bool igual_sin_caso(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto baja = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return baja(x) == baja(y);
         });
}

std::string_view recortar(std::string_view t) {
  auto blanco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!t.empty() && blanco(t.front())) t.remove_prefix(1);
  while (!t.empty() && blanco(t.back())) t.remove_suffix(1);
  return t;
}

void largo(base::Bytes& b, std::size_t n) {
  if (n < 128) {
    b.push_back(static_cast<uint8_t>(n));
    return;
  }
  b.push_back(static_cast<uint8_t>(((n >> 24) & 0x7F) | 0x80));
  b.push_back(static_cast<uint8_t>(n >> 16));
  b.push_back(static_cast<uint8_t>(n >> 8));
  b.push_back(static_cast<uint8_t>(n));
}

}  // namespace

Lista parametros(const Parametros& p) {
  std::string raiz = p.raiz;
  while (!raiz.empty() && raiz.back() == '/') raiz.pop_back();
  Lista l;
  l.reserve(24);
  l.emplace_back("GATEWAY_INTERFACE", "CGI/1.1");
  l.emplace_back("SERVER_SOFTWARE", "keldo");
  l.emplace_back("SERVER_PROTOCOL", "HTTP/1.1");
  l.emplace_back("SERVER_NAME", p.servidor);
  l.emplace_back("SERVER_PORT", std::to_string(p.puerto_local));
  l.emplace_back("REQUEST_METHOD", p.metodo);
  l.emplace_back("REQUEST_URI", p.uri);
  l.emplace_back("QUERY_STRING", p.consulta);
  l.emplace_back("DOCUMENT_ROOT", raiz);
  l.emplace_back("SCRIPT_FILENAME", raiz + p.guion);
  l.emplace_back("SCRIPT_NAME", p.guion);
  l.emplace_back("PATH_INFO", p.resto);
  l.emplace_back("REMOTE_ADDR", p.remoto.ip.texto());
  l.emplace_back("REMOTE_PORT", std::to_string(p.remoto.puerto));
  l.emplace_back("CONTENT_LENGTH", p.largo == 0 ? std::string() : std::to_string(p.largo));
  if (p.tls) l.emplace_back("HTTPS", "on");
  if (!p.cabeceras) return l;
  // Names in order of first appearance, the values of one name together.
  const auto& pares = p.cabeceras->pares();
  std::vector<bool> hecho(pares.size(), false);
  for (std::size_t i = 0; i < pares.size(); ++i) {
    if (hecho[i]) continue;
    const std::string_view nombre = pares[i].first;
    std::string variable;
    if (igual_sin_caso(nombre, "content-type")) {
      variable = "CONTENT_TYPE";
    } else if (!igual_sin_caso(nombre, "proxy") && !igual_sin_caso(nombre, "content-length") &&
               nombre.find('_') == std::string_view::npos) {
      variable = "HTTP_";
      for (char c : nombre) variable += c == '-' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    for (std::size_t j = i; j < pares.size(); ++j) {
      if (hecho[j] || !igual_sin_caso(pares[j].first, nombre)) continue;
      hecho[j] = true;
      if (!variable.empty() && servir::legible(pares[j].second)) l.emplace_back(variable, pares[j].second);
    }
  }
  return l;
}

base::Bytes pares(const Lista& lista) {
  base::Bytes b;
  std::size_t total = 0;
  for (const auto& [nombre, valor] : lista) total += nombre.size() + valor.size() + 8;
  b.reserve(total);
  for (const auto& [nombre, valor] : lista) {
    largo(b, nombre.size());
    largo(b, valor.size());
    b.insert(b.end(), nombre.begin(), nombre.end());
    b.insert(b.end(), valor.begin(), valor.end());
  }
  return b;
}

void registro(uint8_t tipo, base::VistaBytes contenido, base::Bytes& salida) {
  auto uno = [&](base::VistaBytes pieza) {
    const std::size_t n = pieza.size();
    const std::size_t relleno = (8 - n % 8) % 8;
    const uint8_t cabeza[8] = {1, tipo, 0, 1, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n),
                               static_cast<uint8_t>(relleno), 0};
    salida.insert(salida.end(), cabeza, cabeza + 8);
    salida.insert(salida.end(), pieza.begin(), pieza.end());
    salida.insert(salida.end(), relleno, 0);
  };
  if (contenido.empty()) return uno(contenido);
  for (std::size_t i = 0; i < contenido.size(); i += kMaxContenido)
    uno(contenido.subspan(i, std::min(kMaxContenido, contenido.size() - i)));
}

base::Resultado<bool, std::string> Lector::leer_respuesta(base::VistaBytes datos) {
  while (!datos.empty() && !terminado_) {
    if (contenido_ == 0 && relleno_ == 0 && en_cabeza_ < 8) {
      const std::size_t n = std::min(8 - en_cabeza_, datos.size());
      std::memcpy(cabeza_ + en_cabeza_, datos.data(), n);
      en_cabeza_ += n;
      datos = datos.subspan(n);
      if (en_cabeza_ < 8) break;
      tipo_ = cabeza_[1];
      contenido_ = static_cast<uint32_t>(cabeza_[4]) << 8 | cabeza_[5];
      relleno_ = cabeza_[6];
      if (tipo_ == kFinPedido) terminado_ = true;  // its content is not looked at
      if (contenido_ == 0 && relleno_ == 0) en_cabeza_ = 0;
      continue;
    }
    if (contenido_ > 0) {
      const std::size_t n = std::min<std::size_t>(contenido_, datos.size());
      if (tipo_ == kSalida) {
        if (salida_.size() + n > tope_) return base::fallo(std::string("la respuesta FastCGI pasa el tope"));
        salida_.insert(salida_.end(), datos.begin(), datos.begin() + static_cast<std::ptrdiff_t>(n));
      }
      contenido_ -= static_cast<uint32_t>(n);
      datos = datos.subspan(n);
    } else {
      const std::size_t n = std::min<std::size_t>(relleno_, datos.size());
      relleno_ -= static_cast<uint32_t>(n);
      datos = datos.subspan(n);
    }
    if (contenido_ == 0 && relleno_ == 0) en_cabeza_ = 0;
  }
  return terminado_;
}

base::Resultado<servir::Respuesta, std::string> convertir(base::VistaBytes salida) {
  const std::string_view todo = base::como_texto(salida);
  const auto crlf = todo.find("\r\n\r\n");
  const auto lf = todo.find("\n\n");
  std::size_t corte, separador;
  if (crlf == std::string_view::npos && lf == std::string_view::npos)
    return base::fallo(std::string("la salida CGI no trae cabeceras"));
  if (lf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lf)) {
    corte = crlf;
    separador = 4;
  } else {
    corte = lf;
    separador = 2;
  }
  const std::string cabeza = base::utf8_reparado(todo.substr(0, corte));
  servir::Respuesta r;
  r.estado = 200;
  bool con_ubicacion = false;
  std::string_view resto = cabeza;
  while (!resto.empty()) {
    const auto fin = resto.find('\n');
    std::string_view linea = resto.substr(0, fin);
    resto = fin == std::string_view::npos ? std::string_view() : resto.substr(fin + 1);
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    const auto dos = linea.find(':');
    if (dos == std::string_view::npos) continue;
    const auto nombre = recortar(linea.substr(0, dos));
    const auto valor = recortar(linea.substr(dos + 1));
    if (igual_sin_caso(nombre, "status")) {
      std::string_view palabra = valor.substr(0, valor.find_first_of(" \t"));
      if (palabra.starts_with('+')) palabra.remove_prefix(1);
      uint16_t n = 0;
      auto [p, ec] = std::from_chars(palabra.data(), palabra.data() + palabra.size(), n);
      if (ec == std::errc() && p == palabra.data() + palabra.size() && !palabra.empty())
        r.estado = (n >= 100 && n <= 999) ? n : 200;
      continue;
    }
    if (igual_sin_caso(nombre, "location")) con_ubicacion = true;
    if (servir::nombre_valido(nombre) && servir::valor_valido(valor))
      r.cabeceras.anadir_copia(nombre, valor);
  }
  if (con_ubicacion && r.estado == 200) r.estado = 302;
  const auto cuerpo = salida.subspan(corte + separador);
  r.cuerpo = cuerpo::lleno(base::Bytes(cuerpo.begin(), cuerpo.end()));
  return r;
}

}  // namespace keldo_red::fcgi
