/*
 * Parses a web address, alone or against a base, into its components and keeps their joined text
 * beside them. Url::parsear cleans the input and hands it to a Lector, which walks it byte by byte
 * through the states of Estado, fills one Url and joins the path segments at the end.
 * Percent-encoding happens on the way in, so the parsed components are already in serialized form.
 * href_ is derived from them: armar() rebuilds it after the parse and after each setter, and any
 * new way to change a component has to call it too.
 */
#include "foreign_url/url.hpp"

#include <algorithm>
#include <array>

#include "base/utf8.hpp"
#include "host.hpp"
#include "por_ciento.hpp"

namespace foreign_url {

namespace {

bool alfa(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digito(char c) { return c >= '0' && c <= '9'; }

bool igual_sin_caso(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return minuscula(x) == minuscula(y); });
}

// Dot segments count in escaped form as well, with either case of the hex digit, so "%2E" acts
// like ".".
bool punto(std::string_view s) { return s == "." || igual_sin_caso(s, "%2e"); }
bool dos_puntos(std::string_view s) {
  return s == ".." || igual_sin_caso(s, ".%2e") || igual_sin_caso(s, "%2e.") || igual_sin_caso(s, "%2e%2e");
}

// Serves both as the list of special schemes and as their default ports. Names are compared
// exactly, so the scheme has to be lowercase already, which the Esquema state sees to.
constexpr std::array<std::pair<std::string_view, std::uint16_t>, 5> kEspeciales{
    {{"ftp", 21}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

bool es_especial(std::string_view esquema) {
  return std::any_of(kEspeciales.begin(), kEspeciales.end(), [&](const auto& e) { return e.first == esquema; });
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere. Invalid
// UTF-8 becomes U+FFFD first, as a browser's text would hold it.
std::string preparar(std::string_view texto) {
  while (!texto.empty() && static_cast<unsigned char>(texto.front()) <= 0x20) texto.remove_prefix(1);
  while (!texto.empty() && static_cast<unsigned char>(texto.back()) <= 0x20) texto.remove_suffix(1);
  // The casts above matter where char is signed: a byte past ASCII would be negative there and be
  // trimmed like a control.
  std::string limpio;
  limpio.reserve(texto.size());
  for (char c : texto)
    if (c != '\t' && c != '\n' && c != '\r') limpio.push_back(c);
  if (!base::utf8_valido(limpio)) return base::utf8_reparado(limpio);
  return limpio;
}

enum class Estado {
  InicioEsquema, Esquema, SinEsquema, EspecialRelativaOAutoridad, RutaOAutoridad, Relativa,
  BarraRelativa, BarrasDeAutoridad, IgnorarBarras, Autoridad, Host, Puerto, InicioRuta, Ruta,
  RutaOpaca, Consulta, Fragmento
};

}  // namespace

std::optional<std::uint16_t> puerto_por_defecto(std::string_view esquema) {
  for (const auto& [nombre, puerto] : kEspeciales)
    if (nombre == esquema) return puerto;
  return std::nullopt;
}

bool Url::especial() const { return es_especial(esquema_); }

// The basic URL parser's state machine over the prepared bytes; `p` may step back one place
// (to reprocess a byte in the next state), hence the signed index.
class Lector {
 public:
  // `base` is only borrowed and has to outlive leer(); with null, the address must bring its own
  // scheme.
  Lector(std::string entrada, const Url* base) : in_(std::move(entrada)), base_(base) {}

  // Good for one call, since the finished Url is moved out of the reader. Each pass handles the
  // byte at `p`; a pass with c == -1 stands for the end of the input, where the open state stores
  // what it has gathered. An empty result means the address is invalid.
  std::optional<Url> leer() {
    Estado estado = Estado::InicioEsquema;
    // Shared by the states for the piece being read, so each has to leave it empty for the next
    // one.
    std::string buffer;
    // In order: an "@" was seen, a "[" is open in the host, the ":" before the password was seen.
    bool arroba = false, corchetes = false, clave_vista = false;
    std::vector<std::string> ruta;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in_.size());
    for (std::ptrdiff_t p = 0;; ++p) {
      const int c = p < n ? static_cast<unsigned char>(in_[static_cast<std::size_t>(p)]) : -1;
      auto resta_empieza = [&](char x) { return p + 1 < n && in_[static_cast<std::size_t>(p + 1)] == x; };
      // The same byte is read again, in `siguiente`.
      auto reprocesar_en = [&](Estado siguiente) {
        estado = siguiente;
        --p;
      };
      auto empezar_consulta = [&] {
        u_.consulta_ = std::string();
        estado = Estado::Consulta;
      };
      auto empezar_fragmento = [&] {
        u_.fragmento_ = std::string();
        estado = Estado::Fragmento;
      };
      // The value at the start of the step. Esquema and Relativa change esp_ within their step and
      // read the member afterwards.
      const bool esp = esp_;
      switch (estado) {
        case Estado::InicioEsquema:
          if (c >= 0 && alfa(static_cast<char>(c))) {
            buffer.push_back(minuscula(static_cast<char>(c)));
            estado = Estado::Esquema;
          } else {
            reprocesar_en(Estado::SinEsquema);
          }
          break;
        case Estado::Esquema:
          if (c >= 0 && (alfa(static_cast<char>(c)) || digito(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) {
            buffer.push_back(minuscula(static_cast<char>(c)));
          } else if (c == ':') {
            u_.esquema_ = std::move(buffer);
            esp_ = es_especial(u_.esquema_);
            buffer.clear();
            if (esp_ && base_ && base_->esquema_ == u_.esquema_) {
              estado = Estado::EspecialRelativaOAutoridad;
            } else if (esp_) {
              estado = Estado::BarrasDeAutoridad;
            } else if (resta_empieza('/')) {
              estado = Estado::RutaOAutoridad;
              ++p;
            } else {
              u_.ruta_opaca_ = true;
              estado = Estado::RutaOpaca;
            }
          } else {
            // No scheme after all, as in "a/b": the input is read again from its start, with the
            // loop's step taking `p` from -1 to 0.
            buffer.clear();
            estado = Estado::SinEsquema;
            p = -1;
          }
          break;
        case Estado::SinEsquema:
          // An opaque path has no segments to resolve against, so such a base accepts only a
          // fragment.
          if (!base_ || (base_->ruta_opaca_ && c != '#')) return std::nullopt;
          if (base_->ruta_opaca_) {
            u_.esquema_ = base_->esquema_;
            esp_ = es_especial(u_.esquema_);
            u_.ruta_opaca_ = true;
            u_.ruta_ = base_->ruta_;
            u_.consulta_ = base_->consulta_;
            empezar_fragmento();
          } else {
            reprocesar_en(Estado::Relativa);
          }
          break;
        case Estado::EspecialRelativaOAutoridad:
          if (c == '/' && resta_empieza('/')) {
            estado = Estado::IgnorarBarras;
            ++p;
          } else {
            reprocesar_en(Estado::Relativa);
          }
          break;
        case Estado::RutaOAutoridad:
          if (c == '/') {
            estado = Estado::Autoridad;
          } else {
            reprocesar_en(Estado::Ruta);
          }
          break;
        // Reached only with a base: both states that lead here have checked it.
        case Estado::Relativa:
          u_.esquema_ = base_->esquema_;
          esp_ = es_especial(u_.esquema_);
          if (c == '/' || (esp_ && c == '\\')) {
            estado = Estado::BarraRelativa;
          } else {
            // The base is copied without its fragment, then the reference replaces its part. An
            // empty reference ends here and so keeps path and query.
            copiar_autoridad_de_base();
            ruta = segmentos_de_base();
            u_.consulta_ = base_->consulta_;
            if (c == '?') {
              empezar_consulta();
            } else if (c == '#') {
              empezar_fragmento();
            } else if (c >= 0) {
              u_.consulta_.reset();
              // The last segment gives way to the reference: "x" against "/b/c/d" goes on from b
              // and c and ends as "/b/c/x".
              if (!ruta.empty()) ruta.pop_back();
              reprocesar_en(Estado::Ruta);
            }
          }
          break;
        case Estado::BarraRelativa:
          if (esp && (c == '/' || c == '\\')) {
            estado = Estado::IgnorarBarras;
          } else if (c == '/') {
            estado = Estado::Autoridad;
          } else {
            // A single slash keeps the base's authority but starts from an empty path, since
            // `ruta` was not filled from the base.
            copiar_autoridad_de_base();
            reprocesar_en(Estado::Ruta);
          }
          break;
        case Estado::BarrasDeAutoridad:
          estado = Estado::IgnorarBarras;
          if (c == '/' && resta_empieza('/')) ++p;
          else --p;
          break;
        case Estado::IgnorarBarras:
          if (c != '/' && c != '\\') {
            reprocesar_en(Estado::Autoridad);
          }
          break;
        case Estado::Autoridad:
          if (c == '@') {
            if (arroba) buffer.insert(0, "%40");
            arroba = true;
            for (char b : buffer) {
              if (b == ':' && !clave_vista) {
                clave_vista = true;
                continue;
              }
              codificar(b, Conjunto::Usuario, clave_vista ? u_.clave_ : u_.usuario_);
            }
            buffer.clear();
          } else if (c < 0 || c == '/' || c == '?' || c == '#' || (esp && c == '\\')) {
            if (arroba && buffer.empty()) return std::nullopt;
            // Goes back to the first byte after the last "@" to read it as the host. With "h.com/"
            // starting at index 0 the slash is at 5, so `p` becomes 5 - 6 = -1 and the loop moves
            // it to 0.
            p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            estado = Estado::Host;
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;
        case Estado::Host:
          // Colons inside brackets belong to an IPv6 address; in "[::1]:8080" only the one after
          // "]" starts the port.
          if (c == ':' && !corchetes) {
            if (buffer.empty()) return std::nullopt;
            auto h = leer_host(buffer, !esp);
            if (!h) return std::nullopt;
            u_.host_ = std::move(*h);
            buffer.clear();
            estado = Estado::Puerto;
          } else if (c < 0 || c == '/' || c == '?' || c == '#' || (esp && c == '\\')) {
            // The delimiter is read again by InicioRuta; at the end of the input this step back
            // also gives that state its turn.
            --p;
            if (esp && buffer.empty()) return std::nullopt;
            auto h = leer_host(buffer, !esp);
            if (!h) return std::nullopt;
            u_.host_ = std::move(*h);
            buffer.clear();
            estado = Estado::InicioRuta;
          } else {
            if (c == '[') corchetes = true;
            if (c == ']') corchetes = false;
            buffer.push_back(static_cast<char>(c));
          }
          break;
        case Estado::Puerto:
          if (c >= 0 && digito(static_cast<char>(c))) {
            buffer.push_back(static_cast<char>(c));
          } else if (c < 0 || c == '/' || c == '?' || c == '#' || (esp && c == '\\')) {
            if (!buffer.empty()) {
              std::uint32_t puerto = 0;
              for (char d : buffer) {
                puerto = puerto * 10 + static_cast<std::uint32_t>(d - '0');
                // Checked at each digit, so a long run can't overflow. Leading zeros add nothing:
                // "0443" gives 443.
                if (puerto > 65535) return std::nullopt;
              }
              if (puerto_por_defecto(u_.esquema_) == puerto) u_.puerto_.reset();
              else u_.puerto_ = static_cast<std::uint16_t>(puerto);
              buffer.clear();
            }
            reprocesar_en(Estado::InicioRuta);
          } else {
            return std::nullopt;
          }
          break;
        case Estado::InicioRuta:
          // A special address passes through Ruta even without a path and so gets at least "/";
          // another one may keep an empty path.
          if (esp) {
            estado = Estado::Ruta;
            if (c != '/' && c != '\\') --p;
          } else if (c == '?') {
            empezar_consulta();
          } else if (c == '#') {
            empezar_fragmento();
          } else if (c >= 0) {
            estado = Estado::Ruta;
            if (c != '/') --p;
          }
          break;
        case Estado::Ruta: {
          const bool barra = c == '/' || (esp && c == '\\');
          if (c < 0 || barra || c == '?' || c == '#') {
            // The test runs on the encoded segment. That works because the path set leaves "%"
            // alone, so "%2e" arrives here unchanged.
            if (dos_puntos(buffer)) {
              if (!ruta.empty()) ruta.pop_back();
              // A dot segment at the end leaves an empty segment behind, for the final slash: ".."
              // against "/b/c/d" gives "/b/".
              if (!barra) ruta.emplace_back();
            } else if (punto(buffer)) {
              if (!barra) ruta.emplace_back();
            } else {
              ruta.push_back(std::move(buffer));
            }
            buffer.clear();
            if (c == '?') {
              empezar_consulta();
            } else if (c == '#') {
              empezar_fragmento();
            }
          } else {
            codificar(static_cast<char>(c), Conjunto::Ruta, buffer);
          }
          break;
        }
        case Estado::RutaOpaca:
          if (c == '?') {
            empezar_consulta();
          } else if (c == '#') {
            empezar_fragmento();
          } else if (c >= 0) {
            codificar(static_cast<char>(c), Conjunto::C0, u_.ruta_);
          }
          break;
        case Estado::Consulta:
          if (c < 0 || c == '#') {
            // The special set also holds the apostrophe: "b'" becomes "b%27" under http and stays
            // as it is under foo.
            const Conjunto conjunto = esp ? Conjunto::ConsultaEspecial : Conjunto::Consulta;
            for (char b : buffer) codificar(b, conjunto, *u_.consulta_);
            buffer.clear();
            if (c == '#') {
              empezar_fragmento();
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;
        case Estado::Fragmento:
          if (c >= 0) codificar(static_cast<char>(c), Conjunto::Fragmento, *u_.fragmento_);
          break;
      }
      // Checked after the step, because a state that stepped back at the end of the input needs
      // another pass.
      if (p >= n) break;
    }
    // An opaque path was written straight into ruta_ and must not be rebuilt from the empty
    // segment list.
    if (!u_.ruta_opaca_) {
      u_.ruta_.clear();
      // A path that would read as an authority ("//x") keeps "/." before it.
      if (!u_.host_ && ruta.size() > 1 && ruta[0].empty()) u_.ruta_ = "/.";
      for (const std::string& s : ruta) {
        u_.ruta_.push_back('/');
        u_.ruta_ += s;
      }
    }
    u_.armar();
    return std::move(u_);
  }

 private:
  void copiar_autoridad_de_base() {
    u_.usuario_ = base_->usuario_;
    u_.clave_ = base_->clave_;
    u_.host_ = base_->host_;
    u_.puerto_ = base_->puerto_;
  }

  std::vector<std::string> segmentos_de_base() const {
    std::vector<std::string> ruta;
    std::string_view r = base_->ruta_;
    // Takes off the "/." that leer() puts before a path such as "//p"; otherwise it would come
    // back as a segment of its own.
    if (r.starts_with("/.") && !base_->host_ && r.size() > 2 && r[2] == '/') r.remove_prefix(2);
    // "/a/b/" gives "a", "b" and "", the last one standing for the final slash.
    while (!r.empty()) {
      r.remove_prefix(1);  // the "/"
      const auto fin = r.find('/');
      ruta.emplace_back(r.substr(0, fin));
      if (fin == std::string_view::npos) break;
      r.remove_prefix(fin);
    }
    return ruta;
  }

  std::string in_;
  const Url* base_;
  Url u_;
  bool esp_ = false;  // whether u_'s scheme is special, kept as the scheme changes
};

std::optional<Url> Url::parsear(std::string_view texto, const Url* base) {
  return Lector(preparar(texto), base).leer();
}

// Joins the components as they are, so they have to be encoded by now. A query or fragment that is
// present but empty still writes its "?" or "#".
void Url::armar() {
  href_.clear();
  href_.reserve(esquema_.size() + (host_ ? host_->size() : 0) + ruta_.size() + 16);
  href_ += esquema_;
  href_.push_back(':');
  if (host_) {
    href_ += "//";
    if (!usuario_.empty() || !clave_.empty()) {
      href_ += usuario_;
      if (!clave_.empty()) href_ += ":" + clave_;
      href_.push_back('@');
    }
    href_ += *host_;
    if (puerto_) href_ += ":" + std::to_string(*puerto_);
  }
  href_ += ruta_;
  if (consulta_) href_ += "?" + *consulta_;
  if (fragmento_) href_ += "#" + *fragmento_;
}

// The text is stored without encoding it; std::nullopt removes the query together with its "?".
void Url::poner_consulta(std::optional<std::string> consulta) {
  consulta_ = std::move(consulta);
  armar();
}

void Url::poner_fragmento(std::optional<std::string> fragmento) {
  fragmento_ = std::move(fragmento);
  armar();
}

// A parsed address shows its port here only when it isn't the scheme's default, as the parser
// leaves that one unset.
std::string Url::origen() const {
  if (!especial() || !host_) return "null";
  std::string o = esquema_ + "://" + *host_;
  if (puerto_) o += ":" + std::to_string(*puerto_);
  return o;
}

}  // namespace foreign_url
