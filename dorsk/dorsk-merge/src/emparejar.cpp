/*
 * Decides which nodes of two child lists are versions of one another. emparejar gives pairs in
 * list order: it first fixes the nodes that are the same down to their comments, then aligns the
 * stretches between them by a looser test. movimientos takes the map made from such pairs and
 * searches the leftovers for nodes that changed place, while emparejar_conmutativo ignores order
 * from the start. The tests run from strict to loose, by structure, by signature key and by a
 * similarity score with 0.5 as the bar, and Perfiles caches what they need.
 */
#include "dorsk_merge/emparejar.hpp"

#include <algorithm>
#include <map>

#include "referencias.hpp"

namespace dorsk_merge {

namespace {

using dorsk_core::ast::Origen;

constexpr std::uint64_t kFnvBase = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrimo = 0x100000001b3ull;

std::uint64_t fnv(std::uint64_t h, std::string_view bytes) {
  for (unsigned char b : bytes) h = (h ^ b) * kFnvPrimo;
  return h;
}

// The node's hash; its bag (node first) goes to `salida` when given.
std::uint64_t hash_y_bolsa(const Nodo& n, std::vector<std::uint64_t>* salida) {
  std::size_t lugar = 0;
  if (salida) {
    // The slot is reserved before the children are visited, so the node precedes them. It is kept
    // as an index because their own push_backs can move the vector's storage.
    lugar = salida->size();
    salida->push_back(0);
  }
  std::uint64_t h = fnv(kFnvBase, n.kind);
  // The length is explicit because a view made from the bare literal would stop at the nul and be
  // empty. The separator keeps bytes from shifting unnoticed between kind, field and text.
  h = fnv(h, std::string_view("\0", 1));
  if (n.campo) h = fnv(h, *n.campo);
  h = fnv(h, std::string_view("\0", 1));
  if (n.texto) h = fnv(h, *n.texto);
  for (const Nodo& c : n.hijos) {
    std::uint64_t hc = hash_y_bolsa(c, salida);
    for (int i = 0; i < 8; ++i, hc >>= 8) h = (h ^ (hc & 0xff)) * kFnvPrimo;
  }
  if (salida) (*salida)[lugar] = h;
  return h;
}

const Nodo* primero_con_campo(const Nodo& n, std::string_view campo) {
  for (const Nodo& c : n.hijos)
    if (c.campo && *c.campo == campo) return &c;
  return nullptr;
}

// Both bags must be sorted, and repeated hashes count as often as both hold them: {1,2,2} and
// {2,2,3} share two, giving 2*2/6 = 0.67. Two empty bags would divide zero by zero, but a bag
// holds at least its own node.
double dice(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  std::size_t comunes = 0, i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) ++comunes, ++i, ++j;
    else if (a[i] < b[j]) ++i;
    else ++j;
  }
  return 2.0 * static_cast<double>(comunes) / static_cast<double>(a.size() + b.size());
}

// What the matchings ask of each node, computed once per call instead of once per comparison.
class Perfiles {
 public:
  explicit Perfiles(Hijos nodos) : Perfiles(refs_de(nodos)) {}
  explicit Perfiles(Refs nodos) : nodos_(std::move(nodos)), datos_(nodos_.size()) {}

  const Nodo& nodo(std::size_t i) const { return *nodos_[i]; }
  std::size_t size() const { return nodos_.size(); }
  std::uint64_t hash(std::size_t i) {
    Datos& d = datos_[i];
    if (!d.hash) d.hash = hash_estructura(*nodos_[i]);
    return *d.hash;
  }
  const std::optional<std::string>& clave(std::size_t i) {
    Datos& d = datos_[i];
    // A node without a key is a valid answer, so an empty optional cannot mean "not computed yet";
    // the flag does.
    if (!d.con_clave) {
      d.clave = clave_firma(*nodos_[i]);
      d.con_clave = true;
    }
    return d.clave;
  }
  const std::vector<std::uint64_t>& bolsa_ordenada(std::size_t i) {
    Datos& d = datos_[i];
    // Empty can stand for "not computed" here, since bolsa pushes at least the node's own hash.
    if (d.bolsa.empty()) {
      bolsa(*nodos_[i], d.bolsa);
      std::sort(d.bolsa.begin(), d.bolsa.end());
    }
    return d.bolsa;
  }

