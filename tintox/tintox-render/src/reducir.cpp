// libvips does the decoding, resizing and encoding; this file holds the choices.
#include <vips/vips.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "cabecera.hpp"
#include "foreign_exif/exif.hpp"
#include "tintox_render/variantes.hpp"

namespace tintox_render::variantes {

namespace {

constexpr int CALIDAD_JPEG = 82;

bool iniciar_vips() {
  static const bool listo = [] {
    if (VIPS_INIT("tintox")) return false;
    // A damaged image is an answer ("no variant"), not something to print on every build.
    g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
                      nullptr);
    // Debian's libvips also loads PDF, SVG and, through ImageMagick, dozens of formats
    // nobody audits for hostile input; only the loaders named below may run.
    vips_block_untrusted_set(TRUE);
    // The operation cache would keep a load of the caller's buffer alive after the call and
    // could hand it back for another buffer at the same address.
    vips_cache_set_max(0);
    // Debian's libvips aborts the process (an assertion in its thread pool) when one worker
    // fails on damaged data while another asks for work; one worker per pipeline cannot race.
    vips_concurrency_set(1);
    return true;
  }();
  return listo;
}

// Owns one reference; every libvips step hands back a new image or fails.
class Imagen {
 public:
  Imagen() = default;
  explicit Imagen(VipsImage* p) : p_(p) {}
  Imagen(Imagen&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Imagen& operator=(Imagen&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Imagen() {
    if (p_) g_object_unref(p_);
  }
  VipsImage* get() const { return p_; }
  VipsImage** salida() { return &p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  VipsImage* p_ = nullptr;
};

struct Bufer {
  void* datos = nullptr;
  std::size_t largo = 0;
  ~Bufer() { g_free(datos); }
  base::Bytes bytes() const {
    const auto* b = static_cast<const std::uint8_t*>(datos);
    return base::Bytes(b, b + largo);
  }
};

// Every step below returns false and leaves `img` as it was when libvips refuses.
bool paso(Imagen& img, int codigo, Imagen&& nueva) {
  if (codigo != 0) {
    vips_error_clear();
    return false;
  }
  img = std::move(nueva);
  return true;
}

bool extraer(Imagen& img, int primera, int n) {
  Imagen o;
  return paso(img, vips_extract_band(img.get(), o.salida(), primera, "n", n, nullptr), std::move(o));
}

// 8-bit samples: 16-bit ones are scaled down (65535 becomes 255), never clamped.
bool a_ocho_bits(Imagen& img) {
  if (vips_image_get_format(img.get()) == VIPS_FORMAT_UCHAR) return true;
  if (vips_image_get_format(img.get()) == VIPS_FORMAT_USHORT) {
    Imagen o;
    if (!paso(img, vips_rshift_const1(img.get(), o.salida(), 8, nullptr), std::move(o))) return false;
  }
  Imagen o;
  return paso(img, vips_cast_uchar(img.get(), o.salida(), nullptr), std::move(o));
}

// Colour bands as RGB, keeping an alpha band when `con_alfa`.
bool a_rgb(Imagen& img, bool tiene_alfa, bool con_alfa) {
  const int bandas = vips_image_get_bands(img.get());
  const int color = bandas - (tiene_alfa ? 1 : 0);
  if (color == 1) {
    Imagen gris;
    if (vips_extract_band(img.get(), gris.salida(), 0, nullptr)) return vips_error_clear(), false;
    VipsImage* partes[4] = {gris.get(), gris.get(), gris.get(), nullptr};
    Imagen alfa;
    if (con_alfa && tiene_alfa) {
      if (vips_extract_band(img.get(), alfa.salida(), 1, nullptr)) return vips_error_clear(), false;
      partes[3] = alfa.get();
    }
    Imagen o;
    return paso(img, vips_bandjoin(partes, o.salida(), partes[3] ? 4 : 3, nullptr), std::move(o));
  }
  if (color != 3) return false;
  if (tiene_alfa && !con_alfa) return extraer(img, 0, 3);
  return true;
}

bool con_interpretacion_srgb(Imagen& img) {
  Imagen o;
  return paso(img, vips_copy(img.get(), o.salida(), "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), std::move(o));
}

// libvips caps the Lanczos kernel's width, which grows with the factor: a reduction
// beyond this factor (a 1000-pixel line to 1 pixel) is done in Lanczos steps.
constexpr double FACTOR_MAXIMO = 256;

bool reducir_por(Imagen& img, double h, double v) {
  Imagen o;
  return paso(img, vips_reduce(img.get(), o.salida(), h, v, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr),
              std::move(o));
}

bool redimensionar(Imagen& img, std::uint32_t ancho, std::uint32_t alto) {
  for (;;) {
    const double h = double(vips_image_get_width(img.get())) / ancho;
    const double v = double(vips_image_get_height(img.get())) / alto;
    if (h <= FACTOR_MAXIMO && v <= FACTOR_MAXIMO) {
      if (!reducir_por(img, h, v)) return false;
      break;
    }
    if (!reducir_por(img, std::min(h, FACTOR_MAXIMO), std::min(v, FACTOR_MAXIMO))) return false;
  }
  // The reducer rounds its output size; a pixel off is cut or repeated at the edge.
  if (vips_image_get_width(img.get()) == int(ancho) && vips_image_get_height(img.get()) == int(alto)) return true;
  Imagen e;
  return paso(img,
              vips_embed(img.get(), e.salida(), 0, 0, int(ancho), int(alto), "extend", VIPS_EXTEND_COPY, nullptr),
              std::move(e));
}

// The minimal orientation block goes right after the start of image and any JFIF segment.
base::Bytes con_orientacion(base::Bytes jpeg, std::uint16_t valor) {
  std::size_t p = 2;
  while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF && jpeg[p + 1] == 0xE0) p += 2 + (jpeg[p + 2] << 8 | jpeg[p + 3]);
  if (p > jpeg.size()) return jpeg;
  const auto bloque = foreign_exif::bloque_orientacion(valor);
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(p), bloque.begin(), bloque.end());
  return jpeg;
}

std::optional<Reducida> jpeg_de(Imagen& img, std::uint32_t ancho, std::uint32_t alto,
                                std::optional<std::uint16_t> giro) {
  if (!con_interpretacion_srgb(img) || !redimensionar(img, ancho, alto)) return std::nullopt;
  Bufer b;
  if (vips_jpegsave_buffer(img.get(), &b.datos, &b.largo, "Q", CALIDAD_JPEG, "subsample_mode",
                           VIPS_FOREIGN_SUBSAMPLE_OFF, "strip", TRUE, nullptr)) {
    vips_error_clear();
    return std::nullopt;
  }
  base::Bytes bytes = b.bytes();
  if (giro) bytes = con_orientacion(std::move(bytes), *giro);
  return Reducida{std::move(bytes), "jpg", ancho, alto};
}

std::optional<Reducida> transparente_de(Imagen& img, std::uint32_t ancho, std::uint32_t alto) {
  if (!con_interpretacion_srgb(img) || !redimensionar(img, ancho, alto)) return std::nullopt;
  // Both encoders read the resized pixels; keep them once rather than resize twice.
  Imagen en_memoria(vips_image_copy_memory(img.get()));
  if (!en_memoria) return vips_error_clear(), std::nullopt;
  Bufer png, webp;
  if (vips_pngsave_buffer(en_memoria.get(), &png.datos, &png.largo, "compression", 1, "filter",
                          VIPS_FOREIGN_PNG_FILTER_ALL, "strip", TRUE, nullptr) ||
      vips_webpsave_buffer(en_memoria.get(), &webp.datos, &webp.largo, "lossless", TRUE, "strip", TRUE, nullptr)) {
    vips_error_clear();
    return std::nullopt;
  }
  if (webp.largo < png.largo) return Reducida{webp.bytes(), "webp", ancho, alto};
  return Reducida{png.bytes(), "png", ancho, alto};
}

}  // namespace

std::optional<Reducida> reducir(base::VistaBytes imagen, std::uint32_t ancho) {
  const auto c = leer_cabecera(imagen);
  if (!c || ancho == 0 || !cabe_al_decodificar(imagen) || !iniciar_vips()) return std::nullopt;

  Imagen img;
  const int codigo =
      c->formato == Formato::Png
          ? vips_pngload_buffer(const_cast<std::uint8_t*>(imagen.data()), imagen.size(), img.salida(), "fail_on",
                                VIPS_FAIL_ON_TRUNCATED, "access", VIPS_ACCESS_SEQUENTIAL, nullptr)
          : vips_jpegload_buffer(const_cast<std::uint8_t*>(imagen.data()), imagen.size(), img.salida(), "fail_on",
                                 VIPS_FAIL_ON_TRUNCATED, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (codigo != 0) return vips_error_clear(), std::nullopt;

  const auto w = std::uint32_t(vips_image_get_width(img.get()));
  const auto h = std::uint32_t(vips_image_get_height(img.get()));
  if (w <= ancho) return std::nullopt;
  const std::uint32_t alto = std::max<std::uint64_t>(1, (std::uint64_t(ancho) * h + w / 2) / w);

  if (c->formato == Formato::Jpeg) {
    // CMYK and other colour models become sRGB first.
    if (vips_image_get_interpretation(img.get()) == VIPS_INTERPRETATION_CMYK) {
      Imagen o;
      if (!paso(img, vips_colourspace(img.get(), o.salida(), VIPS_INTERPRETATION_sRGB, nullptr), std::move(o)))
        return std::nullopt;
    }
    if (!a_ocho_bits(img) || !a_rgb(img, false, false)) return std::nullopt;
    return jpeg_de(img, ancho, alto, foreign_exif::orientacion(imagen));
  }

  const int bandas = vips_image_get_bands(img.get());
  const bool tiene_alfa = bandas == 2 || bandas == 4;
  if (!a_ocho_bits(img)) return std::nullopt;
  if (!tiene_alfa) {
    if (!a_rgb(img, false, false)) return std::nullopt;
    return jpeg_de(img, ancho, alto, std::nullopt);
  }
  // The alpha band is read twice (its minimum, then the resize): decode once into memory.
  Imagen en_memoria(vips_image_copy_memory(img.get()));
  if (!en_memoria) return vips_error_clear(), std::nullopt;
  img = std::move(en_memoria);
  if (!a_rgb(img, true, true)) return std::nullopt;
  Imagen alfa;
  double minimo = 0;
  if (vips_extract_band(img.get(), alfa.salida(), 3, nullptr) || vips_min(alfa.get(), &minimo, nullptr))
    return vips_error_clear(), std::nullopt;
  if (minimo >= 255) {
    if (!extraer(img, 0, 3)) return std::nullopt;
    return jpeg_de(img, ancho, alto, std::nullopt);
  }
  return transparente_de(img, ancho, alto);
}

}  // namespace tintox_render::variantes
