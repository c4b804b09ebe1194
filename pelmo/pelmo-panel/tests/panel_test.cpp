// A request's whole road, in process: intake, guards, routes, sign-in, sign-out, language,
// board and frame, against a small site folder and users file.
#include "pelmo_panel/panel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "base/prueba.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;
using Cabeceras = std::vector<std::pair<std::string, std::string>>;

// Top-level keys first: a test appends `kind` and `root` before the tables.
constexpr std::string_view kTablas = R"([[languages]]
code = "es"
[[languages]]
code = "en"
[[types]]
name = "page"
route = "/{slug}/"
template = "page"
fields = [{ name = "title", kind = "text" }]
)";
// `claves` is placed before the first table because a TOML key written after a table header
// belongs to that table. It has to end in a newline, or its last value would run into
// `[[languages]]`.
std::string sitio_con(std::string_view claves = "") {
  return "name = \"T\"\nurl = \"https://t.example\"\n" + std::string(claves) + std::string(kTablas);
}

// Each test gets a temporary folder of its own, with a site and a users file. No socket is opened:
// `pedir` hands a request straight to `Panel::atender`, and `entrar` builds on it to go through
// the real sign-in, so a broken login fails most of these tests too.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.escribir("site/pelmo.toml", sitio_con());
    // The three files make two entries, and later tests lean on their differences: `uno` is a
    // draft in Spanish only with markup in its title, while `dos` is published, has an English
    // version and has no title.
    tmp_.escribir("site/content/page/uno.md", "+++\nslug = \"uno\"\ntitle = \"<b>Uno</b>\"\nstate = \"draft\"\n+++\nx\n");
    tmp_.escribir("site/content/page/dos.md", "+++\nslug = \"dos\"\nstate = \"published\"\n+++\nx\n");
    tmp_.escribir("site/content/page/dos.en.md", "+++\nslug = \"two\"\nstate = \"published\"\n+++\nx\n");
    auth::Usuarios us;
    // Both users share the password that `entrar` writes into its form, so changing it here means
    // changing it there.
    ASSERT_TRUE(us.poner("ana", auth::Rol::Admin, "contrasena-larga"));
    ASSERT_TRUE(us.poner("beto", auth::Rol::Autor, "contrasena-larga"));
    ASSERT_TRUE(us.escribir(usuarios()));
  }
  fs::path usuarios() const { return tmp_.ruta() / "users.toml"; }
  // `ajustar` edits the defaults before the config is moved into the panel. An empty function
  // counts as false and leaves them as they are.
  std::shared_ptr<Panel> panel(std::function<void(Config&)> ajustar = {}) {
    Config c = Config::nueva(tmp_.ruta() / "site", usuarios(), "site");
    if (ajustar) ajustar(c);
    return Panel::nuevo(std::move(c));
  }

  // An empty `cuerpo` is a request with an empty body, while `nullopt` stands for a body that went
  // over the limit and was not kept. `ip` must be a valid address, since the parsed result is
  // dereferenced unchecked. Calls that leave it out share one address, and so one count in the
  // sign-in throttle.
  static Respuesta pedir(const std::shared_ptr<Panel>& p, std::string metodo, std::string destino,
                         Cabeceras cabeceras = {}, std::optional<std::string> cuerpo = std::string(),
                         std::string_view ip = "192.0.2.1") {
    return Panel::atender(p, Peticion{std::move(metodo), std::move(destino), std::move(cabeceras), std::move(cuerpo)},
                          *keldo_core::red::Ip::leer(ip));
  }
  // Keeps the order in which the headers were set; the tests rely on it when they take the session
  // cookie at 0 and the pre-login one at 1.
  static std::vector<std::string> galletas(const Respuesta& r) {
    std::vector<std::string> v;
    for (const auto& [n, valor] : r.cabeceras)
      if (n == "set-cookie") v.push_back(valor);
    return v;
  }
  // "name=value" of a Set-Cookie.
  static std::string par(const std::string& set_cookie) { return set_cookie.substr(0, set_cookie.find(';')); }

  // Signs in and gives the cookie header and the CSRF token of the new session.
  struct Entrada {
    std::string cookie, csrf;
  };
  // Follows a browser's steps: the login page gives the pre-login cookie, the form sends that
  // value back in both the cookie and the `pre` field, and the board shown to the new session
  // holds the CSRF token. The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value; a missing cookie makes `at(0)` throw.
  Entrada entrar(const std::shared_ptr<Panel>& p, std::string_view nombre) {
    const auto pagina = pedir(p, "GET", "/_/login");
    const std::string pre = par(galletas(pagina).at(0));
    // Cutting at the `=` rather than at a fixed length serves both cookie names, with and without
    // the `__Host-` prefix.
    const std::string valor = pre.substr(pre.find('=') + 1);
    const auto r = pedir(p, "POST", "/_/login",
                         {{"content-type", "application/x-www-form-urlencoded"}, {"cookie", pre}},
                         "user=" + std::string(nombre) + "&password=contrasena-larga&pre=" + valor);
    EXPECT_EQ(r.estado, 303);
    const std::string sesion = par(galletas(r).at(0));
    const auto tablero = pedir(p, "GET", "/_/", {{"cookie", sesion}});
    // The matches point into `tablero.cuerpo`, so that body has to stay alive until `m[1]` is
    // copied into the result.
    std::smatch m;
    const std::regex csrf("name=csrf value=\"([0-9a-f]{64})\"");
    EXPECT_TRUE(std::regex_search(tablero.cuerpo, m, csrf)) << tablero.cuerpo;
    return {sesion, m[1]};
  }

  base::prueba::CarpetaTemporal tmp_;
};

