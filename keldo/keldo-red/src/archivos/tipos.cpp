#include "keldo_red/tipos.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace keldo_red::tipos {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kTexto = "text/plain; charset=utf-8";
constexpr std::string_view kJs = "text/javascript; charset=utf-8";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kJpeg = "image/jpeg";
constexpr std::string_view kOgg = "audio/ogg";
constexpr std::string_view kOctetos = "application/octet-stream";

constexpr std::array<Extension, 43> kTabla{{
    {"html", kHtml},
    {"htm", kHtml},
    {"css", "text/css; charset=utf-8"},
    {"js", kJs},
    {"mjs", kJs},
    {"txt", kTexto},
    {"md", kTexto},
    {"csv", "text/csv; charset=utf-8"},
    {"vtt", "text/vtt; charset=utf-8"},
    {"json", kJson},
    {"map", kJson},
    {"xml", "application/xml"},
    {"rss", "application/rss+xml"},
    {"atom", "application/atom+xml"},
    {"webmanifest", "application/manifest+json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", kJpeg},
    {"jpeg", kJpeg},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"jxl", "image/jxl"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"wasm", "application/wasm"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mkv", "video/x-matroska"},
    {"mp3", "audio/mpeg"},
    {"ogg", kOgg},
    {"oga", kOgg},
    {"opus", "audio/opus"},
    {"flac", "audio/flac"},
    {"wav", "audio/wav"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"zst", "application/zstd"},
    {"tar", "application/x-tar"},
}};

// The table's places in the order of their extensions, for a binary search.
constexpr auto kOrden = [] {
  std::array<uint8_t, kTabla.size()> o{};
  for (size_t i = 0; i < o.size(); ++i) o[i] = static_cast<uint8_t>(i);
  std::sort(o.begin(), o.end(), [](uint8_t a, uint8_t b) { return kTabla[a].extension < kTabla[b].extension; });
  return o;
}();

constexpr size_t kExtensionMasLarga = 12;
static_assert(std::all_of(kTabla.begin(), kTabla.end(),
                          [](const Extension& e) { return !e.extension.empty() && e.extension.size() <= kExtensionMasLarga; }));

constexpr std::array<std::string_view, 9> kNombresDeTexto{
    "README", "NOTICE", "LICENSE", "COPYING", "AUTHORS", "CHANGELOG", "LICENSE-MIT", "CONTRIBUTORS", "LICENSE-APACHE"};

constexpr std::array<std::string_view, 6> kPrefijosComprimibles{
    "application/json",    "application/xml",        "application/rss+xml",
    "application/atom+xml", "application/javascript", "application/manifest+json"};

constexpr std::array<std::string_view, 4> kExactosComprimibles{"image/svg+xml", "application/wasm", "font/ttf",
                                                               "font/otf"};

template <class Lista>
bool contiene(const Lista& lista, std::string_view x) {
  return std::find(lista.begin(), lista.end(), x) != lista.end();
}

}  // namespace

std::span<const Extension> tabla() { return kTabla; }

std::string_view tipo_de(std::string_view nombre) {
  const std::string_view ultimo = nombre.substr(nombre.rfind('/') + 1);  // npos + 1 == 0
  const size_t punto = ultimo.rfind('.');
  if (punto == std::string_view::npos) return contiene(kNombresDeTexto, ultimo) ? kTexto : kOctetos;  // no name there has a dot
  if (punto + 1 == ultimo.size()) return kOctetos;
  const std::string_view extension = ultimo.substr(punto + 1);
  char baja[kExtensionMasLarga];
  if (extension.size() > sizeof baja) return kOctetos;
  for (size_t i = 0; i < extension.size(); ++i) {
    const char c = extension[i];
    baja[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view buscada(baja, extension.size());
  const auto it = std::lower_bound(kOrden.begin(), kOrden.end(), buscada,
                                   [](uint8_t i, std::string_view x) { return kTabla[i].extension < x; });
  return it != kOrden.end() && kTabla[*it].extension == buscada ? kTabla[*it].tipo : kOctetos;
}

bool comprimible(std::string_view tipo) {
  if (tipo.starts_with("text/")) return true;
  for (std::string_view prefijo : kPrefijosComprimibles)
    if (tipo.starts_with(prefijo)) return true;
  return contiene(kExactosComprimibles, tipo);
}

}  // namespace keldo_red::tipos
