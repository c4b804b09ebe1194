#include "pelmo_core/tabla_toml.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "pelmo_core/valor.hpp"

namespace pelmo_core::tabla_toml {

namespace {

// One line of the document (several when a value spans lines): blank or comment, table
// header, or key and value. Offsets into the text; `fin` is past the line's end of line.
struct PiezaToml {
  enum class Clase : std::uint8_t { Vacia, Cabecera, Par };
  Clase clase = Clase::Vacia;
  std::size_t inicio = 0, fin = 0;
  std::vector<std::string> claves;  // decoded, header path or key path
  bool arreglo = false;             // `[[…]]`
  std::size_t clave_ini = 0, clave_fin = 0, valor_ini = 0, valor_fin = 0;
};

// The document's lines, as far as placing them needs: every value is skipped by its syntax
// (strings of the four kinds, arrays and inline tables over several lines, bare values).
// Anything unexpected fails; the caller has checked the text as TOML already.
class EscanerToml {
 public:
  explicit EscanerToml(std::string_view t) : t_(t) {}

  std::optional<std::vector<PiezaToml>> piezas() {
    std::vector<PiezaToml> r;
    if (t_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    while (!fin()) {
      PiezaToml p;
      p.inicio = r.empty() ? 0 : i_;
      blancos();
      if (fin() || c() == '#' || c() == '\n' || c() == '\r') {
        if (!fin_de_linea()) return std::nullopt;
      } else if (c() == '[') {
        p.clase = PiezaToml::Clase::Cabecera;
        ++i_;
        if (c() == '[') {
          p.arreglo = true;
          ++i_;
        }
        auto k = claves();
        if (!k || c() != ']') return std::nullopt;
        ++i_;
        if (p.arreglo) {
          if (c() != ']') return std::nullopt;
          ++i_;
        }
        p.claves = std::move(*k);
        if (!fin_de_linea()) return std::nullopt;
      } else {
        p.clase = PiezaToml::Clase::Par;
        p.clave_ini = i_;
        auto k = claves();
        if (!k || c() != '=') return std::nullopt;
        p.clave_fin = ultimo_;
        ++i_;
        blancos();
        p.valor_ini = i_;
        if (!valor(0)) return std::nullopt;
        p.valor_fin = i_;
        p.claves = std::move(*k);
        if (!fin_de_linea()) return std::nullopt;
      }
      p.fin = i_;
      r.push_back(std::move(p));
    }
    return r;
  }

 private:
  static constexpr int kHondoMaximo = 300;

  bool fin() const { return i_ >= t_.size(); }
  char c(std::size_t k = 0) const { return i_ + k < t_.size() ? t_[i_ + k] : '\0'; }
  void blancos() {
    while (!fin() && (c() == ' ' || c() == '\t')) ++i_;
  }
  void comentario() {
    while (!fin() && c() != '\n') ++i_;
    if (i_ > 0 && t_[i_ - 1] == '\r') --i_;
  }
  bool salto() {
    if (c() == '\n') return ++i_, true;
    if (c() == '\r' && c(1) == '\n') return i_ += 2, true;
    return false;
  }
  // The rest of a line: blanks, an optional comment, the end of line or of the text.
  bool fin_de_linea() {
    blancos();
    if (c() == '#') comentario();
    return fin() || salto();
  }
  // Blanks, comments and ends of line, as arrays and inline tables allow between their items.
  void huecos() {
    for (;;) {
      blancos();
      if (c() == '#') comentario();
      if (!salto()) return;
    }
  }

  std::optional<std::vector<std::string>> claves() {
    std::vector<std::string> r;
    for (;;) {
      blancos();
      auto k = clave();
      if (!k) return std::nullopt;
      r.push_back(std::move(*k));
      ultimo_ = i_;
      blancos();
      if (c() != '.') return r;
      ++i_;
    }
  }
  std::optional<std::string> clave() {
    std::string s;
    if (c() == '"') {
      if (c(1) == '"' && c(2) == '"') return std::nullopt;
      return basica(&s) ? std::optional(std::move(s)) : std::nullopt;
    }
    if (c() == '\'') return literal(&s) ? std::optional(std::move(s)) : std::nullopt;
    while (!fin() && ((c() >= 'A' && c() <= 'Z') || (c() >= 'a' && c() <= 'z') || (c() >= '0' && c() <= '9') ||
                      c() == '_' || c() == '-'))
      s += t_[i_++];
    if (s.empty()) return std::nullopt;
    return s;
  }

  static int hex(char x) {
    if (x >= '0' && x <= '9') return x - '0';
    if (x >= 'a' && x <= 'f') return x - 'a' + 10;
    if (x >= 'A' && x <= 'F') return x - 'A' + 10;
    return -1;
  }
  static void utf8(std::uint32_t u, std::string& s) {
    if (u < 0x80) {
      s += static_cast<char>(u);
    } else if (u < 0x800) {
      s += static_cast<char>(0xC0 | (u >> 6));
      s += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      s += static_cast<char>(0xE0 | (u >> 12));
      s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (u >> 18));
      s += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  // A one-line basic string, decoded into `s` when given (keys), else only skipped.
  bool basica(std::string* s) {
    ++i_;
    for (;;) {
      if (fin() || c() == '\n') return false;
      const char x = t_[i_++];
      if (x == '"') return true;
      if (x != '\\') {
        if (s) *s += x;
        continue;
      }
      if (fin()) return false;
      const char e = t_[i_++];
      if (!s) continue;
      int cifras = 0;
      switch (e) {
        case 'b': *s += '\b'; break;
        case 't': *s += '\t'; break;
        case 'n': *s += '\n'; break;
        case 'f': *s += '\f'; break;
        case 'r': *s += '\r'; break;
        case 'e': *s += '\x1B'; break;
        case '"': *s += '"'; break;
        case '\\': *s += '\\'; break;
        case 'x': cifras = 2; break;
        case 'u': cifras = 4; break;
        case 'U': cifras = 8; break;
        default: return false;
      }
      if (cifras == 0) continue;
      std::uint32_t u = 0;
      for (int k = 0; k < cifras; ++k) {
        const int h = hex(c());
        if (h < 0) return false;
        u = u * 16 + static_cast<std::uint32_t>(h);
        ++i_;
      }
      if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
      utf8(u, *s);
    }
  }
  bool literal(std::string* s) {
    ++i_;
    for (;;) {
      if (fin() || c() == '\n') return false;
      const char x = t_[i_++];
      if (x == '\'') return true;
      if (s) *s += x;
    }
  }
  // `"""…"""` or `'''…'''`; the closing run may hold up to two more quotes, which belong to
  // the text.
  bool multilinea(char q) {
    i_ += 3;
    for (;;) {
      if (fin()) return false;
      if (q == '"' && c() == '\\') {
        i_ += 2;
        continue;
      }
      if (c() == q && c(1) == q && c(2) == q) {
        std::size_t n = 0;
        while (c() == q) ++n, ++i_;
        return n <= 5;
      }
      ++i_;
    }
  }
  bool arreglo(int hondo) {
    ++i_;
    for (;;) {
      huecos();
      if (c() == ']') return ++i_, true;
      if (!valor(hondo + 1)) return false;
      huecos();
      if (c() == ',') {
        ++i_;
        continue;
      }
      if (c() == ']') return ++i_, true;
      return false;
    }
  }
  bool en_linea(int hondo) {
    ++i_;
    huecos();
    if (c() == '}') return ++i_, true;
    for (;;) {
      if (!claves() || c() != '=') return false;
      ++i_;
      blancos();
      if (!valor(hondo + 1)) return false;
      huecos();
      if (c() == ',') {
        ++i_;
        huecos();
        if (c() == '}') return ++i_, true;
        continue;
      }
      if (c() == '}') return ++i_, true;
      return false;
    }
  }
  bool valor(int hondo) {
    if (hondo > kHondoMaximo) return false;
    switch (c()) {
      case '"': return c(1) == '"' && c(2) == '"' ? multilinea('"') : basica(nullptr);
      case '\'': return c(1) == '\'' && c(2) == '\'' ? multilinea('\'') : literal(nullptr);
      case '[': return arreglo(hondo);
      case '{': return en_linea(hondo);
      default: break;
    }
    // Numbers, booleans and date-times (whose date and time a space may part) run to the end
    // of the line, a comment or a separator.
    const std::size_t desde = i_;
    while (!fin() && std::string_view("\n\r#,]}").find(c()) == std::string_view::npos) ++i_;
    while (i_ > desde && (t_[i_ - 1] == ' ' || t_[i_ - 1] == '\t')) --i_;
    return i_ > desde;
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::size_t ultimo_ = 0;  // end of the last key read
};

std::string_view trozo(std::string_view t, std::size_t a, std::size_t b) { return t.substr(a, b - a); }

// The new table's entries as "key = value" lines, sub-table sections turned inline.
std::optional<std::vector<std::string>> entradas_de(std::string_view tabla, const std::vector<PiezaToml>& piezas) {
  std::vector<std::string> r;
  std::string abierta;  // the sub-table being gathered, its inline text so far; empty: none
  bool primera = true;
  const auto cerrar = [&] {
    if (!abierta.empty()) r.push_back(abierta + (primera ? "}" : " }"));
    abierta.clear();
  };
  for (const auto& p : piezas) {
    if (p.clase == PiezaToml::Clase::Cabecera) {
      if (p.arreglo || p.claves.size() != 1) return std::nullopt;
      cerrar();
      const std::string_view linea = trozo(tabla, p.inicio, p.fin);
      const auto a = linea.find('[') + 1, b = linea.rfind(']');
      std::string_view nombre = linea.substr(a, b - a);
      while (!nombre.empty() && (nombre.front() == ' ' || nombre.front() == '\t')) nombre.remove_prefix(1);
      while (!nombre.empty() && (nombre.back() == ' ' || nombre.back() == '\t')) nombre.remove_suffix(1);
      abierta = std::string(nombre) + " = {";
      primera = true;
    } else if (p.clase == PiezaToml::Clase::Par) {
      std::string par = std::string(trozo(tabla, p.clave_ini, p.clave_fin)) + " = " +
                        std::string(trozo(tabla, p.valor_ini, p.valor_fin));
      if (abierta.empty()) {
        r.push_back(std::move(par));
      } else {
        abierta += (primera ? " " : ", ") + par;
        primera = false;
      }
    }
  }
  cerrar();
  return r;
}

// Everything of the document but `nombre`, as one comparable text.
std::optional<std::string> resto(modelo::Tabla t, std::string_view nombre) {
  if (auto it = t.find(nombre); it != t.end()) t.erase(it);
  auto d = modelo::documento(t);
  if (!d) return std::nullopt;
  return std::move(*d);
}

}  // namespace

std::string_view texto(Error e) {
  switch (e) {
    case Error::Documento: return "the document is not valid TOML";
    case Error::Tabla: return "the new table cannot be written as TOML";
    case Error::Forma: return "the document's layout cannot be edited in place";
  }
  return {};
}

base::Resultado<std::string, Error> reemplazar(std::string_view documento, std::string_view nombre,
                                               std::string_view tabla) {
  const auto viejo = modelo::leer_documento(documento);
  if (!viejo) return base::fallo(Error::Documento);
  const auto nuevo = modelo::leer_documento(tabla);
  if (!nuevo) return base::fallo(Error::Tabla);
  const auto piezas_tabla = EscanerToml(tabla).piezas();
  if (!piezas_tabla) return base::fallo(Error::Tabla);
  const auto entradas = entradas_de(tabla, *piezas_tabla);
  if (!entradas) return base::fallo(Error::Tabla);
  const auto piezas = EscanerToml(documento).piezas();
  if (!piezas) return base::fallo(Error::Forma);

  // What goes: the table's top-level lines, its sections' bodies (up to their last key, so
  // comments closing a section stay with what follows) and, but for the table's own header
  // while entries remain, their header lines.
  std::vector<std::pair<std::size_t, std::size_t>> fuera;
  std::optional<std::size_t> cabecera;  // the `[nombre]` header's line end, when entries go there
  bool con_cabecera = false;
  std::string sangria;
  const auto es_suya = [&](const PiezaToml& p) { return !p.claves.empty() && p.claves.front() == nombre; };
  for (std::size_t i = 0; i < piezas->size();) {
    const PiezaToml& p = (*piezas)[i];
    if (p.clase == PiezaToml::Clase::Par) {
      if (es_suya(p)) fuera.emplace_back(p.inicio, p.fin);
      ++i;
      continue;
    }
    if (p.clase != PiezaToml::Clase::Cabecera) {
      ++i;
      continue;
    }
    std::size_t ultimo = p.fin, j = i + 1;
    std::optional<std::size_t> primer_par;
    for (; j < piezas->size() && (*piezas)[j].clase != PiezaToml::Clase::Cabecera; ++j)
      if ((*piezas)[j].clase == PiezaToml::Clase::Par) {
        ultimo = (*piezas)[j].fin;
        if (!primer_par) primer_par = j;
      }
    if (es_suya(p)) {
      const bool propia = p.claves.size() == 1 && !p.arreglo;
      con_cabecera = con_cabecera || propia;
      if (propia && !entradas->empty()) {
        cabecera = p.fin;
        if (primer_par) {
          const auto& q = (*piezas)[*primer_par];
          sangria = std::string(trozo(documento, q.inicio, q.clave_ini));
        }
        fuera.emplace_back(p.fin, ultimo);
      } else {
        fuera.emplace_back(p.inicio, ultimo);
      }
    }
    i = j;
  }

  const std::string_view fin_linea = [&]() -> std::string_view {
    const auto n = documento.find('\n');
    return n != std::string_view::npos && n > 0 && documento[n - 1] == '\r' ? "\r\n" : "\n";
  }();
  std::string bloque;
  for (const auto& e : *entradas) {
    bloque += sangria;
    bloque += e;
    bloque += fin_linea;
  }

  std::string salida;
  std::size_t desde = 0;
  for (const auto& [a, b] : fuera) {
    if (cabecera && *cabecera <= a && *cabecera >= desde) {
      salida.append(trozo(documento, desde, *cabecera));
      if (!salida.empty() && salida.back() != '\n') salida += fin_linea;
      salida += bloque;
      desde = *cabecera;
      cabecera.reset();
    }
    salida.append(trozo(documento, desde, a));
    desde = b;
  }
  salida.append(documento.substr(desde));
  if (!entradas->empty() && !con_cabecera) {
    if (!salida.empty() && salida.back() != '\n') salida += fin_linea;
    if (!salida.empty() && !salida.ends_with(std::string(fin_linea) + std::string(fin_linea))) salida += fin_linea;
    salida += "[" + modelo::clave_toml(nombre) + "]";
    salida += fin_linea;
    salida += bloque;
  }

  // Read back: the rest as it was, the table as asked.
  const auto leido = modelo::leer_documento(salida);
  if (!leido) return base::fallo(Error::Forma);
  const auto antes = resto(*viejo, nombre), despues = resto(*leido, nombre);
  if (!antes || !despues || *antes != *despues) return base::fallo(Error::Forma);
  const auto it = leido->find(nombre);
  if (entradas->empty()) {
    if (it != leido->end()) return base::fallo(Error::Forma);
  } else {
    const auto* t = it == leido->end() ? nullptr : it->second.como<modelo::Tabla>();
    if (!t) return base::fallo(Error::Forma);
    const auto a = modelo::documento(*t), b = modelo::documento(*nuevo);
    if (!a || !b || *a != *b) return base::fallo(Error::Forma);
  }
  return salida;
}

}  // namespace pelmo_core::tabla_toml
