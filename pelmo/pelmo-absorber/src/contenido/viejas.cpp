/*
 * Collects redirect rules from the old addresses of an absorbed site to the pages the copy serves,
 * and writes them as text lines. `viejas_del_espejo` adds the redirects already found, then, for
 * WordPress only, the feed, the aliases of posts and pages, and the archives of categories, tags
 * and users. Rules enter through `regla`, which keeps the first one given for a source, so the
 * order of these steps is also their priority. Sources with no equal in the copy are noted in
 * `sin_par` as well.
 */
#include "pelmo_absorber/contenido/viejas.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/espacios.hpp"
#include "base/utf8.hpp"
#include "lectura.hpp"
#include "pelmo_absorber/contenido/api.hpp"
#include "pelmo_absorber/salida.hpp"

namespace pelmo_absorber::contenido {

namespace fs = std::filesystem;

std::optional<std::string> ruta_de_enlace(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto l = item.find("link");
  if (l == item.end() || !l->is_string()) return std::nullopt;
  auto u = Url::parsear(l->get<std::string>());
  if (!u) return std::nullopt;
  return u->ruta();
}

// The id and a link that parses are required, and without either there is no result. Date and slug
// are optional. Once `miembro` has found the id, `item` is known to be an object, so the `find`
// calls below are valid.
std::optional<Publicada> Publicada::de(const nlohmann::json& item, bool es_entrada) {
  const auto id = entero(miembro(item, "id"));
  if (!id) return std::nullopt;
  Publicada p;
  p.id = *id;
  auto ruta = ruta_de_enlace(item);
  if (!ruta) return std::nullopt;
  p.ruta = std::move(*ruta);
  if (const auto d = item.find("date"); d != item.end() && d->is_string()) {
    const std::string fecha = d->get<std::string>();
    // "2021-05-09T10:00:00" gives "2021/05", the form used in dated addresses. Anything shorter
    // than seven characters leaves `mes` unset.
    if (fecha.size() > 6) {
      std::string mes = fecha.substr(0, 7);
      for (char& c : mes)
        if (c == '-') c = '/';
      p.mes = std::move(mes);
    }
  }
  if (const auto s = item.find("slug"); s != item.end() && s->is_string()) p.slug = s->get<std::string>();
  p.es_entrada = es_entrada;
  return p;
}

namespace {

// The one form of a line of "_redirects": the source as keldo compares it, the target as sent
// (an address form); none when either holds what would end its field or the line (white space,
// a control character), so that the line always reads back as this one rule.
std::optional<std::string> linea(std::string_view de, std::string_view a) {
  const auto fuente = ruta_literal(de);
  if (!fuente || a.empty()) return std::nullopt;
  for (std::string_view resto = *fuente; !resto.empty();) {
    const base::Escalar e = base::leer_escalar(resto);
    if (base::es_espacio_unicode(e.valor)) return std::nullopt;
    resto.remove_prefix(e.largo);
  }
  for (const char c : a)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  return *fuente + " " + std::string(a) + "\n";
}

}  // namespace

// Drops a rule silently when it would lead to itself, could not be written as a line, or has a
// target that is not served.
void Viejas::regla(std::string de, const std::string& a, const Servidas& servidas) {
  if (de == a || !linea(de, a)) return;
  // A served path keeps its page and gets no rule. A source with a query, such as "/?p=12", skips
  // this test.
  if (de.find('?') == std::string::npos && servidas.contains(de)) return;
  if (!servidas.contains(a)) return;
  // `try_emplace` leaves an existing rule as it is: the first target given for a source wins.
  reglas.try_emplace(std::move(de), a);
}

// Notes the source as having no equal before `regla` runs, so it stays in `sin_par` even when
// `regla` then refuses the target. A source that is served or already has a rule is left alone.
void Viejas::sin_destino(std::string de, const std::string& a, const Servidas& servidas) {
  if (servidas.contains(de) || reglas.contains(de) || !ruta_literal(de)) return;
  sin_par.insert(de);
  regla(std::move(de), a, servidas);
}

// An entry with id 12, month "2021/05" and slug "hola" gets "/?p=12" and "/2021/05/hola/";
// anything else gets "/?p=12" and "/?page_id=12".
void Viejas::alias(const Publicada& p, const std::string& a, const Servidas& servidas) {
  regla("/?p=" + std::to_string(p.id), a, servidas);
  if (p.es_entrada) {
    if (!p.slug.empty() && p.mes) regla("/" + *p.mes + "/" + p.slug + "/", a, servidas);
  } else {
    regla("/?page_id=" + std::to_string(p.id), a, servidas);
  }
}

base::Resultado<void, std::string> Viejas::escribir(const fs::path& archivo) const {
  std::string t =
      "# Las direcciones viejas del sitio absorbido (pelmo A4): keldo las sirve desde el árbol.\n"
      "# desde destino [código, 301 si no se dice]\n";
  for (const auto& [de, a] : reglas)
    if (const auto l = linea(de, a)) t += *l;
  std::ofstream f(archivo, std::ios::binary | std::ios::trunc);
  if (f) f.write(t.data(), static_cast<std::streamsize>(t.size()));
  // The flush pushes the buffered bytes out now, so a failed write is reported here and not lost
  // when the stream is destroyed.
  if (!f || !f.flush()) return base::fallo(base::utf8_reparado(archivo.string()) + ": " + std::strerror(errno));
  return {};
}

namespace {

// An RSS feed written as "feed.xml"; whether it was.
bool guardar_feed(Absorber& absorbedor, const Url& base, const fs::path& salida) {
  const auto url = base.unir("feed/");
  if (!url) return false;
  auto bajado = absorbedor.pedir(*url);
  if (!bajado) return false;
  auto cuerpo = bajado->cuerpo.leer();
  if (!cuerpo) return false;
  // Only the first 512 bytes are searched for the root tag. The cut may fall inside a character,
  // hence the repair before the search.
  const std::string cabeza = base::utf8_reparado(std::string_view(*cuerpo).substr(0, 512));
  if (cabeza.find("<rss") == std::string::npos) return false;
  std::ofstream f(salida / "feed.xml", std::ios::binary | std::ios::trunc);
  f.write(cuerpo->data(), static_cast<std::streamsize>(cuerpo->size()));
  // If the file could not be opened, the write does nothing and the stream stays failed, so this
  // one test covers opening, writing and flushing.
  return static_cast<bool>(f.flush());
}

// A listing that fails counts as an empty one, so the remaining listings still run.
std::vector<nlohmann::json> o_nada(base::Resultado<std::vector<nlohmann::json>, Mensaje> r) {
  if (!r) return {};
  return std::move(*r);
}

}  // namespace

Viejas viejas_del_espejo(Absorber& absorbedor, const Url& base, const fs::path& salida, const Servidas& servidas,
                         const std::vector<std::pair<std::string, std::string>>& redirigidas, bool wordpress) {
  // A copy, because "/feed.xml" is added to it below; the caller's set does not change.
  Servidas copia = servidas;
  Viejas v;
  for (const auto& [de, a] : redirigidas) v.regla(de, a, copia);
  if (!wordpress) return v;
  if (guardar_feed(absorbedor, base, salida)) copia.insert("/feed.xml");
  // With the feed saved, this rule is made and the next call finds it and returns. Without it,
  // "/feed.xml" is not served, so this call adds nothing and the next one sends "/feed/" to the
  // home page.
  v.regla("/feed/", "/feed.xml", copia);
  v.sin_destino("/feed/", "/", copia);
  Api api(base, absorbedor);
  for (const auto& [nombre, entrada] : {std::pair{"posts", true}, std::pair{"pages", false}}) {
    for (const nlohmann::json& item : o_nada(api.coleccion_con(nombre, "&_fields=id,link,date,slug"))) {
      const auto p = Publicada::de(item, entrada);
      // Aliases are made only for items whose own path is in the copy.
      if (p && copia.contains(p->ruta)) v.alias(*p, p->ruta, copia);
    }
  }
  for (const char* nombre : {"categories", "tags", "users"}) {
    for (const nlohmann::json& item : o_nada(api.coleccion_con(nombre, "&_fields=link"))) {
      auto ruta = ruta_de_enlace(item);
      if (!ruta || copia.contains(*ruta) || v.reglas.contains(*ruta)) continue;
      v.sin_par.insert(*ruta);
      v.regla(std::move(*ruta), "/", copia);
    }
  }
  return v;
}

}  // namespace pelmo_absorber::contenido
