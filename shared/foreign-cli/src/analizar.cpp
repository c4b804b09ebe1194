/*
 * Reads the process arguments from left to right against a tree of commands. `correr` keeps a
 * stack of levels, one for each command entered, the last being the current one, and sends each
 * word to the handler for long options, short options or plain words. The handlers store values
 * through `guardar`, and a subcommand name pushes a new level. A failure ends the run at once, and
 * help and version requests take that same way out. Only after the last word does `validar` check
 * the levels, from the root down, and fill in the defaults.
 */
#include "foreign_cli/analizar.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "base/utf8.hpp"
#include "foreign_cli/ayuda.hpp"
#include "similitud.hpp"

namespace foreign_cli {

namespace {

// valores() returns a reference, so an id without values needs an object that outlives the call.
const std::vector<std::string> kNinguno;

std::string citar(const std::string& s) { return "'" + s + "'"; }

std::string unir(const std::vector<std::string>& v, const std::string& sep, bool citado = false) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : sep) + (citado ? citar(s) : s);
  return out;
}

std::string como_texto(const ItemContexto* item) {
  if (!item) return {};
  if (auto* s = std::get_if<std::string>(item)) return *s;
  if (auto* l = std::get_if<std::vector<std::string>>(item)) return unir(*l, ", ");
  return std::to_string(std::get<std::int64_t>(*item));
}

std::vector<std::string> como_lista(const ItemContexto* item) {
  if (!item) return {};
  if (auto* s = std::get_if<std::string>(item)) return {*s};
  if (auto* l = std::get_if<std::vector<std::string>>(item)) return *l;
  return {};
}

// The parser's own English wording of a usage error.
std::string en_ingles(const ErrorUso& e) {
  using K = TipoContexto;
  std::string arg = como_texto(e.item(K::ArgumentoInvalido));
  std::string valor = como_texto(e.item(K::ValorInvalido));
  std::string msg;
  switch (e.tipo) {
    case TipoError::ValorInvalido:
      msg = valor.empty() ? "a value is required for '" + arg + "' but none was supplied"
                          : "invalid value '" + valor + "' for '" + arg + "'";
      break;
    case TipoError::ArgumentoInesperado: msg = "unexpected argument '" + arg + "' found"; break;
    case TipoError::SubcomandoInvalido:
      msg = "unrecognized subcommand '" + como_texto(e.item(K::SubcomandoInvalido)) + "'";
      break;
    case TipoError::SinIgual: msg = "equal sign is needed when assigning values to '" + arg + "'"; break;
    case TipoError::ValorRechazado:
      msg = "invalid value '" + valor + "' for '" + arg + "': " + (e.causa ? e.causa->texto : "");
      break;
    case TipoError::DemasiadosValores:
      msg = "unexpected value '" + valor + "' for '" + arg + "' found; no more were expected";
      break;
    case TipoError::PocosValores:
    case TipoError::NumeroDeValores:
      msg = "'" + arg + "' needs " + como_texto(e.item(K::ValoresEsperados)) + " values, but " +
            como_texto(e.item(K::ValoresRecibidos)) + " were provided";
      break;
    case TipoError::Conflicto: {
      auto previos = como_lista(e.item(K::ArgumentoPrevio));
      msg = previos.size() == 1 && previos[0] == arg
                ? "the argument '" + arg + "' cannot be used multiple times"
                : "the argument '" + arg + "' cannot be used with " + unir(previos, ", ", true);
      break;
    }
    case TipoError::FaltaRequerido:
      msg = "the following required arguments were not provided:";
      for (const auto& a : como_lista(e.item(K::ArgumentoInvalido))) msg += "\n  " + a;
      break;
    case TipoError::FaltaSubcomando:
      msg = "'" + como_texto(e.item(K::SubcomandoInvalido)) + "' requires a subcommand but one was not provided";
      break;
    case TipoError::Utf8Invalido: msg = "invalid UTF-8 was detected in one or more arguments"; break;
    default: return e.texto;
  }
  if (auto v = como_lista(e.item(K::ValoresValidos)); !v.empty()) msg += "\n  [possible values: " + unir(v, ", ") + "]";
  if (e.tipo == TipoError::FaltaSubcomando) {
    if (auto v = como_lista(e.item(K::SubcomandosValidos)); !v.empty()) msg += "\n  [subcommands: " + unir(v, ", ") + "]";
  }
  std::vector<std::string> consejos;
  struct Similar { K clave; const char* texto; };
  for (Similar s : {Similar{K::SubcomandoSugerido, "a similar subcommand exists: "},
                    Similar{K::ArgumentoSugerido, "a similar argument exists: "},
                    Similar{K::ValorSugerido, "a similar value exists: "}}) {
    if (auto l = como_lista(e.item(s.clave)); !l.empty()) consejos.push_back(s.texto + unir(l, ", ", true));
  }
  for (const auto& t : como_lista(e.item(K::Sugerencias))) consejos.push_back(t);
  std::string out = "error: " + msg + "\n";
  if (!consejos.empty()) {
    out += "\n";
    for (const auto& c : consejos) out += "  tip: " + c + "\n";
  }
  if (auto* u = e.item(K::Uso)) out += "\n" + como_texto(u) + "\n";
  out += "\nFor more information, try '--help'.\n";
  return out;
}