 private:
  struct Datos {
    std::optional<std::uint64_t> hash;
    bool con_clave = false;
    std::optional<std::string> clave;
    std::vector<std::uint64_t> bolsa;
  };
  // Must stay declared before datos_, whose size is read from it during construction. datos_ is
  // not resized afterwards, so the references handed out stay valid while other entries are
  // filled.
  Refs nodos_;
  std::vector<Datos> datos_;
};

bool igual_estructura(Perfiles& a, std::size_t i, Perfiles& b, std::size_t j) {
  // The hash only rejects quickly; the full comparison keeps a collision from passing as a match.
  return a.hash(i) == b.hash(j) && a.nodo(i) == b.nodo(j);
}

bool identicos(Perfiles& a, std::size_t i, Perfiles& b, std::size_t j) {
  return huella_comentarios(a.nodo(i)) == huella_comentarios(b.nodo(j)) && igual_estructura(a, i, b, j);
}

double similitud(Perfiles& a, std::size_t i, Perfiles& b, std::size_t j) {
  const Nodo &x = a.nodo(i), &y = b.nodo(j);
  if (x.kind != y.kind || x.campo != y.campo) return 0;
  if (igual_estructura(a, i, b, j)) return 1;
  // Two leaves that differ only in text share no hash and would score 0. Giving them 0.5 puts them
  // exactly on the bar, so a changed literal can still pair with its old self.
  if (x.hijos.empty() && y.hijos.empty()) return 0.5;
  return dice(a.bolsa_ordenada(i), b.bolsa_ordenada(j));
}

// Longest common subsequence of base[p, a) and lado[q, c) under `iguales`, as pairs.
template <typename Iguales>
void subsecuencia(std::size_t p, std::size_t a, std::size_t q, std::size_t c, Iguales&& iguales, Pares& salida) {
  const std::size_t n = a - p, m = c - q;
  if (n == 0 || m == 0) return;
  // L(i, j) is the best length for the suffixes starting at i and j. The extra row and column stay
  // zero, so the fill from the end needs no border checks.
  std::vector<std::uint32_t> tabla((n + 1) * (m + 1), 0);
  std::vector<unsigned char> igual(n * m, 0);
  const auto L = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return tabla[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      // Taking a match at once loses nothing even if `iguales` is not transitive: pairs may not
      // cross, so at most one of the two nodes could be used in a better pairing. The answer is
      // stored because the walk below needs it again.
      if (iguales(p + i, q + j)) {
        igual[i * m + j] = 1;
        L(i, j) = L(i + 1, j + 1) + 1;
      } else {
        L(i, j) = std::max(L(i + 1, j), L(i, j + 1));
      }
    }
  }
  // Walks forward through the table, skipping a base node on a tie. For base A B C against B C A
  // it skips A and yields (1,0) and (2,1), so both indices rise strictly.
  std::size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (igual[i * m + j]) {
      salida.emplace_back(p + i, q + j);
      ++i, ++j;
    } else if (L(i + 1, j) >= L(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
}

}  // namespace

// The fields are copied by hand to avoid copying the subtree, so a field added to Nodo has to be
// added here or the shell carries its default value.
Nodo cascaron(const Nodo& n) {
  Nodo c;
  c.kind = n.kind;
  c.campo = n.campo;
  c.texto = n.texto;
  c.origen = n.origen;
  c.trivia_pendiente = n.trivia_pendiente;
  c.huella_comentarios = n.huella_comentarios;
  c.huella_trivia = n.huella_trivia;
  c.inicio_trivia = n.inicio_trivia;
  c.inicio = n.inicio;
  c.inicio_cola = n.inicio_cola;
  c.fin = n.fin;
  c.modificado = n.modificado;
  c.fuente = n.fuente;
  return c;
}

std::uint64_t huella_comentarios(const Nodo& n) {
  return n.origen.tag == Origen::Sintetico ? 0 : n.huella_comentarios;
}

