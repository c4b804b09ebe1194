// The record engine. Every record of the configuration is described once by a field table
// (`Esquema<T>`: its name and, in declaration order, each key with its member, whether it is
// required, an optional alias and an optional rule for leaving it out when written); one reader
// and one writer walk those tables, so every record refuses unknown and repeated keys, fills
// defaults from the default-constructed record and writes its keys in the same order.
// Values go through `Codec<T>`: texts, integers, booleans, lists, maps, pairs, options,
// enumerations and the configuration's own value types.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "keldo_core/modelo.hpp"
#include "notacion/escritor.hpp"
#include "notacion/lector.hpp"

namespace keldo_core::notacion {

// Only declared, so a field whose type has no codec fails to compile. The second parameter is the
// slot where the specializations below put their enable_if or void_t conditions.
template <class T, class = void>
struct Codec;

// ---- field tables ----

template <class T, class M>
struct Campo {
  using Tipo = M;
  std::string_view clave;
  // Used as obj.*miembro for both reading and writing, so one table entry serves the two
  // directions.
  M T::*miembro;
  // Checked once the closing parenthesis has been read, not while the entries arrive, so keys may
  // come in any order.
  bool requerido = false;
  // A second key accepted on reading; the writer puts out `clave` alone. Empty means there is
  // none.
  std::string_view alias = {};
  bool (*omitir)(const M&) = nullptr;  // the writer leaves the key out when this says so
};

template <class T, class M>
constexpr Campo<T, M> campo(std::string_view clave, M T::*miembro) {
  // The members not given keep their defaults: not required, no alias, written whatever the value.
  return {clave, miembro};
}
template <class T, class M>
constexpr Campo<T, M> requerido(std::string_view clave, M T::*miembro) {
  return {clave, miembro, true};
}

// Specialized per record: `nombre` and `campos`, a tuple of `Campo`.
template <class T>
struct Esquema;

// Specialized per enumeration without data: `nombre` and `variantes` in index order.
template <class E>
struct EsquemaEnum;

// "expected one of `a`, `b` instead" and its shorter forms.
std::string opciones(std::span<const std::string_view> nombres, std::string_view ninguno);

// Reads a variant name and gives its index among `variantes`.
size_t leer_variante(Lector& l, std::string_view enumeracion, std::span<const std::string_view> variantes);

// Static functions over the table of T. The position of a field in `campos` is the index shared by
// the seen flags, the key lists and leer_campo, so one number leads from a key to its member.
template <class T>
class Registro {
 public:
  static constexpr auto& campos = Esquema<T>::campos;
  // `campos` is a reference to a const tuple, and tuple_size_v needs the bare tuple type, hence
  // remove_cvref_t.
  static constexpr size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(campos)>>;

  // From "(" to ")" after the record name, if any; `nombre` is what messages call the record.
  static void leer_entradas(Lector& l, T& obj, std::string_view nombre) {
    // The caller has already taken the opening parenthesis; the closing one is taken here, by
    // tomar or by seguir.
    l.abrir_nivel();
    const Claves& claves = Claves::de();
    std::array<bool, N> vistos{};
    // An empty `()` skips the loop but not the check for required fields below.
    if (!l.tomar(')')) {
      do {
        const std::string_view clave = l.identificador();
        // A linear search over keys and aliases together. For Coincide the list starts path,
        // routes, method with field indices 0, 0, 1, so `routes` stops at k = 1 and leads to field
        // 0.
        size_t k = 0;
        while (k < claves.nombres.size() && claves.nombres[k] != clave) ++k;
        // The lookup in `campo` just below relies on fallar not returning, since k is one past the
        // end here.
        if (k == claves.nombres.size())
          l.fallar("Unexpected field named " + citar(clave) + " in " + citar(nombre) + ", " +
                   opciones(claves.nombres, "there are no fields"));
        const size_t i = claves.campo[k];
        // The flag belongs to the field and not to the spelling, so `path` followed by `routes` is
        // a duplicate too, reported under the primary key.
        if (vistos[i])
          l.fallar("Unexpected duplicate field " + citar(claves.primaria[i]) + " in " + citar(nombre));
        vistos[i] = true;
        l.esperar(':', "Expected colon");
        // The index is known only at run time while the member types are fixed at compile time;
        // the index sequence lets leer_campo bridge the two.
        leer_campo(l, obj, i, std::make_index_sequence<N>{});
      } while (l.seguir(')', "Expected closing `)`"));
    }
    // Goes through the fields in declaration order, so the first required one not seen is the one
    // reported. The comma operator advances i whether or not the field passed.
    std::apply(
        [&](const auto&... c) {
          size_t i = 0;
          ((c.requerido && !vistos[i] ? l.fallar("Unexpected missing field " + citar(c.clave) + " in " + citar(nombre))
                                      : void(), ++i), ...);
        },
        campos);
    l.cerrar_nivel();
  }