// Gives the reason a text is not an unsigned 64-bit number, or nothing when it is one. One leading
// + is dropped first because from_chars takes none; a minus sign fails as an invalid digit. So ""
// is Vacio, "+" and "12a" are DigitoInvalido, and "18446744073709551616", one past the largest
// value, is DemasiadoGrande.
std::optional<CausaNumero> causa_de_numero(const std::string& v) {
  std::string_view s = v;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return v.empty() ? CausaNumero::Vacio : CausaNumero::DigitoInvalido;
  std::uint64_t n;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec == std::errc::result_out_of_range) return CausaNumero::DemasiadoGrande;
  if (ec != std::errc() || p != s.data() + s.size()) return CausaNumero::DigitoInvalido;
  return std::nullopt;
}

const char* texto_causa(CausaNumero c) {
  switch (c) {
    case CausaNumero::Vacio: return "cannot parse integer from empty string";
    case CausaNumero::DigitoInvalido: return "invalid digit found in string";
    case CausaNumero::DemasiadoGrande: return "number too large to fit in target type";
  }
  return "";
}

// Splits the text into host and port and lets inet_pton judge the host, which takes numeric
// addresses only. In "[::1]:80" the "]:" is at index 4, so the host is "::1" and the port "80".
// Without brackets the host must be IPv4, so "::1:80" is refused.
bool es_direccion_socket(const std::string& v) {
  std::string host, puerto;
  if (!v.empty() && v[0] == '[') {
    auto cierre = v.find("]:");
    if (cierre == std::string::npos) return false;
    host = v.substr(1, cierre - 1);
    puerto = v.substr(cierre + 2);
    in6_addr a6;
    if (inet_pton(AF_INET6, host.c_str(), &a6) != 1) return false;
  } else {
    auto dos = v.rfind(':');
    if (dos == std::string::npos) return false;
    host = v.substr(0, dos);
    puerto = v.substr(dos + 1);
    in_addr a4;
    if (inet_pton(AF_INET, host.c_str(), &a4) != 1) return false;
  }
  // Parsed into a type wider than 16 bits, so that 70000 is read as a number and then refused by
  // the limit; port 0 passes.
  unsigned p;
  auto [fin, ec] = std::from_chars(puerto.data(), puerto.data() + puerto.size(), p);
  return !puerto.empty() && ec == std::errc() && fin == puerto.data() + puerto.size() && p <= 65535;
}

// A lone "-" is an ordinary word. Anything longer that starts with a dash counts as an option,
// even "-5".
bool parece_opcion(const std::string& palabra) { return palabra.size() > 1 && palabra[0] == '-'; }

}  // namespace

const std::vector<std::string>& Coincidencias::valores(std::string_view id) const {
  auto it = valores_.find(id);
  return it == valores_.end() ? kNinguno : it->second;
}

