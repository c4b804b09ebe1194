/*
 * Turns JSON text into a Valor tree and reads members out of it under strict rules. leer runs
 * nlohmann's SAX parser, whose events make Arbol grow the tree; a Lector then looks members up by
 * name, type and Regla. The first problem stays in its error and blocks later reads, so callers
 * can chain reads and test ok() at the end. Pointers from miembro and hijo lead into the tree,
 * which must outlive them.
 */
#include "fabel_llm_core/json.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace fabel_llm_core::json {

namespace {

constexpr std::size_t kProfundidad = 256;

// Builds the tree from nlohmann's SAX events: its own DOM keeps only the last of two members
// with one name, and the replies must refuse that instead.
class Arbol final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Valor raiz;
  std::string error;

  // poner returns the address of the stored value, which is never null, so as a bool it tells the
  // parser to go on.
  bool null() override { return poner(Valor{}); }
  bool boolean(bool b) override {
    Valor v{.tipo = Valor::Booleano};
    v.booleano = b;
    return poner(std::move(v));
  }
  bool number_integer(number_integer_t n) override {
    Valor v{.tipo = Valor::Entero};
    v.negativo = n < 0;
    // Negating the smallest 64-bit integer would overflow, so 1 is added before the negation and
    // again after it: -5 becomes -4, then 4, then 5.
    v.magnitud = n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
    return poner(std::move(v));
  }
  bool number_unsigned(number_unsigned_t n) override {
    Valor v{.tipo = Valor::Entero};
    v.magnitud = n;
    return poner(std::move(v));
  }
  bool number_float(number_float_t d, const string_t&) override {
    Valor v{.tipo = Valor::Real};
    v.real = d;
    return poner(std::move(v));
  }
  bool string(string_t& s) override {
    Valor v{.tipo = Valor::Texto};
    v.texto = std::move(s);
    return poner(std::move(v));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return abrir(Valor::Objeto); }
  bool key(string_t& k) override {
    // Held until the member's value arrives, when poner stores the two together.
    clave_ = std::move(k);
    return true;
  }
  bool end_object() override { return cerrar(); }
  bool start_array(std::size_t) override { return abrir(Valor::Arreglo); }
  bool end_array() override { return cerrar(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  // Stores v as the root or in the innermost open container and returns its address for abrir to
  // stack. Growing a vector may move its elements, but a container's earlier children are closed
  // and off pila_ by then, so no stacked pointer goes stale.
  Valor* poner(Valor v) {
    if (pila_.empty()) {
      raiz = std::move(v);
      return &raiz;
    }
    Valor& padre = *pila_.back();
    if (padre.tipo == Valor::Arreglo) return &padre.elementos.emplace_back(std::move(v));
    return &padre.miembros.emplace_back(std::move(clave_), std::move(v)).second;
  }
  bool abrir(Valor::Tipo tipo) {
    if (pila_.size() >= kProfundidad) {
      // Set by hand, because a handler that returns false stops the parser without a parse_error
      // event. The 256th open container is accepted, the 257th refused.
      error = "anidamiento de más de 256 niveles";
      return false;
    }
    pila_.push_back(poner(Valor{.tipo = tipo}));
    return true;
  }
  bool cerrar() {
    pila_.pop_back();
    return true;
  }

  std::vector<Valor*> pila_;  // the open containers; only the innermost one grows
  std::string clave_;
};

std::string_view nombre_de(Valor::Tipo t) {
  switch (t) {
    case Valor::Nulo: return "null";
    case Valor::Booleano: return "un booleano";
    case Valor::Entero: return "un entero";
    case Valor::Real: return "un número con decimales";
    case Valor::Texto: return "un texto";
    case Valor::Arreglo: return "un arreglo";
    case Valor::Objeto: return "un objeto";
  }
  return {};
}

}  // namespace

base::Resultado<Valor, std::string> leer(std::string_view texto) {
  Arbol arbol;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(texto, &arbol, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {  // only allocation failures are left to throw
    arbol.error = e.what();
  }
  if (!ok) return base::fallo(arbol.error.empty() ? std::string("JSON ilegible") : arbol.error);
  return std::move(arbol.raiz);
}

bool Lector::objeto(const Valor& v, std::string_view que) {
  if (!ok()) return false;
  if (v.tipo == Valor::Objeto) return true;
  error = std::string(que) + ": se esperaba un objeto, llegó " + std::string(nombre_de(v.tipo));
  return false;
}

// The scan runs on past a match to find a repeat: in {"a": 1, "a": 2} asking for "a" is an error,
// while a repeated name nobody asks for passes.
const Valor* Lector::miembro(const Valor& objeto, std::string_view nombre) {
  if (!ok() || objeto.tipo != Valor::Objeto) return nullptr;
  const Valor* hallado = nullptr;
  for (const auto& [clave, valor] : objeto.miembros) {
    if (clave != nombre) continue;
    if (hallado != nullptr) {
      error = "miembro «" + std::string(nombre) + "» repetido";
      return nullptr;
    }
    hallado = &valor;
  }
  return hallado;
}

const Valor* Lector::tomar(const Valor& objeto, std::string_view nombre, Regla regla, Valor::Tipo tipo) {
  const Valor* v = miembro(objeto, nombre);
  // A null pointer means either absent or failed; without this test a repeated member would be
  // reported as missing.
  if (!ok()) return nullptr;
  // Null counts as absent only for Opcional; under the other rules it goes on to the type check
  // and fails there.
  if (v == nullptr || (v->tipo == Valor::Nulo && regla == Regla::Opcional)) {
    if (regla == Regla::Requerido) error = "falta el miembro «" + std::string(nombre) + "»";
    return nullptr;
  }
  if (v->tipo != tipo) {
    error = "«" + std::string(nombre) + "»: se esperaba " + std::string(nombre_de(tipo)) + ", llegó " +
            std::string(nombre_de(v->tipo));
    return nullptr;
  }
  return v;
}

std::optional<std::string> Lector::texto(const Valor& objeto, std::string_view nombre, Regla regla) {
  const Valor* v = tomar(objeto, nombre, regla, Valor::Texto);
  if (v != nullptr) return v->texto;
  if (ok() && regla == Regla::VacioSiFalta) return std::string();
  return std::nullopt;
}

std::optional<std::uint32_t> Lector::cuenta(const Valor& objeto, std::string_view nombre, Regla regla) {
  const Valor* v = tomar(objeto, nombre, regla, Valor::Entero);
  if (v == nullptr) return ok() && regla == Regla::VacioSiFalta ? std::optional<std::uint32_t>(0) : std::nullopt;
  // 4294967295 passes and 4294967296 does not; 3.0 was already refused by tomar, since it is a
  // Real.
  if (v->negativo || v->magnitud > std::numeric_limits<std::uint32_t>::max()) {
    error = "«" + std::string(nombre) + "»: cuenta fuera de 0..4294967295";
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(v->magnitud);
}

const Valor* Lector::hijo(const Valor& objeto, std::string_view nombre, Regla regla) {
  return tomar(objeto, nombre, regla, Valor::Objeto);
}

const std::vector<Valor>* Lector::arreglo(const Valor& objeto, std::string_view nombre, Regla regla) {
  // Static because its address is handed out and must stay valid after the return.
  static const std::vector<Valor> vacio;
  const Valor* v = tomar(objeto, nombre, regla, Valor::Arreglo);
  if (v != nullptr) return &v->elementos;
  return ok() && regla == Regla::VacioSiFalta ? &vacio : nullptr;
}

void juntar_textos(Lector& l, const std::vector<Valor>& bloques, std::string& destino) {
  for (const auto& b : bloques) {
    if (!l.objeto(b, "bloque")) return;
    const auto tipo = l.texto(b, "type", Regla::Requerido);
    if (tipo && *tipo != "text") l.error = "bloque de tipo «" + *tipo + "» no aceptado";
    const auto texto = l.texto(b, "text", Regla::Requerido);
    // Past this point both members were present and the type was "text", so texto holds a value.
    // Texts of earlier blocks stay in destino even when a later one fails.
    if (!l.ok()) return;
    destino += *texto;
  }
}

std::optional<std::string> mensaje_del_sobre(std::string_view cuerpo, std::initializer_list<std::string_view> textos) {
  auto doc = leer(cuerpo);
  if (!doc) return std::nullopt;
  Lector l;
  std::optional<std::string> mensaje;
  if (l.objeto(*doc, "sobre"))
    if (const auto* e = l.hijo(*doc, "error", Regla::Requerido)) {
      mensaje = l.texto(*e, "message", Regla::VacioSiFalta);
      // Read only for their type: a number or null in one of them means the body isn't this
      // envelope, and the message already read is dropped below.
      for (auto t : textos) (void)l.texto(*e, t, Regla::VacioSiFalta);
    }
  if (!l.ok()) return std::nullopt;
  return mensaje;
}

}  // namespace fabel_llm_core::json
