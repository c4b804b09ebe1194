#include "fluent/bundle.hpp"

#include <algorithm>
#include <charconv>

namespace lokia_localize::fluent {
namespace {

// Bounds the work one lookup may do, whatever an override text nests or repeats.
constexpr int PLACEABLES_MAXIMOS = 100;
constexpr std::string_view FSI = "\u2068";
constexpr std::string_view PDI = "\u2069";

// Thrown to leave the whole recursion at once when the placeable limit is passed; `formatear`
// catches it.
struct Desborde {};

// A resolved expression: a text, a number, or nothing (`texto` then says what goes
// between the braces that stand in for it).
struct Resuelto {
  enum Clase { Texto, Numero, Nada } clase = Nada;
  std::string texto;
  double numero = 0;
  int decimales = 0;
};

Resuelto nada(std::string que) { return {Resuelto::Nada, std::move(que)}; }

// Integers without ".0"; a literal's written fraction digits are kept (1.50 stays 1.50).
void escribir_numero(double n, int decimales, std::string& salida) {
  // Fixed notation can need over 300 characters for a very large or very small double, which this
  // buffer holds.
  char buf[512];
  const auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::fixed);
  std::string s(buf, ec == std::errc() ? fin : buf);
  // Only pads, never rounds. For 1.5 with two decimals, `tiene` is 1 and one zero is added, giving
  // "1.50"; for 1 the point is missing, so it is added with two zeros, giving "1.00".
  if (decimales > 0) {
    const std::size_t punto = s.find('.');
    const std::size_t tiene = punto == std::string::npos ? 0 : s.size() - punto - 1;
    if (punto == std::string::npos) s += '.';
    if (tiene < static_cast<std::size_t>(decimales)) s.append(static_cast<std::size_t>(decimales) - tiene, '0');
  }
  salida += s;
}

void escribir(const Resuelto& r, std::string& salida) {
  switch (r.clase) {
    case Resuelto::Texto: salida += r.texto; break;
    case Resuelto::Numero: escribir_numero(r.numero, r.decimales, salida); break;
    case Resuelto::Nada:
      salida += '{';
      salida += r.texto;
      salida += '}';
      break;
  }
}

}  // namespace

// One formatting run: the arguments, the errors so far, the patterns being resolved (to
// catch cycles) and, inside a term, the term's own named arguments.
struct Resolutor {
  using Locales = std::vector<std::pair<std::string_view, Resuelto>>;

  // The references and views here belong to the caller of `formatear`, so a `Resolutor` must not
  // outlive that call.
  const Bundle& bundle;
  std::span<const Parametro> args;
  std::vector<std::string>& errores;
  const Locales* locales = nullptr;
  std::vector<const Patron*> en_curso;
  int placeables = 0;

  void patron(const Patron& p, std::string& salida) {
    // Patterns are compared by address, and `en_curso` holds only those on the active path. A
    // message used twice side by side is therefore fine, while one that reaches itself is cut
    // here, before the push, so there is nothing to pop.
    if (std::find(en_curso.begin(), en_curso.end(), &p) != en_curso.end()) {
      errores.push_back("referencia cíclica");
      salida += "{???}";
      return;
    }
    en_curso.push_back(&p);
    const bool aislar = bundle.aislar_ && p.elementos.size() > 1;
    for (const Elemento& e : p.elementos) {
      if (!e.placeable) {
        salida += e.texto;
        continue;
      }
      // The count runs across all nested patterns of the run, so the 101st placeable throws even
      // if each pattern is short.
      if (++placeables > PLACEABLES_MAXIMOS) throw Desborde{};
      if (aislar) salida += FSI;
      placeable(*e.placeable, salida);
      if (aislar) salida += PDI;
    }
    en_curso.pop_back();
  }

  // Text arguments, by far the commonest placeable, go straight to the output.
  void placeable(const Expresion& e, std::string& salida) {
    // Inside a term this shortcut is skipped, because names there must be looked up in `locales`
    // and not in the message's arguments. Numbers and missing names take the general path below.
    if (e.tipo == Tipo::Variable && !locales) {
      if (const Parametro* p = argumento(e.nombre); p && std::holds_alternative<std::string_view>(p->valor)) {
        salida += std::get<std::string_view>(p->valor);
        return;
      }
    }
    escribir(evaluar(e), salida);
  }

  // A name given twice: the later value wins.
  const Parametro* argumento(std::string_view nombre) const {
    // Searching from the end is what lets the later value win.
    for (auto it = args.rbegin(); it != args.rend(); ++it)
      if (it->nombre == nombre) return &*it;
    return nullptr;
  }

  Resuelto texto_de(const Patron& p) {
    Resuelto r{Resuelto::Texto, {}};
    patron(p, r.texto);
    return r;
  }

  static const Patron* atributo(const Entrada& e, std::string_view nombre) {
    for (const auto& [n, p] : e.atributos)
      if (n == nombre) return &p;
    return nullptr;
  }

  Resuelto evaluar(const Expresion& e) {
    switch (e.tipo) {
      case Tipo::Texto: return {Resuelto::Texto, e.nombre};
      case Tipo::Numero: return {Resuelto::Numero, {}, e.numero, e.decimales};
      case Tipo::Variable: return variable(e.nombre);
      case Tipo::Mensaje: return mensaje(e);
      case Tipo::Termino: return termino(e);
      // Any function call ends here: its arguments are not evaluated, and "{NAME()}" is left in
      // the text.
      case Tipo::Funcion:
        errores.push_back("función desconocida: " + e.nombre + "()");
        return nada(e.nombre + "()");
      case Tipo::Placeable: return evaluar(*e.interior);
      case Tipo::Seleccion: return seleccion(e);
    }
    return nada("???");
  }