std::optional<std::string> Coincidencias::valor(std::string_view id) const {
  const auto& v = valores(id);
  if (v.empty()) return std::nullopt;
  return v.front();
}

std::optional<std::uint64_t> Coincidencias::numero(std::string_view id) const {
  auto v = valor(id);
  if (!v) return std::nullopt;
  std::string_view s = *v;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  std::uint64_t n;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return n;
}

bool Coincidencias::presente(std::string_view id) const { return dados_.count(id) > 0; }

class Analizador {
 public:
  // Both parameters are kept by reference and must outlive the object. The first level points at
  // the member resultado_, so the object must not be moved or copied afterwards. With argv[0]
  // "/usr/bin/x" the name shown is "x"; an empty argv falls back to the root's name.
  Analizador(const Comando& raiz, const std::vector<std::string>& argv) : raiz_(raiz), argv_(argv) {
    std::string programa = argv.empty() ? raiz.nombre : argv[0];
    if (auto barra = programa.rfind('/'); barra != std::string::npos) programa = programa.substr(barra + 1);
    niveles_.push_back({&raiz, &resultado_, programa});
  }

  base::Resultado<Coincidencias, ErrorUso> correr();

 private:
  // One command being matched. `m` points at resultado_ or at an object the parent's matches own
  // through a unique_ptr, so it stays valid when niveles_ grows and moves its elements.
  struct Nivel {
    const Comando* cmd;
    Coincidencias* m;
    std::string ruta;
    std::size_t posicion = 0;  // next positional to fill
    bool algo_dado = false;    // any word at all at this level
  };
  using Fallo = std::optional<ErrorUso>;

  Nivel& actual() { return niveles_.back(); }

  ErrorUso error(TipoError tipo, std::map<TipoContexto, ItemContexto> contexto, const Nivel& nivel,
                 std::optional<Causa> causa = std::nullopt) {
    ErrorUso e{tipo, std::move(contexto), std::move(causa), {}};
    // The usage item has to be in place before en_ingles runs, since the rendered text includes
    // it.
    e.contexto[TipoContexto::Uso] = "Usage: " + linea_uso(*nivel.cmd, nivel.ruta);
    e.texto = en_ingles(e);
    return e;
  }

  ErrorUso texto_fijo(TipoError tipo, std::string texto) { return ErrorUso{tipo, {}, std::nullopt, std::move(texto)}; }

  // A named option: found at the current level, or as a global of an ancestor.
  std::pair<const Arg*, Nivel*> buscar(auto&& coincide) {
    for (const Arg& a : actual().cmd->args) {
      if (!a.es_posicional() && coincide(a)) return {&a, &actual()};
    }
    // Walks from the parent up to the root; with three levels i takes 1, then 0. The level
    // returned is the one that defines the option, so a global's value is stored there even when
    // it is given further down.
    for (std::size_t i = niveles_.size() - 1; i-- > 0;) {
      for (const Arg& a : niveles_[i].cmd->args) {
        if (a.global && !a.es_posicional() && coincide(a)) return {&a, &niveles_[i]};
      }
    }
    return {nullptr, nullptr};
  }

