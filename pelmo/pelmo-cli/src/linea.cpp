/*
 * Turns a usage error from the command-line parser into a complete message in the user's language.
 * decir looks up the error's context items by key, flattens them with texto or lista, and picks a
 * catalog message by error type. It then adds accepted values, tips, the usage line and a closing
 * hint, in that order. The parser's own tips arrive as English sentences, which sugerencia
 * recognizes by their wording and rebuilds from the catalog. The locale is passed down through the
 * calls, so nothing is shared between them.
 */
#include "pelmo_cli/linea.hpp"

#include "lokia_localize/localize.hpp"

namespace pelmo::linea {

using foreign_cli::TipoContexto;
using foreign_cli::TipoError;

namespace {

// Joins with ", ": the list a, b gives "a, b", or "'a', 'b'" when citado is set. An empty list
// gives an empty string.
std::string unir(const std::vector<std::string>& v, bool citado) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + (citado ? "'" + s + "'" : s);
  return out;
}

bool empieza(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }
// The length test must come first: with a shorter s the subtraction would wrap around and compare
// would throw. empieza needs no such test, because compare clips the range at the end of s.
bool termina(const std::string& s, std::string_view p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// The quoted parts of a tip: every other piece when split at "'".
std::vector<std::string> citas(const std::string& tip) {
  std::vector<std::string> partes;
  std::size_t inicio = 0;
  // Pieces at odd positions lie between quotes. "use 'a' or 'b'" splits into "use ", "a", " or ",
  // "b" and an empty last piece, so a and b are kept.
  for (std::size_t i = 0;; ++i) {
    std::size_t fin = tip.find('\'', inicio);
    std::string pieza = tip.substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio);
    if (i % 2 == 1) partes.push_back(pieza);
    if (fin == std::string::npos) break;
    // After a closing quote at the very end, inicio equals the length of tip; substr accepts that
    // and yields the empty last piece.
    inicio = fin + 1;
  }
  return partes;
}

}  // namespace

// Flattens an item to one string, with a list joined by commas and without quotes. A null item
// gives no value, which callers can tell from an empty string. What is neither string nor list
// must be a number, since std::get throws otherwise.
std::optional<std::string> texto(const foreign_cli::ItemContexto* item) {
  if (!item) return std::nullopt;
  if (auto* s = std::get_if<std::string>(item)) return *s;
  if (auto* l = std::get_if<std::vector<std::string>>(item)) return unir(*l, false);
  return std::to_string(std::get<std::int64_t>(*item));
}

// A single string becomes a list of one, so callers needn't care which form the parser used. A
// null item or a number gives an empty list, which makes decir skip the part that depends on it.
std::vector<std::string> lista(const foreign_cli::ItemContexto* item) {
  if (!item) return {};
  if (auto* s = std::get_if<std::string>(item)) return {*s};
  if (auto* l = std::get_if<std::vector<std::string>>(item)) return *l;
  return {};
}

// The arguments are views, so their strings must live until the call returns. Temporaries such as
// the result of unir qualify, because they last to the end of the calling expression.
std::string ta(const std::string& locale, std::string_view id,
               const std::vector<std::pair<std::string_view, std::string_view>>& args) {
  return lokia_localize::t_args_en(locale, id, std::span<const lokia_localize::Argumento>(args));
}

// Matches the parser's English wording together with the number of quoted parts. A tip that fits
// no pattern is returned unchanged, so new wording shows up in English instead of being lost.
std::string sugerencia(const std::string& tip, const std::string& locale) {
  auto partes = citas(tip);
  // For example, "to pass '--x' as a value, use '-- --x'" gives --x as the argument and "-- --x"
  // as the command to type.
  if (empieza(tip, "to pass ") && partes.size() == 2) {
    return ta(locale, "pelmo-line-tip-as-value", {{"arg", partes[0]}, {"cmd", partes[1]}});
  }
  if (tip.size() > 10 && empieza(tip, "subcommand ") && !partes.empty()) {
    return ta(locale, "pelmo-line-tip-remove-dashes", {{"cmd", partes[0]}});
  }
  if (termina(tip, "' exists") && partes.size() == 1) return ta(locale, "pelmo-line-tip-exists", {{"arg", partes[0]}});
  return tip;
}