  Resuelto variable(const std::string& nombre) {
    if (locales) {
      // Inside a term only its own arguments exist, and a missing one is no error.
      for (const auto& [n, v] : *locales)
        if (n == nombre) return v;
      return nada("$" + nombre);
    }
    const Parametro* p = argumento(nombre);
    if (!p) {
      errores.push_back("variable desconocida: $" + nombre);
      return nada("$" + nombre);
    }
    if (const auto* n = std::get_if<double>(&p->valor)) return {Resuelto::Numero, {}, *n, 0};
    return {Resuelto::Texto, std::string(std::get<std::string_view>(p->valor))};
  }

  Resuelto mensaje(const Expresion& e) {
    const Entrada* m = bundle.mensaje(e.nombre);
    if (!m) {
      errores.push_back("mensaje desconocido: " + e.nombre);
      return nada(e.nombre);
    }
    // A requested attribute never falls back to the message's own value; a missing one leaves
    // "{id.attribute}".
    if (e.atributo) {
      if (const Patron* p = atributo(*m, *e.atributo)) return texto_de(*p);
      errores.push_back("atributo desconocido: " + e.nombre + "." + *e.atributo);
      return nada(e.nombre + "." + *e.atributo);
    }
    if (m->valor) return texto_de(*m->valor);
    errores.push_back("el mensaje no tiene valor: " + e.nombre);
    return nada(e.nombre);
  }

  Resuelto termino(const Expresion& e) {
    const auto it = bundle.terminos_.find(e.nombre);
    if (it == bundle.terminos_.end()) {
      errores.push_back("término desconocido: -" + e.nombre);
      return nada("-" + e.nombre);
    }
    const Patron* p = it->second->valor ? &*it->second->valor : nullptr;
    if (e.atributo) {
      p = atributo(*it->second, *e.atributo);
      if (!p) {
        errores.push_back("atributo desconocido: -" + e.nombre + "." + *e.atributo);
        return nada("-" + e.nombre + "." + *e.atributo);
      }
    }
    // Positional arguments have no effect on a term's text; they are evaluated only for the errors
    // and placeables they may add.
    for (const Expresion& posicional : e.posicionales) evaluar(posicional);
    Locales propios;
    // Evaluated before `locales` is switched, so the values are read in the caller's scope.
    // `propios` must live until the term's pattern has been resolved, since `locales` points to
    // it.
    for (const auto& [nombre, valor] : e.nombrados) propios.emplace_back(nombre, evaluar(valor));
    locales = &propios;
    Resuelto r = texto_de(*p);
    // As the reference implementations do, the caller's scope is not restored: after a
    // nested term the outer term's variables read the message's arguments.
    locales = nullptr;
    return r;
  }

  bool coincide(const Resuelto& selector, const Variante& v) const {
    // A numeric key compares by value alone and needs a number: the text "1" does not match [1].
    if (v.numerica) return selector.clase == Resuelto::Numero && selector.numero == v.numero;
    if (selector.clase == Resuelto::Texto) return selector.texto == v.clave;
    // The fraction digits go along because plural rules may tell 1 from 1.0.
    return selector.clase == Resuelto::Numero &&
           bundle.plurales_.categoria(selector.numero, selector.decimales) == v.clave;
  }

  Resuelto seleccion(const Expresion& e) {
    const Resuelto selector = evaluar(*e.interior);
    // The first match in written order wins, so a category placed before an exact number can take
    // that number's place. A selector with no value goes straight to the default variant.
    if (selector.clase != Resuelto::Nada)
      for (const Variante& v : e.variantes)
        if (coincide(selector, v)) return texto_de(v.valor);
    return texto_de(e.variantes[e.defecto].valor);
  }
};

Bundle::Bundle(std::string_view idioma) : plurales_(idioma) {}

std::vector<std::string> Bundle::agregar(Recurso recurso, bool sobrescribir) {
  std::vector<std::string> errores;
  // Each resource sits in its own heap allocation, so the entry pointers in the tables stay valid
  // when `recursos_` grows. Overridden entries stay in memory too.
  recursos_.push_back(std::make_unique<Recurso>(std::move(recurso)));
  for (const Entrada& e : recursos_.back()->entradas) {
    Tabla& tabla = e.termino ? terminos_ : mensajes_;
    // Messages and terms have separate tables, so the two may share an identifier. On a repeat,
    // the first entry stays and an error is reported, unless `sobrescribir` lets the later one
    // replace it, even within one resource.
    auto [it, nuevo] = tabla.try_emplace(e.id, &e);
    if (nuevo) continue;
    if (sobrescribir)
      it->second = &e;
    else
      errores.push_back(std::string(e.termino ? "el término '-" : "el mensaje '") + e.id + "' ya estaba definido");
  }
  return errores;
}

const Entrada* Bundle::mensaje(std::string_view id) const {
  const auto it = mensajes_.find(id);
  return it == mensajes_.end() ? nullptr : it->second;
}

std::string Bundle::formatear(const Patron& patron, std::span<const Parametro> args,
                              std::vector<std::string>& errores) const {
  Resolutor r{*this, args, errores, nullptr, {}, 0};
  std::string salida;
  try {
    r.patron(patron, salida);
  } catch (const Desborde&) {
    errores.push_back("demasiados placeables en un mensaje");
    return "{???}";
  }
  return salida;
}

}  // namespace lokia_localize::fluent
