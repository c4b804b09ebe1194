/*
 * Sorts a pattern with `*` wildcards by shape once, so that matching can use a single prefix,
 * suffix or substring test where the shape allows it. `de` picks the kind and stores the text
 * without its stars; `coincide` and `anexar` both depend on that kind to know what the stored
 * texts mean. Comparison is byte by byte.
 */
#include "keldo_core/patron.hpp"

namespace keldo_core::patron {

namespace {

std::vector<std::string> partir_en_estrellas(std::string_view t) {
  std::vector<std::string> piezas;
  size_t inicio = 0;
  // Runs one step past the end to store the last piece, so there is at least one. `*a*b` gives "",
  // "a", "b": an empty first or last piece means that side is open.
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == '*') {
      piezas.emplace_back(t.substr(inicio, i - inicio));
      inicio = i + 1;
    }
  }
  return piezas;
}

bool coinciden_piezas(const std::vector<std::string>& p, std::string_view texto) {
  if (!texto.starts_with(p.front())) return false;
  std::string_view resto = texto.substr(p.front().size());
  for (size_t i = 1; i + 1 < p.size(); ++i) {
    // Taking the leftmost match leaves the most text for the later pieces, so no backtracking is
    // needed.
    const size_t donde = resto.find(p[i]);
    if (donde == std::string_view::npos) return false;
    resto.remove_prefix(donde + p[i].size());
  }
  // The last piece is compared only with what is left, so pieces cannot overlap: `a*b*ba` matches
  // "abba" but not "aba", where just "a" remains.
  return resto.size() >= p.back().size() && resto.ends_with(p.back());
}

}  // namespace

Patron Patron::de(std::string_view t) {
  const size_t n = t.size();
  const bool lead = n >= 1 && t.front() == '*';
  const std::string_view tras_lead = lead ? t.substr(1) : t;
  // Looks behind the leading star, so a lone `*` is not counted as both first and last.
  const bool trail = !tras_lead.empty() && t.back() == '*';
  const std::string_view medio = tras_lead.substr(0, tras_lead.size() - (trail ? 1 : 0));
  // A star strictly inside decides first: `a*b` goes to pieces, while `*a*` has only "a" in the
  // middle and goes on to the simpler kinds.
  if (n >= 3 && medio.find('*') != std::string_view::npos) return Patron(Tipo::Piezas, partir_en_estrellas(t));
  if (n == 0) return Patron(Tipo::Exacto, {std::string()});
  if (t == "*" || t == "**") return Patron(Tipo::Cualquiera, {});
  if (lead && trail) return Patron(Tipo::Contiene, {std::string(t.substr(1, n - 2))});
  if (lead) return Patron(Tipo::Sufijo, {std::string(t.substr(1))});
  if (trail) return Patron(Tipo::Prefijo, {std::string(t.substr(0, n - 1))});
  return Patron(Tipo::Exacto, {std::string(t)});
}

bool Patron::coincide(std::string_view texto) const {
  switch (tipo_) {
    case Tipo::Cualquiera: return true;
    case Tipo::Exacto: return texto == textos_[0];
    case Tipo::Prefijo: return texto.starts_with(textos_[0]);
    case Tipo::Sufijo: return texto.ends_with(textos_[0]);
    case Tipo::Contiene: return texto.find(textos_[0]) != std::string_view::npos;
    case Tipo::Piezas: return coinciden_piezas(textos_, texto);
  }
  return false;
}

std::string Patron::texto() const {
  std::string s;
  anexar(s);
  return s;
}

void Patron::anexar(std::string& out) const {
  switch (tipo_) {
    // Stores no texts, so `textos_[0]` must not be read for this kind; `**` is written back as a
    // single `*`.
    case Tipo::Cualquiera: out += '*'; return;
    case Tipo::Exacto: out += textos_[0]; return;
    case Tipo::Prefijo: out.append(textos_[0]).append("*"); return;
    case Tipo::Sufijo: out.append("*").append(textos_[0]); return;
    case Tipo::Contiene: out.append("*").append(textos_[0]).append("*"); return;
    case Tipo::Piezas:
      out += textos_[0];
      for (size_t i = 1; i < textos_.size(); ++i) out.append("*").append(textos_[i]);
      return;
  }
}

}  // namespace keldo_core::patron
