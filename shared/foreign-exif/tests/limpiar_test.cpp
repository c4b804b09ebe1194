/*
 * Checks the metadata cleaning and the EXIF readers on files built byte by byte, plus one JPEG
 * made with command-line tools. Small builders wrap data as JPEG segments, PNG chunks or RIFF
 * chunks, with the lengths worked out, so a case lists its parts and the expected output is the
 * same parts with some left out. The later tests mutate such files under fixed seeds: one compares
 * cleaning from the first bytes with cleaning the whole, the other runs the readers over damaged
 * input. The camera test needs vips and exiftool on the path.
 */
#include "foreign_exif/limpiar.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>

#include "base/prueba.hpp"
#include "foreign_exif/exif.hpp"

namespace foreign_exif {
namespace {

using namespace std::string_literals;
using limpiar::Estado;
using limpiar::limpiar;

std::string texto(const base::Bytes& b) { return {b.begin(), b.end()}; }

// Each cast keeps the low 8 bits of its shift, so 100 becomes 00 00 00 64, the order PNG uses for
// lengths and checksums.
std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
// RIFF sizes are stored low byte first: 50 becomes 32 00 00 00.
std::string le32(std::uint32_t v) {
  return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// A JPEG made by libvips with an sRGB profile, then given JFIF, big-endian EXIF with
// orientation 6 and GPS, a comment, XMP and IPTC by exiftool.
std::string jpeg_de_camara(const base::prueba::CarpetaTemporal& tmp) {
  const std::string f = (tmp / "camara.jpg").string();
  const auto r = base::prueba::ejecutar(
      "cd " + tmp.ruta().string() + " && vips black negro.jpg 16 16 --bands 3 && vips copy negro.jpg '" + f +
      "[profile=srgb]' && exiftool -q -overwrite_original -EXIF:all= " + f +
      " && exiftool -q -overwrite_original -ExifByteOrder=Big-endian -Orientation#=6 -GPSLatitude=10 "
      "-GPSLatitudeRef=N -Comment=hola -XMP:Title=t -IPTC:Keywords=k -Make=Cam -JFIF:XResolution=72 "
      "-JFIF:YResolution=72 -JFIF:ResolutionUnit=inches " + f + " && echo hecho");
  // The commands are chained with `&&`, so the word is printed only if each of them succeeded; a
  // missing tool fails here.
  EXPECT_EQ(r.salida, "hecho\n");
  return base::prueba::leer_todo(f);
}

TEST(LimpiarJpeg, KeepsOnlyOrientationJfifAndProfile) {
  base::prueba::CarpetaTemporal tmp;
  const std::string original = jpeg_de_camara(tmp);
  // Without orientation 6 in the input, the checks on the output below would prove nothing.
  ASSERT_EQ(orientacion(base::vista(original)), 6);
  const auto l = limpiar(base::vista(original));
  ASSERT_EQ(l.estado, Estado::Limpio);
  const std::string limpio = texto(l.unido());
  // The minimal block stands right after the JFIF segment (2 + 2 + 16 bytes).
  const auto bloque = bloque_orientacion(6);
  // The JFIF segment must stay first, straight after the start marker, with the orientation block
  // behind it.
  EXPECT_EQ(limpio.substr(0, 4), "\xFF\xD8\xFF\xE0");
  EXPECT_EQ(limpio.substr(20, 36), std::string(bloque.begin(), bloque.end()));
  tmp.escribir("limpio.jpg", limpio);
  // Besides the file's own facts, JFIF and the ICC profile, exiftool finds the orientation alone.
  const auto etiquetas = base::prueba::ejecutar(
      "exiftool -a -G1 -s -n " + (tmp / "limpio.jpg").string() +
      " | grep -v -E '^\\[(ExifTool|System|File|Composite|JFIF|ICC[-_A-Za-z]*)\\]' | tr -s ' '");
  // `-n` prints the orientation as its number and `tr` squeezes the padding, so the one line left
  // can be compared exactly.
  EXPECT_EQ(etiquetas.salida, "[IFD0] Orientation : 6\n");
  // Decoding gives the same pixels: only metadata went.
  const auto mismo = base::prueba::ejecutar("cd " + tmp.ruta().string() +
                                            " && vips avg camara.jpg && vips avg limpio.jpg");
  ASSERT_EQ(mismo.codigo, 0);
  // Each `vips avg` prints one line; the output is cut after the first line feed and the two
  // halves must be equal.
  const auto medio = mismo.salida.find('\n');
  EXPECT_EQ(mismo.salida.substr(0, medio + 1), mismo.salida.substr(medio + 1));
}

// The length counts its own two bytes and is stored high byte first: "abc" gives 00 05. It has 16
// bits, so the data may hold at most 65533 bytes.
std::string segmento(unsigned char m, std::string_view datos) {
  const std::size_t n = datos.size() + 2;
  return std::string{'\xFF', char(m), char(n >> 8), char(n)} + std::string(datos);
}

std::string exif_little(std::uint16_t giro) {
  // "II", 42, directory at 8, one entry: orientation, short, count 1, value.
  return std::string("Exif\0\0II\x2A\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24) + char(giro) +
         std::string("\0\0\0\0\0\0", 6);
}

TEST(LimpiarJpeg, SegmentWalkCases) {
  // The bytes after the scan header must come out untouched, even those behind the end marker,
  // since the cleaning copies everything from the scan on.
  const std::string soi = "\xFF\xD8", sos = segmento(0xDA, "abc") + "scan\xFF\xD9tail";
  const std::string app0 = segmento(0xE0, "JFIF"), icc = segmento(0xE2, "ICC"), adobe = segmento(0xEE, "Adobe");
  const auto bloque6 = bloque_orientacion(6);
  const std::string b6(bloque6.begin(), bloque6.end());
  struct Caso {
    std::string nombre, entrada;
    Estado estado;
    std::string salida;
  };
  // The orientation block goes in before the first segment that is not APP0, so it follows JFIF
  // when there is one and otherwise comes right after the start marker. Of a run of fill bytes
  // only the last FF stays, as part of its marker: FF FF FF D0 becomes FF D0. In the case past the
  // end, a length of 9 asks for 7 data bytes and only 3 are there.
  for (const Caso& c : std::initializer_list<Caso>{
           {"keeps ICC and Adobe", soi + app0 + icc + adobe + sos, Estado::Limpio, soi + app0 + icc + adobe + sos},
           {"drops APP1 APP12 APP13 COM",
            soi + segmento(0xE1, "x") + segmento(0xEC, "d") + segmento(0xED, "p") + segmento(0xFE, "c") + sos,
            Estado::Limpio, soi + sos},
           {"orientation 6 after JFIF", soi + app0 + segmento(0xE1, exif_little(6)) + sos, Estado::Limpio,
            soi + app0 + b6 + sos},
           {"orientation 6 without JFIF", soi + segmento(0xE1, exif_little(6)) + sos, Estado::Limpio, soi + b6 + sos},
           {"orientation 1 carries nothing", soi + segmento(0xE1, exif_little(1)) + sos, Estado::Limpio, soi + sos},
           {"orientation 9 carries nothing", soi + segmento(0xE1, exif_little(9)) + sos, Estado::Limpio, soi + sos},
           {"fill bytes and restart markers", soi + "\xFF\xFF\xFF\xD0" + icc + sos, Estado::Limpio,
            soi + "\xFF\xD0" + icc + sos},
           {"end of image before a scan", soi + icc + "\xFF\xD9", Estado::Limpio, soi + icc + "\xFF\xD9"},
           {"cut in a segment header", soi + "\xFF\xE2\x00"s, Estado::Danado, ""},
           {"segment length 0", soi + std::string("\xFF\xE2\x00\x00", 4) + sos, Estado::Danado, ""},
           {"segment length 1", soi + std::string("\xFF\xE2\x00\x01", 4) + sos, Estado::Danado, ""},
           {"segment past the end", soi + "\xFF\xE2\x00\x09"s + "abc", Estado::Danado, ""},
           {"no scan and no end", soi + app0 + icc, Estado::Danado, ""},
           {"garbage between segments", soi + app0 + "x" + sos, Estado::Danado, ""},
       }) {
    const auto l = limpiar(base::vista(c.entrada));
    EXPECT_EQ(l.estado, c.estado) << c.nombre;
    // The other states carry no pieces, so there is no output to compare.
    if (c.estado == Estado::Limpio) {
      EXPECT_EQ(texto(l.unido()), c.salida) << c.nombre;
    }
  }
}

TEST(LimpiarJpeg, BigEndianOrientationBecomesLittleEndianBlock) {
  // The same directory as in `exif_little`, but each number is high byte first: the value 3 is 00
  // 03 here and must become 03 00 in the block.
  const std::string mm = std::string("Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x03\0\0", 26) +
                         std::string(4, '\0');
  // The scan header has no data, so its length is 2, the smallest one accepted.
  const std::string jpeg = "\xFF\xD8" + segmento(0xE1, mm) + segmento(0xDA, "") + "\xFF\xD9";
  EXPECT_EQ(orientacion(base::vista(jpeg)), 3);
  const auto l = limpiar(base::vista(jpeg));
  ASSERT_EQ(l.estado, Estado::Limpio);
  const auto b = bloque_orientacion(3);
  // With no JFIF segment the block starts at offset 2, where the dropped EXIF segment stood.
  EXPECT_EQ(texto(l.unido()).substr(2, 36), std::string(b.begin(), b.end()));
}

// The length counts the data alone, while the checksum covers type and data. The cleaning does not
// check the checksum; it goes by length and type, and copies kept chunks whole.
std::string trozo(std::string_view tipo, std::string_view datos) {
  std::string t = std::string(tipo) + std::string(datos);
  const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(t.data()), static_cast<uInt>(t.size()));
  return be32(static_cast<std::uint32_t>(datos.size())) + t + be32(static_cast<std::uint32_t>(crc));
}

TEST(LimpiarPng, KeepsImageChunksDropsTextAndTail) {
  const std::string firma = "\x89PNG\r\n\x1a\n";
  const std::string ihdr = trozo("IHDR", std::string(13, '\1')), iccp = trozo("iCCP", "p\0x"),
                    gama = trozo("gAMA", "gama"), phys = trozo("pHYs", "123456789"), idat = trozo("IDAT", "zz"),
                    iend = trozo("IEND", "");
  // Dropped chunks stand between kept ones, so the output must join separate spans in their old
  // order. Copying stops after IEND, which removes the tail.
  const std::string entrada = firma + ihdr + trozo("tEXt", "k\0v") + iccp + gama + trozo("zTXt", "z") + phys +
                              trozo("iTXt", "i") + trozo("eXIf", "MM") + trozo("tIME", "1234567") + idat + iend +
                              "after the end";
  const auto l = limpiar(base::vista(entrada));
  ASSERT_EQ(l.estado, Estado::Limpio);
  EXPECT_EQ(texto(l.unido()), firma + ihdr + iccp + gama + phys + idat + iend);

  // The last size is chosen to overflow: its chunk starts at 33, and 33 + 12 + 0xFFFFFFF0 would
  // wrap to 29 in 32 bits and seem to fit the 41-byte file. The sum is made in 64 bits, so it is
  // refused.
  for (const std::string& danado : {firma + ihdr + idat, firma + ihdr + be32(100) + "IDATxx",
                                    firma + ihdr + "\0\0", firma + ihdr + be32(0xFFFFFFF0u) + "IDAT"})
    EXPECT_EQ(limpiar(base::vista(danado)).estado, Estado::Danado);
}

// The RIFF size leaves out the 8 bytes before "WEBP", so an empty body gives 4. `ajuste` shifts
// the declared size away from the real one to make a broken file.
std::string webp(std::string_view cuerpo, std::int64_t ajuste = 0) {
  return "RIFF" + le32(static_cast<std::uint32_t>(std::int64_t(cuerpo.size()) + 4 + ajuste)) + "WEBP" +
         std::string(cuerpo);
}
std::string chunk(std::string_view tipo, std::string_view datos) {
  std::string c = std::string(tipo) + le32(static_cast<std::uint32_t>(datos.size())) + std::string(datos);
  // An odd chunk gets a zero byte that its size does not count: "icc" declares 3 and takes 12
  // bytes with its header.
  if (datos.size() % 2) c += '\0';
  return c;
}

TEST(LimpiarWebp, ClearsFlagsDropsChunksAndRecountsSize) {
  // The flags byte 3C loses the EXIF and XMP bits (08 and 04) and becomes 30; the profile and
  // alpha bits stay.
  const std::string vp8x_con = chunk("VP8X", std::string("\x3C\0\0\0\x0F\0\0\x0F\0\0", 10));
  const std::string vp8x_sin = chunk("VP8X", std::string("\x30\0\0\0\x0F\0\0\x0F\0\0", 10));
  const std::string iccp = chunk("ICCP", "icc"), vp8l = chunk("VP8L", "pixels");
  const std::string entrada = webp(vp8x_con + iccp + vp8l + chunk("EXIF", "MM*") + chunk("XMP ", "<x/>")) + "tail";
  const auto l = limpiar(base::vista(entrada));
  ASSERT_EQ(l.estado, Estado::Limpio);
  // Building the expected file with `webp` also checks the size in the header, which must count
  // only the chunks kept.
  EXPECT_EQ(texto(l.unido()), webp(vp8x_sin + iccp + vp8l));

  // In turn: a declared size one byte beyond the file, a VP8X chunk with no flags byte to clear, a
  // chunk claiming 50 bytes with 2 there, and 2 bytes where a chunk header needs 8.
  for (const std::string& danado : {webp(vp8l, 1), webp(chunk("VP8X", "")), webp("VP8L" + le32(50) + "ab"),
                                    webp("VP")})
    EXPECT_EQ(limpiar(base::vista(danado)).estado, Estado::Danado) << danado.size();
  // A body without chunks is accepted and gives back the 12-byte head with size 4.
  EXPECT_EQ(texto(limpiar(base::vista(webp(""))).unido()), webp(""));
}

// The kept bytes are lent from the input, not copied: a large upload is written out from its body.
TEST(Limpiar, KeptBytesAreViewsIntoTheInput) {
  // Far larger than all the rest, so the largest piece must be the one that holds it.
  const std::string datos(100000, 'x');
  const std::string jpeg = "\xFF\xD8" + segmento(0xFE, "comment") + segmento(0xDA, "") + datos + "\xFF\xD9";
  const std::string png = "\x89PNG\r\n\x1A\n" + trozo("tEXt", "k") + trozo("IDAT", datos) + trozo("IEND", "");
  const std::string riff = webp(chunk("VP8L", datos));
  for (const std::string* entrada : {&jpeg, &png, &riff}) {
    const auto l = limpiar(base::vista(*entrada));
    ASSERT_EQ(l.estado, Estado::Limpio);
    const auto mayor = std::ranges::max(l.piezas, {}, [](base::VistaBytes p) { return p.size(); });
    // Strictly greater, because the chunk or scan header before the data belongs to the same
    // piece.
    EXPECT_GT(mayor.size(), datos.size());
    // A copied piece would lie in a buffer of its own, outside the range of the input.
    EXPECT_GE(reinterpret_cast<const char*>(mayor.data()), entrada->data());
    EXPECT_LE(reinterpret_cast<const char*>(mayor.data() + mayor.size()), entrada->data() + entrada->size());
  }
}

TEST(Limpiar, LeavesOtherFilesAlone) {
  // Each is too short for its kind or has another signature: 1 byte of a JPEG's 2, 7 of a PNG's 8,
  // 11 of the 12 that a WebP file needs. The explicit length 11 keeps the zero bytes in the view.
  for (std::string_view otro : {std::string_view("\xFF", 1), std::string_view("hello, world\n"),
                                std::string_view("\x89PNG\r\n\x1a"), std::string_view("RIFF\0\0\0\0WEB", 11),
                                std::string_view("GIF89a......")})
    EXPECT_EQ(limpiar(base::vista(otro)).estado, Estado::NoManejado) << otro;
}

TEST(LeerIfd, ReadsInsideTheDataOnly) {
  // Little-endian: 3 entries; the second's value lies out of the data, the third is cut.
  const std::string tiff = "\x03\0"s + "\x0F\x01\x02\0\x04\0\0\0"s + "Cam\0"s +  // inline ASCII
                           "\x10\x01\x02\0\x20\0\0\0\xF0\0\0\0"s +              // 32 bytes at 240
                           "\x12\x01\x03\0"s;                                   // cut entry
  const auto e = leer_ifd(base::vista(tiff), Orden::Little, 0);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].first, 0x010F);
  // The entry starts at 2, after the count, and its 4 bytes fit inline, so the value lies at 2 + 8
  // = 10.
  EXPECT_EQ(e[0].second, (Campo{10, 4, 2}));
  // One byte is left there, less than the 2 of the entry count.
  EXPECT_TRUE(leer_ifd(base::vista(tiff), Orden::Little, tiff.size() - 1).empty());
  EXPECT_TRUE(leer_ifd(base::vista(tiff), Orden::Little, 1u << 30).empty());
  // A count times unit size beyond 32 bits saturates instead of wrapping to a small size.
  const std::string enorme = "\x01\0"s + "\x01\x01\x0C\0\xFF\xFF\xFF\x3F\0\0\0\0"s + "padding";
  // Type 12 has 8 bytes a unit, so the product is 0x1FFFFFFF8; the capped size 0xFFFFFFFF is still
  // far over the 21 bytes present.
  EXPECT_TRUE(leer_ifd(base::vista(enorme), Orden::Little, 0).empty());
}

// What the first bytes decide holds for the whole file, whatever follows: same state, and the
// cleaned first bytes followed by the rest are the whole file cleaned; tried at every cut of
// JPEG, PNG and WebP files, mutated ones among them.
TEST(LimpiarInicio, DecidesWhatTheWholeFileGives) {
  const std::string jpeg = "\xFF\xD8" + segmento(0xE0, "JFIF") + segmento(0xE1, exif_little(6)) +
                           segmento(0xFE, "c") + segmento(0xDA, "x") + "scan\xFF\xD9";
  const std::string png = "\x89PNG\r\n\x1a\n" + trozo("IHDR", std::string(13, '\1')) + trozo("IEND", "");
  const std::string wp = webp(chunk("VP8X", std::string(10, '\x3C')) + chunk("EXIF", "MM"));
  // The fixed seed gives the same mutations on each run, so the round and cut printed on failure
  // can be reproduced.
  std::mt19937 rng(11);
  int decididos = 0;
  for (const std::string& original : {jpeg, png, wp, std::string("GIF89a and the rest of it")}) {
    for (int i = 0; i < 400; ++i) {
      std::string m = original;
      // Round 0 keeps the file as it is; the others overwrite 1 to 3 bytes, possibly the same one
      // twice.
      for (int k = i == 0 ? 0 : 1 + int(rng() % 3); k > 0; --k) m[rng() % m.size()] = char(rng());
      const auto entero = limpiar(base::vista(m));
      // The last cut is the whole file, where a JPEG's early answer must also agree with the full
      // one.
      for (std::size_t corte = 0; corte <= m.size(); ++corte) {
        const auto inicio = limpiar::limpiar_inicio(base::vista(m).first(corte));
        // Waiting for more bytes is an allowed answer at any cut; only a decision is held against
        // the whole file.
        if (!inicio) continue;
        ++decididos;
        ASSERT_EQ(inicio->estado, entero.estado) << i << " " << corte;
        if (entero.estado == Estado::Limpio) {
          ASSERT_EQ(texto(inicio->unido()) + m.substr(corte), texto(entero.unido())) << i << " " << corte;
        }
      }
    }
  }
  // If no cut were ever decided, the loop above would pass without comparing anything.
  EXPECT_GT(decididos, 0);
}

TEST(LimpiarInicio, DecidesAJpegAtItsScanAndWaitsForPngAndWebp) {
  // The scan header comes last, so leaving out one byte cuts it short and the answer must wait.
  const std::string cabeza = "\xFF\xD8" + segmento(0xE1, "x") + segmento(0xDA, "abc");
  const std::string png = "\x89PNG\r\n\x1a\n" + trozo("IHDR", std::string(13, '\1')) + trozo("IEND", "");
  struct Caso {
    std::string nombre, inicio;
    std::optional<Estado> estado;
  };
  // A complete PNG still waits, because the function cannot know that no more bytes follow.
  // "GIF89a" has 6 bytes, under the 12 needed to rule out the other kinds; with 12 it is decided.
  for (const Caso& c : std::initializer_list<Caso>{
           {"JPEG before its scan", cabeza.substr(0, cabeza.size() - 1), std::nullopt},
           {"JPEG at its scan", cabeza, Estado::Limpio},
           {"JPEG with garbage between segments", "\xFF\xD8x" + cabeza, Estado::Danado},
           {"JPEG with a restart marker before its scan", "\xFF\xD8\xFF\xD0" + cabeza.substr(2), std::nullopt},
           {"whole PNG", png, std::nullopt},
           {"WebP", webp(chunk("VP8L", "datos")), std::nullopt},
           {"short", "GIF89a", std::nullopt},
           {"other", "GIF89a......", Estado::NoManejado},
       }) {
    const auto l = limpiar::limpiar_inicio(base::vista(c.inicio));
    // Absence is compared as a value too, so a decision made too early fails as well as a wrong
    // one.
    EXPECT_EQ(l ? std::optional(l->estado) : std::nullopt, c.estado) << c.nombre;
  }
}

// Random and mutated bytes never read outside their input (run under the sanitizers).
TEST(Limpiar, SurvivesMutatedFiles) {
  base::prueba::CarpetaTemporal tmp;
  const std::string semilla = "\xFF\xD8" + segmento(0xE0, "JFIF") + segmento(0xE1, exif_little(6)) +
                              segmento(0xDA, "x") + "\xFF\xD9";
  const std::string png = "\x89PNG\r\n\x1a\n" + trozo("IHDR", std::string(13, '\1')) + trozo("IEND", "");
  const std::string wp = webp(chunk("VP8X", std::string(10, '\x3C')) + chunk("EXIF", "MM"));
  std::mt19937 rng(7);
  for (const std::string& base : {semilla, png, wp}) {
    for (int i = 0; i < 3000; ++i) {
      std::string m = base;
      const int cambios = 1 + int(rng() % 4);
      for (int k = 0; k < cambios; ++k) m[rng() % m.size()] = char(rng());
      // About a third of the files are also cut, to any length from 0 to one byte less than the
      // whole.
      if (rng() % 3 == 0) m.resize(rng() % m.size());
      (void)limpiar(base::vista(m));
      (void)orientacion(base::vista(m));
      // The directory is read at random offsets from 0 to 63 in both byte orders, so counts and
      // value offsets come from arbitrary bytes.
      if (auto t = tramo_exif(base::vista(m))) {
        (void)leer_ifd(*t, Orden::Big, rng() % 64);
        (void)leer_ifd(*t, Orden::Little, rng() % 64);
      }
    }
  }
}

}  // namespace
}  // namespace foreign_exif