  // The whole record: its optional name, then the entries.
  static T leer(Lector& l) {
    // Value-initialized, so a key left out of the text keeps the default that the type itself
    // declares.
    T obj{};
    const std::string_view nombre = Esquema<T>::nombre;
    // The name may be left out, but one that is written must match the schema's name exactly.
    if (l.hay_identificador()) {
      const std::string_view hallado = l.identificador();
      if (hallado != nombre) l.fallar("Expected struct " + citar(nombre) + " but found " + citar(hallado));
    }
    l.esperar('(', "Expected opening `(` for struct " + citar(nombre));
    leer_entradas(l, obj, nombre);
    return obj;
  }

  // The opening parenthesis waits for the first field that is really written. A record whose
  // fields are all omitted thus comes out as `()` on one line, not as a pair of parentheses on
  // separate lines.
  static void escribir(Escritor& e, const T& obj) {
    e.abrir_nivel();
    bool alguno = false;
    std::apply(
        [&](const auto&... c) {
          (([&] {
             const auto& valor = obj.*(c.miembro);
             // This return leaves only the inner lambda: the field is skipped and the fold goes on
             // with the next one.
             if (c.omitir && c.omitir(valor)) return;
             if (!alguno) {
               e.crudo("(");
               e.entrar();
               alguno = true;
             }
             e.nueva_linea();
             e.crudo(c.clave);
             e.crudo(": ");
             // The codec is picked by the member's declared type, kept in Campo::Tipo, so nested
             // records and lists recurse from here.
             Codec<typename std::remove_cvref_t<decltype(c)>::Tipo>::escribir(e, valor);
             e.crudo(",");
           }()),
           ...);
        },
        campos);
    if (alguno) {
      // The indentation drops before the line feed, so the closing parenthesis lines up with the
      // line that opened the record.
      e.salir();
      e.nueva_linea();
      e.crudo(")");
    } else {
      e.crudo("()");
    }
    e.cerrar_nivel();
  }

 private:
  // The keys the record accepts, each alias right after its field, as messages list them.
  struct Claves {
    // `nombres` and `campo` run in parallel: the key at position k belongs to field campo[k]. They
    // are longer than N when there are aliases.
    std::vector<std::string_view> nombres;
    std::vector<size_t> campo;
    // Indexed by field, not by key position, so messages can name the primary key even when an
    // alias was read.
    std::array<std::string_view, N> primaria{};

    static const Claves& de() {
      // Built on first use and then shared by all reads of this record type; the initialization of
      // a local static is thread-safe. The views point to the texts in the static field table, so
      // they stay valid.
      static const Claves claves = [] {
        Claves c;
        size_t i = 0;
        std::apply(
            [&](const auto&... f) {
              (([&] {
                 c.primaria[i] = f.clave;
                 c.nombres.push_back(f.clave);
                 c.campo.push_back(i);
                 if (!f.alias.empty()) {
                   // The alias gets the same field index as its key, which is what makes both fill
                   // one member and share one seen flag.
                   c.nombres.push_back(f.alias);
                   c.campo.push_back(i);
                 }
                 ++i;
               }()),
               ...);
            },
            campos);
        return c;
      }();
      return claves;
    }
  };