  Fallo validar_valor(const Arg& a, const std::string& v) {
    using K = TipoContexto;
    // A path may hold bytes that are not UTF-8, so that type alone is exempt.
    if (!base::utf8_valido(v) && a.tipo != Tipo::Ruta) return error(TipoError::Utf8Invalido, {}, actual());
    if (a.tipo == Tipo::Ruta && v.empty()) {
      return error(TipoError::ValorInvalido, {{K::ArgumentoInvalido, nombre_en_mensajes(a)}}, actual());
    }
    if (!a.posibles.empty() && std::find(a.posibles.begin(), a.posibles.end(), v) == a.posibles.end()) {
      std::map<K, ItemContexto> c{{K::ArgumentoInvalido, nombre_en_mensajes(a)},
                                  {K::ValorInvalido, v},
                                  {K::ValoresValidos, a.posibles}};
      if (auto s = parecidos(v, a.posibles); !s.empty() && !v.empty()) c[K::ValorSugerido] = std::vector{s.front()};
      return error(TipoError::ValorInvalido, std::move(c), actual());
    }
    std::optional<Causa> causa;
    if (a.tipo == Tipo::U64 || a.tipo == Tipo::Tamano) {
      if (auto c = causa_de_numero(v)) causa = Causa{c, texto_causa(*c)};
    } else if (a.tipo == Tipo::DireccionSocket && !es_direccion_socket(v)) {
      causa = Causa{std::nullopt, "invalid socket address syntax"};
    }
    if (causa) {
      return error(TipoError::ValorRechazado, {{K::ArgumentoInvalido, nombre_en_mensajes(a)}, {K::ValorInvalido, v}},
                   actual(), causa);
    }
    return std::nullopt;
  }

  void anotar(Nivel& n, const Arg& a) {
    // Must come before the mark is set: an id enters orden_ only the first time it is given at a
    // level.
    if (!n.m->dados_.count(a.id)) orden_.push_back(a.id);
    n.m->dados_[a.id] = true;
  }

  Fallo guardar(Nivel& n, const Arg& a, std::optional<std::string> valor) {
    // Only a repeatable option or a positional that takes many words may come twice; a flag may
    // not. The error names the argument as its own predecessor, which en_ingles words as "cannot
    // be used multiple times".
    if (n.m->presente(a.id) && a.accion != Accion::Agregar && !(a.es_posicional() && a.multiple)) {
      return error(TipoError::Conflicto,
                   {{TipoContexto::ArgumentoInvalido, nombre_en_mensajes(a)},
                    {TipoContexto::ArgumentoPrevio, std::vector{nombre_en_mensajes(a)}}},
                   actual());
    }
    if (valor) {
      // Checked before anything is recorded, so a refused value leaves neither a value nor a mark.
      if (auto f = validar_valor(a, *valor)) return f;
      n.m->valores_[a.id].push_back(std::move(*valor));
    }
    anotar(n, a);
    return std::nullopt;
  }

  // `pegado` is a value attached to the option in the same word. `i` is the loop index of correr:
  // a handler that also takes the next word advances it, so that the loop does not read that word
  // again.
  Fallo accion_de(const Arg& a, Nivel& n, std::optional<std::string> pegado, std::size_t& i);
  Fallo opcion_larga(std::size_t& i);
  Fallo opciones_cortas(std::size_t& i);
  Fallo palabra(std::size_t& i);
  Fallo validar(Nivel& n);
  ErrorUso ayuda_de(std::size_t nivel_padre, const std::vector<std::string>& camino);

  const Comando& raiz_;
  const std::vector<std::string>& argv_;
  Coincidencias resultado_;
  std::vector<Nivel> niveles_;
  std::vector<std::string> orden_;  // ids in the order first given, for conflicts
};

Analizador::Fallo Analizador::accion_de(const Arg& a, Nivel& n, std::optional<std::string> pegado, std::size_t& i) {
  switch (a.accion) {
    // The help shown is that of the level reached, not of the level that defines the flag, and it
    // ends the run before validar could complain of missing arguments.
    case Accion::Ayuda: return texto_fijo(TipoError::AyudaPedida, texto_ayuda(*actual().cmd, actual().ruta));
    case Accion::Version:
      return texto_fijo(TipoError::VersionPedida, raiz_.nombre + " " + raiz_.version + "\n");
    case Accion::Bandera:
      if (pegado) {
        return error(TipoError::DemasiadosValores,
                     {{TipoContexto::ArgumentoInvalido, nombre_en_mensajes(a)}, {TipoContexto::ValorInvalido, *pegado}},
                     actual());
      }
      return guardar(n, a, std::nullopt);
    case Accion::Valor:
    case Accion::Agregar:
      if (!pegado) {
        // A following word that looks like an option is not taken as the value, so a value such as
        // "-5" has to be attached, as in "--n=-5".
        if (i + 1 >= argv_.size() || parece_opcion(argv_[i + 1])) {
          return error(TipoError::ValorInvalido, {{TipoContexto::ArgumentoInvalido, nombre_en_mensajes(a)}}, actual());
        }
        pegado = argv_[++i];
      }
      return guardar(n, a, std::move(pegado));
  }
  return std::nullopt;
}