TEST_F(PanelTest, SignInOpensASessionWithExactlyTwoCookies) {
  auto p = panel();
  const auto pagina = pedir(p, "GET", "/_/login");
  EXPECT_EQ(pagina.estado, 200);
  EXPECT_NE(pagina.cuerpo.find("<label for=user>"), std::string::npos);
  EXPECT_NE(pagina.cuerpo.find("id=password"), std::string::npos);
  const auto pre = galletas(pagina);
  ASSERT_EQ(pre.size(), 1u);
  EXPECT_TRUE(std::regex_match(pre[0], std::regex("__Host-pelmo-pre=[0-9a-f]{64}; Path=/; HttpOnly; "
                                                  "SameSite=Strict; Secure; Max-Age=86400")))
      << pre[0];
  // 17 is the length of `__Host-pelmo-pre=`, so this leaves the 64 hex digits alone.
  const std::string valor = par(pre[0]).substr(17);
  const Cabeceras forma = {{"content-type", "application/x-www-form-urlencoded"}, {"cookie", par(pre[0])}};
  const auto r = pedir(p, "POST", "/_/login", forma, "user=ana&password=contrasena-larga&pre=" + valor);
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(r.cabecera("location"), "/_/");
  const auto dos = galletas(r);
  ASSERT_EQ(dos.size(), 2u);
  // The whole string must match, so an added Max-Age would fail here: without one, the browser
  // drops the cookie when its own session ends.
  EXPECT_TRUE(std::regex_match(dos[0], std::regex("__Host-pelmo=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict; Secure")))
      << dos[0];
  // The cookie that deletes keeps Path=/ and Secure, because browsers refuse a `__Host-` name
  // without them and the old value would stay.
  EXPECT_EQ(dos[1], "__Host-pelmo-pre=; Path=/; HttpOnly; SameSite=Strict; Secure; Max-Age=0");
  // The valid pre-login value is kept, in either case; a short one is replaced.
  const std::string mayus = "ABCDEF" + valor.substr(6);
  // Six digits are swapped for six uppercase ones, so the value still has 64 hex digits and must
  // come back unchanged, not lowercased or replaced.
  EXPECT_EQ(par(galletas(pedir(p, "GET", "/_/login", {{"cookie", "__Host-pelmo-pre=" + mayus}})).at(0)),
            "__Host-pelmo-pre=" + mayus);
  // Dropping the first digit leaves 63, one too few to be kept.
  EXPECT_NE(par(galletas(pedir(p, "GET", "/_/login", {{"cookie", "__Host-pelmo-pre=" + valor.substr(1)}})).at(0)),
            "__Host-pelmo-pre=" + valor.substr(1));
}

TEST_F(PanelTest, SignInPagesServedFromThreadsAtOnceKeepTheirLanguageAndAValueOfTheirOwn) {
  // The first page of each language is written while the others are served, all from one panel.
  auto p = panel();
  // Each pair holds the language asked for and the `lang` attribute the page must then carry.
  const std::array<std::pair<std::string, std::string>, 3> idiomas = {
      {{"es", "es-PE"}, {"en", "en-US"}, {"qu", "qu-PE"}}};
  constexpr int kHilos = 6, kPaginas = 40;
  // The threads only count bad pages here; the verdict is given once, after they have all ended.
  std::atomic<int> malas{0};
  std::mutex m;
  std::set<std::string> valores;
  std::vector<std::thread> hilos;
  // `h` is captured by value because the loop goes on changing it while the threads start. The
  // rest is shared by reference and outlives them thanks to the joins below.
  for (int h = 0; h < kHilos; ++h)
    hilos.emplace_back([&, h] {
      // Six threads over three languages put two on each: threads 0 and 3 both ask for Spanish, so
      // the same page is requested from two threads at once.
      const auto& [pide, lang] = idiomas[h % idiomas.size()];
      for (int i = 0; i < kPaginas; ++i) {
        const auto r = pedir(p, "GET", "/_/login", {{"accept-language", pide}});
        const auto g = galletas(r);
        const std::string valor = g.empty() ? "" : par(g[0]).substr(17);
        // A page is bad if its cookie is missing or of the wrong length, if it is in another
        // language, or if its hidden `pre` field differs from its own cookie. The last would mean
        // that two requests had mixed their values.
        if (valor.size() != 64 || r.cuerpo.find("<html lang=\"" + lang + "\">") == std::string::npos ||
            r.cuerpo.find("name=pre value=\"" + valor + "\"") == std::string::npos)
          ++malas;
        // The lock covers just the insertion, so the requests themselves still overlap.
        std::lock_guard l(m);
        valores.insert(valor);
      }
    });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(malas, 0);
  // 6 threads of 40 pages give 240 values. A set drops duplicates, so one value served twice would
  // leave 239.
  EXPECT_EQ(valores.size(), static_cast<std::size_t>(kHilos * kPaginas));
}