  // The fold tests i against each position, and only the matching branch runs its codec and so
  // consumes input. An i of N or more would read nothing, leaving the value after the colon
  // unread; leer_entradas passes only indices taken from Claves.
  template <size_t... I>
  static void leer_campo(Lector& l, T& obj, size_t i, std::index_sequence<I...>) {
    ((i == I ? void(obj.*(std::get<I>(campos).miembro) =
                        Codec<typename std::tuple_element_t<I, std::remove_cvref_t<decltype(campos)>>::Tipo>::leer(l))
             : void()),
     ...);
  }
};

// A variant with named entries, such as `Files(root: …)`: the name has been read already.
template <class T>
T leer_variante_con_entradas(Lector& l, std::string_view variante) {
  T obj{};
  l.esperar('(', "Expected opening `(`");
  // The variant's name is passed on so that messages about unknown, repeated or missing fields
  // speak of the variant as it was written.
  Registro<T>::leer_entradas(l, obj, variante);
  return obj;
}

template <class T>
void escribir_variante_con_entradas(Escritor& e, std::string_view variante, const T& obj) {
  // Nothing goes between the name and the record, because Registro writes its own parentheses,
  // including the bare `()`.
  e.crudo(variante);
  Registro<T>::escribir(e, obj);
}

// A variant with one value in parentheses, such as `Via("proxy:3128")`.
inline std::string leer_texto_entre_parentesis(Lector& l) {
  l.esperar('(', "Expected opening `(`");
  l.abrir_nivel();
  std::string texto = l.texto();
  // The result is ignored because a trailing comma is optional: `("x")` and `("x",)` read the
  // same.
  l.tomar(',');
  l.esperar(')', "Expected closing `)`");
  l.cerrar_nivel();
  return texto;
}

inline void escribir_texto_entre_parentesis(Escritor& e, std::string_view variante, std::string_view texto) {
  // The parentheses count as one level, as they do in the reader, though the text stays on the
  // same line and no indentation is added.
  e.abrir_nivel();
  e.crudo(variante);
  e.crudo("(");
  e.texto(texto);
  e.crudo(")");
  e.cerrar_nivel();
}

// ---- value codecs ----

template <class T>
struct Codec<T, std::void_t<decltype(Esquema<T>::campos)>> {
  // Chosen for a type whose Esquema has `campos`; other types drop out of this specialization
  // without an error.
  static T leer(Lector& l) { return Registro<T>::leer(l); }
  static void escribir(Escritor& e, const T& v) { Registro<T>::escribir(e, v); }
};

template <>
struct Codec<bool> {
  static bool leer(Lector& l) { return l.booleano(); }
  static void escribir(Escritor& e, bool v) { e.crudo(v ? "true" : "false"); }
};

// Covers the unsigned widths only; a signed integer member finds no codec here and does not
// compile.
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>>> {
  // The type's own maximum is passed as the bound, 65535 for uint16_t; the narrowing cast counts
  // on the reader keeping to it.
  static T leer(Lector& l) { return static_cast<T>(l.entero(std::numeric_limits<T>::max())); }
  static void escribir(Escritor& e, T v) { e.entero(v); }
};

template <>
struct Codec<std::string> {
  static std::string leer(Lector& l) { return l.texto(); }
  static void escribir(Escritor& e, const std::string& v) { e.texto(v); }
};

template <>
struct Codec<modelo::Patron> {
  static modelo::Patron leer(Lector& l) { return modelo::Patron::de(l.texto()); }
  // Writes the text the pattern gives back, so what the reader takes through `de` goes out again
  // as a quoted text.
  static void escribir(Escritor& e, const modelo::Patron& v) { e.texto(v.texto()); }
};

template <>
struct Codec<modelo::Plantilla> {
  static modelo::Plantilla leer(Lector& l) { return modelo::Plantilla::de(l.texto()); }
  static void escribir(Escritor& e, const modelo::Plantilla& v) { e.texto(v.texto()); }
};

template <>
struct Codec<modelo::Red> {
  static modelo::Red leer(Lector& l) {
    auto red = modelo::Red::from_str(l.texto());
    // An invalid network becomes a reading failure carrying the network's own message. The
    // dereference below relies on this call not returning.
    if (!red) l.fallar(red::mensaje(red.error()));
    return *std::move(red);
  }
  static void escribir(Escritor& e, const modelo::Red& v) { e.texto(v.texto()); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::optional<T> leer(Lector& l) {
    // Looks without consuming: if the word is neither None nor Some, the inner codec must still
    // find it as the start of its value.
    const std::string_view id = l.mirar_identificador();
    // None is tested before the inner type is consulted. In an optional Privacidad a bare `None`
    // is therefore the empty option, and the variant of that name has to be written `Some(None)`.
    if (id == "None") {
      l.identificador();
      return std::nullopt;
    }
    if (id == "Some") {
      l.identificador();
      l.esperar('(', "Expected opening `(`");
      l.abrir_nivel();
      T valor = Codec<T>::leer(l);
      l.tomar(',');
      l.esperar(')', "Expected closing `)`");
      l.cerrar_nivel();
      return valor;
    }
    // With implicit_some a bare `5` stands for `Some(5)`; without it, anything other than None or
    // Some is refused.
    if (!l.implicit_some()) l.fallar_esperado("Expected option");
    return Codec<T>::leer(l);
  }
  static void escribir(Escritor& e, const std::optional<T>& v) {
    if (!v) {
      e.crudo("None");
      return;
    }
    // Some takes a nesting level but no indentation: the level guards depth, while the inner value
    // stays on this line. The wrapper is written even where the reader would accept a bare value,
    // so the output does not depend on that setting.
    e.abrir_nivel();
    e.crudo("Some(");
    Codec<T>::escribir(e, *v);
    e.crudo(")");
    e.cerrar_nivel();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::vector<T> leer(Lector& l) {
    std::vector<T> lista;
    l.esperar('[', "Expected opening `[`");
    l.abrir_nivel();
    if (!l.tomar(']')) {
      // One item is read before seguir is asked, which is right only because the empty list was
      // handled above. seguir then tells whether another item comes or the list has closed.
      do lista.push_back(Codec<T>::leer(l));
      while (l.seguir(']', "Expected closing `]`"));
    }
    l.cerrar_nivel();
    return lista;
  }
  static void escribir(Escritor& e, const std::vector<T>& lista) {
    // The level is taken before the emptiness test, so `[]` at the limit fails just as a filled
    // list would.
    e.abrir_nivel();
    if (lista.empty()) {
      e.crudo("[]");
    } else {
      e.crudo("[");
      e.entrar();
      for (const T& v : lista) {
        e.nueva_linea();
        Codec<T>::escribir(e, v);
        e.crudo(",");
      }
      e.salir();
      e.nueva_linea();
      e.crudo("]");
    }
    e.cerrar_nivel();
  }
};

// Keys are texts; a key written twice keeps the later value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static std::map<std::string, T> leer(Lector& l) {
    std::map<std::string, T> mapa;
    l.esperar('{', "Expected opening `{`");
    l.abrir_nivel();
    if (!l.tomar('}')) {
      do {
        std::string clave = l.texto();
        l.esperar(':', "Expected colon");
        // insert_or_assign is what lets a later value win; plain insert would keep the first.
        // Records differ here, since they refuse a repeated key.
        mapa.insert_or_assign(std::move(clave), Codec<T>::leer(l));
      } while (l.seguir('}', "Expected closing `}`"));
    }
    l.cerrar_nivel();
    return mapa;
  }
  static void escribir(Escritor& e, const std::map<std::string, T>& mapa) {
    e.abrir_nivel();
    if (mapa.empty()) {
      e.crudo("{}");
    } else {
      e.crudo("{");
      e.entrar();
      // std::map iterates in key order, so entries come out sorted rather than in the order they
      // were read, and equal maps give equal text.
      for (const auto& [clave, valor] : mapa) {
        e.nueva_linea();
        // Keys are free text, unlike the identifiers of a record, so they need the quotes and
        // escapes.
        e.texto(clave);
        e.crudo(": ");
        Codec<T>::escribir(e, valor);
        e.crudo(",");
      }
      e.salir();
      e.nueva_linea();
      e.crudo("}");
    }
    e.cerrar_nivel();
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static std::pair<A, B> leer(Lector& l) {
    static constexpr std::string_view kUno = "Expected a tuple of size 2 but found one element instead";
    l.esperar('(', "Expected opening `(`");
    l.abrir_nivel();
    if (l.tomar(')')) l.fallar("Expected a tuple of size 2 but found zero elements instead");
    A a = Codec<A>::leer(l);
    // Here the sequence has to go on: if it closes after the first value, there was only one
    // element.
    if (!l.seguir(')', "Expected closing `)`")) l.fallar(std::string(kUno));
    B b = Codec<B>::leer(l);
    // A comma may follow the second value, but a third element then fails on the closing
    // parenthesis.
    l.tomar(',');
    l.esperar(')', "Expected closing `)`");
    l.cerrar_nivel();
    return {std::move(a), std::move(b)};
  }
  static void escribir(Escritor& e, const std::pair<A, B>& v) {
    // Pairs stay on one line, with no indentation or trailing comma, yet still count as a level.
    e.abrir_nivel();
    e.crudo("(");
    Codec<A>::escribir(e, v.first);
    e.crudo(", ");
    Codec<B>::escribir(e, v.second);
    e.crudo(")");
    e.cerrar_nivel();
  }
};

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>> {
  static E leer(Lector& l) {
    // The index in the name table is cast straight to the enumerator, so the enumerators must
    // number from 0 in the same order as the names.
    return static_cast<E>(leer_variante(l, EsquemaEnum<E>::nombre, EsquemaEnum<E>::variantes));
  }
  // The value indexes the table directly, so it must be one of the enumerators that the table
  // names.
  static void escribir(Escritor& e, E v) { e.crudo(EsquemaEnum<E>::variantes[static_cast<size_t>(v)]); }
};

// ---- the configuration's tables ----

#define KELDO_ENUM(TIPO, NOMBRE, ...)                                            \
  template <>                                                                    \
  struct EsquemaEnum<TIPO> {                                                     \
    static constexpr std::string_view nombre = NOMBRE;                           \
    static constexpr std::array variantes = {__VA_ARGS__};                       \
  }

using namespace std::string_view_literals;
// The names must keep the enumerators' order: swapping two of them still compiles but changes what
// existing texts mean. The sv suffix is needed because std::array deduces its element type from
// these arguments.
KELDO_ENUM(modelo::DesafioAcme, "DesafioAcme", "Http01"sv, "TlsAlpn01"sv);
KELDO_ENUM(modelo::Privacidad, "Privacidad", "Full"sv, "Truncated"sv, "None"sv);
KELDO_ENUM(modelo::Formato, "Formato", "Json"sv, "Binary"sv);
KELDO_ENUM(modelo::Fase, "Fase", "Response"sv, "Request"sv);
KELDO_ENUM(modelo::Codificacion, "Codificacion", "Zstd"sv, "Gzip"sv);
KELDO_ENUM(modelo::SiFalta, "SiFalta", "NotFound"sv, "Continue"sv);
KELDO_ENUM(modelo::Reparto, "Reparto", "First"sv, "RoundRobin"sv, "LeastConn"sv);
// For this and the next two only the word is in the table; the data some variants carry is handled
// by the codecs at the end.
KELDO_ENUM(modelo::Veredicto::Tipo, "Veredicto", "Allow"sv, "Deny"sv, "Via"sv);
KELDO_ENUM(modelo::Raiz::Tipo, "Raiz", "Dir"sv, "Tree"sv);
KELDO_ENUM(modelo::TlsSitio::Tipo, "TlsSitio", "Auto"sv, "Files"sv, "Internal"sv, "Off"sv);
#undef KELDO_ENUM

// The alias T lets the entries write &T::member without repeating the type. A table only stores
// keys and member pointers and uses no codec, so a record can be listed before the codecs of its
// members are defined.
#define KELDO_REGISTRO(TIPO, NOMBRE, ...)                         \
  template <>                                                     \
  struct Esquema<TIPO> {                                          \
    using T = TIPO;                                               \
    static constexpr std::string_view nombre = NOMBRE;            \
    static constexpr auto campos = std::make_tuple(__VA_ARGS__);  \
  }

// No key is required, so `Limites()` reads as the defaults. On writing all the keys appear,
// defaults included, as `campo` sets no rule for leaving them out.
KELDO_REGISTRO(modelo::Limites, "Limites", campo("max_header_bytes", &T::max_header_bytes),
               campo("max_body_bytes", &T::max_body_bytes), campo("header_timeout", &T::header_timeout),
               campo("idle_timeout", &T::idle_timeout), campo("max_conns_per_ip", &T::max_conns_per_ip),
               campo("max_h2_streams", &T::max_h2_streams), campo("drain_timeout", &T::drain_timeout),
               campo("rate_per_ip", &T::rate_per_ip), campo("body_timeout", &T::body_timeout),
               campo("min_body_rate", &T::min_body_rate), campo("max_inflight", &T::max_inflight),
               campo("ban_after", &T::ban_after), campo("ban_secs", &T::ban_secs), campo("ban_file", &T::ban_file));

KELDO_REGISTRO(modelo::Tls, "Tls", campo("state_dir", &T::state_dir), campo("acme_directory", &T::acme_directory),
               campo("email", &T::email), campo("renew_days", &T::renew_days), campo("challenge", &T::challenge),
               campo("acme_ca_root", &T::acme_ca_root));

// This is the model's type, not the Registro template above that walks the tables.
KELDO_REGISTRO(modelo::Registro, "Registro", requerido("name", &T::name), requerido("file", &T::file),
               campo("ip", &T::ip), campo("roll_mb", &T::roll_mb), campo("roll_keep", &T::roll_keep),
               campo("roll_keep_days", &T::roll_keep_days), campo("format", &T::format));

KELDO_REGISTRO(modelo::Cliente, "Cliente", requerido("name", &T::name), campo("networks", &T::networks),
               campo("user", &T::user), campo("networks_file", &T::networks_file));

// Only the verdict is required; the other keys keep their defaults when left out.
KELDO_REGISTRO(modelo::ReglaSalida, "ReglaSalida", campo("who", &T::who), campo("to", &T::to),
               campo("ports", &T::ports), campo("networks", &T::networks), requerido("verdict", &T::verdict));

// The key is a plain string, so it can be `default` although the member needs the underscore to
// avoid the C++ keyword.
KELDO_REGISTRO(modelo::Salida, "Salida", campo("clients", &T::clients), campo("rules", &T::rules),
               campo("default", &T::default_), campo("users_file", &T::users_file), campo("log", &T::log));

// Keys and members are tied only by this table: renaming a member leaves the notation as it is,
// while changing a key breaks texts already written.
KELDO_REGISTRO(modelo::Capacidades, "Capacidades", campo("store", &T::almacen), campo("clock", &T::reloj),
               campo("net", &T::red), campo("fuel", &T::combustible), campo("tree", &T::arbol),
               campo("secrets", &T::secretos), campo("embed", &T::embeber));

// For the alternatives of Accion, the name given here is also the word that selects the action,
// because Codec<Accion> collects its names from these schemas.
KELDO_REGISTRO(modelo::accion::Header, "Header", requerido("name", &T::name), campo("value", &T::value),
               campo("phase", &T::phase));
KELDO_REGISTRO(modelo::accion::Rewrite, "Rewrite", requerido("to", &T::to));
KELDO_REGISTRO(modelo::accion::Encode, "Encode", requerido("with", &T::with));
KELDO_REGISTRO(modelo::accion::Use, "Use", requerido("snippet", &T::snippet));
KELDO_REGISTRO(modelo::accion::Files, "Files", requerido("root", &T::root), campo("try", &T::try_),
               campo("browse", &T::browse), campo("index", &T::index), campo("on_missing", &T::on_missing),
               campo("hidden", &T::hidden));
KELDO_REGISTRO(modelo::accion::Tree, "Tree", requerido("tree", &T::tree), campo("on_missing", &T::on_missing));
KELDO_REGISTRO(modelo::accion::Proxy, "Proxy", requerido("to", &T::to), campo("policy", &T::policy));
KELDO_REGISTRO(modelo::accion::FastCgi, "FastCgi", requerido("to", &T::to), requerido("root", &T::root),
               campo("index", &T::index));
KELDO_REGISTRO(modelo::accion::Redirect, "Redirect", requerido("to", &T::to), campo("status", &T::status));
KELDO_REGISTRO(modelo::accion::Respond, "Respond", requerido("status", &T::status), campo("body", &T::body),
               campo("type", &T::type));
KELDO_REGISTRO(modelo::accion::Function, "Function", requerido("module", &T::module), campo("grants", &T::grants));
KELDO_REGISTRO(modelo::accion::Challenge, "Challenge", campo("bits", &T::bits), campo("ttl", &T::ttl));

KELDO_REGISTRO(modelo::Existe, "Existe", requerido("root", &T::root), campo("try", &T::try_));

// Route records leave out, when written, whatever imposes nothing.
template <class M>
bool no_impone(const std::vector<M>& v) {
  return v.empty();
}
template <class M>
bool no_impone(const std::optional<M>& v) {
  return !v;
}
// A matcher counts as imposing nothing only if all its conditions are empty, so a single one is
// enough to have it written.
inline bool no_impone(const modelo::Coincide& c) { return c.es_todo(); }

template <class T, class M>
constexpr Campo<T, M> omitible(std::string_view clave, M T::*miembro, std::string_view alias = {}) {
  // The plus turns the captureless lambda into the plain function pointer that Campo holds. The
  // no_impone overloads have to be declared above this point: argument-dependent lookup would not
  // search this namespace for std or modelo types.
  return {clave, miembro, false, alias, +[](const M& v) { return no_impone(v); }};
}

// `routes` is read as `path` but written back as `path`, so rewriting a configuration replaces the
// alias.
KELDO_REGISTRO(modelo::Coincide, "Coincide", omitible("path", &T::path, "routes"), omitible("method", &T::method),
               omitible("header", &T::header), omitible("query", &T::query), omitible("remote_ip", &T::remote_ip),
               omitible("file", &T::file), omitible("not", &T::not_), omitible("all", &T::all));

// Actions have no omission rule. A route with no conditions, prefix or actions is thus written
// with the single entry `actions: [],` and not as `()`.
KELDO_REGISTRO(modelo::Ruta, "Ruta", omitible("match", &T::match), omitible("strip_prefix", &T::strip_prefix),
               campo("actions", &T::actions));

KELDO_REGISTRO(modelo::Escucha, "Escucha", requerido("address", &T::address), campo("tls", &T::tls),
               campo("egress", &T::egress), campo("http3", &T::http3));

// The named entries of the `Files` mode of a site's TLS.
struct ArchivosTls {
  std::string cert;
  std::string clave;
};
// Shares its name with the Files action without a clash, since tables are found by type and the
// name serves only for messages here.
KELDO_REGISTRO(ArchivosTls, "Files", requerido("cert", &T::cert), requerido("clave", &T::clave));

KELDO_REGISTRO(modelo::Sitio, "Sitio", campo("names", &T::names), campo("tls", &T::tls), campo("log", &T::log),
               campo("routes", &T::routes));

// Nothing is required at the top level either: `()` reads as a configuration made only of
// defaults.
KELDO_REGISTRO(modelo::Config, "Config", campo("listen", &T::listen), campo("sites", &T::sites),
               campo("snippets", &T::snippets), campo("egress", &T::egress), campo("tls", &T::tls),
               campo("logs", &T::logs), campo("limits", &T::limits), campo("trusted_proxies", &T::trusted_proxies),
               campo("store", &T::store), campo("trees", &T::trees), campo("functions", &T::functions),
               campo("embedder", &T::embedder));
#undef KELDO_REGISTRO

// ---- enumerations that carry data ----

template <>
struct Codec<modelo::Veredicto> {
  using Tipo = modelo::Veredicto::Tipo;
  static modelo::Veredicto leer(Lector& l) {
    const Tipo tipo = Codec<Tipo>::leer(l);
    // Allow and Deny end at the name; only Via goes on to read a text in parentheses.
    if (tipo != Tipo::Via) return {tipo, {}};
    return modelo::Veredicto::por(leer_texto_entre_parentesis(l));
  }
  static void escribir(Escritor& e, const modelo::Veredicto& v) {
    // The literal must stay equal to the name in the Veredicto table, or the reader would refuse
    // what is written here.
    if (v.tipo == Tipo::Via) escribir_texto_entre_parentesis(e, "Via", v.via);
    else Codec<Tipo>::escribir(e, v.tipo);
  }
};

template <>
struct Codec<modelo::Raiz> {
  using Tipo = modelo::Raiz::Tipo;
  static modelo::Raiz leer(Lector& l) {
    const Tipo tipo = Codec<Tipo>::leer(l);
    // Both variants carry a text, so there is no case without parentheses, and the tag alone tells
    // them apart.
    return {tipo, leer_texto_entre_parentesis(l)};
  }
  static void escribir(Escritor& e, const modelo::Raiz& v) {
    escribir_texto_entre_parentesis(e, EsquemaEnum<Tipo>::variantes[static_cast<size_t>(v.tipo)], v.texto);
  }
};

template <>
struct Codec<modelo::TlsSitio> {
  using Tipo = modelo::TlsSitio::Tipo;
  static modelo::TlsSitio leer(Lector& l) {
    const Tipo tipo = Codec<Tipo>::leer(l);
    if (tipo != Tipo::Files) return {tipo, {}, {}};
    // The variant's name is already consumed, so reading goes on from the opening parenthesis;
    // both entries are required by the table of ArchivosTls.
    ArchivosTls a = leer_variante_con_entradas<ArchivosTls>(l, "Files");
    return modelo::TlsSitio::archivos(std::move(a.cert), std::move(a.clave));
  }
  static void escribir(Escritor& e, const modelo::TlsSitio& v) {
    // The two texts are copied into a temporary ArchivosTls so that the record writer can lay them
    // out like any other record.
    if (v.tipo == Tipo::Files) escribir_variante_con_entradas(e, "Files", ArchivosTls{v.cert, v.clave});
    else Codec<Tipo>::escribir(e, v.tipo);
  }
};

template <>
struct Codec<modelo::Accion> {
  static constexpr size_t N = std::variant_size_v<modelo::Accion>;