std::string decir(const foreign_cli::ErrorUso& e, const std::string& locale) {
  using lokia_localize::t_en;
  auto item = [&](TipoContexto k) { return e.item(k); };
  std::string arg = texto(item(TipoContexto::ArgumentoInvalido)).value_or("");
  std::optional<std::string> valor = texto(item(TipoContexto::ValorInvalido));
  std::string cmd = texto(item(TipoContexto::SubcomandoInvalido)).value_or("");

  std::string msg;
  switch (e.tipo) {
    case TipoError::ValorInvalido:
      // An absent value and an empty one both count as missing, so the message never quotes an
      // empty value.
      msg = !valor || valor->empty() ? ta(locale, "pelmo-line-value-missing", {{"arg", arg}})
                                     : ta(locale, "pelmo-line-value-invalid", {{"arg", arg}, {"value", *valor}});
      break;
    case TipoError::ArgumentoInesperado: msg = ta(locale, "pelmo-line-unknown-arg", {{"arg", arg}}); break;
    case TipoError::SubcomandoInvalido: msg = ta(locale, "pelmo-line-unknown-command", {{"cmd", cmd}}); break;
    case TipoError::SinIgual: msg = ta(locale, "pelmo-line-no-equals", {{"arg", arg}}); break;
    case TipoError::ValorRechazado: {
      msg = ta(locale, "pelmo-line-value-invalid", {{"arg", arg}, {"value", valor.value_or("")}});
      if (e.causa) {
        // The parser's own reason is the fallback; it is replaced by a catalog text only when the
        // cause carries one of the known number errors.
        std::string razon = e.causa->texto;
        if (e.causa->numero) {
          switch (*e.causa->numero) {
            case foreign_cli::CausaNumero::Vacio: razon = t_en(locale, "pelmo-line-number-empty"); break;
            case foreign_cli::CausaNumero::DigitoInvalido: razon = t_en(locale, "pelmo-line-number-digit"); break;
            case foreign_cli::CausaNumero::DemasiadoGrande: razon = t_en(locale, "pelmo-line-number-big"); break;
          }
        }
        msg += ": " + razon;
      }
      break;
    }
    case TipoError::DemasiadosValores:
      msg = ta(locale, "pelmo-line-too-many", {{"arg", arg}, {"value", valor.value_or("")}});
      break;
    case TipoError::PocosValores:
    case TipoError::NumeroDeValores: {
      // Both types share this branch and differ in which count they report: the minimum for too
      // few values, the expected number otherwise.
      bool pocos = e.tipo == TipoError::PocosValores;
      std::string n = texto(item(pocos ? TipoContexto::ValoresMinimos : TipoContexto::ValoresEsperados)).value_or("");
      std::string got = texto(item(TipoContexto::ValoresRecibidos)).value_or("");
      msg = ta(locale, pocos ? "pelmo-line-too-few" : "pelmo-line-wrong-number", {{"arg", arg}, {"n", n}, {"got", got}});
      break;
    }
    case TipoError::Conflicto: {
      std::optional<std::string> previo = texto(item(TipoContexto::ArgumentoPrevio));
      // An argument in conflict with itself was given twice, so it gets the message for repetition
      // instead of being named as its own opponent.
      if (previo && *previo == arg) {
        msg = ta(locale, "pelmo-line-repeated", {{"arg", arg}});
      } else {
        std::string otros = unir(lista(item(TipoContexto::ArgumentoPrevio)), true);
        msg = ta(locale, "pelmo-line-conflict", {{"arg", arg}, {"other", otros}});
      }
      break;
    }
    case TipoError::FaltaRequerido:
      msg = t_en(locale, "pelmo-line-missing");
      // Here the invalid argument item may hold several names, so it is read again as a list and
      // each one gets its own line.
      for (const auto& a : lista(item(TipoContexto::ArgumentoInvalido))) msg += "\n  " + a;
      break;
    case TipoError::FaltaSubcomando: msg = ta(locale, "pelmo-line-missing-command", {{"cmd", cmd}}); break;
    case TipoError::Utf8Invalido: msg = t_en(locale, "pelmo-line-utf8"); break;
    default: msg = e.texto; break;
  }

  // Not tied to one error type: whenever the parser supplies accepted values they follow the
  // message, as with author, editor and admin for a wrong role.
  if (auto validos = lista(item(TipoContexto::ValoresValidos)); !validos.empty()) {
    msg += "\n  [" + ta(locale, "pelmo-help-possible", {{"values", unir(validos, false)}}) + "]";
  }
  if (e.tipo == TipoError::FaltaSubcomando) {
    if (auto subs = lista(item(TipoContexto::SubcomandosValidos)); !subs.empty()) {
      msg += "\n  [" + ta(locale, "pelmo-line-commands", {{"values", unir(subs, false)}}) + "]";
    }
  }

  std::vector<std::string> consejos;
  struct Similar { TipoContexto clave; const char* id; };
  for (Similar s : {Similar{TipoContexto::SubcomandoSugerido, "pelmo-line-tip-similar-command"},
                    Similar{TipoContexto::ArgumentoSugerido, "pelmo-line-tip-similar-arg"},
                    Similar{TipoContexto::ValorSugerido, "pelmo-line-tip-similar-value"}}) {
    if (auto l = lista(item(s.clave)); !l.empty()) consejos.push_back(ta(locale, s.id, {{"similar", unir(l, true)}}));
  }
  for (const auto& tip : lista(item(TipoContexto::Sugerencias))) consejos.push_back(sugerencia(tip, locale));

  std::string out = t_en(locale, "pelmo-line-error") + ": " + msg + "\n";
  if (!consejos.empty()) {
    out += "\n";
    const std::string tip = t_en(locale, "pelmo-line-tip");
    for (const auto& c : consejos) out += "  " + tip + ": " + c + "\n";
  }
  if (auto uso = texto(item(TipoContexto::Uso))) {
    std::string linea = *uso;
    // The parser's line starts with the English label, seven characters with its space. It is
    // removed so that the translated label doesn't appear beside it.
    if (linea.compare(0, 7, "Usage: ") == 0) linea.erase(0, 7);
    out += "\n" + t_en(locale, "pelmo-help-usage") + ": " + linea + "\n";
  }
  out += "\n" + t_en(locale, "pelmo-line-more") + "\n";
  return out;
}

}  // namespace pelmo::linea
