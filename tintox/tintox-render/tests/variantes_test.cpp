/*
 * Runs the narrowing code on images made by the vips command line and on headers written by hand.
 * Generated sources go through decoding, resizing and encoding, and outside tools such as
 * identify, vipsheader and exiftool look at several of the results. The hand-written headers hold
 * no pixels: they probe the memory limit, which is decided before any decoding. The last test
 * feeds damaged bytes and asks only that the calls return.
 */
#include "tintox_render/variantes.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/prueba.hpp"
#include "foreign_exif/exif.hpp"

namespace tintox_render::variantes {
namespace {

using base::prueba::ejecutar;

// Images are made by the vips command line in a temporary folder.
class Reducir : public ::testing::Test {
 protected:
  // "hecho" is printed only if the whole chain succeeds, so a missing tool or a bad command shows
  // up here, with the commands in the message. The redirection covers just the last command of the
  // chain: an earlier one that prints to standard output would spoil the comparison. Files stay in
  // the folder between calls, and later commands of the same test may use them.
  std::string hacer(const std::string& ordenes, const std::string& archivo) {
    const auto r = ejecutar("cd " + tmp_.ruta().string() + " && " + ordenes + " >/dev/null 2>&1 && echo hecho");
    EXPECT_EQ(r.salida, "hecho\n") << ordenes;
    return base::prueba::leer_todo(tmp_ / archivo);
  }
  // Gives back the full path, because the tools that inspect the copy are not started inside the
  // folder.
  std::string guardar(const Reducida& r, const std::string& nombre) {
    tmp_.escribir(nombre, std::string(r.bytes.begin(), r.bytes.end()));
    return (tmp_ / nombre).string();
  }
  // googletest builds a new fixture for each test, so files are shared within a test but not
  // between tests.
  base::prueba::CarpetaTemporal tmp_;
};

TEST_F(Reducir, NewSizeRoundsToNearestAndIsAtLeastOne) {
  struct Caso {
    int w, h;
    std::uint32_t ancho;
    Tamano esperado;
  };
  // The height is (ancho * h + w / 2) / w in whole numbers. For 1000x3 that is (1536 + 500) / 1000
  // = 2, where plain division would give 1. For 801x600 it is (307200 + 400) / 801 = 384, not 383.
  // For 1000x1 to one pixel it is 501 / 1000 = 0, raised to 1; that reduction also exceeds the
  // factor of 256 and so takes more than one pass.
  for (const Caso& c : std::initializer_list<Caso>{{1000, 3, 512, {512, 2}}, {1000, 1, 1, {1, 1}},
                                                   {1000, 750, 512, {512, 384}}, {801, 600, 512, {512, 384}}}) {
    const std::string src = hacer("vips black s.jpg " + std::to_string(c.w) + " " + std::to_string(c.h) +
                                  " --bands 3", "s.jpg");
    EXPECT_EQ(tamano(base::vista(src)), (Tamano{std::uint32_t(c.w), std::uint32_t(c.h)}));
    const auto r = reducir(base::vista(src), c.ancho);
    ASSERT_TRUE(r) << c.w << "x" << c.h;
    EXPECT_EQ((Tamano{r->ancho, r->alto}), c.esperado);
    // Read back from the encoded bytes, so the pixels written must agree with the size reported.
    EXPECT_EQ(tamano(r->bytes), c.esperado);
    EXPECT_EQ(r->extension, "jpg");
  }
}

TEST_F(Reducir, NothingWhenNotNarrower) {
  const std::string src = hacer("vips black s.png 600 10", "s.png");
  EXPECT_FALSE(reducir(base::vista(src), 600));
  EXPECT_FALSE(reducir(base::vista(src), 900));
  EXPECT_FALSE(reducir(base::vista(src), 0));
  // One pixel narrower is enough, which shows that the refusals above come from the width and not
  // from the source.
  EXPECT_TRUE(reducir(base::vista(src), 599));
}

TEST_F(Reducir, JpegSettingsAsIdentifySeesThem) {
  // The source is a PNG, so the quality and sampling reported below come from the encoder's
  // settings and cannot be carried over from an earlier JPEG.
  const std::string src = hacer("vips gaussnoise g.v 1000 750 && vips bandjoin 'g.v g.v g.v' s.png", "s.png");
  const auto r = reducir(base::vista(src), 512);
  ASSERT_TRUE(r);
  const auto vista =
      ejecutar("identify -format '%w %h %m %Q %[jpeg:sampling-factor]' " + guardar(*r, "r.jpg"));
  EXPECT_EQ(vista.salida, "512 384 JPEG 82 1x1,1x1,1x1");
}

TEST_F(Reducir, AlphaDecidesTheFormat) {
  // The alpha band exists but is 255 throughout, so its minimum calls the image opaque and the
  // copy loses the band.
  const std::string opaca = hacer(
      "vips gaussnoise c.v 1000 10 && vips bandjoin 'c.v c.v c.v' rgb.v && vips bandjoin_const rgb.v o.png 255",
      "o.png");
  const auto r1 = reducir(base::vista(opaca), 512);
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->extension, "jpg");