// The cases share one panel and their order matters. The three 403s come first and do not count as
// attempts; the three 401s then fill the address's allowance, across two user names, and the last
// case meets the wait even though its password is right.
TEST_F(PanelTest, RefusedSignInsAndTheThrottle) {
  auto p = panel();
  const Cabeceras forma = {{"content-type", "application/x-www-form-urlencoded"},
                           {"cookie", "__Host-pelmo-pre=corto"},
                           {"accept-language", "en-US,en;q=0.9"}};
  struct Caso {
    std::string metodo;
    Cabeceras cabeceras;
    std::string cuerpo;
    std::uint16_t estado;
    std::string_view texto;
  };
  for (const Caso& c : std::vector<Caso>{
           {"POST",
            {{"content-type", "application/x-www-form-urlencoded"}, {"accept-language", "en"}},
            "user=ana&pre=x",
            403,
            "had expired"},
           {"HEAD", {{"accept-language", "en"}}, "", 403, "had expired"},
           {"PUT", forma, "user=ana&password=contrasena-larga&pre=otro", 403, "had expired"},
           // A short, non-hex value still passes the stale-page check when both copies agree.
           {"POST", forma, "user=ana&password=mala-clave-xx&pre=corto", 401, "Wrong user or password"},
           {"POST", forma, "user=nadie&password=mala-clave-xx&pre=corto", 401, "Wrong user or password"},
           {"POST", forma, "user=ana&password=mala-clave-xx&pre=corto", 401, "Wrong user or password"},
           // A fourth attempt within the second: refused unverified and uncounted.
           {"POST", forma, "user=ana&password=contrasena-larga&pre=corto", 429, "wait 1 s"},
       }) {
    const auto r = pedir(p, c.metodo, "/_/login", c.cabeceras, c.cuerpo);
    EXPECT_EQ(r.estado, c.estado) << c.cuerpo;
    EXPECT_NE(r.cuerpo.find(c.texto), std::string::npos) << r.cuerpo;
    EXPECT_EQ(galletas(r).size(), 1u);  // the pre-login cookie, renewed
  }
  // `otro` has not tried to sign in before, so this wait can come only from the address.
  EXPECT_EQ(p->tope.tomar("otro", "192.0.2.1").espera, 1u);  // the address counted 3
}

TEST_F(PanelTest, AnUnreadableUsersFileIs500WithItsTextAlone) {
  auto p = panel();
  fs::remove(usuarios());
  // The panel already exists when the file is swapped for a folder, so the failure shows that the
  // users are read at sign-in. Both copies of `pre` agree, which lets the request get that far.
  fs::create_directory(usuarios());  // a folder cannot be read as the file
  const auto r = pedir(p, "POST", "/_/login",
                       {{"content-type", "application/x-www-form-urlencoded"}, {"cookie", "__Host-pelmo-pre=x"}},
                       "user=ana&password=x&pre=x");
  EXPECT_EQ(r.estado, 500);
  EXPECT_TRUE(r.cuerpo.starts_with(forma::esc(usuarios().string()) + ": ")) << r.cuerpo;
  // Not even the pre-login cookie is renewed, unlike in the refusals above.
  EXPECT_TRUE(galletas(r).empty());
}

