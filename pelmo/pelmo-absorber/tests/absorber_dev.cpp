// The crawler from the command line, for the tests that drive it against local sites and for
// the URL benchmark.
//   absorber-dev crawl URL [--wait-ms N] [--max-files N] [--render] [--chrome P] [--env-proxy]
//                          [--external-assets] [--timeout-ms N] [--max-file-bytes N] [--render-limit-ms N]
//                          [--bodies]
//       crawls (start address, sitemaps, queue) and prints one JSON object: the report's crawl
//       fields (messages in en-US), `redirecciones`, and `bajados` as [{key, url, tipo, bytes, local}]
//       (each also with `leido`, the size read back, and `en_disco`; `cuerpo` with --bodies)
//   absorber-dev url
//       reads "BASE<TAB>REF" lines and prints each resolution, or "error"
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/utf8.hpp"
#include "pelmo_absorber/absorber.hpp"

namespace {

using nlohmann::json;
using pelmo_absorber::Absorber;
using pelmo_absorber::Opciones;

int uso() {
  std::cerr << "usage: absorber-dev crawl URL [--wait-ms N] [--max-files N] [--render] [--chrome P] [--env-proxy] "
               "[--external-assets] [--timeout-ms N] [--max-file-bytes N] [--render-limit-ms N] [--bodies] | url\n";
  return 2;
}

json mensajes(const std::vector<std::pair<std::string, pelmo_core::Mensaje>>& lista) {
  json j = json::array();
  for (const auto& [url, m] : lista) j.push_back({url, m.en("en-US")});
  return j;
}

int crawl(int argc, char** argv) {
  if (argc < 3) return uso();
  auto inicio = foreign_url::Url::parsear(argv[2]);
  if (!inicio) {
    std::cerr << "absorber-dev: not a URL: " << argv[2] << "\n";
    return 2;
  }
  Opciones o;
  bool render = false, cuerpos = false;
  std::optional<std::uint64_t> limite_render;
  std::optional<std::string> chrome;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    auto numero = [&]() -> std::uint64_t {
      if (i + 1 >= argc) std::exit(uso());
      return std::stoull(argv[++i]);
    };
    if (a == "--wait-ms") o.espera = std::chrono::milliseconds(numero());
    else if (a == "--max-files") o.max_archivos = numero();
    else if (a == "--timeout-ms") o.limite_por_pedido = std::chrono::milliseconds(numero());
    else if (a == "--max-file-bytes") o.max_por_archivo = numero();
    else if (a == "--render-limit-ms") limite_render = numero();
    else if (a == "--bodies") cuerpos = true;
    else if (a == "--render") render = true;
    else if (a == "--chrome" && i + 1 < argc) chrome = argv[++i];
    else if (a == "--env-proxy") o.proxy_del_entorno = true;
    else if (a == "--external-assets") o.recursos_ajenos = true;
    else return uso();
  }
  if (chrome) o.render = pelmo_absorber::Render{*chrome};
  else if (render) o.render = pelmo_absorber::Render::del_sistema();
  if ((render || chrome) && !o.render) {
    std::cerr << "absorber-dev: no browser found\n";
    return 1;
  }
  if (limite_render && o.render) o.render->limite = std::chrono::milliseconds(*limite_render);
  auto a = Absorber::nuevo(*inicio, o);
  if (!a) {
    std::cerr << "absorber-dev: " << a.error().en("en-US") << "\n";
    return 1;
  }
  Absorber& ab = *a;
  ab.encolar(*inicio, pelmo_absorber::Tipo::Pagina);
  ab.sitemaps();
  ab.correr();
  const auto& inf = ab.informe;
  json j;
  j["fallidos"] = mensajes(inf.fallidos);
  j["sin_render"] = mensajes(inf.sin_render);
  j["de_sitemaps"] = inf.de_sitemaps;
  j["renderizadas"] = inf.renderizadas;
  j["dominios_ajenos"] = inf.dominios_ajenos;
  j["tope"] = inf.tope;
  j["redirecciones"] = ab.redirecciones;
  j["temporal"] = ab.temporal ? json(ab.temporal->string()) : json(nullptr);
  json bajados = json::array();
  for (const auto& [clave, b] : ab.bajados) {
    json e = {{"key", clave}, {"url", b.url.texto()}, {"tipo", b.tipo}, {"bytes", b.cuerpo.size()}, {"local", ab.ruta_de(b)}};
    // Spilled bodies are read back, so a test can check that they came back whole.
    auto bytes = b.cuerpo.leer();
    e["leido"] = bytes ? json(bytes->size()) : json(bytes.error());
    e["en_disco"] = b.cuerpo.en_disco();
    if (cuerpos && bytes) e["cuerpo"] = base::utf8_reparado(*bytes);
    bajados.push_back(std::move(e));
  }
  j["bajados"] = std::move(bajados);
  std::cout << j.dump() << "\n";
  return 0;
}

int url() {
  std::string linea, salida;
  std::ios::sync_with_stdio(false);
  while (std::getline(std::cin, linea)) {
    const auto tab = linea.find('\t');
    std::optional<foreign_url::Url> u;
    if (tab != std::string::npos)
      if (auto b = foreign_url::Url::parsear(std::string_view(linea).substr(0, tab)))
        u = b->unir(std::string_view(linea).substr(tab + 1));
    salida += u ? u->texto() : "error";
    salida.push_back('\n');
    if (salida.size() > (1 << 16)) {
      std::cout << salida;
      salida.clear();
    }
  }
  std::cout << salida;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "crawl") == 0) return crawl(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], "url") == 0) return url();
  return uso();
}
