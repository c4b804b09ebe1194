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

// One name-value pair; the value is `valor` then `mas`.
void par(base::Bytes& b, std::string_view nombre, std::string_view valor, std::string_view mas = {}) {
  largo(b, nombre.size());
  largo(b, valor.size() + mas.size());
  // Copied whole: inserting chars into bytes would go one element at a time.
  std::size_t en = b.size();
  b.resize(en + nombre.size() + valor.size() + mas.size());
  for (std::string_view t : {nombre, valor, mas}) {
    if (!t.empty()) std::memcpy(b.data() + en, t.data(), t.size());
    en += t.size();
  }
}

// Hands `poner(nombre, valor, mas)` each variable of `p` in order, its value being `valor` then
// `mas`; the views last for the call only.
template <class Poner>
void recorrer(const Parametros& p, Poner&& poner) {
  std::string_view raiz = p.raiz;
  while (!raiz.empty() && raiz.back() == '/') raiz.remove_suffix(1);
  char puerto_local[8], puerto[8], largo_cuerpo[24];
  const auto numero = [](char* b, std::size_t n, uint64_t v) {
    return std::string_view(b, static_cast<std::size_t>(std::to_chars(b, b + n, v).ptr - b));
  };
  poner("GATEWAY_INTERFACE", "CGI/1.1", "");
  poner("SERVER_SOFTWARE", "keldo", "");
  poner("SERVER_PROTOCOL", "HTTP/1.1", "");
  poner("SERVER_NAME", p.servidor, "");
  poner("SERVER_PORT", numero(puerto_local, sizeof puerto_local, p.puerto_local), "");
  poner("REQUEST_METHOD", p.metodo, "");
  poner("REQUEST_URI", p.uri, "");
  poner("QUERY_STRING", p.consulta, "");
  poner("DOCUMENT_ROOT", raiz, "");
  poner("SCRIPT_FILENAME", raiz, p.guion);
  poner("SCRIPT_NAME", p.guion, "");
  poner("PATH_INFO", p.resto, "");
  poner("REMOTE_ADDR", p.remoto.ip.texto(), "");
  poner("REMOTE_PORT", numero(puerto, sizeof puerto, p.remoto.puerto), "");
  poner("CONTENT_LENGTH", p.largo == 0 ? std::string_view() : numero(largo_cuerpo, sizeof largo_cuerpo, p.largo), "");
  if (p.tls) poner("HTTPS", "on", "");
  if (!p.cabeceras) return;
  // Names in order of first appearance, the values of one name together.
  const auto& pares = p.cabeceras->pares();
  std::vector<bool> hecho(pares.size(), false);
  std::string variable;
  for (std::size_t i = 0; i < pares.size(); ++i) {
    if (hecho[i]) continue;
    const std::string_view nombre = pares[i].first;
    variable.clear();
    if (igual_sin_caso(nombre, "content-type")) {
      variable = "CONTENT_TYPE";
    } else if (!igual_sin_caso(nombre, "proxy") && !igual_sin_caso(nombre, "content-length") &&
               nombre.find('_') == std::string_view::npos) {
      variable.resize(5 + nombre.size());
      std::memcpy(variable.data(), "HTTP_", 5);
      std::transform(nombre.begin(), nombre.end(), variable.begin() + 5, [](char c) {
        return c == '-' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      });
    }
    for (std::size_t j = i; j < pares.size(); ++j) {
      if (hecho[j] || !igual_sin_caso(pares[j].first, nombre)) continue;
      hecho[j] = true;
      if (!variable.empty() && servir::legible(pares[j].second)) poner(variable, pares[j].second, "");
    }
  }
}

}  // namespace

Lista parametros(const Parametros& p) {
  Lista l;
  l.reserve(24);
  recorrer(p, [&](std::string_view nombre, std::string_view valor, std::string_view mas) {
    std::string v(valor);
    v += mas;
    l.emplace_back(std::string(nombre), std::move(v));
  });
  return l;
}

base::Bytes pares(const Lista& lista) {
  base::Bytes b;
  std::size_t total = 0;
  for (const auto& [nombre, valor] : lista) total += nombre.size() + valor.size() + 8;
  b.reserve(total);
  for (const auto& [nombre, valor] : lista) par(b, nombre, valor);
  return b;
}

base::Bytes pares_de(const Parametros& p) {
  base::Bytes b;
  b.reserve(1024);  // a usual request's variables
  recorrer(p, [&](std::string_view nombre, std::string_view valor, std::string_view mas) { par(b, nombre, valor, mas); });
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