TEST_F(PanelTest, GuardsAndRouteTables) {
  auto p = panel();
  const auto ana = entrar(p, "ana");
  const Cabeceras con = {{"cookie", ana.cookie}};
  auto forma = [&](std::string_view) {
    return Cabeceras{{"cookie", ana.cookie}, {"content-type", "application/x-www-form-urlencoded"}};
  };
  // A multipart body with the token as its single field. The boundary `B` must match the one in
  // the content type below, and each delimiter takes two dashes before it, the last one two more
  // after it.
  const std::string mp = "--B\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\n" + ana.csrf + "\r\n--B--\r\n";
  struct Caso {
    std::string metodo, destino;
    Cabeceras cabeceras;
    std::string cuerpo;
    std::uint16_t estado;
  };
  // Among the POSTs to the users page, 422 means that the token was accepted and the handler then
  // missed the name, while 403 means that the guard stopped the request. The token is found in a
  // form, JSON or multipart body; the same JSON sent as text/plain is refused, and so is a token
  // that is a number instead of a string.
  for (const Caso& c : std::vector<Caso>{
           {"GET", "/_/", con, "", 200},
           {"GET", "/_", con, "", 200},
           {"HEAD", "/_/", con, "", 405},
           {"OPTIONS", "/_/", con, "", 405},
           {"GET", "/_/publish/", con, "", 404},
           {"GET", "/_/nada", con, "", 404},
           {"GET", "/_/history", con, "", 200},
           {"GET", "/_/theme", con, "", 200},
           {"GET", "//_/users", con, "", 200},
           {"GET", "/_/e/page/uno?lang=en", con, "", 200},
           {"GET", "/_/blocks/page/uno?lang=en", con, "", 404},  // a type without blocks
           {"GET", "/", con, "", 200},  // the site preview
           {"GET", "/_/users", {}, "", 303},
           {"GET", "/_/login/", {}, "", 303},
           {"GET", "/_/lang?to=en", {}, "", 303},
           {"POST", "/_/lang", forma(""), "csrf=" + ana.csrf, 405},
           {"POST", "/_/nada", forma(""), "csrf=" + ana.csrf, 405},
           {"POST", "/_/users", forma(""), "csrf=" + ana.csrf, 422},  // past the guards: no name
           {"POST", "/_/users", forma(""), "name=x", 403},
           {"POST", "/_/users", forma(""), "csrf=" + std::string(64, 'a'), 403},
           {"POST", "/_/users", {{"cookie", ana.cookie}, {"content-type", "application/json; charset=utf-8"}},
            R"({"csrf":")" + ana.csrf + "\"}", 422},
           {"POST", "/_/users", {{"cookie", ana.cookie}, {"content-type", "text/plain"}},
            R"({"csrf":")" + ana.csrf + "\"}", 403},
           {"POST", "/_/users", {{"cookie", ana.cookie}, {"content-type", "application/json"}}, R"({"csrf":1})", 403},
           {"POST", "/_/users", {{"cookie", ana.cookie}, {"content-type", "multipart/form-data; boundary=B"}}, mp, 422},
       }) {
    const auto r = pedir(p, c.metodo, c.destino, c.cabeceras, c.cuerpo);
    EXPECT_EQ(r.estado, c.estado) << c.metodo << " " << c.destino << " " << c.cuerpo;
    if (r.estado == 303) {
      // The language link works without a session and, given no return address, leads to the
      // board; the other redirects here send a visitor without a session to sign in.
      EXPECT_EQ(r.cabecera("location"), c.destino == "/_/lang?to=en" ? "/_/" : "/_/login");
    } else {
      // Holds for the errors and the site preview as well as for the panel's own pages.
      EXPECT_EQ(r.cabecera("x-frame-options"), "DENY") << c.destino;
    }
    if (r.estado == 405) {
      EXPECT_TRUE(r.cuerpo.empty());
    }
  }
}

TEST_F(PanelTest, AuthorsArePublishAndRollbackRefusedInline) {
  auto p = panel();
  const auto beto = entrar(p, "beto");
  const Cabeceras h = {{"cookie", beto.cookie}, {"content-type", "application/x-www-form-urlencoded"}};
  // The session and its token are valid, so the refusal comes from the author's role.
  EXPECT_EQ(pedir(p, "POST", "/_/publish", h, "csrf=" + beto.csrf).estado, 403);
  const auto rb = pedir(p, "POST", "/_/rollback", h, "csrf=" + beto.csrf);
  EXPECT_EQ(rb.estado, 403);
  EXPECT_TRUE(rb.cuerpo.empty());
}

TEST_F(PanelTest, SignOutClearsTheCookieAndTheSession) {
  // Without secure cookies the name loses its `__Host-` prefix, which browsers accept only
  // together with Secure.
  auto p = panel([](Config& c) { c.cookies_seguras = false; });
  const auto ana = entrar(p, "ana");
  EXPECT_TRUE(ana.cookie.starts_with("pelmo="));
  const auto r = pedir(p, "POST", "/_/logout",
                       {{"cookie", ana.cookie}, {"content-type", "application/x-www-form-urlencoded"}},
                       "csrf=" + ana.csrf);
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(r.cabecera("location"), "/_/login");
  EXPECT_EQ(galletas(r), std::vector<std::string>{"pelmo=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0"});
  // A browser would have dropped the cookie by now. Sending it again shows that the session has
  // also ended on the server, not just in the browser.
  const auto despues = pedir(p, "GET", "/_/", {{"cookie", ana.cookie}});
  EXPECT_EQ(despues.estado, 303);
  EXPECT_EQ(despues.cabecera("location"), "/_/login");
}