Analizador::Fallo Analizador::opcion_larga(std::size_t& i) {
  using K = TipoContexto;
  std::string palabra = argv_[i].substr(2);
  std::optional<std::string> pegado;
  // Splits at the first =, so "--out=a=b" has the value "a=b". "--out=" has an attached empty
  // value, which is not the same as none: the next word is then left alone.
  if (auto igual = palabra.find('='); igual != std::string::npos) {
    pegado = palabra.substr(igual + 1);
    palabra.resize(igual);
  }
  auto [a, n] = buscar([&](const Arg& x) { return x.largo == palabra; });
  if (a) return accion_de(*a, *n, std::move(pegado), i);

  std::string escrito = "--" + palabra;
  std::map<K, ItemContexto> c{{K::ArgumentoInvalido, escrito}};
  std::vector<std::string> largos;
  for (const Arg& x : actual().cmd->args) {
    if (!x.largo.empty()) largos.push_back(x.largo);
  }
  if (auto s = parecidos(palabra, largos); !s.empty()) c[K::ArgumentoSugerido] = std::vector{"--" + s.front()};
  std::vector<std::string> consejos;
  if (actual().cmd->buscar_sub(palabra)) {
    consejos.push_back("subcommand '" + palabra + "' exists; to use it, remove the '--' before it");
  } else {
    for (const Comando& sub : actual().cmd->subcomandos) {
      auto it = std::find_if(sub.args.begin(), sub.args.end(), [&](const Arg& x) { return x.largo == palabra; });
      if (it != sub.args.end()) {
        consejos.push_back("'" + actual().ruta + " " + sub.nombre + " " + escrito + "' exists");
        break;
      }
    }
  }
  // A near miss of a known option is a typo, not a value: the similar name is the one tip.
  if (consejos.empty() && !c.contains(K::ArgumentoSugerido) &&
      std::any_of(actual().cmd->args.begin(), actual().cmd->args.end(), [](const Arg& x) { return x.es_posicional(); })) {
    consejos.push_back("to pass '" + escrito + "' as a value, use '-- " + escrito + "'");
  }
  if (!consejos.empty()) c[K::Sugerencias] = consejos;
  return error(TipoError::ArgumentoInesperado, std::move(c), actual());
}

// Reads a word of single letters in order. Flags may be grouped; the first letter that takes a
// value ends the group and gets the rest of the word. With v a flag and o taking a value,
// "-vofile" sets v and gives o "file".
Analizador::Fallo Analizador::opciones_cortas(std::size_t& i) {
  const std::string& palabra = argv_[i];
  for (std::size_t k = 1; k < palabra.size(); ++k) {
    char letra = palabra[k];
    auto [a, n] = buscar([&](const Arg& x) { return x.corto == letra; });
    if (!a) {
      std::map<TipoContexto, ItemContexto> c{{TipoContexto::ArgumentoInvalido, std::string("-") + letra}};
      if (std::any_of(actual().cmd->args.begin(), actual().cmd->args.end(), [](const Arg& x) { return x.es_posicional(); })) {
        c[TipoContexto::Sugerencias] = std::vector{"to pass '" + palabra + "' as a value, use '-- " + palabra + "'"};
      }
      return error(TipoError::ArgumentoInesperado, std::move(c), actual());
    }
    if (a->toma_valor()) {
      std::optional<std::string> pegado;
      // One = after the letter is skipped, so "-o=x" and "-ox" both give "x". In "-o=" the start
      // equals the word's length, which substr allows, and the value is empty.
      if (k + 1 < palabra.size()) pegado = palabra.substr(palabra[k + 1] == '=' ? k + 2 : k + 1);
      return accion_de(*a, *n, std::move(pegado), i);
    }
    if (auto f = accion_de(*a, *n, std::nullopt, i)) return f;
  }
  return std::nullopt;
}

