/*
 * Checks the fingerprint that tells whether a translation is stale, the scan of bodies for link
 * targets and media names, the lookup of those targets, and the defects `validar` reports for a
 * project. The fingerprint and staleness tests share two builders, a small site and an entry
 * written only in "es", and vary one thing at a time. The project tests fill a `Proyecto` by hand
 * and compare the whole report as text, so an extra, missing or reordered defect fails them.
 */
#include <gtest/gtest.h>

#include "ayuda.hpp"
#include "pelmo_core/validar.hpp"

namespace pelmo_core::validar {
namespace {

using modelo::Entrada;
using modelo::Sitio;
using modelo::Tabla;
using modelo::Version;

// The fourth value of a field decides whether it enters the fingerprint: `title` has true and
// counts, `date` has false and is left out.
Sitio sitio_es_en() {
  Sitio s;
  s.languages = {{"es", false, std::nullopt}, {"en", false, std::nullopt}};
  modelo::Tipo post{.name = "post", .route = "/{slug}/"};
  post.fields = {{"title", modelo::Clase::Texto, false, true, {}}, {"date", modelo::Clase::Fecha, false, false, {}}};
  s.types = {post};
  return s;
}

Entrada entrada(Tabla campos, std::string cuerpo) {
  Entrada e;
  e.tipo = "post";
  e.clave = "hola";
  Version& v = e.versiones["es"];
  v.idioma = "es";
  v.slug = "hola";
  v.campos = std::move(campos);
  v.cuerpo = std::move(cuerpo);
  return e;
}

// The shell's printf must receive `\0` to emit the zero byte, hence the doubled backslash. On
// empty output substr gives an empty string instead of throwing, and the caller then skips.
std::string b3sum_de_un_nul() {
  return base::prueba::ejecutar("printf '\\0' | b3sum --no-names").salida.substr(0, 16);
}

TEST(Huella, EmptyEntryIsTheDigestOfOneNulByte) {
  const std::string esperado = b3sum_de_un_nul();
  if (esperado.size() != 16) GTEST_SKIP() << "b3sum missing";
  // A zero byte separates fields from body in the hashed text, so with both empty it is all that
  // remains.
  EXPECT_EQ(huella(entrada({}, ""), sitio_es_en()), esperado);
}

TEST(Huella, FollowsOnlyWhatATranslatorTranslates) {
  const Sitio s = sitio_es_en();
  const Entrada base = entrada({{"title", "Hola"}, {"date", "2024-01-01"}}, "Hi");
  const std::string h = huella(base, s);
  EXPECT_EQ(h.size(), 16u);

  // Each call edits a fresh copy of `base`, so changes never add up and each result can be
  // compared with `h`.
  auto con = [&](auto cambio) {
    Entrada e = base;
    cambio(e, e.versiones["es"]);
    return huella(e, s);
  };
  EXPECT_EQ(con([](Entrada&, Version& v) { v.campos["date"] = "2025-05-05"; }), h);
  EXPECT_EQ(con([](Entrada&, Version& v) { v.slug = "otro"; }), h);
  EXPECT_EQ(con([](Entrada& e, Version& v) { e.estado = modelo::Estado::Publicado; v.forma = modelo::Forma::Html; }), h);
  EXPECT_NE(con([](Entrada&, Version& v) { v.cuerpo = "Hi!"; }), h);
  EXPECT_NE(con([](Entrada&, Version& v) { v.campos["title"] = "Hola!"; }), h);
  // A field the type does not declare still counts.
  EXPECT_NE(con([](Entrada&, Version& v) { v.campos["extra"] = std::int64_t{1}; }), h);
  Entrada sin_base = base;
  sin_base.versiones.clear();
  EXPECT_EQ(huella(sin_base, s), "");
}

// Recorded fingerprints live in users' files: these values (checked once against
// `printf 'title="Hola"\n\0Hi' | b3sum`) must never change.
TEST(Huella, FrozenValues) {
  const Sitio s = sitio_es_en();
  EXPECT_EQ(huella(entrada({{"title", "Hola"}, {"date", "2024-01-01"}}, "Hi"), s), "0d26c534419a412d");
  EXPECT_EQ(huella(entrada({{"title", "Hola"}, {"tags", modelo::Lista{"a", "b c"}}}, "Hi"), s), "dd6c582a87e902f4");
}

TEST(Vieja, ComparesTheRecordedFingerprintExactly) {
  const Sitio s = sitio_es_en();
  Entrada e = entrada({{"title", "Hola"}}, "Hi");
  EXPECT_FALSE(vieja(e, s, "es"));
  // A translation that does not exist is not stale; one that exists without a recorded
  // fingerprint, as created next, is.
  EXPECT_FALSE(vieja(e, s, "en"));
  Version& en = e.versiones["en"];
  EXPECT_TRUE(vieja(e, s, "en"));
  en.traducido_de = huella(e, s);
  EXPECT_FALSE(vieja(e, s, "en"));
  std::string mayus = *en.traducido_de;
  // The fingerprint here is 0d26c534419a412d, since a missing date changes nothing; in capitals it
  // no longer matches. The cast matters because toupper is undefined for negative char values.
  for (char& c : mayus) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  en.traducido_de = mayus;
  EXPECT_TRUE(vieja(e, s, "en"));
}

TEST(Enlaces, TargetsOfLinkDestinations) {
  // A target ends at white space (a no-break space too), `#`, `)` or the end of the text. An empty
  // target is still listed, while a bare `@about` or a reference definition gives nothing.
  const std::pair<const char*, std::vector<std::string>> casos[] = {
      {"[a](@about \"t\") [b](@post/hello#part)", {"about", "post/hello"}},
      {"[a](@) [b](@ x)", {"", ""}},
      {"write to @about\n[ref]: @about", {}},
      {"[a](@x\u00a0y) [b](@z)", {"x", "z"}},
      {"[a](@fin", {"fin"}},
  };
  for (const auto& [cuerpo, esperados] : casos) EXPECT_EQ(enlaces(cuerpo), esperados) << cuerpo;
}

TEST(MediosNombrados, FirstPassThenSecond) {
  // Names written `media/...` come first in text order, repeats and fragments kept, then those
  // written `/media/...`; that is why `cat.jpg`, first in the text, ends the list. The bare
  // `media/x.png` is no link destination and is skipped.
  EXPECT_EQ(medios_nombrados("![a](/media/cat.jpg) ![b](media/photos/cat.jpg \"t\") [c](media/doc.pdf#page=2) "
                             "media/x.png ![d](media/photos/cat.jpg)"),
            (std::vector<std::string>{"photos/cat.jpg", "doc.pdf#page=2", "photos/cat.jpg", "cat.jpg"}));
}

TEST(Buscar, PairsAndBareKeys) {
  std::vector<Entrada> es(3);
  es[0].tipo = "page", es[0].clave = "about";
  es[1].tipo = "post", es[1].clave = "about";
  es[2].tipo = "post", es[2].clave = "hello";
  const Existentes ex = Existentes::de(es);
  // Two types share the key "about", so only the pair with its type settles it.
  EXPECT_EQ(buscar("about", ex), Destino::Ambiguo);
  EXPECT_EQ(buscar("post/about", ex), Destino::Hallado);
  EXPECT_EQ(buscar("hello", ex), Destino::Hallado);
  EXPECT_EQ(buscar("Hello", ex), Destino::NoHallado);
  EXPECT_EQ(buscar("post/a/b", ex), Destino::NoHallado);
  EXPECT_EQ(buscar("", ex), Destino::NoHallado);
}

TEST(Validar, HeavyMediaFromJustAbove20MiB) {
  prueba::CarpetaTemporal tmp;
  carpeta::Proyecto p;
  p.raiz = tmp.ruta();
  p.sitio.languages = {{"es", false, std::nullopt}};
  for (auto [nombre, tamano] : {std::pair{"justo.bin", 20971520}, std::pair{"pesado.bin", 20971521}}) {
    const auto ruta = tmp.ruta() / "media" / nombre;
    prueba::escribir(ruta, "");
    std::filesystem::resize_file(ruta, tamano);  // sparse: nothing is written
    p.medios[nombre] = ruta;
  }
  // A listed file that is absent from disk must neither stop the validation nor add a defect.
  p.medios["falta.bin"] = tmp.ruta() / "media" / "falta.bin";
  EXPECT_EQ(prueba::golden(validar(p)), "warning media/pesado.bin pelmo-def-heavy-media(mb=20)\n");
}

TEST(Validar, DateShapesMediaNamesAndChoicesWithoutOptions) {
  carpeta::Proyecto p;
  p.raiz = "sitio";
  p.sitio = sitio_es_en();
  p.sitio.types[0].fields.push_back({"cover", modelo::Clase::Medio, false, true, {}});
  p.sitio.types[0].fields.push_back({"tipo", modelo::Clase::Opcion, false, true, {}});
  p.plantillas[""] = "";
  p.medios["photo.jpg"] = "sitio/media/photo.jpg";
  p.medios["media/photo.jpg"] = "sitio/media/media/photo.jpg";
  const std::string fecha_mala = "error x.md [date] pelmo-def-not-a-date\n";
  // A choice without options refuses every value; the path lies outside the site folder, so
  // it is shown whole.
  const std::string opcion = "error x.md [tipo] pelmo-def-not-one-of(options=)\n";
  struct Caso {
    modelo::Valor fecha, medio;
    std::string golden;
  };
  // Only the shape of a text date is judged: 2024-02-30 passes though no such day exists, while
  // slashes, a two-digit year or an integer fail.
  const Caso casos[] = {
      {"2024-02-30", "media/photo.jpg", ""},
      {"2024-13-99T10:00", "photo.jpg", ""},
      {modelo::FechaHora{modelo::Fecha{2024, 1, 1}, std::nullopt, std::nullopt}, "/photo.jpg", ""},
      {"2024/02/03", "/media/photo.jpg", fecha_mala},
      {"24-02-03", "otra.jpg", fecha_mala + "error x.md [cover] pelmo-def-media-missing(media=otra.jpg)\n"},
      {std::int64_t{2024}, true, fecha_mala + "error x.md [cover] pelmo-def-not-of-kind(kind=Medio)\n"},
  };
  for (const Caso& c : casos) {
    // The value "a" for `tipo` is refused in every case, so each expected report ends with
    // `opcion`.
    Entrada e = entrada({{"date", c.fecha}, {"cover", c.medio}, {"tipo", "a"}}, "");
    e.versiones["es"].ruta = "x.md";
    p.entradas = {e};
    EXPECT_EQ(prueba::golden(validar(p)), c.golden + opcion) << modelo::en_linea(c.fecha);
  }
}

}  // namespace
}  // namespace pelmo_core::validar
