#include "foreign_diff/diff.hpp"

#include <algorithm>
#include <climits>
#include <string>
#include <unordered_map>

namespace foreign_diff {

namespace {

using Id = std::uint32_t;

// Each distinct line becomes one number, so the search compares integers.
void numerar(std::span<const std::string_view> viejo, std::span<const std::string_view> nuevo, std::vector<Id>& a,
             std::vector<Id>& b) {
  std::unordered_map<std::string_view, Id> ids;
  ids.reserve(viejo.size() + nuevo.size());
  auto id = [&](std::string_view l) { return ids.try_emplace(l, static_cast<Id>(ids.size())).first->second; };
  a.reserve(viejo.size());
  b.reserve(nuevo.size());
  for (std::string_view l : viejo) a.push_back(id(l));
  for (std::string_view l : nuevo) b.push_back(id(l));
}

// Marks, for each line of both sequences, whether it is changed. The marks carry one
// unchanged sentinel on each side (index -1 and n), which the compaction relies on.
struct Marcas {
  explicit Marcas(std::size_t n) : v(n + 2, 0) {}
  unsigned char& operator[](std::ptrdiff_t i) { return v[static_cast<std::size_t>(i + 1)]; }
  std::vector<unsigned char> v;
};

// Linear-space Myers: the furthest-reaching paths from both corners, diagonal by diagonal,
// until they meet; then each half is solved the same way.
class Buscador {
 public:
  Buscador(const std::vector<Id>& a, const std::vector<Id>& b, Marcas& quitadas, Marcas& insertadas)
      : a_(a), b_(b), quitadas_(quitadas), insertadas_(insertadas) {
    const std::size_t diagonales = a.size() + b.size() + 3;
    adelante_.assign(diagonales, 0);
    atras_.assign(diagonales, 0);
    desplazamiento_ = static_cast<std::ptrdiff_t>(b.size()) + 1;
  }

  void resolver(std::ptrdiff_t x0, std::ptrdiff_t x1, std::ptrdiff_t y0, std::ptrdiff_t y1) {
    // An explicit stack: the halves can nest as deep as the number of changes allows.
    std::vector<Tramo> pila{{x0, x1, y0, y1}};
    while (!pila.empty()) {
      Tramo t = pila.back();
      pila.pop_back();
      while (t.x0 < t.x1 && t.y0 < t.y1 && a_[t.x0] == b_[t.y0]) ++t.x0, ++t.y0;
      while (t.x0 < t.x1 && t.y0 < t.y1 && a_[t.x1 - 1] == b_[t.y1 - 1]) --t.x1, --t.y1;
      if (t.x0 == t.x1) {
        for (std::ptrdiff_t y = t.y0; y < t.y1; ++y) insertadas_[y] = 1;
      } else if (t.y0 == t.y1) {
        for (std::ptrdiff_t x = t.x0; x < t.x1; ++x) quitadas_[x] = 1;
      } else {
        const auto [xm, ym] = partir(t);
        pila.push_back({xm, t.x1, ym, t.y1});
        pila.push_back({t.x0, xm, t.y0, ym});
      }
    }
  }

 private:
  struct Tramo {
    std::ptrdiff_t x0, x1, y0, y1;
  };
  struct Punto {
    std::ptrdiff_t x, y;
  };

  std::ptrdiff_t& f(std::ptrdiff_t d) { return adelante_[static_cast<std::size_t>(d + desplazamiento_)]; }
  std::ptrdiff_t& r(std::ptrdiff_t d) { return atras_[static_cast<std::size_t>(d + desplazamiento_)]; }

  // A point on a shortest path that lies strictly inside the box (both ends differ there,
  // so at least two edits are needed and each half keeps at least one).
  Punto partir(const Tramo& t) {
    const std::ptrdiff_t dmin = t.x0 - t.y1, dmax = t.x1 - t.y0;
    const std::ptrdiff_t fmid = t.x0 - t.y0, bmid = t.x1 - t.y1;
    const bool impar = ((fmid - bmid) & 1) != 0;
    std::ptrdiff_t fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    f(fmid) = t.x0;
    r(bmid) = t.x1;
    for (;;) {
      // Forward: diagonals out of the box hold -1, which never wins.
      if (fmin > dmin)
        f(--fmin - 1) = -1;
      else
        ++fmin;
      if (fmax < dmax)
        f(++fmax + 1) = -1;
      else
        --fmax;
      for (std::ptrdiff_t d = fmax; d >= fmin; d -= 2) {
        const std::ptrdiff_t bajo = f(d - 1), alto = f(d + 1);
        std::ptrdiff_t x = bajo >= alto ? bajo + 1 : alto;
        std::ptrdiff_t y = x - d;
        while (x < t.x1 && y < t.y1 && a_[x] == b_[y]) ++x, ++y;
        f(d) = x;
        if (impar && bmin <= d && d <= bmax && r(d) <= x) return {x, y};
      }
      // Backward: out of the box holds the largest number, which never wins.
      if (bmin > dmin)
        r(--bmin - 1) = PTRDIFF_MAX;
      else
        ++bmin;
      if (bmax < dmax)
        r(++bmax + 1) = PTRDIFF_MAX;
      else
        --bmax;
      for (std::ptrdiff_t d = bmax; d >= bmin; d -= 2) {
        const std::ptrdiff_t bajo = r(d - 1), alto = r(d + 1);
        std::ptrdiff_t x = bajo < alto ? bajo : alto - 1;
        std::ptrdiff_t y = x - d;
        while (x > t.x0 && y > t.y0 && a_[x - 1] == b_[y - 1]) --x, --y;
        r(d) = x;
        if (!impar && fmin <= d && d <= fmax && x <= f(d)) return {x, y};
      }
    }
  }