std::uint64_t huella_trivia(const Nodo& n) { return n.origen.tag == Origen::Sintetico ? 0 : n.huella_trivia; }

bool identicos(const Nodo& a, const Nodo& b) { return huella_comentarios(a) == huella_comentarios(b) && a == b; }

bool identicos(Hijos a, Hijos b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!identicos(a[i], b[i])) return false;
  return true;
}

std::uint64_t hash_estructura(const Nodo& n) { return hash_y_bolsa(n, nullptr); }

void bolsa(const Nodo& n, std::vector<std::uint64_t>& salida) { hash_y_bolsa(n, &salida); }

std::optional<std::string> clave_firma(const Nodo& n) {
  // The item is the last child and its key leads; the source of the children before it follows.
  // The same function under different attributes therefore has a different key.
  if (n.kind == "dorsk:atributos+item") {
    if (n.hijos.empty()) return std::nullopt;
    std::optional<std::string> clave = clave_firma(n.hijos.back());
    if (!clave) return std::nullopt;
    for (std::size_t i = 0; i + 1 < n.hijos.size(); ++i) {
      clave->push_back('\0');
      clave->append(dorsk_core::ast::a_fuente(n.hijos[i]));
    }
    return clave;
  }
  if (const Nodo* nombre = primero_con_campo(n, "name")) return std::string(n.kind) + '\0' + dorsk_core::ast::a_fuente(*nombre);
  const Nodo* rasgo = primero_con_campo(n, "trait");
  const Nodo* tipo = primero_con_campo(n, "type");
  if (!rasgo && !tipo) return std::nullopt;
  std::string clave = std::string(n.kind) + '\0';
  if (rasgo) clave += dorsk_core::ast::a_fuente(*rasgo);
  // Written even when one part is absent, so a lone trait T and a lone type T give different keys.
  clave += '\0';
  if (tipo) clave += dorsk_core::ast::a_fuente(*tipo);
  return clave;
}

bool misma_forma(const Nodo& a, const Nodo& b) { return a.kind == b.kind && a.campo == b.campo && a.texto == b.texto; }

std::set<std::string> clases_unicas(Hijos lista) {
  std::map<std::string_view, std::size_t> cuenta;
  for (const Nodo& n : lista) ++cuenta[n.kind];
  std::set<std::string> r;
  for (const auto& [kind, veces] : cuenta)
    if (veces == 1) r.emplace(kind);
  return r;
}

double similitud(const Nodo& a, const Nodo& b) {
  Perfiles pa(Hijos(&a, 1)), pb(Hijos(&b, 1));
  return similitud(pa, 0, pb, 0);
}

Pares emparejar(Hijos base, Hijos lado) {
  Perfiles pb(base), pl(lado);
  Pares anclas;
  subsecuencia(0, base.size(), 0, lado.size(), [&](std::size_t i, std::size_t j) { return identicos(pb, i, pl, j); },
               anclas);
  // Uniqueness is counted over the whole lists, not over the stretch being aligned.
  const std::set<std::string> unicas_base = clases_unicas(base), unicas_lado = clases_unicas(lado);
  const auto corresponden = [&](std::size_t i, std::size_t j) {
    const Nodo &b = base[i], &s = lado[j];
    const auto &kb = pb.clave(i), &ks = pl.clave(j);
    if (b.kind == s.kind && b.campo == s.campo && !kb && !ks && unicas_base.count(std::string(b.kind)) &&
        unicas_lado.count(std::string(s.kind)))
      return true;
    // Different keys do not rule a pair out: a renamed item can still pass on similarity.
    if (kb && ks && *kb == *ks) return true;
    return similitud(pb, i, pl, j) >= 0.5;
  };
  Pares r;
  // The end of both lists acts as a last anchor so the loop also aligns the tail; it is not
  // emitted. With sizes 3 and 3 and an anchor (1,2), the stretches are [0,1) by [0,2) and then
  // [2,3) by nothing.
  anclas.emplace_back(base.size(), lado.size());
  std::size_t p = 0, q = 0;
  for (std::size_t k = 0; k < anclas.size(); ++k) {
    const auto [a, c] = anclas[k];
    if (a > p && c > q) subsecuencia(p, a, q, c, corresponden, r);
    if (k + 1 < anclas.size()) {
      r.emplace_back(a, c);
      p = a + 1;
      q = c + 1;
    }
  }
  return r;
}