TEST_F(PanelTest, LanguageChoiceAndItsReturnAddress) {
  auto p = panel();
  struct Caso {
    std::string consulta, location;
  };
  // The return address is checked after decoding. It must be a path on this host: `//elsewhere`
  // names another host, and `%5C` becomes a backslash, which browsers read as a slash. Anything
  // refused falls back to the board, and the language is still saved.
  for (const Caso& c : std::vector<Caso>{{"to=qu&back=/_/history", "/_/history"},
                                         {"to=qu&back=//elsewhere", "/_/"},
                                         {"to=qu&back=https://x.example/", "/_/"},
                                         {"to=qu&back=/a%5Cb", "/_/"},
                                         {"to=qu", "/_/"},
                                         {"to=qu&back=", "/_/"},
                                         // Browsers drop the tab: "/\t/x" would take them to //x.
                                         {"to=qu&back=/%09/x", "/_/"},
                                         {"to=qu&back=/a%0Ab", "/_/"},
                                         {"to=qu&back=/_/e/post/a?lang=en", "/_/e/post/a?lang=en"}}) {
    const auto r = pedir(p, "GET", "/_/lang?" + c.consulta);
    EXPECT_EQ(r.estado, 303);
    EXPECT_EQ(r.cabecera("location"), c.location) << c.consulta;
    // 34560000 seconds are 400 days of 86400.
    EXPECT_EQ(galletas(r), std::vector<std::string>{"__Host-pelmo-lang=qu; Path=/; HttpOnly; SameSite=Strict; "
                                                    "Secure; Max-Age=34560000"});
  }
  // `fr` is not one of the panel's languages, so no choice is stored.
  EXPECT_TRUE(galletas(pedir(p, "GET", "/_/lang?to=fr&back=/_/")).empty());

  struct Idioma {
    Cabeceras cabeceras;
    std::string_view lang;
  };
  // The order of choice is a valid language cookie, then Accept-Language, then Spanish. A cookie
  // naming an unknown language does not block the header, and a second Cookie header is read like
  // the first.
  for (const Idioma& c : std::vector<Idioma>{
           {{}, "es-PE"},
           {{{"accept-language", "en-US,en;q=0.9"}}, "en-US"},
           {{{"accept-language", "qu-PE"}}, "qu-PE"},
           {{{"accept-language", "de-DE"}}, "es-PE"},
           {{{"accept-language", "en"}, {"cookie", "__Host-pelmo-lang=qu"}}, "qu-PE"},
           {{{"cookie", "a=1"}, {"cookie", "__Host-pelmo-lang=en"}}, "en-US"},
           {{{"cookie", "pelmo-lang=en"}}, "es-PE"},  // the plain name is not read with secure cookies
           {{{"cookie", "__Host-pelmo-lang=fr"}, {"accept-language", "en"}}, "en-US"},
       }) {
    const auto r = pedir(p, "GET", "/_/login", c.cabeceras);
    EXPECT_NE(r.cuerpo.find("<html lang=\"" + std::string(c.lang) + "\">"), std::string::npos) << c.lang;
  }
  const auto qu = pedir(p, "GET", "/_/login?x=a%20b", {{"accept-language", "qu"}});
  EXPECT_NE(qu.cuerpo.find("Panelman yaykuy"), std::string::npos);
  // The current address is encoded whole, so the `%20` already in it turns into `%2520`. Decoding
  // it once, as the language route does, gives back `/_/login?x=a%20b`.
  EXPECT_NE(qu.cuerpo.find("<a href=\"/_/lang?to=qu&amp;back=%2F_%2Flogin%3Fx%3Da%2520b\" hreflang=qu lang=qu "
                           "aria-current=true>Runasimi</a>"),
            std::string::npos)
      << qu.cuerpo;
  // A POST's links go back to the bare path.
  const auto post = pedir(p, "POST", "/_/login?x=1");
  // The closing quote is part of the search: it proves that nothing follows the path, so `?x=1`
  // was dropped.
  EXPECT_NE(post.cuerpo.find("back=%2F_%2Flogin\""), std::string::npos);
}

TEST_F(PanelTest, BodiesOverTheLimitAre413InTheRequestsLanguage) {
  auto p = panel();
  const auto ana = entrar(p, "ana");
  // The missing body stands for one that was too long. With no session the limit is 16384 bytes,
  // shown as 16 KB, and with no language header the text is Spanish.
  const auto r = pedir(p, "POST", "/_/login", {}, std::nullopt);
  EXPECT_EQ(r.estado, 413);
  EXPECT_EQ(r.cuerpo, "<!doctype html><meta charset=utf-8><p>El archivo pasa el límite de 16 KB</p>") << r.cuerpo;
  EXPECT_EQ(r.cabecera("content-security-policy"), kPoliticaContenido);
  // `json=1` turns the same refusal into a JSON object, and the session raises the limit it names
  // to 32 MB.
  const auto j = pedir(p, "POST", "/_/media?json=1", {{"accept-language", "en"}, {"cookie", ana.cookie}}, std::nullopt);
  EXPECT_EQ(j.estado, 413);
  EXPECT_EQ(j.cuerpo, R"({"error":"The file is over the 32 MB limit"})");
  // The figure in the message follows the configured limit: 65536 / 1024 = 64.
  auto chico = panel([](Config& c) { c.tope_cuerpo = 65536; });
  const auto beto = entrar(chico, "beto");
  EXPECT_NE(pedir(chico, "POST", "/", {{"accept-language", "en"}, {"cookie", beto.cookie}}, std::nullopt).cuerpo.find("64 KB"),
            std::string::npos);
}

