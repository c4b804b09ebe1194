// Challenges and passes: their byte formats against b3sum and openssl, the answer and pass
// checks, the cookie, the return target, the page language and redemption.
#include "keldo_red/desafio.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/prueba.hpp"
#include "resolver.hpp"

namespace keldo_red::desafio {
namespace {

using prueba::resolver;

// A key that is the same on every run, with bytes 1, 8, 15 and so on, wrapping at 256. Tests that
// need a different key use a default-built Llave instead.
Llave llave_fija() {
  Llave l;
  for (size_t i = 0; i < l.bytes.size(); ++i) l.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return l;
}

// Dereferences the parse result unchecked, so callers must pass a literal that is a valid address.
Ip ip(std::string_view t) { return *Ip::leer(t); }

// Four bytes, lowest first, as the length prefix of each tagged part: 4 gives 04 00 00 00 and 300
// gives 2c 01 00 00. Bits above the 32nd are dropped.
std::string le32(size_t n) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(n >> (8 * i));
  return s;
}

// The keyed tag as b3sum computes it over the length-prefixed label, network and payload.
std::string b3sum_etiqueta(const Llave& l, std::string_view rotulo, std::string_view red, std::string_view carga) {
  base::prueba::CarpetaTemporal t;
  t.escribir("clave", std::string_view(reinterpret_cast<const char*>(l.bytes.data()), l.bytes.size()));
  // Each length goes before its part so that the boundaries count in the tag: without them "ab"
  // then "c" would hash like "a" then "bc".
  t.escribir("datos", le32(rotulo.size()) + std::string(rotulo) + le32(red.size()) + std::string(red) +
                          le32(carga.size()) + std::string(carga));
  // In keyed mode b3sum takes the raw 32-byte key from standard input, which is why the data has
  // to be named as a file argument.
  const auto e = base::prueba::ejecutar("b3sum --keyed --no-names '" + (t / "datos").string() + "' < '" +
                                        (t / "clave").string() + "'");
  EXPECT_EQ(e.codigo, 0);
  // Keeps the 64 hex digits of the 32-byte digest and drops the newline; callers cut it further to
  // the tag length they compare.
  return e.salida.substr(0, 64);
}

TEST(Desafio, FormatsMatchB3sumOverTheLengthPrefixedParts) {
  const Llave l = llave_fija();
  struct Caso {
    const char* ip;
    std::string red;
  };
  // The explicit lengths keep the zero bytes inside the prefixes, where a plain literal would
  // stop. IPv4 is tagged by its first three bytes and IPv6 by its first six; a mapped address
  // gives the IPv4 prefix.
  for (const Caso& c : {Caso{"192.0.2.77", std::string("\xc0\x00\x02", 3)},
                        Caso{"::ffff:192.0.2.77", std::string("\xc0\x00\x02", 3)},
                        Caso{"2001:db8:ab::9", std::string("\x20\x01\x0d\xb8\x00\xab", 6)}}) {
    const std::string reto = emitir_reto(l, ip(c.ip), 14, 86400, 1700000000);
    // Expiry in 16 hex digits, work bits in 2, lifetime in 8. The expiry is 300 seconds after
    // issue: 1700000000 is 0x6553f100, and adding 0x12c gives 0x6553f22c. The 86400 second
    // lifetime belongs to the later pass, not to the challenge.
    EXPECT_EQ(reto.substr(0, 26), "000000006553f22c" "0e" "00015180") << c.ip;
    // The tag covers the payload as hex text, not as decoded bytes, and is cut to 38 digits, which
    // brings the challenge to 64 characters.
    EXPECT_EQ(reto.substr(26), b3sum_etiqueta(l, "reto", c.red, reto.substr(0, 26)).substr(0, 38)) << c.ip;

    const std::string pase = emitir_pase(l, ip(c.ip), 3600, 1700000000);
    // A pass carries only its expiry, here issue time plus 3600 (0xe10), followed by 32 tag
    // digits: 48 characters in all. Its own label, "pase", keeps a challenge's tag from standing
    // in for a pass's.
    EXPECT_EQ(pase.substr(0, 16), "000000006553ff10") << c.ip;
    EXPECT_EQ(pase.substr(16), b3sum_etiqueta(l, "pase", c.red, pase.substr(0, 16)).substr(0, 32)) << c.ip;
  }
}

TEST(Desafio, LifetimeIsCappedAtThirtyTwoBits) {
  const Llave l = llave_fija();
  // Ten thousand million seconds does not fit the eight hex digits of the lifetime field, so it
  // saturates instead of wrapping. The capped value must then come through verification and
  // redemption unchanged.
  const std::string reto = emitir_reto(l, ip("10.0.0.1"), 1, 10000000000, 1000);
  EXPECT_EQ(reto.substr(18, 8), "ffffffff");
  const std::string nonce = resolver(reto, 1);
  const auto vida = verificar(l, ip("10.0.0.1"), reto, nonce, 1000);
  ASSERT_TRUE(vida);
  EXPECT_EQ(*vida, 4294967295u);

  const auto r = canjear(l, ip("10.0.0.1"), "?reto=" + reto + "&nonce=" + nonce, false, 1000);
  ASSERT_EQ(r.estado, 303);
  const std::string galleta(*r.cabeceras.valor("set-cookie"));
  EXPECT_NE(galleta.find("; Max-Age=4294967295;"), std::string::npos) << galleta;
  // The value starts at 11, just after "keldo-pass=". Only the lifetime is capped: the expiry has
  // 64 bits and so may pass the 32-bit range.
  EXPECT_EQ(galleta.substr(11, 16), "00000001000003e7");  // 1000 + 0xffffffff
}

TEST(Desafio, CerosAgreesWithOpensslDigests) {
  for (const std::string entrada : {"", "abc", "keldo", "00000000000003e80e00015180", "x1", "x2", "x3"}) {
    // printf leaves out the newline that would change the digest, and -r puts the hex digits first
    // on the line.
    const auto e = base::prueba::ejecutar("printf '%s' '" + entrada + "' | openssl dgst -sha256 -r");
    ASSERT_EQ(e.codigo, 0);
    const std::string hex = e.salida.substr(0, 64);
    std::array<uint8_t, 32> d;
    for (size_t i = 0; i < 32; ++i) d[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    // Counted on the hex text: four bits per leading "0", then the first other digit's zeros.
    const size_t cero = hex.find_first_not_of('0');
    const int digito = std::stoi(hex.substr(cero, 1), nullptr, 16);
    // A digit from 4 to 7 has one leading zero bit, 2 or 3 has two, and 1 has three. A digest
    // starting "003" therefore gives 2 * 4 + 2 = 10.
    const unsigned esperado = static_cast<unsigned>(cero * 4) + (digito >= 8 ? 0 : digito >= 4 ? 1 : digito >= 2 ? 2 : 3);
    EXPECT_EQ(ceros(d), esperado) << entrada;
  }
  std::array<uint8_t, 32> d{};
  // With no bit set the count stops at the full width of the digest, 32 * 8.
  EXPECT_EQ(ceros(d), 256u);
  d[31] = 1;
  EXPECT_EQ(ceros(d), 255u);
  // Eight zeros from the first byte and one from 0x40, which is 01000000 in binary. The bit still
  // set in the last byte does not matter, since counting ends at the first one.
  d[1] = 0x40;
  EXPECT_EQ(ceros(d), 9u);
  d[0] = 0x80;
  EXPECT_EQ(ceros(d), 0u);
}

// Starts from one valid challenge and answer and changes one thing per case, so that each refusal
// has a single cause and its exact reason can be checked.
TEST(Desafio, VerificarRefusesWhatItShould) {
  const Llave l = llave_fija();
  const Ip cliente = ip("192.0.2.10");
  // ttl 0xabcde puts letters into the payload.
  const std::string reto = emitir_reto(l, cliente, 8, 0xabcde, 1000);
  const std::string nonce = resolver(reto, 8);
  const std::string con_ceros = resolver(reto, 8, "00");
  // Uppercases only the half-open range given, so that the payload (0 to 26) and the tag (26 to
  // 64) can be altered separately.
  auto mayusculas = [](std::string t, size_t desde, size_t hasta) {
    for (size_t i = desde; i < hasta; ++i) t[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i])));
    return t;
  };
  // If the range held no letters, uppercasing would change nothing and the case below would be
  // testing the valid challenge.
  ASSERT_NE(mayusculas(reto, 26, 64), reto);
  ASSERT_NE(mayusculas(reto, 0, 26), reto);
  std::string alterado = reto;
  alterado[63] = alterado[63] == '0' ? '1' : '0';

  struct Caso {
    std::string reto, nonce, ip;
    uint64_t ahora;
    std::optional<Rechazo> rechazo;
  };
  // Issued at 1000, the challenge expires at 1300. Uppercase hex is refused for its tag and not as
  // malformed: it has a valid shape, but its text is no longer what was tagged. A nonce must be
  // decimal digits alone, so signs, spaces, an empty string and 21 digits are malformed.
  for (const Caso& c : std::initializer_list<Caso>{
           {reto, nonce, "192.0.2.10", 1000, std::nullopt},
           {reto, con_ceros, "192.0.2.10", 1000, std::nullopt},                // leading zeros are digits too
           {reto, nonce, "192.0.2.10", 1300, std::nullopt},                    // the expiry second itself
           {reto, nonce, "192.0.2.10", 1301, Rechazo::Vencido},
           {reto, nonce, "192.0.2.250", 1000, std::nullopt},                   // same /24
           {reto, nonce, "::ffff:192.0.2.10", 1000, std::nullopt},             // mapped counts as IPv4
           {reto, nonce, "192.0.3.10", 1000, Rechazo::Etiqueta},               // another /24
           {reto, prueba::sin_resolver(reto, 8), "192.0.2.10", 1000, Rechazo::PocoTrabajo},
           {mayusculas(reto, 26, 64), nonce, "192.0.2.10", 1000, Rechazo::Etiqueta},
           {mayusculas(reto, 0, 26), nonce, "192.0.2.10", 1000, Rechazo::Etiqueta},
           {alterado, nonce, "192.0.2.10", 1000, Rechazo::Etiqueta},
           {reto, "123456789012345678901", "192.0.2.10", 1000, Rechazo::Malformado},
           {reto, "", "192.0.2.10", 1000, Rechazo::Malformado},
           {reto, "+" + nonce, "192.0.2.10", 1000, Rechazo::Malformado},
           {reto, "-" + nonce, "192.0.2.10", 1000, Rechazo::Malformado},
           {reto, nonce + " ", "192.0.2.10", 1000, Rechazo::Malformado},
           {reto.substr(1), nonce, "192.0.2.10", 1000, Rechazo::Malformado},
           {reto + "0", nonce, "192.0.2.10", 1000, Rechazo::Malformado},
           {"g" + reto.substr(1), nonce, "192.0.2.10", 1000, Rechazo::Malformado},
       }) {
    const auto r = verificar(l, ip(c.ip), c.reto, c.nonce, c.ahora);
    const std::string caso = c.reto + " " + c.nonce + " " + c.ip + " " + std::to_string(c.ahora);
    ASSERT_EQ(r.ok(), !c.rechazo) << caso;
    if (c.rechazo) {
      EXPECT_EQ(r.error(), *c.rechazo) << caso;
    } else {
      // Success hands back the lifetime for the pass, read from the challenge, so the server need
      // not remember it.
      EXPECT_EQ(*r, 0xabcdeu) << caso;
    }
  }
  EXPECT_FALSE(verificar(Llave(), cliente, reto, nonce, 1000));  // another process's key
}

