#include "pelmo_cli/importar.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "base/archivo.hpp"
#include "base/descriptor.hpp"
#include "base/utf8.hpp"
#include "pelmo_cli/mensajes.hpp"
#include "pelmo_core/carpeta.hpp"

namespace pelmo::importar {

namespace {

namespace fs = std::filesystem;
namespace m = pelmo_core::modelo;
using json = nlohmann::json;

// Source key → field name, in the order they are copied.
constexpr std::pair<std::string_view, std::string_view> textos[] = {
    {"titulo", "title"},      {"titulo_html", "title_html"}, {"titulo_corto", "short_title"}, {"bajada", "lede"},
    {"descripcion", "description"}, {"autor", "author"},     {"seccion", "section"}};
// Fields the "post" type does not translate: copied from the base entry only.
constexpr std::pair<std::string_view, std::string_view> solo_base[] = {
    {"portada", "cover"}, {"poster", "poster"}, {"video", "video"}};
constexpr std::string_view aceptadas[] = {"slug", "en", "borrador", "etiquetas", "fecha"};

// A blog folder may come from anyone: its files are read only where they lie beneath it, each
// a regular file of bounded size, opened without following a link at any step and without
// waiting (a FIFO is refused, not read).
constexpr std::size_t TOPE_LISTA = 64u << 20;
constexpr std::size_t TOPE_CUERPO = 16u << 20;

// The folder `nombre` inside `carpeta`, not through a link; invalid when there is none.
base::Descriptor carpeta_bajo(int carpeta, const std::string& nombre) {
  return base::Descriptor(::openat(carpeta, nombre.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The file `nombre` inside `carpeta`: a regular file of at most `tope` bytes, else errno.
base::Resultado<std::string, int> leer_regular_bajo(int carpeta, const std::string& nombre, std::size_t tope) {
  auto leido = base::leer_archivo_regular_en(carpeta, nombre, tope);
  if (!leido) return base::fallo(leido.error().codigo);
  return std::string(base::como_texto(*leido));
}

// A TOML date, time or date-time when the whole text is one.
std::optional<m::FechaHora> fecha_toml(const std::string& texto) {
  if (texto.find_first_of("\n\r#=\"'[{") != std::string::npos) return std::nullopt;
  auto resultado = [&]() -> std::optional<toml::table> {
    try {
      return toml::parse("v = " + texto);
    } catch (const toml::parse_error&) {
      return std::nullopt;
    }
  }();
  if (!resultado || resultado->size() != 1) return std::nullopt;
  const toml::node* v = resultado->get("v");
  const auto a_fecha = [](const toml::date& d) {
    return m::Fecha{d.year, d.month, d.day};
  };
  const auto a_hora = [](const toml::time& t) { return m::Hora{t.hour, t.minute, t.second, t.nanosecond}; };
  if (const auto* d = v->as_date()) return m::FechaHora{a_fecha(d->get()), std::nullopt, std::nullopt};
  if (const auto* t = v->as_time()) return m::FechaHora{std::nullopt, a_hora(t->get()), std::nullopt};
  if (const auto* dt = v->as_date_time()) {
    const toml::date_time& x = dt->get();
    std::optional<std::int16_t> desfase;
    if (x.offset) desfase = x.offset->minutes;
    return m::FechaHora{a_fecha(x.date), a_hora(x.time), desfase};
  }
  return std::nullopt;
}

// The output file's stem: ASCII letters (lowercased), digits and "_" kept, any other
// character "-".
std::string tallo(std::string_view slug) {
  std::string r;
  while (!slug.empty()) {
    const unsigned char c = static_cast<unsigned char>(slug.front());
    if (std::isalnum(c) || c == '_') {
      r += static_cast<char>(std::tolower(c));
      slug.remove_prefix(1);
    } else {
      r += '-';
      slug.remove_prefix(std::max<std::size_t>(1, base::largo_utf8(slug)));
    }
  }
  return r;
}

// A slug names a body file only when it stays one file name inside its folder.
bool nombra_archivo(std::string_view slug) {
  return slug != "." && slug != ".." && slug.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The body with the media placeholder renamed; none when it cannot be read as text.
std::optional<std::string> cuerpo(const base::Descriptor& carpeta, std::string_view slug) {
  if (!carpeta.valido() || !nombra_archivo(slug)) return std::nullopt;
  auto leido = leer_regular_bajo(carpeta.get(), std::string(slug) + ".html", TOPE_CUERPO);
  if (!leido) return std::nullopt;
  std::string texto = std::move(*leido);
  if (!base::utf8_valido(texto)) return std::nullopt;
  constexpr std::string_view antes = "{{medios}}", despues = "{{media}}";
  for (std::size_t p = 0; (p = texto.find(antes, p)) != std::string::npos; p += despues.size())
    texto.replace(p, antes.size(), despues);
  return texto;
}

base::Resultado<void, std::string> escribir(const fs::path& archivo, const m::Tabla& campos, const std::string& texto) {
  auto cabecera = m::documento(campos);
  if (!cabecera) return base::fallo(cabecera.error());
  const std::string contenido = "+++\n" + *cabecera + "+++\n" + texto;
  if (auto r = base::reemplazar_archivo(archivo, contenido, 0644); !r) return base::fallo(base::mensaje(r.error()));
  return {};
}

}  // namespace

void tabla(m::Tabla& campos, const json& objeto, bool base, std::vector<std::string>& avisos, std::string_view slug) {
  if (!objeto.is_object()) return;
  const auto texto = [&](std::string_view clave) -> const std::string* {
    const auto it = objeto.find(clave);
    return it != objeto.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  for (const auto& [de, a] : textos)
    if (const std::string* t = texto(de)) campos[std::string(a)] = *t;
  if (const auto it = objeto.find("etiquetas"); it != objeto.end() && it->is_array()) {
    m::Lista etiquetas;
    for (const json& e : *it)
      if (e.is_string()) etiquetas.emplace_back(e.get<std::string>());
    campos["tags"] = std::move(etiquetas);
  }
  if (base) {
    if (const std::string* f = texto("fecha")) {
      if (auto fecha = fecha_toml(*f)) campos["date"] = *fecha;
      else campos["date"] = *f;
    }
    for (const auto& [de, a] : solo_base)
      if (const std::string* t = texto(de)) campos[std::string(a)] = *t;
  }
  // nlohmann's object keeps its keys in byte order.
  for (const auto& [clave, valor] : objeto.items()) {
    bool sabida = false;
    for (std::string_view a : aceptadas) sabida = sabida || clave == a;
    for (const auto& p : textos) sabida = sabida || clave == p.first;
    for (const auto& p : solo_base) sabida = sabida || clave == p.first;
    if (!sabida) avisos.push_back(ta("pelmo-cli-imp-field-dropped", {{"slug", slug}, {"field", clave}}));
  }
}

base::Resultado<Informe, std::string> construir(const fs::path& fuente, const fs::path& sitio) {
  std::error_code ec;
  // The folder named by the user may be a link; nothing beneath it is followed.
  base::Descriptor raiz_fd(::open(fuente.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  fs::path raiz = fuente;
  if (raiz_fd.valido()) {
    base::Descriptor d = carpeta_bajo(raiz_fd.get(), "scripts");
    for (const char* parte : {"blog", "fuente"})
      if (d.valido()) d = carpeta_bajo(d.get(), parte);
    if (d.valido()) {
      raiz_fd = std::move(d);
      raiz = fuente / "scripts" / "blog" / "fuente";
    }
  }
  const fs::path lista = raiz / "entradas.json";
  auto leido = raiz_fd.valido() ? leer_regular_bajo(raiz_fd.get(), "entradas.json", TOPE_LISTA)
                                : base::Resultado<std::string, int>(base::fallo(errno));
  if (!leido) return base::fallo(visible(lista) + ": " + std::error_code(leido.error(), std::system_category()).message());
  json entradas;
  try {
    entradas = json::parse(*leido);
  } catch (const json::exception& e) {
    return base::fallo(std::string(e.what()));
  }
  if (!entradas.is_array()) return base::fallo(ta("pelmo-cli-imp-not-list", {{"file", visible(lista)}}));
  const fs::path destino = sitio / "content" / "post";
  fs::create_directories(destino, ec);
  if (ec) return base::fallo(ec.message());

  const base::Descriptor cuerpos = carpeta_bajo(raiz_fd.get(), "entradas");
  const base::Descriptor cuerpos_en = cuerpos.valido() ? carpeta_bajo(cuerpos.get(), "en") : base::Descriptor();
  Informe informe;
  for (const json& entrada : entradas) {
    const auto s = entrada.is_object() ? entrada.find("slug") : entrada.end();
    if (!entrada.is_object() || s == entrada.end() || !s->is_string()) {
      informe.avisos.push_back(ta("pelmo-cli-imp-no-slug"));
      continue;
    }
    const std::string& slug = s->get_ref<const std::string&>();
    auto html = cuerpo(cuerpos, slug);
    if (!html) informe.avisos.push_back(ta("pelmo-cli-imp-no-body", {{"slug", slug}}));
    m::Tabla campos;
    tabla(campos, entrada, true, informe.avisos, slug);
    const auto b = entrada.find("borrador");
    const bool borrador = b != entrada.end() && b->is_boolean() && b->get<bool>();
    campos["slug"] = slug;
    campos["state"] = borrador ? "draft" : "published";
    campos["form"] = "html";
    if (auto r = escribir(destino / (tallo(slug) + ".md"), campos, html.value_or("")); !r) return base::fallo(r.error());
    ++informe.entradas;
    if (borrador) ++informe.borradores;

    const auto en = entrada.find("en");
    if (en == entrada.end()) continue;
    auto html_en = cuerpo(cuerpos_en, slug);
    if (!html_en) informe.avisos.push_back(ta("pelmo-cli-imp-no-body-en", {{"slug", slug}}));
    m::Tabla campos_en;
    tabla(campos_en, *en, false, informe.avisos, slug);
    const auto s_en = en->is_object() ? en->find("slug") : en->end();
    campos_en["slug"] = en->is_object() && s_en != en->end() && s_en->is_string() ? s_en->get<std::string>() : slug;
    campos_en["form"] = "html";
    if (auto r = escribir(destino / (tallo(slug) + ".en.md"), campos_en, html_en.value_or("")); !r)
      return base::fallo(r.error());
    ++informe.traducciones;
  }
  return informe;
}

}  // namespace pelmo::importar
