// The values that templates are rendered against: null, boolean, plain text, HTML, list,
// and map from name to value. Plain text is escaped whenever a template writes it; HTML is
// text already known to be markup, the only kind a three-brace tag writes unchanged.
// Numbers and dates are not a kind of their own: the projection turns them into text.
//
// Values are owned trees (a copy is deep, nothing is shared, there are no cycles). A map
// keeps its keys in byte order in one sorted array, so a lookup is a binary search over
// contiguous memory (a scan of key fingerprints when the map is small) and building a map
// from pairs costs one sort.
//
//   Mapa entrada;
//   entrada.poner("title", Valor::texto("Hola"));
//   entrada.poner("body", Valor::html("<p>Hola</p>"));
//   Lista items;
//   items.push_back(Valor(std::move(entrada)));
//   Mapa pagina;
//   pagina.poner("items", Valor(std::move(items)));   // moved: nothing is copied
//   Valor raiz = Valor::mapa({{"site", sitio}, {"page", Valor(std::move(pagina))}});  // copies
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pelmo_plantilla {

class Valor;
using Lista = std::vector<Valor>;

// A map from name to value, keys unique and in byte order.
class Mapa {
 public:
  using Par = std::pair<std::string, Valor>;

  Mapa() = default;
  // Collects pairs in any order; of two pairs with the same name the later one wins.
  explicit Mapa(std::vector<Par> pares);

  // Sets `clave` to `valor`, replacing the value it had.
  void poner(std::string clave, Valor valor);
  // The value under `clave`, or null when there is none. Valid until the map changes.
  const Valor* buscar(std::string_view clave) const { return buscar(clave, huella(clave)); }
  Valor* buscar(std::string_view clave);
  // The same with the key's fingerprint computed beforehand (a compiled template keeps the
  // fingerprints of its names, so rendering never hashes).
  const Valor* buscar(std::string_view clave, std::uint32_t huella) const;

  // A 32-bit hash of a key (FNV-1a over its bytes).
  static constexpr std::uint32_t huella(std::string_view clave) {
    std::uint32_t h = 2166136261u;
    for (char c : clave) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
  }

  std::size_t size() const { return pares_.size(); }
  bool empty() const { return pares_.empty(); }
  // Pairs in byte order of their names.
  std::vector<Par>::const_iterator begin() const { return pares_.begin(); }
  std::vector<Par>::const_iterator end() const { return pares_.end(); }

  friend bool operator==(const Mapa& a, const Mapa& b);

 private:
  std::vector<Par> pares_;
  // The fingerprint of each key, in the order of `pares_`: small maps are searched by
  // scanning these integers instead of comparing strings.
  std::vector<std::uint32_t> huellas_;
};

class Valor {
 public:
  // The kinds in their fixed order; `tipo()` gives one of them.
  enum class Tipo : std::uint8_t { Nulo, Bool, Texto, Html, Lista, Mapa };

  Valor() = default;  // Nulo
  explicit Valor(Lista lista) : v_(std::in_place_index<4>, std::move(lista)) {}
  explicit Valor(Mapa mapa) : v_(std::in_place_index<5>, std::move(mapa)) {}

  static Valor booleano(bool b) { return Valor(std::in_place_index<1>, b); }
  static Valor texto(std::string t) { return Valor(std::in_place_index<2>, std::move(t)); }
  static Valor html(std::string h) { return Valor(std::in_place_index<3>, std::move(h)); }
  static Valor lista(Lista l) { return Valor(std::move(l)); }
  // A map from (name, value) pairs, names copied; of two pairs with the same name the later
  // one wins. The braced form copies its values; move a `Mapa` in to avoid the copies.
  static Valor mapa(std::vector<Mapa::Par> pares) { return Valor(Mapa(std::move(pares))); }
  static Valor mapa(std::initializer_list<std::pair<std::string_view, Valor>> pares);

  Tipo tipo() const { return static_cast<Tipo>(v_.index()); }
  bool es_nulo() const { return tipo() == Tipo::Nulo; }

  // Each accessor gives the content when the value is of that kind, else null.
  const bool* como_bool() const { return std::get_if<1>(&v_); }
  const std::string* como_texto() const { return std::get_if<2>(&v_); }
  const std::string* como_html() const { return std::get_if<3>(&v_); }
  const Lista* como_lista() const { return std::get_if<4>(&v_); }
  Lista* como_lista() { return std::get_if<4>(&v_); }
  const Mapa* como_mapa() const { return std::get_if<5>(&v_); }
  Mapa* como_mapa() { return std::get_if<5>(&v_); }

  friend bool operator==(const Valor&, const Valor&) = default;

 private:
  template <std::size_t I, class T>
  Valor(std::in_place_index_t<I> i, T&& dato) : v_(i, std::forward<T>(dato)) {}

  std::variant<std::monostate, bool, std::string, std::string, Lista, Mapa> v_;
};

// The two booleans that `@first` and `@last` evaluate to.
extern const Valor SI;
extern const Valor NO;

}  // namespace pelmo_plantilla