// The limit is decided from the request's head, before any of its body is read: a signed-in
// user's uploads, a reader's comment, and a sign-in form's few hundred bytes for the rest.
TEST_F(PanelTest, TheBodyLimitComesFromTheHead) {
  auto p = panel();
  const auto ana = entrar(p, "ana");
  struct Caso {
    std::string destino;
    Cabeceras cabeceras;
    std::uint64_t tope;
  };
  // A session cookie has to name an open session: 64 digits of `a` have the right shape and still
  // get the small limit. The plain `pelmo` name does not count while cookies are secure, even with
  // a real token. The comment routes match by whole path segment, so `/_commentsx` is left out and
  // a query changes nothing.
  for (const Caso& c : std::vector<Caso>{
           {"/_/login", {}, 16384},
           {"/_/users", {{"cookie", ana.cookie}}, 33554432},
           {"/_/media?json=1", {{"cookie", "a=b"}, {"cookie", ana.cookie}}, 33554432},
           {"/_/users", {{"cookie", "__Host-pelmo=" + std::string(64, 'a')}}, 16384},
           {"/_/users", {{"cookie", "pelmo=" + ana.cookie.substr(ana.cookie.find('=') + 1)}}, 16384},
           {"/_comments", {}, 65536},
           {"/_comments/prepare?x=1", {}, 65536},
           {"/_commentsx", {}, 16384},
           {"/_/comments", {}, 16384},
       }) {
    EXPECT_EQ(p->tope_de(Peticion{"POST", c.destino, c.cabeceras, std::nullopt, {}}), c.tope) << c.destino;
  }
}

TEST_F(PanelTest, BehindTheProxyTheClientIsTheLastForwardedAddress) {
  const Cabeceras forma = {{"content-type", "application/x-www-form-urlencoded"}, {"cookie", "__Host-pelmo-pre=p"}};
  // Works on a copy of `forma`, so each request carries exactly one forwarded header.
  auto con = [&](std::string xff) {
    Cabeceras h = forma;
    h.emplace_back("x-forwarded-for", std::move(xff));
    return h;
  };
  auto p = panel([](Config& c) { c.confiar_reenvio = true; });
  // The client chose the first elements; keldo appended the last one.
  for (const std::string nombre : {"a", "b", "c"})
    EXPECT_EQ(pedir(p, "POST", "/_/login", con("198.51.100.1, 203.0.113.7"),
                    "user=" + nombre + "&password=mala-clave-xx&pre=p", "127.0.0.1")
                  .estado,
              401);
  // User `d` is new and the first element has changed, so the wait can come only from the last
  // address, which already has three failures.
  EXPECT_EQ(pedir(p, "POST", "/_/login", con("10.9.9.9, 203.0.113.7"), "user=d&password=x&pre=p", "127.0.0.1").estado,
            429);
  EXPECT_EQ(pedir(p, "POST", "/_/login", con("203.0.113.7, 10.0.0.1"), "user=e&password=mala-clave-xx&pre=p",
                  "127.0.0.1")
                .estado,
            401);
  EXPECT_EQ(p->tope.tomar("z", "203.0.113.7").espera, 1u);
  // All the requests so far arrived from 127.0.0.1. Had the failures been counted there, this
  // would have to wait as well.
  EXPECT_EQ(p->tope.tomar("z", "127.0.0.1").espera, 0u);
  // A last element that is no address leaves the listener's.
  pedir(p, "POST", "/_/login", con("203.0.113.7, nada"), "user=f&password=mala-clave-xx&pre=p", "127.0.0.1");
  EXPECT_EQ(p->tope.tomar("z", "127.0.0.1").espera, 0u);
  EXPECT_EQ(p->tope.tomar("f", "9.9.9.9").espera, 0u);  // counted once, under 127.0.0.1 and f

  // Without trust the header is ignored.
  auto q = panel();
  pedir(q, "POST", "/_/login", con("203.0.113.9"), "user=g&password=mala-clave-xx&pre=p", "192.0.2.5");
  EXPECT_EQ(q->tope.tomar("z", "203.0.113.9").espera, 0u);
}