  static modelo::Accion leer(Lector& l) {
    // Built once, in the order of the variant's alternatives, so a position in this list is also
    // the variant's index. A new alternative needs its own schema, or this does not compile.
    static const auto nombres = nombres_de(std::make_index_sequence<N>{});
    const size_t i = leer_variante(l, "Accion", nombres);
    return leer_alternativa(l, i, std::make_index_sequence<N>{});
  }
  static void escribir(Escritor& e, const modelo::Accion& a) {
    std::visit(
        [&](const auto& v) {
          // The alternative held picks both the name and the field table, so no list of cases has
          // to be kept here.
          escribir_variante_con_entradas(e, Esquema<std::remove_cvref_t<decltype(v)>>::nombre, v);
        },
        a);
  }

 private:
  template <size_t... I>
  static constexpr std::array<std::string_view, N> nombres_de(std::index_sequence<I...>) {
    return {Esquema<std::variant_alternative_t<I, modelo::Accion>>::nombre...};
  }
  template <size_t... I>
  static modelo::Accion leer_alternativa(Lector& l, size_t i, std::index_sequence<I...>) {
    std::optional<modelo::Accion> a;
    ((i == I ? void(a.emplace(std::in_place_index<I>,
                              leer_variante_con_entradas<std::variant_alternative_t<I, modelo::Accion>>(
                                  l, Esquema<std::variant_alternative_t<I, modelo::Accion>>::nombre)))
             : void()),
     ...);
    // Holds a value as long as i is below N, which follows from i being a position in the N names.
    return *std::move(a);
  }
};

}  // namespace keldo_core::notacion