TEST(Desafio, Ipv6SharesTheSlash48) {
  const Llave l = llave_fija();
  const std::string reto = emitir_reto(l, ip("2001:db8:1::1"), 4, 60, 1000);
  const std::string nonce = resolver(reto, 4);
  const std::string pase = emitir_pase(l, ip("2001:db8:1::1"), 60, 1000);
  // Only the first three groups count: 2001:db8:1 stays the same network whatever follows, while a
  // change in the second or third group is another one. Challenges and passes must agree on this,
  // or an answer could earn a pass its own client cannot use.
  for (const auto& [otra, vale] : std::initializer_list<std::pair<const char*, bool>>{
           {"2001:db8:1:ffff::2", true}, {"2001:db8:1::1", true}, {"2001:db8:2::1", false}, {"2001:db9:1::1", false}}) {
    EXPECT_EQ(verificar(l, ip(otra), reto, nonce, 1000).ok(), vale) << otra;
    EXPECT_EQ(pase_valido(l, ip(otra), pase, 1000), vale) << otra;
  }
}

TEST(Desafio, PaseValido) {
  const Llave l = llave_fija();
  const std::string pase = emitir_pase(l, ip("198.51.100.7"), 100, 1000);  // expires at 1100
  std::string alterado = pase;
  // Index 20 falls in the tag, which starts at 16, so the expiry stays intact and only the tag can
  // cause the refusal.
  alterado[20] = alterado[20] == 'a' ? 'b' : 'a';
  std::string mayusculas = pase;
  for (char& c : mayusculas) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string fecha_mayuscula = pase;  // a later expiry written by hand, tag unchanged
  // 1100 is 0x44c, so changing its last digit to F reads as 1103.
  fecha_mayuscula[15] = 'F';
  struct Caso {
    std::string valor, ip;
    uint64_t ahora;
    bool vale;
  };
  // The expiry second itself still counts, so 1100 passes and 1101 does not. The address may
  // change within its /24.
  for (const Caso& c : std::initializer_list<Caso>{
           {pase, "198.51.100.7", 1000, true},
           {pase, "198.51.100.200", 1099, true},
           {pase, "198.51.100.7", 1100, true},
           {pase, "198.51.100.7", 1101, false},
           {pase, "198.51.101.7", 1000, false},
           {alterado, "198.51.100.7", 1000, false},
           {mayusculas, "198.51.100.7", 1000, false},
           {fecha_mayuscula, "198.51.100.7", 1000, false},
           {pase.substr(1), "198.51.100.7", 1000, false},
           {pase + "0", "198.51.100.7", 1000, false},
           {"x" + pase.substr(1), "198.51.100.7", 1000, false},
           {"", "198.51.100.7", 1000, false},
       }) {
    EXPECT_EQ(pase_valido(l, ip(c.ip), c.valor, c.ahora), c.vale) << c.valor << " " << c.ip << " " << c.ahora;
  }
}