Analizador::Fallo Analizador::palabra(std::size_t& i) {
  Nivel& n = actual();
  const std::string& palabra = argv_[i];
  bool tiene_posicionales =
      std::any_of(n.cmd->args.begin(), n.cmd->args.end(), [](const Arg& a) { return a.es_posicional(); });
  // A subcommand name is recognized only while posicion is 0; once a single-word positional has
  // been filled, the same word is a value.
  if (!n.cmd->subcomandos.empty() && n.posicion == 0) {
    if (const Comando* sub = n.cmd->buscar_sub(palabra)) {
      n.m->sub_ = std::make_unique<std::pair<std::string, std::unique_ptr<Coincidencias>>>(
          sub->nombre, std::make_unique<Coincidencias>());
      // `n` refers into niveles_ and may dangle after this push, so the method returns without
      // touching it again.
      niveles_.push_back({sub, n.m->sub_->second.get(), n.ruta + " " + sub->nombre});
      return std::nullopt;
    }
    // Without positionals the word can only be a wrong command name; with them it falls through
    // and is taken as a value.
    if (!tiene_posicionales) {
      std::map<TipoContexto, ItemContexto> c{{TipoContexto::SubcomandoInvalido, palabra}};
      std::vector<std::string> nombres;
      for (const Comando& s : n.cmd->subcomandos) nombres.push_back(s.nombre);
      if (auto s = parecidos(palabra, nombres); !s.empty()) c[TipoContexto::SubcomandoSugerido] = std::vector{s.front()};
      return error(TipoError::SubcomandoInvalido, std::move(c), n);
    }
  }
  std::vector<const Arg*> posicionales;
  for (const Arg& a : n.cmd->args) {
    if (a.es_posicional()) posicionales.push_back(&a);
  }
  if (n.posicion >= posicionales.size()) {
    return error(TipoError::ArgumentoInesperado, {{TipoContexto::ArgumentoInvalido, palabra}}, n);
  }
  const Arg& a = *posicionales[n.posicion];
  if (!a.multiple) ++n.posicion;
  return guardar(n, a, palabra);
}

// Follows the names after `help` down the tree and returns the help of the command they end at; an
// empty path gives the parent's own. An unknown name yields an error with the usage of the last
// command found.
ErrorUso Analizador::ayuda_de(std::size_t padre, const std::vector<std::string>& camino) {
  const Comando* cmd = niveles_[padre].cmd;
  std::string ruta = niveles_[padre].ruta;
  for (const auto& nombre : camino) {
    const Comando* sub = cmd->buscar_sub(nombre);
    if (!sub) {
      Nivel n{cmd, nullptr, ruta};
      return error(TipoError::SubcomandoInvalido, {{TipoContexto::SubcomandoInvalido, nombre}}, n);
    }
    cmd = sub;
    ruta += " " + sub->nombre;
  }
  return texto_fijo(TipoError::AyudaPedida, texto_ayuda(*cmd, ruta));
}

