// The tintox side of imagenes.sh: each image file given is narrowed to WIDTH pixels by
// `tintox_render::variantes::reducir` and written beside it as "<file>.tintox.<ext>".
// Usage: reducir_imagenes WIDTH FILE...; prints the images per second of the whole run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tintox_render/variantes.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: reducir_imagenes WIDTH FILE...\n");
    return 2;
  }
  const auto ancho = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const auto inicio = std::chrono::steady_clock::now();
  for (int i = 2; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    const auto r = tintox_render::variantes::reducir(base::vista(bytes), ancho);
    if (!r) {
      std::fprintf(stderr, "%s: no variant\n", argv[i]);
      return 1;
    }
    std::ofstream(std::string(argv[i]) + ".tintox." + r->extension, std::ios::binary)
        .write(reinterpret_cast<const char*>(r->bytes.data()), static_cast<std::streamsize>(r->bytes.size()));
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  std::printf("%.2f\n", (argc - 2) / s);
  return 0;
}