TEST(Desafio, VolverSeguro) {
  // A refused target becomes "/" and is never repaired. Browsers read both "//" and "/\\" as the
  // start of another host, and a line break could add a header to the redirect. Other text, such
  // as "ñ" or a no-break space, goes through unchanged.
  for (const auto& [entrada, salida] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"/", "/"},
           {"/a/b?c=1&d=%2F", "/a/b?c=1&d=%2F"},
           {"/ñandú", "/ñandú"},
           {"", "/"},
           {"a/b", "/"},
           {"//x.example/", "/"},
           {"/\\x.example/", "/"},
           {"https://x.example/", "/"},
           {"/a\nSet-Cookie: x", "/"},
           {"/a\tb", "/"},
           {"/a\x7f", "/"},
           {"/a\xc2\x85", "/"},  // U+0085, a C1 control
           {"/a\xc2\xa0", "/a\xc2\xa0"},
       }) {
    EXPECT_EQ(volver_seguro(entrada), salida) << entrada;
  }
}

TEST(Desafio, IdiomaTakesTheFirstLanguage) {
  // Only the first entry is looked at, by its primary language: "fr-FR, en;q=0.8" gives es-PE
  // although English comes next. An unsupported language falls to es-PE, but a missing, empty or
  // unreadable header falls to en-US.
  for (const auto& [cabecera, locale] : std::initializer_list<std::pair<std::optional<std::string_view>, std::string>>{
           {"qu-PE", "qu-PE"},
           {" qu-PE ;q=1, en", "qu-PE"},
           {"qu", "qu-PE"},
           {"en-GB,es;q=0.5", "en-US"},
           {"es-AR", "es-PE"},
           {"fr-FR, en;q=0.8", "es-PE"},
           {std::nullopt, "en-US"},
           {"", "en-US"},
           {" ;q=1", "en-US"},
           {"qu-PE\xc3\xb1", "en-US"},  // not visible ASCII: as if absent
       }) {
    EXPECT_EQ(idioma(cabecera), locale) << cabecera.value_or("(none)");
  }
}

