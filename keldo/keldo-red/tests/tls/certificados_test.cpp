/*
 * Exercises the certificate store against real files: what it writes on opening, what it loads or
 * refuses, how it picks a certificate for a server name, and when it issues internal ones.
 * Certificates get in by three paths (folders found on disk at opening, `instalar`, and `preparar`
 * from a configuration) and are read back through `elegir`, `listado`, `tiene` and `vence`.
 * Opening the same folder a second time plays the part of the next process. The stores live in
 * temporary folders made by the test that uses them, so no test depends on what another left
 * behind.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <random>

#include "base/prueba.hpp"
#include "keldo_red/tls.hpp"
#include "tls/ca.hpp"
#include "tls/clave.hpp"
#include "tls/pares_prueba.hpp"

namespace {

using namespace keldo_red;
using base::prueba::CarpetaTemporal;
using prueba::autofirmado;
namespace fs = std::filesystem;

base::VistaBytes v(const std::string& s) { return base::vista(s); }

// A failed open is recorded here with its text and comes back as null, because gtest's ASSERT
// macros cannot be used in a function that returns a value. The calling test can then stop with an
// ASSERT_TRUE of its own. Tests that expect the open to fail call `tls::Certificados::abrir`
// directly.
std::shared_ptr<tls::Certificados> abrir(const fs::path& dir) {
  auto c = tls::Certificados::abrir(dir);
  EXPECT_TRUE(c) << (c ? "" : c.error());
  return c ? *c : nullptr;
}

// Subject, serial and public key of a PEM certificate, as text.
std::string huella_ca(const std::string& pem) {
  // The BIO reads straight from `pem` without copying it. The parsed certificate holds its own
  // data, so the BIO can be freed at once.
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  // With a null buffer OpenSSL allocates the text, which is why it is copied and then given to
  // OPENSSL_free.
  char* sujeto = X509_NAME_oneline(X509_get_subject_name(x), nullptr, 0);
  std::string s = sujeto;
  OPENSSL_free(sujeto);
  s += " " + std::to_string(ASN1_INTEGER_get(X509_get0_serialNumber(x)));
  unsigned char* der = nullptr;
  // A null `der` makes i2d_PUBKEY allocate the buffer and return its length. The bytes are binary
  // and may contain zeros, so the string is built from that length and not up to a terminator.
  const int n = i2d_PUBKEY(X509_get0_pubkey(x), &der);
  s += " " + std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  X509_free(x);
  return s;
}

// The common name of the leaf. The buffer starts zeroed, so a certificate without one gives an
// empty string.
std::string nombre_de(const tls::Clave& c) {
  char buf[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(c->hoja), NID_commonName, buf, sizeof buf);
  return buf;
}

keldo_core::modelo::Sitio sitio(std::vector<std::string> nombres, keldo_core::modelo::TlsSitio tls) {
  keldo_core::modelo::Sitio s;
  s.names = std::move(nombres);
  s.tls = std::move(tls);
  return s;
}

TEST(Certificados, OpeningKeepsTheAuthorityKeyAndIssuesTheSameAuthority) {
  CarpetaTemporal t;
  auto primero = abrir(t / "estado");
  ASSERT_TRUE(primero);
  const fs::path ca = t / "estado" / "tls" / "ca-interna";
  const std::string clave = base::prueba::leer_todo(ca / "ca.key");
  struct stat st {};
  ASSERT_EQ(::stat((ca / "ca.key").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string pem = base::prueba::leer_todo(ca / "ca.pem");
  EXPECT_EQ(pem, primero->ca_pem());

  auto segundo = abrir(t / "estado");
  ASSERT_TRUE(segundo);
  // The key must be the same byte for byte: a second open reads it and does not make another.
  EXPECT_EQ(base::prueba::leer_todo(ca / "ca.key"), clave);
  // Compared by subject, serial and public key, not as text, so a ca.pem issued again with other
  // dates or another signature still counts as the same authority.
  EXPECT_EQ(huella_ca(base::prueba::leer_todo(ca / "ca.pem")), huella_ca(pem));
  EXPECT_NE(huella_ca(pem).find("CN=keldo CA interna 1"), std::string::npos);
  EXPECT_EQ(primero->depuracion(), "Certificados(" + (t / "estado" / "tls").string() + ")");
  EXPECT_EQ(tls::Resolvedor(primero).depuracion(), "Resolvedor(" + primero->depuracion() + ")");
}

TEST(Certificados, AnAuthorityKeyThatDoesNotReadFailsTheOpenAndStays) {
  // The second case gives its length, 12, by hand: the two bytes that are not UTF-8 and the ten
  // characters of `-----BEGIN`.
  const std::pair<const char*, std::string> casos[] = {
      {"not a key", "esto no es una clave\n"},
      {"not UTF-8", std::string("\xff\xfe-----BEGIN", 12)},
  };
  for (const auto& [nombre, contenido] : casos) {
    CarpetaTemporal t;
    const auto ruta = t.escribir("tls/ca-interna/ca.key", contenido);
    auto r = tls::Certificados::abrir(t.ruta());
    EXPECT_FALSE(r) << nombre;
    // The unreadable file keeps its bytes. Writing a new key over it would replace the authority
    // and lose whatever could be recovered from the old one.
    EXPECT_EQ(base::prueba::leer_todo(ruta), contenido) << nombre;
  }
  // A link planted where the key lives is refused, never followed.
  CarpetaTemporal t;
  const auto fuera = t.escribir("fuera", "secreto");
  fs::create_directories(t / "tls" / "ca-interna");
  fs::create_symlink(fuera, t / "tls" / "ca-interna" / "ca.key");
  EXPECT_FALSE(tls::Certificados::abrir(t.ruta()));
  // The target is read back to show that nothing was written through the link.
  EXPECT_EQ(base::prueba::leer_todo(fuera), "secreto");
}

TEST(Certificados, StoredFoldersAreLoadedByTheirNames) {
  CarpetaTemporal t;
  const auto comodin = autofirmado("*.site.example");
  const auto mayus = autofirmado("Site.example");
  const auto otro = autofirmado("otro.example");
  t.escribir("tls/_comodin.site.example/cert.pem", comodin.cert);
  t.escribir("tls/_comodin.site.example/clave.pem", comodin.clave);
  t.escribir("tls/Site.example/cert.pem", mayus.cert);
  t.escribir("tls/Site.example/clave.pem", mayus.clave);
  t.escribir("tls/sin-clave.example/cert.pem", otro.cert);
  t.escribir("tls/mezclado.example/cert.pem", otro.cert);
  t.escribir("tls/mezclado.example/clave.pem", comodin.clave);  // not the certificate's key
  t.escribir("tls/suelto.pem", otro.cert);
  auto c = abrir(t.ruta());
  ASSERT_TRUE(c);
  const auto lista = c->listado();
  // Five entries were planted and two load. One folder has no key, another has a key that belongs
  // to a different certificate, and suelto.pem is a file and not a folder. None of them makes the
  // open fail. `_comodin.` in a folder name reads back as `*.`.
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0].nombre, "*.site.example");
  EXPECT_EQ(lista[0].origen, "almacén");
  EXPECT_TRUE(lista[0].expira);
  EXPECT_EQ(lista[1].nombre, "Site.example");
  // The wildcard does not cover the bare site.example, and the folder spelled with a capital is
  // found under neither spelling.
  EXPECT_FALSE(c->elegir("site.example", false));
  EXPECT_FALSE(c->elegir("Site.example", false));
  EXPECT_TRUE(c->elegir("shop.site.example", false));
}

TEST(Certificados, TheFolderIsPrivateAndNothingIsTakenFromWhereOthersMayWrite) {
  // Gives the permissions with the setuid, setgid and sticky bits, or 0 if the path cannot be
  // read, which matches no expected mode.
  const auto modo = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  {
    CarpetaTemporal t;
    auto c = abrir(t / "estado");
    ASSERT_TRUE(c);
    const auto par = autofirmado("a.example");
    ASSERT_TRUE(c->instalar("a.example", v(par.cert), v(par.clave), "acme"));
    for (const fs::path& p : {t / "estado", t / "estado/tls", t / "estado/tls/ca-interna", t / "estado/tls/a.example"})
      EXPECT_EQ(modo(p), 0700u) << p;
  }

  // A pair planted in the folder, then made open to all or someone else's.
  struct Caso {
    const char* nombre;
    const char* ruta;  // under tls/planta.example, or the folder itself
    // 0 here too leaves things as made.
    mode_t modo;
    uid_t dueno;  // 0: left as made
  };
  const auto par = autofirmado("planta.example");
  for (const Caso& c : std::initializer_list<Caso>{
           {"as made", "", 0, 0},
           {"folder writable by all", "", 0777, 0},
           {"key writable by all", "clave.pem", 0666, 0},
           {"certificate of another user", "cert.pem", 0, 65534},
           {"folder of another user", "", 0, 65534},
       }) {
    CarpetaTemporal t;
    t.escribir("tls/planta.example/cert.pem", par.cert);
    t.escribir("tls/planta.example/clave.pem", par.clave);
    // Joining an empty `ruta` still names the folder itself.
    const fs::path p = t / "tls/planta.example" / c.ruta;
    if (c.modo) ::chmod(p.c_str(), c.modo);
    if (c.dueno) {
      // Giving a file to another user needs root, so under an ordinary account this stops the test
      // instead of passing without having checked anything.
      ASSERT_EQ(::chown(p.c_str(), c.dueno, c.dueno), 0) << c.nombre << ": the tests run as root";
    }
    auto abierto = abrir(t.ruta());
    ASSERT_TRUE(abierto) << c.nombre;
    // Only the first row has both fields at zero. It is the control, showing that the same pair
    // loads when untouched, so the other rows fail for their mode or owner alone. A refused pair
    // is left out without failing the open.
    EXPECT_EQ(abierto->tiene("planta.example"), !c.modo && !c.dueno) << c.nombre;
  }

  // The TLS folder or the authority's key open to all: nothing is loaded at all.
  for (const char* ruta : {"tls", "tls/ca-interna/ca.key"}) {
    CarpetaTemporal t;
    // This first open creates the folder and the authority's key, so that there is something to
    // make writable before the second.
    ASSERT_TRUE(abrir(t.ruta()));
    ::chmod((t / ruta).c_str(), 0777);
    auto r = tls::Certificados::abrir(t.ruta());
    ASSERT_FALSE(r) << ruta;
    EXPECT_EQ(r.error(), (t / ruta).string() + ": la puede escribir cualquier usuario");
  }
}

TEST(Certificados, InstallRefusesBadPairsAndWritesGoodOnesUnderTheirFolder) {
  CarpetaTemporal t;
  auto c = abrir(t.ruta());
  ASSERT_TRUE(c);
  const auto par = autofirmado("*.site.example");
  const auto otro = autofirmado("x.example");
  struct Caso {
    std::string cert, clave, error;
  };
  const Caso malos[] = {
      {"", par.clave, "el archivo de certificado no trae ninguno"},
      {"-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n", par.clave, "certificado: "},
      {par.cert, "", "clave: "},
      {par.cert, otro.clave, "clave: no corresponde al certificado"},
  };
  for (const auto& m : malos) {
    auto r = c->instalar("*.Site.example", v(m.cert), v(m.clave), "acme");
    ASSERT_FALSE(r) << m.error;
    // `rfind` from position 0 asks whether the message starts with the expected text; some rows
    // give only its prefix.
    EXPECT_EQ(r.error().rfind(m.error, 0), 0u) << r.error();
  }
  // Looked at after all the refusals: a pair is checked before anything of it reaches the disk.
  EXPECT_FALSE(fs::exists(t / "tls" / "_comodin.Site.example"));

  ASSERT_TRUE(c->instalar("*.Site.example", v(par.cert), v(par.clave), "acme"));
  EXPECT_EQ(base::prueba::leer_todo(t / "tls" / "_comodin.Site.example" / "cert.pem"), par.cert);
  EXPECT_EQ(base::prueba::leer_todo(t / "tls" / "_comodin.Site.example" / "clave.pem"), par.clave);
  // The folder keeps the capital it was installed with, while lookups by name ignore case.
  EXPECT_TRUE(c->tiene("*.site.example"));
  EXPECT_TRUE(c->vence("*.SITE.example"));
  EXPECT_EQ(c->listado().at(0).origen, "acme");
  // The next process finds it on disk.
  auto despues = abrir(t.ruta());
  EXPECT_EQ(despues->listado().at(0).nombre, "*.Site.example");
  // The origin given to `instalar` does not outlive the process: what was "acme" is "almacén" once
  // loaded from disk.
  EXPECT_EQ(despues->listado().at(0).origen, "almacén");
}

TEST(Certificados, ChoiceByServerName) {
  CarpetaTemporal t;
  auto c = abrir(t.ruta());
  ASSERT_TRUE(c);
  const auto comodin = autofirmado("*.site.example");
  const auto shop = autofirmado("shop.site.example");
  // Valid from 60 days ago until yesterday, so already expired when installed.
  const auto caducado = autofirmado("viejo.example", -60, -1);
  const auto desafio = autofirmado("desafio");
  ASSERT_TRUE(c->instalar("*.site.example", v(comodin.cert), v(comodin.clave), "acme"));
  ASSERT_TRUE(c->instalar("shop.site.example", v(shop.cert), v(shop.clave), "acme"));
  ASSERT_TRUE(c->instalar("viejo.example", v(caducado.cert), v(caducado.clave), "acme"));
  auto reto = tls::leer_pem(v(desafio.cert), v(desafio.clave));
  ASSERT_TRUE(reto);
  c->poner_desafio("Shop.site.example", reto->clave);

  struct Caso {
    std::string sni;
    bool acme;
    std::string elegido;  // common name, or empty for none
  };
  // The wildcard stands for exactly one label: otra.site.example matches, a.b.site.example and
  // site.example do not. An exact name wins over the wildcard, and an expired certificate is still
  // served. With `acme` true only challenge certificates count, so otra.site.example gets none
  // although the wildcard would serve it otherwise.
  const Caso casos[] = {
      {"shop.site.example", false, "shop.site.example"},
      {"Shop.Site.EXAMPLE", false, "shop.site.example"},
      {"otra.site.example", false, "*.site.example"},
      {"a.b.site.example", false, ""},
      {"site.example", false, ""},
      {"localhost", false, ""},
      {"viejo.example", false, "viejo.example"},
      {"shop.site.example", true, "desafio"},
      {"otra.site.example", true, ""},
  };
  for (const auto& k : casos) {
    const auto elegido = c->elegir(k.sni, k.acme);
    EXPECT_EQ(elegido ? nombre_de(elegido) : "", k.elegido) << k.sni << (k.acme ? " acme" : "");
  }
  // Withdrawn in lower case although it was put with a capital. The ordinary certificate for the
  // same name does not take its place in an ACME lookup.
  c->quitar_desafio("shop.site.example");
  EXPECT_FALSE(c->elegir("shop.site.example", true));
  EXPECT_FALSE(tls::Resolvedor(c).resolver(std::nullopt, false));
}

TEST(Certificados, PreparingFilesAndInternalSites) {
  CarpetaTemporal t;
  auto c = abrir(t / "estado");
  ASSERT_TRUE(c);
  const auto archivos = autofirmado("a.site.example");
  const auto acme = autofirmado("ya.example");
  // Installed beforehand so that the internal site below, which also lists ya.example, finds a
  // certificate already there. It must stay "acme" in the final listing.
  ASSERT_TRUE(c->instalar("ya.example", v(acme.cert), v(acme.clave), "acme"));
  const auto cert = t.escribir("a.pem", archivos.cert);
  const auto clave = t.escribir("a.key", archivos.clave);
  const auto otra = t.escribir("otra.key", autofirmado("x").clave);

  keldo_core::modelo::Config config;
  using keldo_core::modelo::TlsSitio;
  // One pair serves both names, though the certificate itself names only a.site.example.
  config.sites.push_back(sitio({"A.site.example", "b.site.example"}, TlsSitio::archivos(cert, clave)));
  config.sites.push_back(sitio({"c.example", "d.example"}, TlsSitio::archivos(cert, (t / "falta.key").string())));
  config.sites.push_back(sitio({"e.example"}, TlsSitio::archivos(cert, otra)));
  config.sites.push_back(sitio({"int.example", "10.0.0.1", "ya.example", "ñ.example"}, {TlsSitio::Tipo::Internal}));
  config.sites.push_back(sitio({"auto.example"}, {}));
  auto r = c->preparar(config);
  ASSERT_FALSE(r);
  const std::vector<std::string> esperado{
      "sitio c.example,d.example: no se pueden leer " + cert.string() + " y " + (t / "falta.key").string(),
      "sitio e.example: clave: no corresponde al certificado",
  };
  ASSERT_EQ(r.error().size(), 3u);
  EXPECT_EQ(r.error()[0], esperado[0]);
  EXPECT_EQ(r.error()[1], esperado[1]);
  EXPECT_EQ(r.error()[2].rfind("sitio ñ.example: CA interna: ", 0), 0u) << r.error()[2];

  std::vector<std::pair<std::string, std::string>> lista;
  for (const auto& e : c->listado()) lista.emplace_back(e.nombre, e.origen);
  const std::vector<std::pair<std::string, std::string>> esperada{{"10.0.0.1", "interno"},
                                                                  {"a.site.example", "archivo"},
                                                                  {"b.site.example", "archivo"},
                                                                  {"int.example", "interno"},
                                                                  {"ya.example", "acme"}};
  EXPECT_EQ(lista, esperada);
  EXPECT_EQ(c->elegir("a.site.example", false), c->elegir("b.site.example", false));  // one shared key

  // Each internal certificate names only its own name, chained to the authority.
  for (const std::string nombre : {"int.example", "10.0.0.1"}) {
    const auto k = c->elegir(nombre, false);
    ASSERT_TRUE(k);
    EXPECT_EQ(nombre_de(k), nombre);
    ASSERT_EQ(sk_X509_num(k->resto), 1);
    // X509_check_issued takes the issuer first. It compares names and extensions and does not
    // verify the signature.
    EXPECT_EQ(X509_check_issued(sk_X509_value(k->resto, 0), k->hoja), X509_V_OK);
    // The decoded extension is a new structure owned by the caller, hence the GENERAL_NAMES_free.
    auto* san = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(k->hoja, NID_subject_alt_name, nullptr, nullptr));
    ASSERT_EQ(sk_GENERAL_NAME_num(san), 1);
    // An address goes in as an IP entry, since clients do not match addresses against DNS names.
    EXPECT_EQ(sk_GENERAL_NAME_value(san, 0)->type, nombre == "10.0.0.1" ? GEN_IPADD : GEN_DNS);
    GENERAL_NAMES_free(san);
  }
  const auto vence = *c->vence("int.example");
  EXPECT_GT(vence, std::chrono::system_clock::now() + std::chrono::days(89));
  EXPECT_FALSE(c->vence("nunca.example"));
}

TEST(Certificados, InternalCertificatesNearTheirEndAreIssuedAnew) {
  CarpetaTemporal t;
  auto c = abrir(t.ruta());
  ASSERT_TRUE(c);
  // Begun 80 days ago with 10 left. The same pair is installed under two names that differ in
  // origin, so the origin alone decides which one `renovar_internos` replaces.
  const auto pronto = autofirmado("int.example", -80, 10);
  ASSERT_TRUE(c->instalar("int.example", v(pronto.cert), v(pronto.clave), "interno"));
  ASSERT_TRUE(c->instalar("lejos.example", v(pronto.cert), v(pronto.clave), "acme"));
  const auto antes = c->elegir("int.example", false);
  c->renovar_internos();
  const auto despues = c->elegir("int.example", false);
  EXPECT_NE(antes, despues);
  EXPECT_GT(*c->vence("int.example"), std::chrono::system_clock::now() + std::chrono::days(89));
  // Still the installed one, with its 10 days: certificates that came from elsewhere are not
  // reissued.
  EXPECT_LT(*c->vence("lejos.example"), std::chrono::system_clock::now() + std::chrono::days(11));
  // A fresh one is kept by the next preparation.
  keldo_core::modelo::Config config;
  config.sites.push_back(sitio({"int.example"}, {keldo_core::modelo::TlsSitio::Tipo::Internal}));
  ASSERT_TRUE(c->preparar(config));
  // The same object as before, so preparing again does not issue a certificate that still has long
  // to run.
  EXPECT_EQ(c->elegir("int.example", false), despues);
}

TEST(Certificados, ReadingPemSurvivesRandomAndMutatedInput) {
  const auto par = autofirmado("a.example");
  // A fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 azar(11);
  for (int i = 0; i < 3000; ++i) {
    std::string cert = par.cert, clave = par.clave;
    // Odd turns spoil the certificate and even ones the key. Every third turn replaces it with 0
    // to 399 random bytes, and the others overwrite three positions with values from 0 to 127. As
    // 2 and 3 share no factor, six turns cover all four combinations. The result is ignored: the
    // test is that reading returns.
    std::string& blanco = i % 2 ? cert : clave;
    if (i % 3 == 0) {
      blanco.resize(azar() % 400);
      for (auto& ch : blanco) ch = static_cast<char>(azar());
    } else {
      for (int k = 0; k < 3; ++k) blanco[azar() % blanco.size()] = static_cast<char>(azar() % 128);
    }
    (void)tls::leer_pem(v(cert), v(clave));
  }
}

}  // namespace
