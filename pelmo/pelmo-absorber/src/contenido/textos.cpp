/*
 * Turns foreign text and HTML into the forms the copy uses: slugs, ASCII keys and plain text. The
 * functions share no state. The key and the plain text step through their input by whole scalars,
 * so a multi-byte character is never split.
 */
#include "pelmo_absorber/contenido/textos.hpp"

#include "base/espacios.hpp"
#include "pelmo_absorber/html.hpp"
#include "pelmo_proyectar/ayudas.hpp"

namespace pelmo_absorber::contenido {

namespace {

// The search goes on after the inserted text, so a replacement that contains `de` is not replaced
// again. `de` must not be empty, or the loop would match without end.
void reemplazar_todo(std::string& s, std::string_view de, std::string_view a) {
  for (std::size_t i = 0; (i = s.find(de, i)) != std::string::npos; i += a.size()) s.replace(i, de.size(), a);
}

}  // namespace

// The site model's own slug rule, so that an absorbed slug is one `pelmo` itself would make.
std::string slug_pelmo(std::string_view texto) { return pelmo_proyectar::slug_etiqueta(texto); }

// "Año Nuevo" gives "a-o-nuevo". Runs of dashes are kept inside and trimmed only at the ends; when
// nothing else is left, or the text is empty, the key is "inicio".
std::string clave_de(std::string_view texto) {
  std::string r;
  for (std::string_view resto = texto; !resto.empty();) {
    const base::Escalar e = base::leer_escalar(resto);
    resto.remove_prefix(e.largo);
    const char32_t c = e.valor;
    if (c >= 'A' && c <= 'Z') r += static_cast<char>(c + 32);
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') r += static_cast<char>(c);
    else r += '-';
  }
  const auto a = r.find_first_not_of('-');
  if (a == std::string::npos) return "inicio";
  return r.substr(a, r.find_last_not_of('-') - a + 1);
}

std::string plano(std::string_view html) {
  std::string sin_etiquetas;
  bool dentro = false;
  for (const char c : html) {
    if (c == '<') dentro = true;
    else if (c == '>') dentro = false;
    else if (!dentro) sin_etiquetas += c;
  }
  std::string unido;
  for (std::string_view resto = sin_etiquetas;;) {
    resto.remove_prefix(base::espacios_al_inicio(resto));
    if (resto.empty()) break;
    std::size_t fin = 0;
    while (fin < resto.size() && base::espacios_al_inicio(resto.substr(fin)) == 0)
      fin += base::leer_escalar(resto.substr(fin)).largo;
    if (!unido.empty()) unido += ' ';
    unido += resto.substr(0, fin);
    resto.remove_prefix(fin);
  }
  // Entities are decoded only after the tags are gone, so an escaped "&lt;b&gt;" stays as text.
  std::string r = entidades(unido);
  reemplazar_todo(r, "&#8230;", "…");
  // This must come before the bare "&hellip;", which would otherwise leave the brackets around the
  // "…".
  reemplazar_todo(r, "[&hellip;]", "…");
  reemplazar_todo(r, "&hellip;", "…");
  return r;
}

}  // namespace pelmo_absorber::contenido