TEST(Desafio, CookieFirstExactMatchWins) {
  struct Caso {
    std::vector<std::pair<std::string, std::string>> cabeceras;
    std::optional<std::string_view> valor;
  };
  // The header name matches in any case, the cookie name only exactly. The value runs to the next
  // ";" and keeps its own "=" and quotes. An entry without "=" or a header with unreadable bytes
  // is passed over and the search goes on, while an empty value counts as found.
  for (const Caso& c : std::initializer_list<Caso>{
           {{{"Cookie", "a=1; keldo-pass=v"}}, "v"},
           {{{"cookie", "keldo-pass=v=w;x=1"}}, "v=w"},
           {{{"Cookie", " keldo-pass = v"}}, std::nullopt},  // a space before "="
           {{{"Cookie", "Keldo-pass=v"}}, std::nullopt},
           {{{"Cookie", "keldo-pass"}, {"Cookie", "keldo-pass=segunda"}}, "segunda"},
           {{{"Cookie", "keldo-pass=primera"}, {"Cookie", "keldo-pass=segunda"}}, "primera"},
           {{{"Cookie", "keldo-pass=\xff"}, {"Cookie", "keldo-pass=legible"}}, "legible"},
           {{{"Cookie", "keldo-pass=\"q\""}}, "\"q\""},
           {{{"Cookie", "keldo-pass="}}, ""},
           {{{"Cookie", "__Host-keldo-pass=v"}}, std::nullopt},
           {{{"X-Cookie", "keldo-pass=v"}}, std::nullopt},
       }) {
    servir::Cabeceras h;
    for (const auto& [n, v] : c.cabeceras) h.anadir(n, v);
    EXPECT_EQ(cookie(h, "keldo-pass"), c.valor) << (c.cabeceras.empty() ? "" : c.cabeceras.front().second);
  }
}

