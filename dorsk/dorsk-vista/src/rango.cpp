#include "dorsk_vista/rango.hpp"

#include <algorithm>
#include <map>
#include <queue>
#include <tuple>
#include <utility>

#include "dorsk_vista/defs.hpp"

namespace dorsk_vista::rango {

namespace {

using dorsk_index::DefIndexada;
// (ruta, nombre) in byte order; a later definition of one key replaces the earlier.
using Mapa = std::map<std::pair<std::string, std::string>, const DefIndexada*>;

Mapa mapa_de(const dorsk_index::Definiciones& lista) {
  Mapa m;
  for (const DefIndexada& d : lista) m[{d.ruta, d.nombre}] = &d;
  return m;
}

// The unused removed definition alpha-equivalent to `a` that is likeliest the same one: same
// file under another name first, then another file under the same name, then both different;
// ties go to the smallest base key.
std::optional<std::size_t> pareja(const DefIndexada& a, const std::vector<const DefIndexada*>& borradas,
                                  const std::vector<bool>& usadas) {
  std::optional<std::size_t> mejor;
  std::pair<bool, bool> rango_mejor{true, true};
  for (std::size_t i = 0; i < borradas.size(); ++i) {
    const DefIndexada& r = *borradas[i];
    if (usadas[i] || r.hash_alfa != a.hash_alfa) continue;
    const std::pair<bool, bool> rango{r.ruta != a.ruta, r.nombre != a.nombre};
    if (!mejor || rango < rango_mejor) {
      mejor = i;
      rango_mejor = rango;
    }
  }
  return mejor;
}

Semver nivel(const std::vector<CambioEnRango>& cambios) {
  bool agrega = false;
  for (const CambioEnRango& c : cambios) {
    if (!c.publica) continue;
    if (std::holds_alternative<Agregada>(c.que)) {
      agrega = true;
    } else if (!std::holds_alternative<Cuerpo>(c.que)) {
      return Semver::Major;
    }
  }
  return agrega ? Semver::Minor : Semver::Patch;
}

std::uint64_t contar_commits(const base::PersistentRepo& repo, const Id& base, const Id& tip) {
  std::uint64_t n = 0;
  for (Id actual = tip; actual != base && n < kMaxCommits;) {
    ++n;
    auto c = repo.commits.get(actual);
    if (!c || !*c || (*c)->commit.padres.empty()) break;
    actual = (*c)->commit.padres.front();
  }
  return n;
}

}  // namespace

std::string_view nombre(const QueCambio& que) {
  static constexpr std::string_view nombres[] = {"Agregada", "Borrada", "Cuerpo", "Firma", "Renombrada", "Movida"};
  return nombres[que.index()];
}

std::string_view nombre(Semver s) {
  switch (s) {
    case Semver::Major: return "Major";
    case Semver::Minor: return "Minor";
    case Semver::Patch: break;
  }
  return "Patch";
}

dorsk_index::Definiciones defs_de(const base::PersistentRepo& repo, const Id& commit) {
  dorsk_index::Definiciones lista;
  auto c = repo.commits.get(commit);
  if (c && *c) defs::recolectar_defs_de_arbol(repo, (*c)->commit.arbol, "", lista);
  return lista;
}

ResumenRango resumen_de_rango(const base::PersistentRepo& repo, const Id& base, const Id& tip) {
  const dorsk_index::Definiciones lista_base = defs_de(repo, base);
  const dorsk_index::Definiciones lista_tip = defs_de(repo, tip);
  const Mapa en_base = mapa_de(lista_base);
  const Mapa en_tip = mapa_de(lista_tip);

  std::vector<CambioEnRango> cambios;
  std::vector<const DefIndexada*> agregadas;
  for (const auto& [clave, t] : en_tip) {
    const auto b = en_base.find(clave);
    if (b == en_base.end()) {
      agregadas.push_back(t);
      continue;
    }
    if (b->second->hash == t->hash) continue;
    QueCambio que = b->second->firma == t->firma ? QueCambio(Cuerpo{}) : QueCambio(Firma{});
    cambios.push_back({t->ruta, t->nombre, std::move(que), t->publica || b->second->publica});
  }
  std::vector<const DefIndexada*> borradas;
  for (const auto& [clave, b] : en_base)
    if (!en_tip.contains(clave)) borradas.push_back(b);
  std::vector<bool> usadas(borradas.size(), false);

  for (const DefIndexada* a : agregadas) {
    const auto i = pareja(*a, borradas, usadas);
    if (!i) {
      cambios.push_back({a->ruta, a->nombre, Agregada{}, a->publica});
      continue;
    }
    usadas[*i] = true;
    const DefIndexada& r = *borradas[*i];
    QueCambio que = r.ruta == a->ruta
                        ? QueCambio(Renombrada{r.nombre})
                        : QueCambio(Movida{r.ruta, r.nombre != a->nombre ? std::optional(r.nombre) : std::nullopt});
    cambios.push_back({a->ruta, a->nombre, std::move(que), a->publica || r.publica});
  }
  for (std::size_t i = 0; i < borradas.size(); ++i)
    if (!usadas[i]) cambios.push_back({borradas[i]->ruta, borradas[i]->nombre, Borrada{}, borradas[i]->publica});

  std::stable_sort(cambios.begin(), cambios.end(), [](const CambioEnRango& x, const CambioEnRango& y) {
    return std::tie(x.ruta, x.nombre) < std::tie(y.ruta, y.nombre);
  });
  ResumenRango r{base, tip, contar_commits(repo, base, tip), std::move(cambios), Semver::Patch};
  r.semver = nivel(r.cambios);
  return r;
}

std::optional<Id> base_comun(const base::PersistentRepo& repo, const Id& a, const Id& b) {
  // Both ends walk down together, newest commit first, each commit marked with the ends that
  // reach it; the first commit taken with both marks is the newest they share. A commit is
  // queued again only when it gains a mark, so each is taken at most twice.
  struct Visto {
    std::uint8_t lados = 0;
    std::optional<dorsk_commit::commit::Commit> commit;  // none: unreadable
  };
  std::map<Id, Visto> vistos;
  std::priority_queue<std::pair<std::uint64_t, Id>> cola;
  const auto marcar = [&](const Id& id, std::uint8_t lados) {
    auto [it, nuevo] = vistos.try_emplace(id);
    Visto& v = it->second;
    if (nuevo)
      if (auto c = repo.commits.obtener(id)) v.commit = std::move(c->commit);
    if (!v.commit || (v.lados | lados) == v.lados) return;  // unreadable: its line ends here
    v.lados |= lados;
    cola.emplace(v.commit->tiempo, id);
  };
  marcar(a, 1);
  marcar(b, 2);
  while (!cola.empty()) {
    const Id id = cola.top().second;
    cola.pop();
    const Visto& v = vistos.at(id);
    if (v.lados == 3) return id;
    for (const Id& p : v.commit->padres) marcar(p, v.lados);
  }
  return std::nullopt;
}

}  // namespace dorsk_vista::rango