  const std::vector<Id>& a_;
  const std::vector<Id>& b_;
  Marcas& quitadas_;
  Marcas& insertadas_;
  std::vector<std::ptrdiff_t> adelante_, atras_;
  std::ptrdiff_t desplazamiento_ = 0;
};

// Slides each group of changed lines of one sequence up as far as identical lines allow,
// then down, joining the groups it meets; a group that could end against a change of the
// other sequence is left there, so a removal and an insertion line up into a replacement.
void compactar(const std::vector<Id>& lineas, Marcas& cambio, Marcas& otro) {
  const auto n = static_cast<std::ptrdiff_t>(lineas.size());
  std::ptrdiff_t i = 0, io = 0;
  for (;;) {
    for (; i < n && !cambio[i]; ++i, ++io)
      while (otro[io]) ++io;
    if (i == n) break;
    std::ptrdiff_t inicio = i;
    for (++i; cambio[i]; ++i) {
    }
    while (otro[io]) ++io;
    std::ptrdiff_t largo, referencia;
    do {
      largo = i - inicio;
      while (inicio > 0 && lineas[inicio - 1] == lineas[i - 1]) {
        cambio[--inicio] = 1;
        cambio[--i] = 0;
        while (cambio[inicio - 1]) --inicio;
        while (otro[--io]) {
        }
      }
      referencia = otro[io - 1] ? i : n;
      while (i < n && lineas[inicio] == lineas[i]) {
        cambio[inicio++] = 0;
        cambio[i++] = 1;
        while (cambio[i]) ++i;
        while (otro[++io]) {
        }
      }
    } while (largo != i - inicio);
    while (referencia < i) {
      cambio[--inicio] = 1;
      cambio[--i] = 0;
      while (otro[--io]) {
      }
    }
  }
}

}  // namespace

std::vector<Operacion> comparar(std::span<const std::string_view> viejo, std::span<const std::string_view> nuevo) {
  std::vector<Id> a, b;
  numerar(viejo, nuevo, a, b);
  Marcas quitadas(a.size()), insertadas(b.size());
  Buscador(a, b, quitadas, insertadas)
      .resolver(0, static_cast<std::ptrdiff_t>(a.size()), 0, static_cast<std::ptrdiff_t>(b.size()));
  compactar(a, quitadas, insertadas);
  compactar(b, insertadas, quitadas);

  std::vector<Operacion> ops;
  const auto n = static_cast<std::ptrdiff_t>(a.size()), m = static_cast<std::ptrdiff_t>(b.size());
  std::ptrdiff_t i = 0, j = 0;
  while (i < n || j < m) {
    const std::ptrdiff_t i0 = i, j0 = j;
    if (i < n && j < m && !quitadas[i] && !insertadas[j]) {
      while (i < n && j < m && !quitadas[i] && !insertadas[j]) ++i, ++j;
      ops.push_back({Clase::Igual, std::size_t(i0), std::size_t(i - i0), std::size_t(j0), std::size_t(j - j0)});
      continue;
    }
    while (i < n && quitadas[i]) ++i;
    while (j < m && insertadas[j]) ++j;
    const Clase clase = i == i0 ? Clase::Insertada : j == j0 ? Clase::Quitada : Clase::Reemplazada;
    ops.push_back({clase, std::size_t(i0), std::size_t(i - i0), std::size_t(j0), std::size_t(j - j0)});
  }
  return ops;
}

std::vector<std::string_view> lineas(std::string_view texto) {
  std::vector<std::string_view> r;
  while (!texto.empty()) {
    const std::size_t fin = texto.find('\n');
    const std::size_t largo = fin == std::string_view::npos ? texto.size() : fin + 1;
    r.push_back(texto.substr(0, largo));
    texto.remove_prefix(largo);
  }
  return r;
}

}  // namespace foreign_diff