TEST(Desafio, CanjearAnswers) {
  const Llave l = llave_fija();
  const Ip cliente = ip("203.0.113.5");
  const std::string reto = emitir_reto(l, cliente, 6, 7200, 5000);
  const std::string nonce = resolver(reto, 6);
  // A pass depends only on key, network, lifetime and time, so building it for 5100, the moment
  // the cases redeem at, gives the exact text expected in the cookie.
  const std::string pase = emitir_pase(l, cliente, 7200, 5100);
  const std::string base = "?reto=" + reto + "&nonce=" + nonce;
  struct Caso {
    std::string resto;
    bool seguro;
    uint16_t estado;
    std::optional<std::string> location, galleta;
  };
  const std::string comun = "; Max-Age=7200; Path=/; HttpOnly; SameSite=Lax";
  // A missing field gives 400; one that is present but does not verify, even an empty nonce, gives
  // 403. The first usable occurrence of a field wins, and a bare "reto" without "=" is not one.
  // The target is decoded before it is checked, so "%2F%2Fx.example" is caught as "//x.example";
  // broken escapes such as "%zz" stay as written.
  for (const Caso& c : std::initializer_list<Caso>{
           {base, false, 303, "/", "keldo-pass=" + pase + comun},
           {base, true, 303, "/", "__Host-keldo-pass=" + pase + comun + "; Secure"},
           {base + "&back=%2Fa%3Fb%3D1+2%zz%", false, 303, "/a?b=1 2%zz%", "keldo-pass=" + pase + comun},
           {base + "&back=%2F%2Fx.example", false, 303, "/", "keldo-pass=" + pase + comun},
           {base + "&back=%2Fa%0Ab", false, 303, "/", "keldo-pass=" + pase + comun},
           {base + "&back=%2F%FF", false, 303, "/\xef\xbf\xbd", "keldo-pass=" + pase + comun},
           {"?back=/x&reto=" + reto + "&nonce=" + nonce + "&back=/y&reto=zz", false, 303, "/x",
            "keldo-pass=" + pase + comun},
           {"?reto&nonce&" + base.substr(1), false, 303, "/", "keldo-pass=" + pase + comun},
           {"?reto=" + reto, false, 400, std::nullopt, std::nullopt},
           {"?nonce=" + nonce, false, 400, std::nullopt, std::nullopt},
           {"", false, 400, std::nullopt, std::nullopt},
           {"x" + base, false, 400, std::nullopt, std::nullopt},  // not a query
           {"/" + base, false, 400, std::nullopt, std::nullopt},
           {base + "0", false, 403, std::nullopt, std::nullopt},
           {"?reto=" + reto + "&nonce=", false, 403, std::nullopt, std::nullopt},
       }) {
    const auto r = canjear(l, cliente, c.resto, c.seguro, 5100);
    EXPECT_EQ(r.estado, c.estado) << c.resto;
    EXPECT_EQ(r.cuerpo.medida().exacto, std::optional<uint64_t>(0)) << c.resto;
    if (c.estado != 303) {
      EXPECT_TRUE(r.cabeceras.pares().empty()) << c.resto;
      continue;
    }
    // Comparing the whole list also fixes the order of the headers and shows that no others are
    // sent.
    EXPECT_EQ(r.cabeceras.pares(), (std::vector<std::pair<std::string, std::string>>{
                                       {"Location", *c.location}, {"Cache-Control", "no-store"}, {"Set-Cookie", *c.galleta}}))
        << c.resto;
  }
  // Stateless: the same answer redeems again until the challenge expires.
  EXPECT_EQ(canjear(l, cliente, base, false, 5300).estado, 303);
  // Issued at 5000, the challenge lasts through 5300, so this is the first second too late.
  EXPECT_EQ(canjear(l, cliente, base, false, 5301).estado, 403);
  EXPECT_EQ(canjear(l, ip("203.0.114.5"), base, false, 5100).estado, 403);
}

