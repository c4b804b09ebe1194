/*
 * Turns the comment state into JSON text and back. Reading goes first through a small lexer, which
 * sends parse events to a reader that fills the state directly; when the lexer gives up, its
 * partial result is dropped and nlohmann's parser drives a fresh reader over the whole text. The
 * reader keeps a stack of open containers and the last key seen, and judges each value by these
 * two. An entry is collected in a draft while its object is open and joins the state only when the
 * object closes with its required members.
 */
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/utf8.hpp"
#include "pelmo_panel/comentarios.hpp"

namespace pelmo_panel::comentarios {

using nlohmann::json;
using nlohmann::ordered_json;

// The ordered type keeps members as they are inserted, so entries follow the order of the state's
// maps. Only the members named here are written: others that the reader passed over in the file
// are gone after the next save.
std::string escribir(const Estado& estado) {
  ordered_json llaves = ordered_json::object();
  for (const auto& [k, l] : estado.llaves) llaves[k] = ordered_json{{"email", l.email}, {"nombre", l.nombre}};
  ordered_json registros = ordered_json::object();
  for (const auto& [k, r] : estado.comentarios) {
    ordered_json o = ordered_json::object();
    o["pagina"] = r.pagina;
    o["parrafo"] = r.parrafo;
    o["estado"] = r.estado;
    // Unset values are written as null, which the reader takes as unset again.
    o["por"] = r.por ? ordered_json(*r.por) : ordered_json(nullptr);
    o["cuando"] = r.cuando ? ordered_json(*r.cuando) : ordered_json(nullptr);
    registros[k] = std::move(o);
  }
  ordered_json todo = ordered_json::object();
  todo["llaves"] = std::move(llaves);
  todo["comentarios"] = std::move(registros);
  // With the default handler, dump throws on text that isn't valid UTF-8; `replace` writes the
  // replacement character instead, so one bad text can't stop a save.
  return todo.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

// Reads the file in one pass, straight into an `Estado`: the listing reads it on every
// request, so no document is built on the way. Strict as the rest of the panel's readers: a
// member given twice, anywhere, is an error.
class LectorDeEstado final : public json::json_sax_t {
 public:
  Estado estado;
  std::string fallo;

  bool null() override { return escalar(Tipo::Nulo); }
  bool boolean(bool) override { return escalar(Tipo::Otro); }
  bool number_integer(number_integer_t) override { return escalar(Tipo::Otro); }
  // Non-negative integers arrive here and negative ones through number_integer, as `Otro`. That is
  // how a paragraph of -1 is refused without a sign check.
  bool number_unsigned(number_unsigned_t v) override {
    numero_ = v;
    return escalar(Tipo::Natural);
  }
  bool number_float(number_float_t, const string_t&) override { return escalar(Tipo::Otro); }
  bool string(string_t& v) override {
    // The caller's buffer is left moved from; LexicoLlano clears its own before each string.
    texto_ = std::move(v);
    return escalar(Tipo::Texto);
  }
  bool binary(binary_t&) override { return escalar(Tipo::Otro); }
  bool start_object(std::size_t) override { return abrir(true); }
  bool start_array(std::size_t) override { return abrir(false); }
  bool key(string_t& k) override {
    Abierto& a = pila_.back();
    // The two big maps are asked directly instead of keeping a second list of their keys. This
    // works because an entry is added when its object closes, which is always before the next key
    // of the same map arrives.
    const bool repetida = a.marco == Marco::Llaves        ? estado.llaves.contains(k)
                          : a.marco == Marco::Comentarios ? estado.comentarios.contains(k)
                                                          : std::find(a.claves.begin(), a.claves.end(), k) != a.claves.end();
    if (repetida) return mal("json: duplicate key \"" + k + "\"");
    if (a.marco != Marco::Llaves && a.marco != Marco::Comentarios) a.claves.push_back(k);
    clave_ = std::move(k);
    return true;
  }
  bool end_object() override { return cerrar(); }
  bool end_array() override { return cerrar(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // A reason the reader has already given is more exact than the parser's and is kept.
    if (fallo.empty()) fallo = std::string("json: ") + e.what();
    return false;
  }

 private:
  enum class Marco { Raiz, Llaves, Comentarios, Llave, Registro, Otro };
  enum class Tipo { Nulo, Natural, Texto, Otro };
  struct Abierto {
    Marco marco;
    std::vector<std::string> claves;  // of small objects; the two maps check themselves
  };

  bool mal(std::string motivo) {
    fallo = std::move(motivo);
    return false;
  }
  std::string donde() const { return std::string(marco_ == Marco::Llave ? "llaves." : "comentarios.") + entrada_; }

  // A container where the file expects a text or number, or the reverse, is an error.
  bool abrir(bool objeto) {
    // The 65th open container is refused. This also bounds the recursion of LexicoLlano, which
    // asks here before it goes down a level.
    if (pila_.size() >= 64) return mal("json: nested too deeply");
    // Containers under members the file doesn't define stay `Otro`: their content is ignored, but
    // still checked for depth and repeated keys.
    Marco m = Marco::Otro;
    if (pila_.empty()) {
      if (!objeto) return mal("comments.json: no es un objeto");
      m = Marco::Raiz;
    } else if (const Marco arriba = pila_.back().marco; arriba == Marco::Raiz && (clave_ == "llaves" || clave_ == "comentarios")) {
      if (!objeto) return mal(clave_ + ": no es un objeto");
      m = clave_ == "llaves" ? Marco::Llaves : Marco::Comentarios;
    } else if (arriba == Marco::Llaves || arriba == Marco::Comentarios) {
      // The entry's name is copied now because the keys inside it overwrite `clave_`, and it is
      // needed again when the object closes.
      entrada_ = clave_;
      marco_ = arriba == Marco::Llaves ? Marco::Llave : Marco::Registro;
      if (!objeto) return mal(donde() + ": no es un objeto");
      m = marco_;
      // The drafts start empty, or an entry without "por" or "cuando" would inherit those of the
      // entry before it.
      llave_ = {};
      registro_ = {};
      vistos_ = 0;
    } else if (conocido(arriba)) {
      return mal(donde() + ": \"" + clave_ + "\" no es de su tipo");
    }
    pila_.push_back({m, {}});
    return true;
  }

  bool cerrar() {
    const Marco m = pila_.back().marco;
    pila_.pop_back();
    if (m == Marco::Llave) {
      // Each required member sets a bit: 1 for "email", 2 for "nombre".
      if (vistos_ != 0b11) return mal(donde() + ": falta \"email\" o \"nombre\"");
      estado.llaves.emplace(entrada_, std::move(llave_));
    } else if (m == Marco::Registro) {
      // Here the bits are 1 for "pagina", 2 for "parrafo" and 4 for "estado". A record without its
      // paragraph ends with 0b101 and is refused; "por" and "cuando" set no bit and may be
      // missing.
      if ((vistos_ & 0b111) != 0b111) return mal(donde() + ": falta \"pagina\", \"parrafo\" o \"estado\"");
      estado.comentarios.emplace(entrada_, std::move(registro_));
    }
    return true;
  }

  // Whether the current member of a key or a record is one the file defines.
  bool conocido(Marco arriba) const {
    if (arriba == Marco::Llave) return clave_ == "email" || clave_ == "nombre";
    if (arriba == Marco::Registro)
      return clave_ == "pagina" || clave_ == "parrafo" || clave_ == "estado" || clave_ == "por" || clave_ == "cuando";
    return false;
  }

  // Takes every value that isn't a container. The frame on top of the stack decides whether it is
  // stored, ignored or an error; by the time this runs, the callback has already put a text in
  // `texto_` or a natural number in `numero_`.
  bool escalar(Tipo t) {
    if (pila_.empty()) return mal("comments.json: no es un objeto");
    const Marco arriba = pila_.back().marco;
    // Array elements end here. They have no key of their own and `clave_` still holds an earlier
    // one, so the frame must be looked at before the key.
    if (arriba == Marco::Otro) return true;
    if (arriba == Marco::Raiz) {
      if (clave_ == "llaves" || clave_ == "comentarios") return mal(clave_ + ": no es un objeto");
      return true;
    }
    if (arriba == Marco::Llaves || arriba == Marco::Comentarios) {
      entrada_ = clave_;
      marco_ = arriba == Marco::Llaves ? Marco::Llave : Marco::Registro;
      return mal(donde() + ": no es un objeto");
    }
    const auto tipo_malo = [&] { return mal(donde() + ": \"" + clave_ + "\" no es de su tipo"); };
    if (arriba == Marco::Llave) {
      if (!conocido(arriba)) return true;
      if (t != Tipo::Texto) return tipo_malo();
      (clave_ == "email" ? llave_.email : llave_.nombre) = std::move(texto_);
      vistos_ |= clave_ == "email" ? 1 : 2;
      return true;
    }
    if (clave_ == "pagina" || clave_ == "estado") {
      if (t != Tipo::Texto) return tipo_malo();
      (clave_ == "pagina" ? registro_.pagina : registro_.estado) = std::move(texto_);
      vistos_ |= clave_ == "pagina" ? 1 : 4;
    } else if (clave_ == "parrafo") {
      // Checked before the cast, which would otherwise wrap: 4294967295 passes, while 4294967296
      // would become paragraph 0.
      if (t != Tipo::Natural || numero_ > std::numeric_limits<std::uint32_t>::max())
        return mal(donde() + ": \"parrafo\" fuera de rango");
      registro_.parrafo = static_cast<std::uint32_t>(numero_);
      vistos_ |= 2;
    } else if (clave_ == "por") {
      if (t == Tipo::Texto) registro_.por = std::move(texto_);
      else if (t != Tipo::Nulo) return tipo_malo();
    } else if (clave_ == "cuando") {
      // The whole unsigned 64-bit range is accepted, and null leaves the time unset.
      if (t == Tipo::Natural) registro_.cuando = numero_;
      else if (t != Tipo::Nulo) return mal(donde() + ": \"cuando\" fuera de rango");
    }
    return true;
  }

  std::vector<Abierto> pila_;
  std::string clave_, texto_, entrada_;
  std::uint64_t numero_ = 0;
  // Together with `entrada_`, names the entry in error messages, as in "comentarios." followed by
  // the id.
  Marco marco_ = Marco::Llave;
  Llave llave_;
  Registro registro_;
  unsigned vistos_ = 0;
};

// Lexes the plain JSON the file is written in (short escapes, natural numbers, valid UTF-8)
// and drives the reader with the same calls nlohmann's parser would make, several times faster
// than it: the listing reads the file on every request. Anything else it declines — a
// "\u" escape, another kind of number, any error — and the text goes to nlohmann's parser from
// the start, so that what is accepted and every reason given stay that parser's.
class LexicoLlano {
 public:
  // Neither the text nor the reader is owned; both must outlive the lexer.
  LexicoLlano(std::string_view texto, LectorDeEstado& lector) : t_(texto), lector_(lector) {}

  // True only when one value and the blanks around it use up the whole text. After false the
  // reader may be half filled and must not be used.
  bool documento() {
    blancos();
    if (!valor()) return false;
    blancos();
    return i_ == t_.size();
  }

 private:
  // A false from the reader and text this lexer doesn't handle look the same to the caller.
  // Nothing is lost by that, since the second parse finds the reason again.
  bool valor() {
    if (i_ >= t_.size()) return false;
    const char c = t_[i_];
    if (c == '{' || c == '[') return contenedor(c == '{');
    if (c == '"') return cadena() && lector_.string(texto_);
    if (c >= '0' && c <= '9') return natural();
    if (literal("null")) return lector_.null();
    if (literal("true")) return lector_.boolean(true);
    if (literal("false")) return lector_.boolean(false);
    return false;
  }

  // An object or an array; its opening character is at `i_`.
  bool contenedor(bool objeto) {
    ++i_;
    if (!(objeto ? lector_.start_object(kSinTamano) : lector_.start_array(kSinTamano))) return false;
    const char cierre = objeto ? '}' : ']';
    blancos();
    // An empty container closes here. Past this point each comma demands another member, so "[1,]"
    // fails when valor meets the bracket.
    if (!tomar(cierre)) {
      do {
        blancos();
        if (objeto) {
          if (i_ >= t_.size() || t_[i_] != '"' || !cadena() || !lector_.key(texto_)) return false;
          blancos();
          if (!tomar(':')) return false;
          blancos();
        }
        if (!valor()) return false;
        blancos();
      } while (tomar(','));
      if (!tomar(cierre)) return false;
    }
    return objeto ? lector_.end_object() : lector_.end_array();
  }

  // Into `texto_`; the opening quote is at `i_`.
  bool cadena() {
    texto_.clear();
    bool ascii = true;
    // Plain stretches are copied whole and only escapes one by one. For a\nb written with an
    // escape, "a" is appended, then the line feed, `desde` moves past the two escape characters,
    // and "b" follows as the next stretch.
    for (std::size_t desde = ++i_;;) {
      while (i_ < t_.size() && t_[i_] != '"' && t_[i_] != '\\') {
        const auto b = static_cast<unsigned char>(t_[i_]);
        // JSON doesn't allow raw control characters inside a string.
        if (b < 0x20) return false;
        ascii = ascii && b < 0x80;
        ++i_;
      }
      if (i_ >= t_.size()) return false;
      texto_.append(t_.substr(desde, i_ - desde));
      if (t_[i_] == '"') {
        ++i_;
        // The UTF-8 check is skipped for pure ASCII, which is always valid.
        return ascii || base::utf8_valido(texto_);
      }
      if (i_ + 1 >= t_.size()) return false;
      // The two strings run in parallel and must keep the same order: "n" is at index 5 in the
      // first and the line feed at index 5 in the second. "u" is in neither, so such an escape is
      // declined.
      constexpr std::string_view kCortos = "\"\\/bfnrt", kValores = "\"\\/\b\f\n\r\t";
      const auto e = kCortos.find(t_[i_ + 1]);
      if (e == std::string_view::npos) return false;
      texto_ += kValores[e];
      desde = i_ += 2;
    }
  }

  // At most 19 digits: every such number fits the unsigned 64 bits nlohmann reads it into.
  bool natural() {
    const std::size_t desde = i_;
    std::uint64_t n = 0;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') n = n * 10 + static_cast<std::uint64_t>(t_[i_++] - '0');
    const std::size_t cifras = i_ - desde;
    // The sum may have wrapped on a longer number, but that number is refused here before it is
    // used. A leading zero isn't JSON: "0" passes and "07" doesn't.
    if (cifras > 19 || (cifras > 1 && t_[desde] == '0')) return false;
    if (i_ < t_.size() && (t_[i_] == '.' || t_[i_] == 'e' || t_[i_] == 'E')) return false;
    return lector_.number_unsigned(n);
  }

  bool literal(std::string_view palabra) {
    if (!t_.substr(i_).starts_with(palabra)) return false;
    i_ += palabra.size();
    return true;
  }

  bool tomar(char c) {
    if (i_ >= t_.size() || t_[i_] != c) return false;
    ++i_;
    return true;
  }

  void blancos() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\t' || t_[i_] == '\r')) ++i_;
  }

  // The value nlohmann's parser itself passes when a container's size isn't known beforehand.
  static constexpr std::size_t kSinTamano = static_cast<std::size_t>(-1);
  std::string_view t_;
  std::size_t i_ = 0;
  LectorDeEstado& lector_;
  std::string texto_;
};

}  // namespace

base::Resultado<Estado, std::string> leer(std::string_view texto) {
  // The first reader is thrown away on failure: entries it had already taken would show up as
  // duplicate keys in the second parse.
  if (LectorDeEstado rapido; LexicoLlano(texto, rapido).documento()) return std::move(rapido.estado);
  LectorDeEstado lector;
  // The last two arguments demand that the whole text be used up and refuse comments in the JSON.
  if (!json::sax_parse(texto.begin(), texto.end(), &lector, json::input_format_t::json, true, false))
    return base::fallo(lector.fallo.empty() ? std::string("json: invalid") : std::move(lector.fallo));
  return std::move(lector.estado);
}

}  // namespace pelmo_panel::comentarios