Analizador::Fallo Analizador::validar(Nivel& n) {
  using K = TipoContexto;
  const Comando& cmd = *n.cmd;
  if (cmd.requiere_subcomando && !n.m->sub_) {
    // Only a level that received no word at all shows its help. The word that names a subcommand
    // counts for the parent, not for the level it opens.
    if (!n.algo_dado) return texto_fijo(TipoError::AyudaPorFaltaSubcomando, texto_ayuda(cmd, n.ruta));
    std::vector<std::string> nombres;
    for (const Comando& s : cmd.subcomandos) nombres.push_back(s.nombre);
    return error(TipoError::FaltaSubcomando, {{K::SubcomandoInvalido, n.ruta}, {K::SubcomandosValidos, nombres}}, n);
  }
  // Conflicts: the argument given later is the one reported.
  for (auto it = orden_.rbegin(); it != orden_.rend(); ++it) {
    const Arg* a = cmd.buscar_arg(*it);
    if (!a || !n.m->presente(a->id)) continue;
    std::vector<std::string> previos;
    for (const std::string& otro_id : orden_) {
      if (otro_id == a->id) break;
      const Arg* b = cmd.buscar_arg(otro_id);
      if (!b || !n.m->presente(b->id)) continue;
      bool choca = std::count(a->conflictos.begin(), a->conflictos.end(), b->id) ||
                   std::count(b->conflictos.begin(), b->conflictos.end(), a->id);
      if (choca) previos.push_back(nombre_en_mensajes(*b));
    }
    if (!previos.empty()) {
      return error(TipoError::Conflicto, {{K::ArgumentoInvalido, nombre_en_mensajes(*a)}, {K::ArgumentoPrevio, previos}}, n);
    }
  }
  std::vector<std::string> faltan;
  // An argument can be missing in its own right and also because another requires it; it is listed
  // once.
  auto falta = [&](const Arg& a) {
    std::string nombre = nombre_en_mensajes(a);
    if (std::find(faltan.begin(), faltan.end(), nombre) == faltan.end()) faltan.push_back(nombre);
  };
  for (const Arg& a : cmd.args) {
    if (!a.requerido || n.m->presente(a.id)) continue;
    bool exento = std::any_of(a.salvo.begin(), a.salvo.end(), [&](const std::string& s) { return n.m->presente(s); });
    if (!exento) falta(a);
  }
  for (const Arg& a : cmd.args) {
    if (!n.m->presente(a.id)) continue;
    for (const std::string& r : a.requiere) {
      if (const Arg* b = cmd.buscar_arg(r); b && !n.m->presente(r)) falta(*b);
    }
  }
  if (!faltan.empty()) return error(TipoError::FaltaRequerido, {{K::ArgumentoInvalido, faltan}}, n);
  for (const Arg& a : cmd.args) {
    // Only valores_ is filled, not dados_, so presente() stays false for a default.
    if (!n.m->presente(a.id) && !a.por_defecto.empty()) n.m->valores_[a.id] = a.por_defecto;
  }
  return std::nullopt;
}

base::Resultado<Coincidencias, ErrorUso> Analizador::correr() {
  bool solo_posicionales = false;
  for (std::size_t i = 1; i < argv_.size(); ++i) {
    const std::string& w = argv_[i];
    actual().algo_dado = true;
    // Everything after the generated `help` is taken as a path of names, words with dashes
    // included. The parent is the level just below the top of the stack.
    if (actual().cmd->es_ayuda_generada) {
      std::vector<std::string> camino(argv_.begin() + static_cast<std::ptrdiff_t>(i), argv_.end());
      return base::fallo(ayuda_de(niveles_.size() - 2, camino));
    }
    Fallo f;
    // Only the first -- is a separator; a later one goes to palabra as an ordinary word.
    if (!solo_posicionales && w == "--") {
      solo_posicionales = true;
      continue;
    } else if (!solo_posicionales && w.size() > 2 && w.compare(0, 2, "--") == 0) {
      f = opcion_larga(i);
    } else if (!solo_posicionales && parece_opcion(w)) {
      f = opciones_cortas(i);
    } else {
      f = palabra(i);
    }
    if (f) return base::fallo(std::move(*f));
  }
  // Reached when `help` was the last word. It must come before validar, or the parent's missing
  // arguments would be reported instead of the help.
  if (actual().cmd->es_ayuda_generada) return base::fallo(ayuda_de(niveles_.size() - 2, {}));
  for (Nivel& n : niveles_) {
    if (auto f = validar(n)) return base::fallo(std::move(*f));
  }
  // The matches hold a unique_ptr and cannot be copied, so the member is moved out; correr can
  // give its result only once.
  return std::move(resultado_);
}

base::Resultado<Coincidencias, ErrorUso> analizar(const Comando& raiz, const std::vector<std::string>& argv) {
  return Analizador(raiz, argv).correr();
}

}  // namespace foreign_cli
