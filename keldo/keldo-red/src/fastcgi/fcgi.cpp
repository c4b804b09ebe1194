// The pieces of FastCGI that are plain data: variables, pairs, records, reading records and
// converting CGI output.
#include <algorithm>
#include <boost/container/small_vector.hpp>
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

// Name-value pairs written at the end of `b`, which grows only when a pair would not fit: sized
// once up front, each pair is a few stores and copies (growing a byte vector one push at a time
// costs a check per byte).
class EscritorPares {
 public:
  EscritorPares(base::Bytes& b, std::size_t holgura) : b_(b), en_(b.size()) { b_.resize(en_ + holgura); }
  ~EscritorPares() { b_.resize(en_); }

  // One pair; the value is `valor` then `mas`. Inlined, a fixed name's length and copy are known
  // at build time.
  [[gnu::always_inline]] void operator()(std::string_view nombre, std::string_view valor, std::string_view mas = {}) {
    const std::size_t v = valor.size() + mas.size();
    const std::size_t falta = 8 + nombre.size() + v;
    if (b_.size() - en_ < falta) b_.resize(std::max(2 * b_.size(), en_ + falta));
    uint8_t* o = b_.data() + en_;
    o = largo(o, nombre.size());
    o = largo(o, v);
    for (std::string_view t : {nombre, valor, mas}) {
      if (!t.empty()) std::memcpy(o, t.data(), t.size());
      o += t.size();
    }
    en_ = static_cast<std::size_t>(o - b_.data());
  }

 private:
  static uint8_t* largo(uint8_t* o, std::size_t n) {
    if (n < 128) {
      *o = static_cast<uint8_t>(n);
      return o + 1;
    }
    o[0] = static_cast<uint8_t>(((n >> 24) & 0x7F) | 0x80);
    o[1] = static_cast<uint8_t>(n >> 16);
    o[2] = static_cast<uint8_t>(n >> 8);
    o[3] = static_cast<uint8_t>(n);
    return o + 4;
  }

  base::Bytes& b_;
  std::size_t en_;
};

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
  // A usual request's fields and names fit without an allocation.
  boost::container::small_vector<bool, 64> hecho(pares.size(), false);
  boost::container::small_vector<char, 128> hecha;  // the variable's name made from a field's
  for (std::size_t i = 0; i < pares.size(); ++i) {
    if (hecho[i]) continue;
    const std::string_view nombre = pares[i].first;
    std::string_view variable;
    if (igual_sin_caso(nombre, "content-type")) {
      variable = "CONTENT_TYPE";
    } else if (!igual_sin_caso(nombre, "proxy") && !igual_sin_caso(nombre, "content-length") &&
               nombre.find('_') == std::string_view::npos) {
      hecha.resize(5 + nombre.size());
      std::memcpy(hecha.data(), "HTTP_", 5);
      std::transform(nombre.begin(), nombre.end(), hecha.data() + 5, [](char c) {
        return c == '-' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      });
      variable = std::string_view(hecha.data(), hecha.size());
    }
    for (std::size_t j = i; j < pares.size(); ++j) {
      if (j != i && (hecho[j] || !igual_sin_caso(pares[j].first, nombre))) continue;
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
  EscritorPares par(b, total);
  for (const auto& [nombre, valor] : lista) par(nombre, valor);
  return b;
}

base::Bytes pares_de(const Parametros& p) {
  // Room for the fixed variables and the request's texts, each named once or twice.
  std::size_t holgura = 640 + 2 * (p.raiz.size() + p.guion.size()) + p.resto.size() + p.metodo.size() +
                        p.consulta.size() + p.uri.size() + p.servidor.size();
  if (p.cabeceras)
    for (const auto& [nombre, valor] : p.cabeceras->pares()) holgura += 16 + nombre.size() + valor.size();
  base::Bytes b;
  {
    EscritorPares par(b, holgura);
    recorrer(p, par);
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

base::Resultado<servir::Respuesta, std::string> convertir(base::Bytes salida) {
  const std::string_view todo = base::como_texto(salida);
  // The first blank line, "\r\n\r\n" or "\n\n": found in one pass from line end to line end,
  // so that a body is never searched.
  std::size_t corte = std::string_view::npos, separador = 0;
  for (std::size_t i = todo.find('\n'); i != std::string_view::npos && i + 1 < todo.size();
       i = todo.find('\n', i + 1)) {
    if (todo[i + 1] == '\n') {
      corte = i;
      separador = 2;
      break;
    }
    if (i > 0 && todo[i - 1] == '\r' && todo[i + 1] == '\r' && i + 2 < todo.size() && todo[i + 2] == '\n') {
      corte = i - 1;
      separador = 4;
      break;
    }
  }
  if (corte == std::string_view::npos) return base::fallo(std::string("la salida CGI no trae cabeceras"));
  // Read in place; only a head that is not UTF-8 is copied, to be mended.
  std::string reparada;
  std::string_view cabeza = todo.substr(0, corte);
  if (!base::utf8_valido(cabeza)) {
    reparada = base::utf8_reparado(cabeza);
    cabeza = reparada;
  }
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
  // The body keeps the buffer it arrived in.
  salida.erase(salida.begin(), salida.begin() + static_cast<std::ptrdiff_t>(corte + separador));
  r.cuerpo = cuerpo::lleno(std::move(salida));
  return r;
}

}  // namespace keldo_red::fcgi
