#include "pelmo_panel/forma.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "base/utf8.hpp"

namespace pelmo_panel::forma {

namespace {

int digito(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kBlancos = " \t\r\n\f\v";

std::string_view recortar(std::string_view s) {
  const auto i = s.find_first_not_of(kBlancos);
  if (i == std::string_view::npos) return {};
  return s.substr(i, s.find_last_not_of(kBlancos) - i + 1);
}

std::string_view sin_comillas(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Calls `f` with each piece of `s` between `sep`, empty ones included.
template <class F>
void trozos(std::string_view s, char sep, F&& f) {
  for (;;) {
    const auto i = s.find(sep);
    f(s.substr(0, i));
    if (i == std::string_view::npos) return;
    s.remove_prefix(i + 1);
  }
}

constexpr std::array<std::string_view, 29> kMedios = {
    "jpg", "jpeg", "png", "gif", "webp", "avif", "bmp", "ico",  "tif",  "tiff", "mp4", "m4v", "webm", "ogv", "mov",
    "mp3", "m4a",  "aac", "ogg", "oga",  "opus", "wav", "flac", "weba", "pdf",  "woff", "woff2", "ttf", "otf"};

// The first value of the parameter `clave=` among the ";"-separated pieces of `linea`.
std::optional<std::string_view> parametro(std::string_view linea, std::string_view clave) {
  std::optional<std::string_view> hallado;
  trozos(linea, ';', [&](std::string_view p) {
    p = recortar(p);
    if (!hallado && p.starts_with(clave)) hallado = sin_comillas(p.substr(clave.size()));
  });
  return hallado;
}

}  // namespace

Campos campos(std::string_view texto) {
  Campos c;
  trozos(texto, '&', [&](std::string_view p) {
    if (p.empty()) return;
    const auto igual = p.find('=');
    std::string clave = decodificar(p.substr(0, igual));
    std::string valor = igual == std::string_view::npos ? std::string() : decodificar(p.substr(igual + 1));
    c.insert_or_assign(std::move(clave), std::move(valor));
  });
  return c;
}

std::string decodificar(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && digito(s[i + 1]) >= 0 && digito(s[i + 2]) >= 0) {
      bytes += static_cast<char>(digito(s[i + 1]) * 16 + digito(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      bytes += ' ';
    } else {
      bytes += s[i];
    }
  }
  return base::utf8_reparado(bytes);
}

std::string codificar(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(s.size());
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      r += c;
    } else {
      r += '%';
      r += kHex[b >> 4];
      r += kHex[b & 15];
    }
  }
  return r;
}

std::string esc(std::string_view s) {
  std::string r;
  r.reserve(s.size() + s.size() / 8);
  // Every page escapes its texts per request: the runs between special characters go whole.
  const auto especial = [](char c) { return c == '&' || c == '<' || c == '>' || c == '"' || c == '\''; };
  for (;;) {
    const auto i = std::find_if(s.begin(), s.end(), especial);
    r.append(s.begin(), i);
    if (i == s.end()) return r;
    const char c = *i;
    s.remove_prefix(static_cast<std::size_t>(i - s.begin()) + 1);
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      default: r += "&#39;";
    }
  }
}

std::optional<std::string> cookie(std::optional<std::string_view> texto, std::string_view nombre) {
  if (!texto) return std::nullopt;
  std::optional<std::string> hallado;
  trozos(*texto, ';', [&](std::string_view p) {
    if (hallado) return;
    p = recortar(p);
    const auto igual = p.find('=');
    if (igual == std::string_view::npos || p.substr(0, igual) != nombre) return;
    hallado = std::string(p.substr(igual + 1));
  });
  return hallado;
}

std::optional<Multiparte> multiparte(std::string_view tipo, base::VistaBytes cuerpo) {
  const auto frontera = parametro(tipo, "boundary=");
  if (!frontera) return std::nullopt;
  const std::string delimitador = "--" + std::string(*frontera);
  const std::string_view todo = base::como_texto(cuerpo);
  std::vector<std::size_t> marcas;
  for (std::size_t p = todo.find(delimitador); p != std::string_view::npos;
       p = todo.find(delimitador, p + delimitador.size()))
    marcas.push_back(p);
  Multiparte m;
  if (marcas.size() < 2) return m;
  for (std::size_t i = 0; i + 1 < marcas.size(); ++i) {
    const std::size_t desde = marcas[i] + delimitador.size();
    std::string_view parte = todo.substr(desde, marcas[i + 1] - desde);
    if (parte.starts_with("\r\n")) parte.remove_prefix(2);
    if (parte.ends_with("\r\n")) parte.remove_suffix(2);
    if (parte.size() < 4) return std::nullopt;
    const auto vacia = parte.find("\r\n\r\n");
    if (vacia == std::string_view::npos) return std::nullopt;
    const std::string cabeza = base::utf8_reparado(parte.substr(0, vacia));
    const std::string_view contenido = parte.substr(vacia + 4);
    std::optional<std::string> disposicion;
    trozos(cabeza, '\n', [&](std::string_view linea) {
      if (linea.ends_with('\r')) linea.remove_suffix(1);
      if (disposicion || linea.size() < 19) return;
      std::string inicio(linea.substr(0, 19));
      for (char& c : inicio) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (inicio == "content-disposition") disposicion = std::string(linea);
    });
    if (!disposicion) return std::nullopt;
    const auto nombre = parametro(*disposicion, "name=");
    if (!nombre) return std::nullopt;
    const auto archivo = parametro(*disposicion, "filename=");
    if (archivo && !archivo->empty()) {
      m.archivo = Archivo{std::string(*archivo), base::vista(contenido)};
    } else {
      m.campos.insert_or_assign(std::string(*nombre), base::utf8_reparado(contenido));
    }
  }
  return m;
}

std::optional<std::string> nombre_seguro(std::string_view nombre) {
  if (const auto barra = nombre.find_last_of("/\\"); barra != std::string_view::npos)
    nombre.remove_prefix(barra + 1);
  nombre = recortar(nombre);
  if (nombre.empty() || nombre.front() == '.' || nombre.find("..") != std::string_view::npos) return std::nullopt;
  std::string r;
  while (!nombre.empty()) {
    const auto c = static_cast<unsigned char>(nombre.front());
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z')
        r += static_cast<char>(c - 'A' + 'a');
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')
        r += static_cast<char>(c);
      else
        r += '-';
      nombre.remove_prefix(1);
    } else {
      const std::size_t largo = base::largo_utf8(nombre);
      r += '-';
      nombre.remove_prefix(largo == 0 ? 1 : largo);
    }
  }
  if (r.size() > 120) return std::nullopt;
  return r;
}

std::optional<std::string> nombre_de_medio(std::string_view nombre) {
  auto seguro = nombre_seguro(nombre);
  if (!seguro) return std::nullopt;
  const auto punto = seguro->rfind('.');
  if (punto == std::string::npos) return std::nullopt;
  const std::string_view ext = std::string_view(*seguro).substr(punto + 1);
  for (const auto m : kMedios)
    if (m == ext) return seguro;
  return std::nullopt;
}

}  // namespace pelmo_panel::forma
