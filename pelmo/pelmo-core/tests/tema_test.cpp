/*
 * Checks how a theme's optional settings become concrete colours, fonts, sizes and logo data, how
 * problems in them are reported, and how they are written and read back. `resolver` completes a
 * `Tema` from its base, and `pares` turns that result into colour pairs with the minimum ratio
 * each must reach. `validar` returns findings as field and message, which `lineas` flattens to
 * text so that wording, arguments and order are compared together. The two treat bad values
 * differently: apart from an unknown base, `resolver` falls back to something usable where
 * `validar` reports, so similar inputs appear in the tests of both.
 */
#include "pelmo_core/tema.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "ayuda.hpp"
#include "lectura_toml.hpp"

namespace pelmo_core::tema {
namespace {

// The fixture holds ratios as text with two decimals, so the computed ratio is rounded to the same
// form and compared as a string.
std::string dos_decimales(double d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", d);
  return buf;
}

// An `ASSERT` cannot be used in a function that returns a value, so an unreadable colour marks the
// test as failed and the run goes on with a default colour.
Color color(std::string_view texto) {
  auto c = leer_color(texto);
  EXPECT_TRUE(c) << texto;
  return c.value_or(Color{});
}

std::vector<std::string> lineas(const Hallazgos& h) {
  std::vector<std::string> v;
  for (const auto& [campo, m] : h) {
    std::string linea = campo + " ";
    prueba::mensaje_en_linea(m, linea);
    v.push_back(linea);
  }
  return v;
}

Tema con_base(const char* base) {
  Tema t;
  t.base = base;
  return t;
}

// The same file is checked by contraste.py with an independent computation.
TEST(Contraste, RatiosOfTheFixtureToTwoDecimalsInEitherOrder) {
  std::istringstream f(prueba::leer(std::filesystem::path(FIXTURES_DIR) / "contraste.txt"));
  std::string linea;
  int casos = 0;
  while (std::getline(f, linea)) {
    // The space after `#` matters: data lines start with a colour such as `#1d4ed8`, so skipping
    // on `#` alone would drop them along with the comments.
    if (linea.empty() || linea.starts_with("# ")) continue;
    std::istringstream campos(linea);
    std::string frente, fondo, esperado;
    campos >> frente >> fondo >> esperado;
    EXPECT_EQ(dos_decimales(contraste(color(frente), color(fondo))), esperado) << linea;
    EXPECT_EQ(contraste(color(frente), color(fondo)), contraste(color(fondo), color(frente))) << linea;
    ++casos;
  }
  // Keeps an empty or wrongly read fixture from passing with no ratio checked.
  EXPECT_GE(casos, 10);
  EXPECT_DOUBLE_EQ(contraste(Color{0, 0, 0}, Color{255, 255, 255}), 21.0);
  EXPECT_DOUBLE_EQ(contraste(Color{12, 200, 7}, Color{12, 200, 7}), 1.0);
}

TEST(LeerColor, LongAndShortFormsWithWhiteSpaceAround) {
  // A short form doubles each digit, so `#ABC` gives aa, bb, cc. Trimming takes the no-break space
  // as well as the plain one, but works at the ends only: `# 1d4e8` has the seven characters of a
  // long form and is still refused for the space inside.
  const std::pair<std::string_view, std::optional<Color>> casos[] = {
      {"#1d4ed8", Color{0x1d, 0x4e, 0xd8}},
      {" #1D4ED8 ", Color{0x1d, 0x4e, 0xd8}},
      {"\u00a0#ABC\t", Color{0xaa, 0xbb, 0xcc}},
      {"#000", Color{0, 0, 0}},
      {"blue", std::nullopt},
      {"1d4ed8", std::nullopt},
      {"#1d4ed", std::nullopt},
      {"#1d4ed8f", std::nullopt},
      {"#12345g", std::nullopt},
      {"##fff", std::nullopt},
      {"# 1d4e8", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(leer_color(texto), esperado) << texto;
}

TEST(Resolver, EmptyThemeIsTheServiceBase) {
  const auto r = resolver(Tema{});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->base, "service");
  EXPECT_EQ(r->colores, (std::map<std::string, std::string, std::less<>>{{"background", "#fffdf9"},
                                                                         {"surface", "#f4efe8"},
                                                                         {"text", "#1f2328"},
                                                                         {"accent", "#245c8a"},
                                                                         {"accent2", "#b0563a"}}));
  EXPECT_EQ(r->titulos, "Optima, Candara, 'Noto Sans', 'Source Sans Pro', sans-serif");
  EXPECT_EQ(r->cuerpo, "Seravek, 'Gill Sans Nova', Ubuntu, Calibri, 'DejaVu Sans', sans-serif");
  EXPECT_EQ(r->radio, "1rem");
  EXPECT_EQ(r->espacio, "5rem");
  EXPECT_EQ(r->hueco, "2rem");
  EXPECT_EQ(r->header, "top-fixed");
  EXPECT_EQ(r->logo_position, "left");
  EXPECT_FALSE(r->logo);
  EXPECT_EQ(r->logo_height, 40u);
  EXPECT_EQ(r->sobre_acento, "#ffffff");
}

// Base names match exactly, capitals included. An empty name is a present but unknown base, unlike
// an absent one, which gives the service base.
TEST(Resolver, UnknownBaseResolvesToNothing) {
  EXPECT_FALSE(resolver(con_base("Store")));
  EXPECT_FALSE(resolver(con_base("")));
  EXPECT_TRUE(resolver(con_base("store")));
}

TEST(Resolver, PaletteColoursAreRewrittenOrFallBackToTheBase) {
  // A readable colour comes out as `#` and six lower-case digits. `blue` is not readable, so the
  // store's own accent `#1d4ed8` stands in. The extra `link` key has no role and must not add a
  // sixth colour.
  const std::pair<const char*, const char*> casos[] = {
      {"#ABC", "#aabbcc"}, {" #1D4ED8 ", "#1d4ed8"}, {"blue", "#1d4ed8"}, {"#0f0", "#00ff00"}};
  for (const auto& [escrito, resuelto] : casos) {
    Tema t = con_base("store");
    t.palette = {{"accent", escrito}, {"link", "#000000"}};
    EXPECT_EQ(resolver(t)->colores.at("accent"), resuelto) << escrito;
    EXPECT_EQ(resolver(t)->colores.size(), 5u);
  }
}

TEST(Resolver, TextOnTheAccent) {
  for (const Base& b : BASES)
    EXPECT_EQ(resolver(con_base(b.nombre.data()))->sobre_acento, b.nombre == "portfolio" ? "#111111" : "#ffffff")
        << b.nombre;
  // Greys switch from white text to dark text at #7a7a7a.
  for (int g = 0; g < 256; ++g) {
    // Seven characters and the terminating null fill the buffer exactly.
    char gris[8];
    std::snprintf(gris, sizeof gris, "#%02x%02x%02x", g, g, g);
    Tema t;
    t.palette = {{"accent", gris}};
    // The switch falls where dark text overtakes white in contrast: on `#797979` white reaches
    // about 4.35 and `#111111` about 4.34, on `#7a7a7a` about 4.29 and 4.40.
    EXPECT_EQ(resolver(t)->sobre_acento, g >= 0x7a ? "#111111" : "#ffffff") << gris;
  }
}

TEST(Resolver, UnknownNamesFallBack) {
  // These unknown names do not stop the resolution; each field gets a usable value of its own.
  // Case counts here too: `Airy` is unknown and gives 3rem, while `airy` in the second theme gives
  // 5rem.
  Tema t = con_base("editorial");
  t.fonts = "serif";
  t.radius = "huge";
  t.density = "Airy";
  t.header = "bottom";
  t.logo_position = "right";
  auto r = resolver(t);
  EXPECT_EQ(r->titulos, PILA_MODERNA);
  EXPECT_EQ(r->cuerpo, PILA_MODERNA);
  EXPECT_EQ(r->radio, ".375rem");
  EXPECT_EQ(r->espacio, "3rem");
  EXPECT_EQ(r->hueco, "1.25rem");
  EXPECT_EQ(r->header, "top");
  EXPECT_EQ(r->logo_position, "center");

  Tema s = con_base("store");
  s.header = "bottom";
  s.fonts = "mono";
  s.radius = "none";
  s.density = "airy";
  r = resolver(s);
  EXPECT_EQ(r->header, "top");
  // The index relies on the order of `FUENTES`, where `mono` is the sixth entry, as in the options
  // that `validar` lists. That choice changes the headings and leaves the body on the modern
  // stack.
  EXPECT_EQ(r->titulos, FUENTES[5].titulos);
  EXPECT_EQ(r->cuerpo, PILA_MODERNA);
  EXPECT_EQ(r->radio, "0");
  EXPECT_EQ(r->espacio, "5rem");
}

TEST(Resolver, LogoNameAndHeight) {
  // Leading `media/` prefixes go first, repeated ones included, and leading slashes after them.
  // The order shows in `/media/x.png`: the slash hides the prefix from the first step, so the name
  // left is `media/x.png`. `media/` leaves an empty name, which still counts as a logo being set.
  const std::pair<const char*, const char*> logos[] = {{"media/brand/logo.svg", "brand/logo.svg"},
                                                       {"media/media/x.png", "x.png"},
                                                       {"/media/x.png", "media/x.png"},
                                                       {"//x.png", "x.png"},
                                                       {"media/", ""}};
  for (const auto& [escrito, nombre] : logos) {
    Tema t;
    t.logo = escrito;
    auto r = resolver(t);
    ASSERT_TRUE(r->logo) << escrito;
    EXPECT_EQ(*r->logo, nombre) << escrito;
  }
  // Heights are held between 16 and 160, over the whole range of the unsigned type.
  const std::pair<std::uint32_t, std::uint32_t> alturas[] = {{0, 16},    {15, 16},   {16, 16},          {100, 100},
                                                             {160, 160}, {500, 160}, {4294967295u, 160}};
  for (const auto& [escrita, resuelta] : alturas) {
    Tema t;
    t.logo_height = escrita;
    EXPECT_EQ(resolver(t)->logo_height, resuelta) << escrita;
  }
}

TEST(Pares, FiveFixedPairsFromTheResolvedColours) {
  Tema t = con_base("portfolio");
  t.palette = {{"accent", "#ABC"}};
  const auto ps = pares(*resolver(t));
  std::vector<std::string> v;
  for (const Par& p : ps)
    v.push_back(std::string(p.etiqueta.id()) + " " + p.frente + " " + p.fondo + " " + dos_decimales(p.minimo));
  // The accent was written `#ABC` and shows as `#aabbcc`, so the pairs come from the resolved
  // colours. It is the foreground for links and the background for the button, whose text is the
  // colour chosen to go on the accent.
  EXPECT_EQ(v, (std::vector<std::string>{
                   "pelmo-def-pair-text-bg #f2f2f2 #111111 4.50", "pelmo-def-pair-text-surface #f2f2f2 #1c1c1c 4.50",
                   "pelmo-def-pair-links #aabbcc #111111 4.50", "pelmo-def-pair-button #111111 #aabbcc 4.50",
                   "pelmo-def-pair-accent2 #7cc4b9 #111111 3.00"}));
}

TEST(ValidarTema, FindingsInCheckOrder) {
  const Medios medios{{"logo.png", "/m/logo.png"}};
  struct Caso {
    const char* nombre;
    Tema tema;
    std::vector<std::string> esperado;
  };
  auto tema = [](auto cambio) {
    Tema t;
    cambio(t);
    return t;
  };
  const Caso casos[] = {
      {"empty", Tema{}, {}},
      {"editorial", con_base("editorial"), {}},
      {"service", con_base("service"), {}},
      {"store", con_base("store"), {}},
      {"portfolio", con_base("portfolio"), {}},
      {"capital base, unreadable colours not checked",
       tema([](Tema& t) {
         // White text would fail on a light background, but without a known base there are no
         // colours to compare, so the base is the single finding.
         t.base = "Store", t.palette = {{"text", "#ffffff"}};
       }),
       {"base pelmo-def-no-base(base=Store, options=editorial, service, store, portfolio)"}},
      {"a key that is no role stops the contrast check",
       tema([](Tema& t) {
         // This accent equals the service background, a ratio of 1, yet the unknown role is the
         // one thing reported.
         t.palette = {{"accent", "#fffdf9"}, {"link", "#000"}};
       }),
       {"palette pelmo-def-not-a-role(role=link, options=background, surface, text, accent, accent2)"}},
      {"not a colour, as written",
       tema([](Tema& t) {
         // The message quotes the value with its spaces. The text colour also has spaces and
         // capitals and brings no finding, because it can be read.
         t.palette = {{"accent", " blue "}, {"text", " #1F2328 "}};
       }),
       {"palette pelmo-def-not-a-color(role=accent, value= blue )"}},
      {"grey text on store",
       tema([](Tema& t) {
         t.base = "store", t.palette = {{"text", "#777777"}};
       }),
       {"palette pelmo-def-unreadable-pair(pair=pelmo-def-pair-text-bg, fg=#777777, bg=#ffffff, ratio=4.48, min=4.5)",
        "palette pelmo-def-unreadable-pair(pair=pelmo-def-pair-text-surface, fg=#777777, bg=#f3f4f6, ratio=4.07, "
        "min=4.5)"}},
      {"slightly darker grey fails only on the surface",
       tema([](Tema& t) {
         // On the store's white background this grey passes 4.5, while the slightly darker surface
         // brings it down to 4.13. One role can therefore fail in one pair and pass in another.
         t.base = "store", t.palette = {{"text", "#767676"}};
       }),
       {"palette pelmo-def-unreadable-pair(pair=pelmo-def-pair-text-surface, fg=#767676, bg=#f3f4f6, ratio=4.13, "
        "min=4.5)"}},
      {"second accent has a minimum of 3",
       tema([](Tema& t) {
         t.palette = {{"accent2", "#ffe0d0"}};
       }),
       {"palette pelmo-def-unreadable-pair(pair=pelmo-def-pair-accent2, fg=#ffe0d0, bg=#fffdf9, ratio=1.23, min=3)"}},
      {"fixed choices are exact and do not stop the contrast check",
       tema([](Tema& t) {
         // An empty density is a present value and is reported, and the trailing space in `soft `
         // is not trimmed. `side` brings no finding for the header.
         t.base = "store", t.fonts = "Modern", t.radius = "soft ", t.density = "", t.header = "side",
         t.logo_position = "Left", t.palette = {{"text", "#777777"}};
       }),
       {"fonts pelmo-def-x-not-one-of(value=Modern, options=modern, humanist, editorial, classic, geometric, mono)",
        "radius pelmo-def-x-not-one-of(value=soft , options=none, soft, round)",
        "density pelmo-def-x-not-one-of(value=, options=compact, normal, airy)",
        "logo_position pelmo-def-x-not-one-of(value=Left, options=left, center)",
        "palette pelmo-def-unreadable-pair(pair=pelmo-def-pair-text-bg, fg=#777777, bg=#ffffff, ratio=4.48, min=4.5)",
        "palette pelmo-def-unreadable-pair(pair=pelmo-def-pair-text-surface, fg=#777777, bg=#f3f4f6, ratio=4.07, "
        "min=4.5)"}},
      {"logo among the media", tema([](Tema& t) { t.logo = "media/logo.png"; }), {}},
      {"logo with a leading slash",
       tema([](Tema& t) { t.logo = "/media/logo.png"; }),
       {"logo pelmo-def-media-missing(media=/media/logo.png)"}},
      {"empty logo name", tema([](Tema& t) { t.logo = "media/"; }), {"logo pelmo-def-media-missing(media=media/)"}},
  };
  for (const Caso& c : casos) EXPECT_EQ(lineas(validar(c.tema, medios)), c.esperado) << c.nombre;

  Tema t;
  t.logo = "/media/logo.png";
  // The same logo text as in the refused case passes here because the media hold a file under the
  // remaining name, `media/logo.png`.
  EXPECT_TRUE(validar(t, Medios{{"media/logo.png", "/m/media/logo.png"}}).empty());
}

TEST(SerializeTema, PresentKeysOnlyInTheirOrders) {
  EXPECT_EQ(con_base("store").serialize(Tema::Formato::Toml), "base = \"store\"\n");
  EXPECT_EQ(con_base("store").serialize(Tema::Formato::Json), "{\"base\":\"store\"}");
  EXPECT_EQ(Tema{}.serialize(Tema::Formato::Toml), "");
  EXPECT_EQ(Tema{}.serialize(Tema::Formato::Json), "{}");

  Tema t;
  t.logo_position = "center";
  t.header = "side";
  t.density = "airy";
  t.radius = "none";
  t.logo_height = 48;
  t.logo = "media/\"a\".png";
  t.fonts = "mono";
  t.base = "editorial";
  t.palette = {{"text", "#111"}, {"accent", "#8a3b12"}, {"my role", "x"}};
  // The palette comes last because TOML keys written after its header would belong to it. Its own
  // keys are sorted, and `my role` is quoted since a bare key cannot hold a space. The JSON form
  // sorts the outer keys as well.
  EXPECT_EQ(t.serialize(Tema::Formato::Toml),
            "base = \"editorial\"\n"
            "fonts = \"mono\"\n"
            "logo = \"media/\\\"a\\\".png\"\n"
            "logo_height = 48\n"
            "radius = \"none\"\n"
            "density = \"airy\"\n"
            "header = \"side\"\n"
            "logo_position = \"center\"\n"
            "\n"
            "[palette]\n"
            "accent = \"#8a3b12\"\n"
            "\"my role\" = \"x\"\n"
            "text = \"#111\"\n");
  EXPECT_EQ(t.serialize(Tema::Formato::Json),
            "{\"base\":\"editorial\",\"density\":\"airy\",\"fonts\":\"mono\",\"header\":\"side\","
            "\"logo\":\"media/\\\"a\\\".png\",\"logo_height\":48,\"logo_position\":\"center\","
            "\"palette\":{\"accent\":\"#8a3b12\",\"my role\":\"x\",\"text\":\"#111\"},\"radius\":\"none\"}");

  // What is written reads back as the same theme.
  auto tabla = lectura::tabla(t.serialize(Tema::Formato::Toml));
  ASSERT_TRUE(tabla.ok()) << tabla.error();
  auto leido = Tema::leer(modelo::Valor(*tabla));
  ASSERT_TRUE(leido.ok()) << leido.error();
  // Reading checks types and field names, not meaning: `my role` is no role and `x` no colour, and
  // both survive the round trip for `validar` to judge.
  EXPECT_EQ(*leido, t);

  Tema solo_paleta;
  solo_paleta.palette = {{"text", "#000"}};
  // With no plain keys before it, the palette header has no blank line above.
  EXPECT_EQ(solo_paleta.serialize(Tema::Formato::Toml), "[palette]\ntext = \"#000\"\n");
}

std::string ultima_linea(std::string_view t) {
  if (t.ends_with('\n')) t.remove_suffix(1);
  // Without a line end `rfind` gives `npos`, and adding 1 wraps to 0, so the whole text is
  // returned.
  return std::string(t.substr(t.rfind('\n') + 1));
}

TEST(LeerTema, RefusesWhatTheThemeDoesNotHold) {
  using modelo::Tabla;
  // The two refused integers lie just outside the unsigned 32-bit range, and they give an invalid
  // value, whereas text in the same field gives an invalid type.
  const std::pair<modelo::Valor, const char*> casos[] = {
      {Tabla{{"colour", "red"}},
       "unknown field `colour`, expected one of `base`, `palette`, `fonts`, `logo`, `logo_height`, `radius`, "
       "`density`, `header`, `logo_position`"},
      {Tabla{{"logo_height", std::int64_t{-1}}}, "invalid value: integer `-1`, expected u32"},
      {Tabla{{"logo_height", std::int64_t{4294967296}}}, "invalid value: integer `4294967296`, expected u32"},
      {Tabla{{"logo_height", "40"}}, "invalid type: string \"40\", expected u32"},
      {Tabla{{"palette", Tabla{{"text", std::int64_t{0}}}}}, "invalid type: integer `0`, expected a string"},
      {Tabla{{"fonts", true}}, "invalid type: boolean `true`, expected a string"},
      {std::int64_t{3}, "invalid type: integer `3`, expected struct Tema"},
  };
  for (const auto& [valor, mensaje] : casos) {
    auto t = Tema::leer(valor);
    ASSERT_FALSE(t.ok()) << mensaje;
    EXPECT_EQ(ultima_linea(t.error()), mensaje);
  }
  // The largest height is accepted on reading, though `resolver` later brings it down to 160. An
  // empty logo stays present and a missing base stays absent.
  auto t = Tema::leer(Tabla{{"logo_height", std::int64_t{4294967295}}, {"logo", ""}});
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->logo_height, 4294967295u);
  EXPECT_EQ(t->logo, "");
  EXPECT_FALSE(t->base);
}

}  // namespace
}  // namespace pelmo_core::tema