  // Builds on the `rgb.v` left by the commands above. A single pixel of alpha 254 brings the
  // minimum below 255. The choice is made on the source, before the resize can blend that pixel
  // away.
  const std::string casi = hacer(
      "vips black z.v 1000 10 && vips linear z.v a.v 1 255 --uchar && vips draw_rect a.v 254 0 0 1 1 && "
      "vips bandjoin 'rgb.v a.v' t.png",
      "t.png");
  const auto r2 = reducir(base::vista(casi), 512);
  ASSERT_TRUE(r2);
  // Whichever encoding is smaller wins, and that depends on the encoders, so both are accepted.
  EXPECT_TRUE(r2->extension == "png" || r2->extension == "webp") << r2->extension;
  const auto bandas = ejecutar("vipsheader -f bands " + guardar(*r2, "t2." + r2->extension));
  EXPECT_EQ(bandas.salida, "4\n");
}

TEST_F(Reducir, SixteenBitSamplesAreScaledNotClamped) {
  // Samples of 40000 tell the two conversions apart: shifting by 8 bits gives 156, clamping would
  // give 255.
  const std::string src = hacer(
      "vips black b.v 1000 10 && vips linear b.v l.v 1 40000 && vips cast l.v u.v ushort && "
      "vips copy u.v u2.v --interpretation grey16 && vips copy u2.v p16.png",
      "p16.png");
  const auto r = reducir(base::vista(src), 512);
  ASSERT_TRUE(r);
  const auto media = ejecutar("vips avg " + guardar(*r, "r.jpg"));
  const double v = std::stod(media.salida);
  // The margin covers the fraction dropped by the shift (156.25 becomes 156) and the loss of JPEG.
  EXPECT_NEAR(v, 40000.0 / 256, 2.0);
}

TEST_F(Reducir, RefusesOtherFormatsAndCutFiles) {
  const std::string gif = hacer("vips black g.gif 1000 10", "g.gif");
  const std::string webp = hacer("vips black g.webp 1000 10", "g.webp");
  const std::string bmp = "BM" + std::string(60, '\0');
  // The GIF and WebP are real images far wider than 10 pixels, so it is their format that gets
  // them refused. Two letters and zeros are enough for the BMP, since recognition looks at the
  // signature.
  for (const std::string& otro : {gif, webp, bmp, std::string("not an image")}) {
    EXPECT_FALSE(tamano(base::vista(otro)));
    EXPECT_FALSE(reducir(base::vista(otro), 10));
  }
  const std::string foto = hacer("vips gaussnoise n.v 1000 800 && vips bandjoin 'n.v n.v n.v' n.jpg", "n.jpg");
  ASSERT_TRUE(reducir(base::vista(foto), 512));
  // Half the file keeps the header, so the size is still known, but the decoder is told to fail on
  // truncated data.
  const std::string cortada = foto.substr(0, foto.size() / 2);
  EXPECT_TRUE(tamano(base::vista(cortada)));
  EXPECT_FALSE(reducir(base::vista(cortada), 512));
}

TEST_F(Reducir, MemoryLimitIsCheckedFromTheHeaderOnWhatIsDecoded) {
  // PNG headers without pixel data. Grey is widened to RGB before resizing, so a grey
  // 20000 x 20000 source (400 MB as one band) costs 1.2 GB and must be refused too.
  const auto cabecera = [](std::uint32_t lado, char tipo) {
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    std::string ihdr = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\x0dIHDR", 8);
    // Width and then height, both equal to `lado`, most significant byte first.
    for (int i = 0; i < 2; ++i)
      for (int b = 3; b >= 0; --b) ihdr += char(lado >> (8 * b) & 0xFF);
    // Depth 8, the colour type, then compression, filter and interlace at zero. The last four
    // bytes fill the checksum's place, which the header reader does not look at.
    return ihdr + std::string{'\x08', tipo, 0, 0, 0} + std::string(4, '\0');
  };
  struct Caso { std::uint32_t lado; char tipo; bool cabe; };
  // The limit is 536,870,912 bytes. The grey 20000 square at one band (400,000,000) and the 16000
  // square at two (512,000,000) would pass, so these cases fail if the bands are counted before
  // widening.
  for (const Caso& c : std::initializer_list<Caso>{{20000, 6, false},   // RGBA, 1.6 GB
                                                   {20000, 0, false},   // grey, 1.2 GB once RGB
                                                   {16000, 4, false},   // grey and alpha, 1 GB once RGBA
                                                   {13000, 0, true},    // grey, 507 MB once RGB
                                                   {11000, 4, true}}) { // grey and alpha, 484 MB
    const std::string png = cabecera(c.lado, c.tipo);
    EXPECT_EQ(tamano(base::vista(png)), (Tamano{c.lado, c.lado}));
    EXPECT_EQ(cabe_al_decodificar(base::vista(png)), c.cabe) << c.lado << " type " << int(c.tipo);
    if (!c.cabe) {
      // Asked only of the refused sizes: the others have no pixels to decode.
      EXPECT_FALSE(reducir(base::vista(png), 512));
    }
  }
}

// A JPEG of several scans keeps every DCT coefficient while it decodes (two bytes a sample of
// each component): a progressive 13,000-pixel square with 4:2:0 chroma holds 507 MB of pixels
// and 507 MB of coefficients, and must be refused; the same frame in one interleaved scan fits.
TEST_F(Reducir, MemoryLimitCountsTheCoefficientsOfSeveralScans) {
  // Writes a start of image, a frame header with three components and a start of scan. The third
  // argument is the number of components in that first scan; fewer than three means that more
  // scans must follow.
  const auto cabecera = [](std::uint32_t lado, char marco, char en_el_primer_barrido) {
    std::string j = "\xff\xd8\xff";
    j += marco;
    j += std::string("\0\x11\x08", 3);
    for (int i = 0; i < 2; ++i) j += {char(lado >> 8), char(lado & 0xFF)};
    j += std::string("\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 10);  // Y 2x2, Cb and Cr 1x1
    // The segment length counts itself (2), the component count (1), two bytes per component and
    // three closing bytes: 12 for three components. The zeros added below complete it.
    j += std::string("\xff\xda\0", 3) + char(6 + 2 * en_el_primer_barrido) + en_el_primer_barrido;
    return j + std::string(2 * en_el_primer_barrido + 3, '\0');
  };
  struct Caso { std::uint32_t lado; char marco; char barrido; bool cabe; };
  // For 13000, Y takes 13000 x 13000 x 2 = 338,000,000 bytes; each chroma side of 6500 is padded
  // to 6504, adding 84,604,032 twice. With 507,000,000 bytes of pixels that passes 1 GB. For 9000
  // the sum is 243,000,000 + 243,144,064, which fits.
  for (const Caso& c : std::initializer_list<Caso>{{13000, '\xc0', 3, true},    // baseline, one scan: 507 MB
                                                   {13000, '\xc2', 3, false},   // progressive: 1 GB
                                                   {13000, '\xc0', 1, false},   // baseline, a scan per component
                                                   {9000, '\xc2', 3, true}}) {  // progressive: 486 MB
    const std::string jpeg = cabecera(c.lado, c.marco, c.barrido);
    EXPECT_EQ(tamano(base::vista(jpeg)), (Tamano{c.lado, c.lado}));
    EXPECT_EQ(cabe_al_decodificar(base::vista(jpeg)), c.cabe) << c.lado << " " << int(c.marco & 0xFF) << " " << int(c.barrido);
  }
}

TEST_F(Reducir, JpegOrientationIsCarriedAlone) {
  // `Make` is there as a tag that must not reach the copy.
  const std::string src = hacer(
      "vips black s.jpg 1000 10 --bands 3 && exiftool -q -overwrite_original -Orientation#=6 -Make=Cam s.jpg",
      "s.jpg");
  const auto r = reducir(base::vista(src), 512);
  ASSERT_TRUE(r);
  EXPECT_EQ(foreign_exif::orientacion(r->bytes), 6);
  // The grep keeps the lines of the metadata groups, so any tag from them besides the orientation
  // would break the exact match.
  const auto etiquetas = ejecutar("exiftool -a -G1 -s -n " + guardar(*r, "r.jpg") +
                                  " | grep -E '^\\[(IFD0|ExifIFD|XMP|IPTC|GPS)' | tr -s ' '");
  EXPECT_EQ(etiquetas.salida, "[IFD0] Orientation : 6\n");

  // Without an orientation in the source, the copy must have no EXIF block at all, not one that
  // says "upright".
  const std::string derecha = hacer("vips black d.jpg 1000 10 --bands 3", "d.jpg");
  const auto r2 = reducir(base::vista(derecha), 512);
  ASSERT_TRUE(r2);
  EXPECT_FALSE(foreign_exif::tramo_exif(r2->bytes));
}

// Random and mutated bytes: nothing is read outside the input and nothing crashes.
TEST_F(Reducir, SurvivesMutatedImages) {
  // At 40 pixels wide both sources are wider than the 16 asked for, so lightly damaged copies can
  // get as far as decoding and resizing. The four bands of the PNG lead it through the alpha path.
  const std::string jpg = hacer("vips gaussnoise n.v 40 30 && vips bandjoin 'n.v n.v n.v' m.jpg", "m.jpg");
  const std::string png = hacer("vips bandjoin 'n.v n.v n.v n.v' m.png", "m.png");
  // A fixed seed repeats the same damage on every run, so a failure can be reproduced.
  std::mt19937 rng(11);
  for (const std::string& fuente : {jpg, png}) {
    for (int i = 0; i < 150; ++i) {
      std::string m = fuente;
      // The bound is drawn again on each pass, which gives one to three changed bytes.
      for (int k = 0; k < 1 + int(rng() % 3); ++k) m[rng() % m.size()] = char(rng());
      // About one in four is also cut, possibly to nothing; cutting comes last so that the changes
      // above never divide by a zero size.
      if (rng() % 4 == 0) m.resize(rng() % m.size());
      (void)tamano(base::vista(m));
      (void)reducir(base::vista(m), 16);
    }
  }
  for (int i = 0; i < 200; ++i) {
    std::string basura(rng() % 64, '\0');
    for (char& c : basura) c = char(rng());
    // Odd rounds take a JPEG or a PNG signature in turn, so that the noise reaches the header
    // parsers instead of being refused at the first bytes.
    if (i % 2) basura.insert(0, i % 4 == 1 ? "\xFF\xD8\xFF" : "\x89PNG\r\n\x1a\n");
    (void)tamano(base::vista(basura));
    (void)reducir(base::vista(basura), 4);
  }
}

}  // namespace
}  // namespace tintox_render::variantes
