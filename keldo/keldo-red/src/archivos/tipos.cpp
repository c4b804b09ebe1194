/*
 * Maps a file name to its Content-Type and tells which types are worth compressing. `kTabla` is
 * the one list of extensions; from it `kClaves` is built at compile time as a sorted index of
 * integer keys. `tipo_de` builds the same key while scanning the name backwards, so the usual
 * lookup compares integers and no strings. Long extensions and names without a dot take separate
 * paths.
 */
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

// Extensions must be written in lower case, because the name is lowered before it is compared. Row
// order does not matter to the search, as `kClaves` is sorted apart.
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

// Extensions of up to eight bytes as numbers, in order, for a binary search of integers.
constexpr uint64_t clave(std::string_view extension) {
  // The first character ends up highest: "js" is 0x6a73. A ninth byte would push the first one
  // out, hence the limit of eight.
  uint64_t k = 0;
  for (const char c : extension) k = k << 8 | static_cast<unsigned char>(c);
  return k;
}
struct Clave {
  uint64_t clave;
  // One byte, so the table can have at most 256 rows.
  uint8_t lugar;  // in kTabla
};
// Extensions over eight bytes, such as "webmanifest", get the largest key and sort last; `tipo_de`
// finds those by comparing text in `kTabla`.
constexpr auto kClaves = [] {
  std::array<Clave, kTabla.size()> c{};
  for (size_t i = 0; i < c.size(); ++i)
    c[i] = {kTabla[i].extension.size() <= 8 ? clave(kTabla[i].extension) : UINT64_MAX, static_cast<uint8_t>(i)};
  std::sort(c.begin(), c.end(), [](const Clave& a, const Clave& b) { return a.clave < b.clave; });
  return c;
}();

// Also the size of the buffer in `tipo_de`; a longer extension in the table could never be found,
// so the assertion below refuses it.
constexpr size_t kExtensionMasLarga = 12;
static_assert(std::all_of(kTabla.begin(), kTabla.end(),
                          [](const Extension& e) { return !e.extension.empty() && e.extension.size() <= kExtensionMasLarga; }));

// Compared whole and with case: "README" is text, "readme" is not.
constexpr std::array<std::string_view, 9> kNombresDeTexto{
    "README", "NOTICE", "LICENSE", "COPYING", "AUTHORS", "CHANGELOG", "LICENSE-MIT", "CONTRIBUTORS", "LICENSE-APACHE"};

// Matched as prefixes, so a parameter after the type, such as a charset, does not matter.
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
  // One scan back from the end to the last segment's last dot, the extension's key made on the way.
  size_t i = nombre.size();
  // For "foto.JPG" the scan meets g, p, j and puts them at bits 0, 8 and 16, giving 0x6a7067, the
  // same as `clave("jpg")`.
  uint64_t k = 0;
  size_t largo = 0;
  for (; i > 0; --i) {
    char c = nombre[i - 1];
    if (c == '.' || c == '/') break;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Past eight characters the shift would reach 64 bits, which is undefined; the count goes on
    // so that the length is still known.
    if (largo < 8) k |= uint64_t{static_cast<unsigned char>(c)} << (8 * largo);
    ++largo;
  }
  // The scan stopped at a slash or at the start, so the last segment has no dot and its whole name
  // decides.
  if (i == 0 || nombre[i - 1] == '/') return contiene(kNombresDeTexto, nombre.substr(i)) ? kTexto : kOctetos;  // no name there has a dot
  // A name ending in a dot has an empty extension.
  if (largo == 0 || largo > kExtensionMasLarga) return kOctetos;
  // Here `k` holds just the last eight characters, so the whole extension is lowered again and
  // compared as text. `i` is the index just after the dot.
  if (largo > 8) {
    char baja[kExtensionMasLarga];
    for (size_t j = 0; j < largo; ++j) {
      const char c = nombre[i + j];
      baja[j] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view buscada(baja, largo);
    for (const Extension& e : kTabla)
      if (e.extension == buscada) return e.tipo;
    return kOctetos;
  }
  // The last byte went lowest, as `clave` puts it: `k` is the lowered extension's key.
  const auto it = std::lower_bound(kClaves.begin(), kClaves.end(), k, [](const Clave& c, uint64_t x) { return c.clave < x; });
  // `lower_bound` gives the first key not below `k`, which may be another extension's or the end,
  // so equality is checked too.
  return it != kClaves.end() && it->clave == k ? kTabla[it->lugar].tipo : kOctetos;
}

// Expects the type in lower case. Formats not listed, such as PNG, JPEG or zip, give false.
bool comprimible(std::string_view tipo) {
  if (tipo.starts_with("text/")) return true;
  for (std::string_view prefijo : kPrefijosComprimibles)
    if (tipo.starts_with(prefijo)) return true;
  return contiene(kExactosComprimibles, tipo);
}

}  // namespace keldo_red::tipos