TEST_F(PanelTest, TheBoardAndTheFrame) {
  auto p = panel();
  const auto ana = entrar(p, "ana");
  const auto r = pedir(p, "GET", "/_/", {{"cookie", ana.cookie}, {"accept-language", "en"}});
  ASSERT_EQ(r.estado, 200);
  const std::string& b = r.cuerpo;
  EXPECT_NE(b.find("<title>Board · pelmo</title>"), std::string::npos);
  // Two entries from three files: `dos.en.md` is a translation of `dos`, not an entry of its own.
  EXPECT_NE(b.find("<h2>page <small>2 entries</small></h2><table>"), std::string::npos) << b.substr(b.find("<main>"));
  // Markup in a title stays text; a missing language is dimmed; the state is a pill.
  EXPECT_NE(b.find("<td>&lt;b&gt;Uno&lt;/b&gt;</td>"), std::string::npos);
  // The link to a missing translation already carries `lang=en`, so it opens the entry in the
  // language it lacks.
  EXPECT_NE(b.find("<a href=\"/_/e/page/uno?lang=en\" title=\"Missing en\" style=opacity:.4>en</a> "),
            std::string::npos);
  EXPECT_NE(b.find("<td>dos</td>"), std::string::npos);  // no title: the key
  EXPECT_NE(b.find("<span class=\"estado published\">Published</span>"), std::string::npos);
  EXPECT_NE(b.find("<span class=\"estado draft\">Draft</span>"), std::string::npos);
  EXPECT_NE(b.find("<a href=\"/_/users\">Users</a>"), std::string::npos);
  EXPECT_NE(b.find("<a href=\"/_/theme\">Theme</a>"), std::string::npos);
  EXPECT_NE(b.find("<a href=\"/_/new\">New entry</a>"), std::string::npos);
  EXPECT_NE(b.find("<span class=yo>ana · <form method=post action=\"/_/logout\""), std::string::npos);

  const auto beto = entrar(p, "beto");
  const auto a = pedir(p, "GET", "/_/", {{"cookie", beto.cookie}});
  // An author's board leaves out the links to these pages, not just the pages' contents.
  EXPECT_EQ(a.cuerpo.find("/_/users"), std::string::npos);
  EXPECT_EQ(a.cuerpo.find("/_/theme"), std::string::npos);
  EXPECT_EQ(a.cuerpo.find("/_/proposals"), std::string::npos);

  // An unreadable site still gives the board, with the reason.
  fs::remove(tmp_.ruta() / "site/pelmo.toml");
  // The panel and the session are the same as before, so the site file is read again for this
  // request; its loss does not sign the user out.
  const auto roto = pedir(p, "GET", "/_/", {{"cookie", ana.cookie}, {"accept-language", "en"}});
  EXPECT_EQ(roto.estado, 200);
  EXPECT_NE(roto.cuerpo.find("<div class=error><strong>Errors</strong><ul><li>"), std::string::npos) << roto.cuerpo;
}

TEST_F(PanelTest, TheFrameSaysWhatARedirectDidAndAnswersTheIcon) {
  auto p = panel();
  const auto ana = entrar(p, "ana");
  struct Caso {
    std::string consulta, linea;  // no line: empty
  };
  // `done` picks the sentence and `what` fills it in, decoded and then escaped: `%3Cb%3Ex%26y` is
  // `<b>x&y`, shown as `&lt;b&gt;x&amp;y`. An unknown code, or `what` by itself, shows no line, so
  // a link cannot put text of its own on the board.
  for (const Caso& c : std::vector<Caso>{
           {"?done=user-added&what=bea", "Added bea."},
           {"?done=uploaded&what=foto-2.jpg", "Uploaded as foto-2.jpg."},
           {"?done=restored&what=content%2Fpage%2Funo.md", "Restored content/page/uno.md to an earlier version."},
           {"?done=user-deleted&what=%3Cb%3Ex%26y", "Deleted &lt;b&gt;x&amp;y."},
           {"?saved=1", "Saved"},
           {"?done=pelmo-forbidden", ""},
           {"?what=bea", ""},
           {"", ""},
       }) {
    const auto r = pedir(p, "GET", "/_/" + c.consulta, {{"cookie", ana.cookie}, {"accept-language", "en"}});
    const auto linea = r.cuerpo.find("<main><p class=aviso role=status>");
    if (c.linea.empty()) {
      EXPECT_EQ(linea, std::string::npos) << c.consulta;
    } else {
      EXPECT_NE(r.cuerpo.find("<main><p class=aviso role=status>" + c.linea + "</p>"), std::string::npos) << c.consulta;
    }
  }
  // Every page links the icon, which answers without a session.
  EXPECT_NE(pedir(p, "GET", "/_/login").cuerpo.find("<link rel=icon href=\"/_/favicon.ico\">"), std::string::npos);
  const auto icono = pedir(p, "GET", "/_/favicon.ico");
  EXPECT_EQ(icono.estado, 200);
  EXPECT_EQ(icono.cabecera("content-type"), "image/x-icon");
  EXPECT_EQ(icono.cuerpo, "");
}