TEST(Desafio, PageCarriesTheTextsOfItsLocaleAndASafeTarget) {
  struct Caso {
    std::string locale, lang, titulo, noscript, volver, literal;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"qu-PE", "qu", "Huk ratulla", "Kay yupaypaqqa JavaScript necesitakun.", "/a?b=</script>",
            R"(V="/a?b=\u003c/script>")"},
           // "<!--<script>" would turn the script's own end tag into text and blank the page.
           {"qu-PE", "qu", "Huk ratulla", "Kay yupaypaqqa JavaScript necesitakun.", "/x<!--<script>",
            R"(V="/x\u003c!--\u003cscript>")"},
           {"en-US", "en", "One moment", "This calculation needs JavaScript.", "//evil.example", R"(V="/")"},
           {"es-PE", "es", "Un momento", "Esta cuenta necesita JavaScript.", "/\"q\\", R"(V="/\"q\\")"},
       }) {
    const std::string p = pagina(std::string(64, 'a'), 14, c.locale, c.volver);
    EXPECT_TRUE(p.starts_with("<!doctype html><html lang=\"" + c.lang + "\"><head><meta charset=\"utf-8\">")) << p;
    EXPECT_NE(p.find("<title>" + c.titulo + "</title>"), std::string::npos) << c.locale;
    EXPECT_NE(p.find("<h1>" + c.titulo + "</h1>"), std::string::npos) << c.locale;
    EXPECT_NE(p.find("<noscript><p>" + c.noscript), std::string::npos) << c.locale;
    EXPECT_NE(p.find(c.literal), std::string::npos) << c.locale << "\n" << p;
    EXPECT_NE(p.find("R=\"" + std::string(64, 'a') + "\",B=14,"), std::string::npos) << c.locale;
    EXPECT_NE(p.find("P=\"/.well-known/keldo-pass\""), std::string::npos) << c.locale;
    // The first and last matches are at the same place only when there is a single one; the check
    // on the page's ending rules out there being none.
    EXPECT_EQ(p.find("</script>"), p.rfind("</script>")) << "only the script's own end tag";
    EXPECT_EQ(p.find("<!--"), std::string::npos);
    EXPECT_TRUE(p.ends_with("</script></body></html>"));
  }
}

// Random bytes into everything that reads outside input: no crash, no read past the end
// (run under the sanitizers), and nothing a forged input could pass.
TEST(Desafio, RandomBytesAreRefusedQuietly) {
  const Llave l = llave_fija();
  // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  std::mt19937_64 azar(20261213);
  static constexpr char kLetras[] = "0123456789abcdefABCDEF?&=%+;/ \t\"\\\x00\x7f\x80\xff";
  // The length is given because the letters include a zero byte, where a view built from the
  // pointer alone would end; the 1 taken off is the literal's own terminator.
  const std::string_view alfabeto(kLetras, sizeof kLetras - 1);
  for (int i = 0; i < 20000; ++i) {
    std::string t(azar() % 100, '\0');
    const bool hex = i % 2 == 0;
    // Even rounds draw from characters that challenges and queries use, to get further into the
    // parsers; odd rounds take any byte.
    for (char& c : t) c = hex ? alfabeto[azar() % alfabeto.size()] : static_cast<char>(azar());
    // Every fifth input is shaped as a full query so that it reaches verification instead of
    // stopping at a missing field. The min keeps substr from throwing when the text has fewer than
    // 64 characters.
    if (i % 5 == 0) t = "?reto=" + t.substr(0, 64) + "&nonce=" + t.substr(std::min<size_t>(64, t.size())) + "&back=" + t;
    const auto r = canjear(l, ip("10.1.2.3"), t, i % 3 == 0, 1000);
    EXPECT_TRUE(r.estado == 400 || r.estado == 403) << t;
    // At time 0 no expiry has passed, so the refusal must come from the shape or the tag.
    EXPECT_FALSE(pase_valido(l, ip("10.1.2.3"), t, 0));
    servir::Cabeceras h;
    h.anadir("Cookie", t);
    if (cookie(h, "keldo-pass")) {
      EXPECT_NE(t.find("keldo-pass="), std::string::npos);
    }
    (void)volver_seguro(t);
    (void)idioma(t);
  }
}

}  // namespace
}  // namespace keldo_red::desafio
