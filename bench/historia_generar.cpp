// Builds the same history twice for history-vs-git.sh: N commits of a 100-file site recorded
// in the history directory H through the panel's own view, and the same commits as a
// `git fast-import` stream on standard output. Commit i rewrites one page (round robin); every
// tenth commit also rewrites "seccion3/objetivo.md", the file whose history is then read.
//                                         historia_generar H SITE N > stream
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "dorsk_core/identity.hpp"
#include "dorsk_vista/commit.hpp"

namespace {

void escribir(const std::filesystem::path& sitio, const std::string& ruta, const std::string& contenido, std::string& flujo) {
  std::filesystem::create_directories((sitio / ruta).parent_path());
  std::ofstream(sitio / ruta, std::ios::binary | std::ios::trunc) << contenido;
  flujo += "M 100644 inline " + ruta + "\ndata " + std::to_string(contenido.size()) + "\n" + contenido + "\n";
}

std::string pagina(int n, int version) {
  return "+++\ntitle = \"Página " + std::to_string(n) + "\"\n+++\nVersión " + std::to_string(version) + "\n" +
         std::string(2000, static_cast<char>('a' + (n + version) % 26)) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "uso: historia_generar H SITE N\n";
    return 2;
  }
  const std::filesystem::path h = argv[1], sitio = argv[2];
  const int n = std::stoi(argv[3]);
  auto repo = dorsk_vista::base::abrir(h);
  if (!repo) {
    std::cerr << dorsk_vista::error::mensaje(repo.error()) << "\n";
    return 1;
  }
  const auto par = dorsk_core::identity::Keypair::generate();
  for (int i = 0; i < n; ++i) {
    std::string flujo;
    if (i == 0) {
      for (int p = 0; p < 100; ++p)
        escribir(sitio, "seccion" + std::to_string(p % 10) + "/pagina" + std::to_string(p) + ".md", pagina(p, 0), flujo);
    } else {
      const int p = i % 100;
      escribir(sitio, "seccion" + std::to_string(p % 10) + "/pagina" + std::to_string(p) + ".md", pagina(p, i), flujo);
    }
    if (i % 10 == 0) escribir(sitio, "seccion3/objetivo.md", pagina(-1, i), flujo);
    const std::string mensaje = "cambio " + std::to_string(i);
    auto v = dorsk_vista::commit::versionar_con(*repo, par, sitio, mensaje);
    if (!v) {
      std::cerr << dorsk_vista::error::mensaje(v.error()) << "\n";
      return 1;
    }
    std::cout << "commit refs/heads/main\nmark :" << i + 1 << "\ncommitter bench <bench@localhost> " << 1700000000 + i
              << " +0000\ndata " << mensaje.size() << "\n" << mensaje << "\n";
    if (i > 0) std::cout << "from :" << i << "\n";
    std::cout << flujo << "\n";
  }
  return 0;
}