TEST_F(PanelTest, CountsTakeTheirPluralForm) {
  auto p = panel();
  const auto ana = entrar(p, "ana");
  // Both language files go, which leaves `uno` alone and the count at 1.
  fs::remove(tmp_.ruta() / "site/content/page/dos.md");
  fs::remove(tmp_.ruta() / "site/content/page/dos.en.md");
  for (const auto& [idioma, texto] : std::vector<std::pair<std::string, std::string>>{
           {"en", "<small>1 entry</small>"}, {"es", "<small>1 entrada</small>"}, {"qu", "<small>1 qillqa</small>"}}) {
    const auto r = pedir(p, "GET", "/_/", {{"cookie", ana.cookie}, {"accept-language", idioma}});
    EXPECT_NE(r.cuerpo.find(texto), std::string::npos) << idioma;
  }
}

TEST_F(PanelTest, AMirrorRootMustLieInsideTheSiteFolder) {
  auto p = panel();
  const auto ana = entrar(p, "ana");
  // Rewrites the site file under a running panel; the checks below expect `espejo` to follow each
  // change.
  auto sitio = [&](const std::string& claves) { tmp_.escribir("site/pelmo.toml", sitio_con(claves)); };
  sitio("kind = \"static\"\nroot = \"pub\"\n");
  fs::create_directories(tmp_.ruta() / "site/pub");
  ASSERT_TRUE(p->espejo());
  // The pair holds the mirror's root and then the site's media folder.
  EXPECT_EQ(p->espejo()->first, tmp_.ruta() / "site/pub");
  EXPECT_EQ(p->espejo()->second, tmp_.ruta() / "site/media");
  EXPECT_EQ(pedir(p, "GET", "/about.html", {{"cookie", ana.cookie}}).cuerpo, "404");  // the mirror answers
  EXPECT_NE(pedir(p, "GET", "/_/", {{"cookie", ana.cookie}, {"accept-language", "en"}}).cuerpo.find("New page"),
            std::string::npos);

  // The site reader refuses a root that names a way out; one through a link it reads.
  sitio("kind = \"static\"\nroot = \"/\"\n");
  EXPECT_FALSE(p->espejo());
  // `fuera` points to the parent of the site folder. The link below reaches the same place, since
  // its `../..` is resolved from `site/pub`: one step up is `site`, two are the temporary folder.
  fs::create_directory_symlink(tmp_.ruta(), tmp_.ruta() / "site/fuera");
  fs::create_directory_symlink("../..", tmp_.ruta() / "site/pub/arriba");
  // Neither name has a `..` or a leading slash, so the way out appears only once the links are
  // resolved.
  for (const std::string_view raiz : {"fuera", "pub/arriba"}) {
    sitio("kind = \"static\"\nroot = \"" + std::string(raiz) + "\"\n");
    EXPECT_FALSE(p->espejo()) << raiz;
    const auto r = pedir(p, "GET", "/_/", {{"cookie", ana.cookie}, {"accept-language", "en"}});
    EXPECT_EQ(r.estado, 500);
    EXPECT_NE(r.cuerpo.find("lies outside the site folder"), std::string::npos) << raiz;
  }
}

TEST(TipoDe, ByExtensionCaseSensitive) {
  struct Caso {
    std::string_view ruta, tipo;
  };
  // `style.CSS` gets the same generic type as a name without an extension, because the match does
  // not fold case.
  for (const Caso& c : std::initializer_list<Caso>{{"/a/index.html", "text/html; charset=utf-8"},
                                                   {"/a/index.htm", "text/html; charset=utf-8"},
                                                   {"style.CSS", "application/octet-stream"},
                                                   {"/readme", "application/octet-stream"},
                                                   {"a.jpeg", "image/jpeg"},
                                                   {"f.woff2", "font/woff2"},
                                                   {"feed.atom", "application/atom+xml"}})
    EXPECT_EQ(tipo_de(c.ruta), c.tipo) << c.ruta;
}

TEST(ConfigNueva, Defaults) {
  const Config c = Config::nueva("s", "u", "t");
  // Without further settings there is nowhere to publish to, and the optional services are off.
  EXPECT_FALSE(c.destino || c.semilla || c.repo_historia || c.kv_formularios || c.traductor || c.cartero);
  EXPECT_EQ(c.boletin_diario, 100u);
  // 32 × 1024 × 1024 bytes, the 32 MB that the upload refusal names.
  EXPECT_EQ(c.tope_cuerpo, 33554432u);
  // Two hours for this limit and seven days for the next.
  EXPECT_EQ(c.ociosa, std::chrono::seconds(7200));
  EXPECT_EQ(c.absoluta, std::chrono::seconds(604800));
  // Secure cookies are on and forwarded addresses ignored unless the caller says otherwise, so
  // plain HTTP and a proxy each need their own setting.
  EXPECT_TRUE(c.cookies_seguras);
  EXPECT_FALSE(c.confiar_reenvio);
}

}  // namespace
}  // namespace pelmo_panel