Mapa mapa_de(std::size_t n, const Pares& pares) {
  Mapa m(n);
  for (const auto& [b, s] : pares) m[b] = s;
  return m;
}

Pares movimientos(Hijos base, Hijos lado, const Mapa& mapa) {
  Perfiles pb(base), pl(lado);
  std::vector<bool> marcado(lado.size(), false);
  for (const auto& s : mapa)
    if (s) marcado[*s] = true;
  Pares r;
  std::vector<bool> movido(base.size(), false);
  // Equal structure is searched for all leftover base nodes before any key is tried, so a node
  // that merely shares a key cannot take the exact copy of another.
  for (std::size_t b = 0; b < base.size(); ++b) {
    if (mapa[b]) continue;
    for (std::size_t j = 0; j < lado.size(); ++j) {
      if (!marcado[j] && igual_estructura(pb, b, pl, j)) {
        marcado[j] = movido[b] = true;
        r.emplace_back(b, j);
        break;
      }
    }
  }
  for (std::size_t b = 0; b < base.size(); ++b) {
    // A base node without a key must be skipped, because two empty optionals compare equal and
    // would pair unrelated nodes.
    if (mapa[b] || movido[b] || !pb.clave(b)) continue;
    for (std::size_t j = 0; j < lado.size(); ++j) {
      if (!marcado[j] && pl.clave(j) == pb.clave(b)) {
        marcado[j] = true;
        r.emplace_back(b, j);
        break;
      }
    }
  }
  return r;
}

Conmutativo emparejar_conmutativo(Hijos base, Hijos lado) { return emparejar_conmutativo(refs_de(base), refs_de(lado)); }

Conmutativo emparejar_conmutativo(const Refs& base, const Refs& lado) {
  Perfiles pb(base), pl(lado);
  Conmutativo r{Mapa(base.size()), std::vector<bool>(lado.size(), false)};
  // Runs one criterion over the base nodes still unpaired, in base order. Pairs made by an
  // earlier, stricter pass are final, and `usados` keeps a side node from being given twice.
  const auto pasada = [&](auto&& elegir) {
    for (std::size_t b = 0; b < base.size(); ++b) {
      if (r.mapa[b]) continue;
      if (const std::optional<std::size_t> j = elegir(b)) {
        r.mapa[b] = *j;
        r.usados[*j] = true;
      }
    }
  };
  const auto primero = [&](std::size_t b, auto&& cumple) -> std::optional<std::size_t> {
    for (std::size_t j = 0; j < lado.size(); ++j)
      if (!r.usados[j] && cumple(b, j)) return j;
    return std::nullopt;
  };
  pasada([&](std::size_t b) { return primero(b, [&](std::size_t i, std::size_t j) { return identicos(pb, i, pl, j); }); });
  pasada([&](std::size_t b) {
    return primero(b, [&](std::size_t i, std::size_t j) { return igual_estructura(pb, i, pl, j); });
  });
  pasada([&](std::size_t b) -> std::optional<std::size_t> {
    if (!pb.clave(b)) return std::nullopt;
    return primero(b, [&](std::size_t i, std::size_t j) { return pl.clave(j) == pb.clave(i); });
  });
  pasada([&](std::size_t b) -> std::optional<std::size_t> {
    std::optional<std::size_t> mejor;
    double maxima = 0.5;
    for (std::size_t j = 0; j < lado.size(); ++j) {
      if (r.usados[j]) continue;
      const double s = similitud(pb, b, pl, j);
      // The first candidate may sit exactly on the bar, a later one has to beat the best so far.
      // Scores 0.5, 0.5, 0.7, 0.7 choose index 2.
      if (s > maxima || (!mejor && s >= maxima)) {
        mejor = j;
        maxima = s;
      }
    }
    return mejor;
  });
  return r;
}

}  // namespace dorsk_merge
