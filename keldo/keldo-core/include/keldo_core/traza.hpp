// The trace of a route walk: one line for every step the walk takes (the site chosen, why
// each route did or did not match, what each action did, how the walk ended), handed to a
// sink the caller chooses. `keldo explain` keeps them in a `Lista` and prints them;
// request serving passes `SinTraza`, which keeps nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace keldo_core::traza {

namespace renglon {
struct Sitio {
  std::optional<size_t> indice;  // absent: no site serves the host
  std::string host;              // canonical
  bool operator==(const Sitio&) const = default;
};
struct Rechazo {
  std::string ruta;  // as received, without the query
  std::string razon;
  bool operator==(const Rechazo&) const = default;
};
struct Ruta {
  size_t indice = 0;
  bool coincide = false;
  std::optional<std::string> razon;
  bool operator==(const Ruta&) const = default;
};
struct Accion {
  size_t ruta = 0;
  size_t n = 0;           // position of the action in its route
  const char* tipo = "";  // one of the twelve fixed kind texts
  std::string detalle;
  bool operator==(const Accion& o) const {
    return ruta == o.ruta && n == o.n && std::string_view(tipo) == o.tipo && detalle == o.detalle;
  }
};
struct SinRuta {
  std::string texto;
  bool operator==(const SinRuta&) const = default;
};
struct Nota {
  std::string texto;
  bool operator==(const Nota&) const = default;
};
}  // namespace renglon

using Renglon =
    std::variant<renglon::Sitio, renglon::Rechazo, renglon::Ruta, renglon::Accion, renglon::SinRuta, renglon::Nota>;

// One line as printed, without a line end: route lines indented by two spaces, action
// lines by four, so that a trace reads as a tree.
std::string texto(const Renglon& r);

class Traza {
 public:
  virtual ~Traza() = default;
  virtual void anotar(Renglon r) = 0;
  // Whether noted lines are kept: the walk of every served request builds no texts for none.
  virtual bool atenta() const { return true; }
};

// Keeps every line, in the order noted.
class Lista final : public Traza {
 public:
  void anotar(Renglon r) override { renglones.push_back(std::move(r)); }
  std::vector<Renglon> renglones;
};

class SinTraza final : public Traza {
 public:
  void anotar(Renglon) override {}
  bool atenta() const override { return false; }
};

}  // namespace keldo_core::traza
