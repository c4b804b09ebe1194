#include "keldo_cli/control.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "pedido.hpp"

namespace keldo::control {

namespace {

using nlohmann::json;

// Elements that are not [text, text] pairs are skipped.
Pares pares_de(const json& pedido) {
  Pares pares;
  if (!pedido.is_object()) return pares;
  auto it = pedido.find("headers");
  if (it == pedido.end() || !it->is_array()) return pares;
  for (const auto& par : *it)
    if (par.is_array() && par.size() >= 2 && par[0].is_string() && par[1].is_string())
      pares.emplace_back(par[0].get<std::string>(), par[1].get<std::string>());
  return pares;
}

// nlohmann's own document builder, except that strings are moved out of the reader's buffer.
class Armador final : public json::json_sax_t {
 public:
  json raiz;
  std::string fallo;
  std::vector<std::string_view> largos;  // what the marks stand for, in order

  bool null() override { return poner(nullptr); }
  bool boolean(bool v) override { return poner(v); }
  bool number_integer(number_integer_t v) override { return poner(v); }
  bool number_unsigned(number_unsigned_t v) override { return poner(v); }
  bool number_float(number_float_t v, const string_t&) override { return poner(v); }
  bool string(string_t& v) override {
    if (v.size() == 1 && v[0] == '\0' && siguiente_ < largos.size()) return poner(std::string(largos[siguiente_++]));
    return poner(std::move(v));
  }
  bool binary(binary_t& v) override { return poner(json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return abrir(json::object()); }
  bool key(string_t& v) override {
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
  bool poner(json v) {
    colocar(std::move(v));
    return true;
  }
  // Where the value went; pointers stay valid since only the innermost container grows.
  json* colocar(json v) {
    if (pila_.empty()) {
      raiz = std::move(v);
      return &raiz;
    }
    json& arriba = *pila_.back();
    if (arriba.is_array()) {
      arriba.push_back(std::move(v));
      return &arriba.back();
    }
    json& lugar = arriba[clave_];  // a repeated key keeps its last value, as nlohmann's does
    lugar = std::move(v);
    return &lugar;
  }
  bool abrir(json vacio) {
    pila_.push_back(colocar(std::move(vacio)));
    return true;
  }
  bool cerrar() {
    pila_.pop_back();
    return true;
  }
  std::vector<json*> pila_;
  std::string clave_;
  std::size_t siguiente_ = 0;
};

// A plain string value this long (a blob's text) is kept from the JSON reader, whose buffer
// grows by doubling and would hold several times the text at its peak; it is copied once, at
// its size, in place of the mark that the reader sees instead: an escaped NUL, refused as
// ambiguous when the line holds one of its own.
constexpr std::size_t kTextoLargo = std::size_t{64} << 10;
constexpr std::string_view kMarca = "\\u0000";

// The line with its long plain string values replaced by marks (`largos` gets them in order);
// empty when there is none to replace.
std::string apartar_largos(std::string_view linea, std::vector<std::string_view>& largos) {
  if (linea.size() < kTextoLargo || linea.find(kMarca) != std::string_view::npos) return {};
  auto plano = [](std::string_view t) {
    return std::none_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }) &&
           base::utf8_valido(t);
  };
  std::string corto;
  std::size_t copiado = 0;
  for (std::size_t i = 0; i < linea.size(); ++i) {
    if (linea[i] != '"') continue;
    const std::size_t inicio = i + 1;
    bool escapado = false;
    for (++i; i < linea.size() && linea[i] != '"'; ++i)
      if (linea[i] == '\\') {
        escapado = true;
        ++i;
      }
    if (i >= linea.size()) break;
    const std::string_view texto = linea.substr(inicio, i - inicio);
    if (escapado || texto.size() < kTextoLargo) continue;
    std::size_t j = i + 1;
    while (j < linea.size() && (linea[j] == ' ' || linea[j] == '\t' || linea[j] == '\r' || linea[j] == '\n')) ++j;
    if ((j < linea.size() && linea[j] == ':') || !plano(texto)) continue;  // a key, or for the reader to refuse
    corto.append(linea.substr(copiado, inicio - copiado)).append(kMarca);
    copiado = i;
    largos.push_back(texto);
  }
  if (largos.empty()) return {};
  corto.append(linea.substr(copiado));
  return corto;
}

}  // namespace

base::Resultado<json, std::string> leer_pedido(std::string_view linea) {
  Armador armador;
  const std::string corto = apartar_largos(linea, armador.largos);
  if (!corto.empty()) linea = corto;
  if (!json::sax_parse(linea.begin(), linea.end(), &armador)) return base::fallo(std::move(armador.fallo));
  return std::move(armador.raiz);
}

// The trees with a current publication, in the store's order.
json Control::arboles() const {
  auto lista = json::array();
  if (!almacen) return lista;
  for (const auto& arbol : almacen->arboles()) {
    auto vigente = almacen->vigente(arbol);
    lista.push_back({{"current", vigente ? json(vigente->hash.hex()) : json(nullptr)}, {"tree", arbol}});
  }
  return lista;
}

json Control::estado() const {
  auto vista = servidor->vista();
  auto sitios = json::array();
  for (const auto& sitio : vista->config().sites)
    sitios.push_back({{"names", sitio.names}, {"routes", sitio.routes.size()}});
  auto certificados = json::array();
  for (const auto& c : servidor->certificados())
    certificados.push_back({{"expires", c.expira ? json(*c.expira) : json(nullptr)}, {"name", c.nombre},
                            {"source", c.origen}});
  return {{"certificates", std::move(certificados)},
          {"listening", servidor->escuchas()},
          {"log_lines_lost", vista->lineas_perdidas()},
          {"sites", std::move(sitios)},
          {"trees", arboles()},
          {"version", vista->version()}};
}

json Control::recargar() const {
  auto config = leer_config(ruta_config);
  if (!config) return {{"errors", json::array({config.error()})}};
  auto version = servidor->recargar(*config);
  if (!version) return {{"errors", version.error()}};
  if (almacen) almacen->autorizar(config->trees);
  return {{"ok", true}, {"version", *version}};
}

json Control::atender_pedido(const json& pedido) const {
  const std::string tipo(texto_de(pedido, "do"));
  if (tipo == "status") return estado();
  if (tipo == "reload") return recargar();
  if (tipo == "explain") {
    auto vista = servidor->vista();
    auto mundo = vista->mundo();
    return explicar_con(vista->config(), *mundo, texto_de(pedido, "url", "/"), pares_de(pedido));
  }
  if (es_de_almacen(tipo)) return almacen ? atender_almacen(*almacen, tipo, pedido) : error(kSinAlmacen);
  return error("pedido desconocido «" + tipo + "»");
}

json Control::atender_pedido(const json& pedido, std::optional<keldo_arbol::almacen::Lote>& subida) const {
  if (almacen && texto_de(pedido, "do") == "blob") {
    if (!subida) subida.emplace(*almacen);
    return poner_en_lote(*almacen, *subida, pedido);
  }
  if (subida) {
    auto asentado = subida->asentar();
    subida.reset();
    if (!asentado) return error(base::mensaje(asentado.error()));
  }
  return atender_pedido(pedido);
}

json Control::atender_linea(std::string_view linea) const {
  auto pedido = leer_pedido(linea);
  if (!pedido) return error(pedido.error());
  return atender_pedido(*pedido);
}

}  // namespace keldo::control
