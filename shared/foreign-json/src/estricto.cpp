/*
 * Builds the document from nlohmann's parse events instead of letting the library build it, so
 * that a repeated name or excess depth can stop the read midway. Every value passes through
 * colocar, which hangs it on the innermost open container; key() must have stored the member name
 * just before. A handler that returns false ends the parse, and leer_estricto then returns the
 * text left in fallo.
 */
#include "foreign_json/estricto.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace foreign_json {

namespace {

using nlohmann::json;

// Deeper documents are refused: the finished value is destroyed recursively.
constexpr std::size_t kProfundidadMaxima = 512;

// nlohmann's document builder, with the keys seen in each open object remembered.
class Armador final : public json::json_sax_t {
 public:
  json raiz;
  std::string fallo;

  bool null() override { return poner(nullptr); }
  bool boolean(bool v) override { return poner(v); }
  bool number_integer(number_integer_t v) override { return poner(v); }
  bool number_unsigned(number_unsigned_t v) override { return poner(v); }
  bool number_float(number_float_t v, const string_t&) override { return poner(v); }
  bool string(string_t& v) override { return poner(std::move(v)); }
  bool binary(binary_t& v) override { return poner(json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return abrir(json::object()); }
  bool key(string_t& v) override {
    // The insert copies v, so the name is still whole for the message and for the move into
    // clave_.
    if (!abiertos_.back().claves.insert(v).second) {
      fallo = "json: duplicate key \"" + v + "\"";
      return false;
    }
    clave_ = std::move(v);
    return true;
  }
  bool end_object() override { return cerrar(); }
  bool start_array(std::size_t) override { return abrir(json::array()); }
  bool end_array() override { return cerrar(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    fallo = std::string("json: ") + e.what();
    return false;
  }

 private:
  // Points into the tree under raiz and owns nothing, so raiz may be moved out only once parsing
  // is over.
  struct Abierto {
    json* valor;
    std::set<std::string, std::less<>> claves;
  };

  bool poner(json v) {
    colocar(std::move(v));
    return true;
  }
  // Where the value went; pointers stay valid since only the innermost container grows.
  json* colocar(json v) {
    if (abiertos_.empty()) {
      raiz = std::move(v);
      return &raiz;
    }
    json& arriba = *abiertos_.back().valor;
    if (arriba.is_array()) {
      arriba.push_back(std::move(v));
      return &arriba.back();
    }
    json& lugar = arriba[clave_];
    lugar = std::move(v);
    return &lugar;
  }
  bool abrir(json vacio) {
    // Counts the containers already open: 512 levels pass, and the 513th is refused before it is
    // placed.
    if (abiertos_.size() >= kProfundidadMaxima) {
      fallo = "json: nested too deeply";
      return false;
    }
    // colocar runs before the push, while the parent is still the last entry.
    abiertos_.push_back({colocar(std::move(vacio)), {}});
    return true;
  }
  bool cerrar() {
    abiertos_.pop_back();
    return true;
  }
  std::vector<Abierto> abiertos_;
  // Nested objects may overwrite this, since the outer name was used when the nested object was
  // placed.
  std::string clave_;
};

}  // namespace

base::Resultado<json, std::string> leer_estricto(std::string_view texto) {
  Armador armador;
  if (!json::sax_parse(texto.begin(), texto.end(), &armador)) return base::fallo(std::move(armador.fallo));
  return std::move(armador.raiz);
}

}  // namespace foreign_json
