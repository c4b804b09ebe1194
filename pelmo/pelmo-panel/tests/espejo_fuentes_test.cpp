// The mirror's web-font fetch against Debian's nginx on 127.0.0.1 standing in for the font
// service: a test authority signs the service's two names, and the downloads are sent there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/prueba.hpp"
#include "pelmo_panel/fuentes.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/servidor.hpp"
#include "pelmo_panel/versiones.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;
using base::prueba::leer_todo;

// Tells whether something listens on the loopback port. It makes a bare TCP connection with no TLS
// handshake, which is enough to know that nginx has opened its socket.
bool acepta(std::uint16_t puerto) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in d{};
  d.sin_family = AF_INET;
  // Port and address go into the structure in network byte order, hence htons and htonl.
  d.sin_port = htons(puerto);
  d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool si = ::connect(fd, reinterpret_cast<sockaddr*>(&d), sizeof d) == 0;
  ::close(fd);
  return si;
}

// The sheet names its font by an absolute address on the second host, so a fetch has to read the
// sheet and then make another download to complete the family.
constexpr std::string_view kHojaLato =
    "@font-face{font-family:'Lato';src:url(https://fonts.gstatic.com/s/lato/lato.woff2) format('woff2')}\n";
constexpr std::string_view kHojaRoboto =
    "@font-face{font-family:'Roboto';src:url(https://fonts.gstatic.com/s/roboto/roboto.woff2) format('woff2')}\n";
// This font's path has its own location in the nginx configuration, where the transfer rate is
// limited.
constexpr std::string_view kHojaLenta =
    "@font-face{font-family:'Lenta';src:url(https://fonts.gstatic.com/s/lenta.woff2) format('woff2')}\n";
// Both hosts appear, one in a preconnect link and one in a stylesheet link, and both must be gone
// after a fetch. The address is written with &amp;, which stands for a plain & in the request.
constexpr std::string_view kPaginaFuentes =
    "<html><head><link rel=preconnect href=\"https://fonts.gstatic.com\">"
    "<link rel=stylesheet href=\"https://fonts.googleapis.com/css2?family=Lato&amp;display=swap\"></head>"
    "<body><p style=\"font-family:Lato\">x</p></body></html>";

// nginx as the font service: both names on one TLS port, stylesheets chosen by the family asked.
class FuentesGoogle : public ::testing::Test {
 protected:
  // Prepares certificates, the service's files, a running nginx and a one-page site, in that
  // order: nginx needs the certificates when it starts, and the connection data needs its port.
  void SetUp() override {
    const std::string dir = tmp_.ruta().string();
    // Makes a test authority, then a key and request for the service, and signs it with both host
    // names. The names go in through the extension file because clients check subjectAltName,
    // where the CN carries just one of them. The keys are left without a passphrase so that nginx
    // can start unattended.
    const std::string orden =
        "cd " + dir +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=prueba-ca 2>/dev/null"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout srv.key -out srv.csr "
        "-subj /CN=fonts.googleapis.com 2>/dev/null"
        " && printf 'subjectAltName=DNS:fonts.googleapis.com,DNS:fonts.gstatic.com\\n' > ext"
        " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext "
        "2>/dev/null";
    ASSERT_EQ(base::prueba::ejecutar(orden).codigo, 0);
    tmp_.escribir("www/lato.css", kHojaLato);
    tmp_.escribir("www/roboto.css", kHojaRoboto);
    tmp_.escribir("www/lenta.css", kHojaLenta);
    tmp_.escribir("www/vacia.css", "/* nothing here */\n");
    tmp_.escribir("www/s/lato/lato.woff2", "wOF2-lato");
    tmp_.escribir("www/s/roboto/roboto.woff2", "wOF2-roboto");
    // 120 KiB at the 40k per second set below takes about three seconds, the window in which the
    // lock test does its other requests.
    tmp_.escribir("www/s/lenta.woff2", std::string(120 * 1024, 'L'));
    // Exactly the limit, which must be accepted; the file after it has 10,000,000 bytes, above the
    // 8,388,608 of 8 MiB, and must be refused.
    tmp_.escribir("www/ocho.bin", std::string(kTopeGoogle, 'o'));
    tmp_.escribir("www/diez.bin", std::string(10 * 1000 * 1000, 'd'));
    // The port is chosen before nginx starts because it has to be written into the configuration.
    puerto_ = base::prueba::puerto_libre();
    const std::string w = dir + "/www";
    // One process in the foreground means that the forked pid is nginx itself and killing it
    // leaves no workers behind. The temporary paths, pid and log lie in the test folder, so no
    // system folder needs to be writable. The map picks a sheet by how the family begins, and an
    // unknown family gets the sheet without fonts.
    tmp_.escribir("nginx.conf",
                  "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\nerror_log " +
                      dir + "/error.log warn;\nevents { worker_connections 64; }\nhttp {\n"
                      "  client_body_temp_path " + dir + "/t1;\n  proxy_temp_path " + dir + "/t2;\n"
                      "  fastcgi_temp_path " + dir + "/t3;\n  uwsgi_temp_path " + dir + "/t4;\n"
                      "  scgi_temp_path " + dir + "/t5;\n  access_log off;\n"
                      "  map $arg_family $hoja { ~^Lato lato.css; ~^Roboto roboto.css; ~^Lenta lenta.css; "
                      "default vacia.css; }\n"
                      "  server {\n    listen 127.0.0.1:" + std::to_string(puerto_) + " ssl;\n"
                      "    ssl_certificate " + dir + "/srv.pem;\n    ssl_certificate_key " + dir + "/srv.key;\n"
                      "    root " + w + ";\n"
                      "    location = /css2 { default_type text/css; try_files /$hoja =404; }\n"
                      "    location = /movida.css { return 301 https://fonts.googleapis.com/css2?family=Lato; }\n"
                      "    location = /s/lenta.woff2 { limit_rate 40k; }\n"
                      "    location = /falla { return 500; }\n  }\n}\n");
    nginx_ = ::fork();
    // The child becomes nginx, or ends with 127 if it cannot be started, without running any test
    // code; the parent then notices through the port check.
    if (nginx_ == 0) {
      ::freopen("/dev/null", "w", stderr);
      const std::string conf = dir + "/nginx.conf", err = dir + "/error.log";
      ::execl("/usr/sbin/nginx", "nginx", "-c", conf.c_str(), "-e", err.c_str(), "-p", dir.c_str(), nullptr);
      ::_exit(127);
    }
    ASSERT_GT(nginx_, 0);
    // Waits up to about ten seconds, 1000 tries of 10 ms, for the port to open. If it stays
    // closed, the assertion prints nginx's own error log.
    for (int i = 0; i < 1000 && !acepta(puerto_); ++i) ::usleep(10000);
    ASSERT_TRUE(acepta(puerto_)) << leer_todo(tmp_.ruta() / "error.log");
    // The address that downloads are sent to and the authority they trust. The URLs keep the real
    // host names, so the certificate is still checked against those.
    conexion_ = {"127.0.0.1:" + std::to_string(puerto_), tmp_.ruta() / "ca.pem"};

    tmp_.escribir("site/pelmo.toml",
                  "kind = \"static\"\nroot = \"pub\"\nname = \"T\"\nurl = \"https://t.example\"\n[[languages]]\ncode = "
                  "\"es\"\n");
    tmp_.escribir("site/pub/index.html", kPaginaFuentes);
  }
  void TearDown() override {
    // The check matters because nginx_ is -1 until the fork and TearDown also runs after a failed
    // SetUp: kill with -1 would signal every process the user may signal. Waiting afterwards reaps
    // the child and ensures that it is gone before the folder is.
    if (nginx_ > 0) {
      ::kill(nginx_, SIGKILL);
      ::waitpid(nginx_, nullptr, 0);
    }
  }
  std::shared_ptr<Panel> panel() {
    Config c = Config::nueva(tmp_.ruta() / "site", tmp_.ruta() / "u", "s");
    // Without this the panel's downloads would not go to the test's nginx.
    c.google = conexion_;
    return Panel::nuevo(std::move(c));
  }
  // Posts to the fetch route as a signed-in user whose session token is the 64 letters a that the
  // bodies carry as csrf.
  static Respuesta traer(Panel& panel, std::string cuerpo, auth::Rol rol = auth::Rol::Editor) {
    Pedido p;
    p.metodo = "POST";
    p.ruta = "/_/fonts/fetch";
    p.idioma = "en-US";
    p.sesion.emplace("t", auth::Sesion{"ana", rol, std::string(64, 'a'), {}, {}, 0});
    p.panel = &panel;
    p.tipo = "application/json";
    p.cuerpo = std::move(cuerpo);
    return panel.rutear_sin_historia(p, std::nullopt);
  }
  std::string https(std::string_view host, std::string_view ruta) const {
    return "https://" + std::string(host) + std::string(ruta);
  }

  base::prueba::CarpetaTemporal tmp_;
  pid_t nginx_ = -1;
  std::uint16_t puerto_ = 0;
  ConexionGoogle conexion_;
};

// Exercises the download function by itself, with no panel: two good downloads, then the refusals
// with their exact messages, then an authority that is not trusted.
TEST_F(FuentesGoogle, DownloadsOnlyWholeBodiesFromTheTwoHosts) {
  const auto lato = bajar_de_google("https://fonts.googleapis.com/css2?family=Lato", conexion_);
  ASSERT_TRUE(lato) << lato.error();
  EXPECT_EQ(base::como_texto(*lato), kHojaLato);
  const auto ocho = bajar_de_google("https://fonts.gstatic.com/ocho.bin", conexion_);
  ASSERT_TRUE(ocho) << ocho.error();
  // A body of exactly the limit passes, so the bound is inclusive.
  EXPECT_EQ(ocho->size(), kTopeGoogle);

  struct Caso {
    std::string url, error;
  };
  // The first four are refused for the address itself: a longer host that begins with the right
  // name, the right name in the path, plain http and an explicit port, even the usual 443. The
  // others reach nginx. movida.css redirects to a sheet that does exist on an allowed host, and
  // the 301 is still an error, so redirects are not followed.
  for (const Caso& c : std::vector<Caso>{
           {"https://fonts.googleapis.com.evil.example/css2?family=Lato", "https://fonts.googleapis.com.evil.example/css2?family=Lato: no es Google Fonts"},
           {"https://evil.example/fonts.gstatic.com/x", "https://evil.example/fonts.gstatic.com/x: no es Google Fonts"},
           {"http://fonts.googleapis.com/css2?family=Lato", "http://fonts.googleapis.com/css2?family=Lato: no es Google Fonts"},
           {"https://fonts.gstatic.com:443/s/x", "https://fonts.gstatic.com:443/s/x: no es Google Fonts"},
           {"https://fonts.gstatic.com/diez.bin", "https://fonts.gstatic.com/diez.bin: más de 8 MiB"},
           {"https://fonts.googleapis.com/movida.css", "https://fonts.googleapis.com/movida.css: HTTP 301"},
           {"https://fonts.googleapis.com/falla", "https://fonts.googleapis.com/falla: HTTP 500"},
           {"https://fonts.googleapis.com/nada", "https://fonts.googleapis.com/nada: HTTP 404"}}) {
    const auto r = bajar_de_google(c.url, conexion_);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.error);
  }
  // The system's authorities do not know the test one.
  const auto ajena = bajar_de_google("https://fonts.googleapis.com/css2?family=Lato", {conexion_.conectar, {}});
  ASSERT_FALSE(ajena);
  // The start of the message is compared and the reason after the address is left open, as its
  // wording comes from the failed TLS check.
  EXPECT_TRUE(ajena.error().starts_with("https://fonts.googleapis.com/css2?family=Lato: ")) << ajena.error();
}

TEST_F(FuentesGoogle, TheFetchLocalizesSheetsAndFontsAndKeepsVersions) {
  auto p = panel();
  const auto autor = traer(*p, "{\"csrf\":\"" + std::string(64, 'a') + "\"}", auth::Rol::Autor);
  EXPECT_EQ(autor.estado, 403);
  EXPECT_EQ(autor.cuerpo, R"({"error":"You are not allowed to do this"})");

  // Lato comes from the page itself and Roboto from this list. The number and the null are
  // ignored, serif is a generic family that is neither fetched nor reported, and Nada gets a sheet
  // with no font in it, so it is listed as missing. That makes two sheets and two fonts.
  const auto r = traer(*p, nlohmann::json{{"csrf", std::string(64, 'a')},
                                          {"families", {"Roboto", 3, nullptr, "Nada", "serif"}}}
                               .dump());
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  const auto j = nlohmann::json::parse(r.cuerpo);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["sheets"], 2) << j;
  EXPECT_EQ(j["fonts"], 2) << j;
  EXPECT_EQ(j["missing"], nlohmann::json::array({"Nada"}));
  const std::string pagina = leer_todo(tmp_.ruta() / "site/pub/index.html");
  EXPECT_EQ(pagina.find("fonts.googleapis.com"), std::string::npos) << pagina;
  EXPECT_EQ(pagina.find("fonts.gstatic.com"), std::string::npos) << pagina;
  // The fonts are recognised by their content, since their local names are up to the panel. Two
  // files with these contents show that the font bodies were stored and not just the sheets.
  std::size_t woff2 = 0;
  for (const auto& e : fs::recursive_directory_iterator(tmp_.ruta() / "site/pub/fonts")) {
    if (e.path().extension() != ".woff2") continue;
    ++woff2;
    const std::string f = leer_todo(e.path());
    EXPECT_TRUE(f == "wOF2-lato" || f == "wOF2-roboto") << f;
  }
  EXPECT_EQ(woff2, 2u);
  const fs::path copias = tmp_.ruta() / "site/.pelmo/versions" / clave_version("/index.html");
  ASSERT_TRUE(fs::is_directory(copias));
  // The saved copy is the page as it was before its links were replaced, still with both outside
  // addresses.
  EXPECT_EQ(leer_todo(fs::directory_iterator(copias)->path()), kPaginaFuentes);

  // Nothing left to fetch: a second run writes nothing.
  const auto otra = traer(*p, "{\"csrf\":\"" + std::string(64, 'a') + "\"}");
  ASSERT_EQ(otra.estado, 200);
  // The page now points at local files and this request asks for no extra family, so zero files
  // change.
  EXPECT_EQ(nlohmann::json::parse(otra.cuerpo)["files"], 0);
}

// A font that cannot be downloaded fails the whole request with 502, and the message names the
// address and the status that the font service gave.
TEST_F(FuentesGoogle, AFailedDownloadIsABadGateway) {
  tmp_.escribir("site/pub/index.html",
                "<html><head><link rel=stylesheet href=\"https://fonts.googleapis.com/css2?family=Nada\"></head></html>");
  // Nada matches no family in the nginx map and gets this sheet, now naming a font that answers
  // 500. nginx reads it from disk at each request, so it can be rewritten while the server runs.
  tmp_.escribir("www/vacia.css", "@font-face{src:url(https://fonts.gstatic.com/falla)}");
  auto p = panel();
  const auto r = traer(*p, "{\"csrf\":\"" + std::string(64, 'a') + "\"}");
  EXPECT_EQ(r.estado, 502);
  EXPECT_EQ(nlohmann::json::parse(r.cuerpo)["error"],
            "The fonts could not be fetched (https://fonts.gstatic.com/falla: HTTP 500)");
}

// While a fetch waits on a slow download it holds the panel's write lock. Requests that only read
// must still be answered, or one fetch would stop the panel for everyone.
TEST_F(FuentesGoogle, OtherRequestsGoOnWhileASlowFetchHoldsTheLock) {
  tmp_.escribir("site/pub/index.html",
                "<html><head><link rel=stylesheet href=\"https://fonts.googleapis.com/css2?family=Lenta\"></head>"
                "<body>x</body></html>");
  auto p = panel();
  // The async policy starts a thread at once; a deferred call would not begin until get() and
  // there would be nothing to run against.
  auto fetch = std::async(std::launch::async, [&] { return traer(*p, "{\"csrf\":\"" + std::string(64, 'a') + "\"}"); });
  // The slow font file takes about three seconds: wait until the fetch holds the lock.
  for (int i = 0; i < 500 && p->escritura.try_lock(); ++i) {
    p->escritura.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The login page is asked for without a session, the page after it with one, so both a public
  // and a signed-in request run during the fetch.
  Pedido login;
  login.metodo = "GET";
  login.ruta = "/_/login";
  login.idioma = "en-US";
  login.panel = p.get();
  EXPECT_EQ(p->rutear_sin_historia(login, std::nullopt).estado, 200);
  Pedido pagina = login;
  pagina.ruta = "/index.html";
  pagina.sesion.emplace("t", auth::Sesion{"ana", auth::Rol::Autor, std::string(64, 'a'), {}, {}, 0});
  EXPECT_EQ(p->rutear_sin_historia(pagina, std::nullopt).estado, 200);
  // Has to come after both requests: if the fetch had already ended, their 200 would say nothing
  // about the lock.
  EXPECT_EQ(fetch.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the fetch ended too soon";
  // Waits for the slow download to finish, and would pass on an exception thrown in the other
  // thread.
  const auto r = fetch.get();
  EXPECT_EQ(r.estado, 200) << r.cuerpo;
}

// The editing layer in Chromium against the panel's own server, its fonts from the stand-in.
TEST_F(FuentesGoogle, TheEditingLayerInChromium) {
  tmp_.escribir("site/pub/index.html",
                "<!doctype html><html><head><title>Inicio</title><link rel=stylesheet href=\"/css/site.css\"></head>\n"
                "<body>\n<header><h1>Hola mundo</h1></header>\n<main>\n<p id=uno>Primer párrafo</p>\n"
                "<p id=dos>Línea uno<br>Línea dos</p>\n"
                "<div class=card id=card><h2>Tarjeta</h2><p>Texto de la tarjeta</p></div>\n"
                "<p id=borrar>Se va</p>\n<p id=pegar>Pegar aquí</p>\n"
                "<ul class=galeria><li class=item><a href=\"/media/a.gif\" title=\"Foto grande\"><img src=\"/media/a.gif\" alt=a></a>"
                "<span>Foto</span></li></ul>\n"
                "<p id=enlace><a href=\"/x/\">Un enlace</a></p>\n<p class=alfa>Semi</p>\n"
                "<p class=bajo>Gris sobre gris</p>\n</main>\n</body></html>\n");
  // The colours include two harder cases. #33669980 ends in an alpha of 0x80, about half opaque,
  // and .bajo puts #777777 on #888888, a contrast of roughly 1.26 to 1.
  tmp_.escribir("site/pub/css/site.css",
                "body{color:#222222;background:#ffffff;font-family:Lato,sans-serif}\n.card{background:#eeeeee;"
                "padding:2rem}\nh1{color:#336699}\n.alfa{color:#33669980}\n.bajo{color:#777777;"
                "background:#888888}\n.galeria img{display:block;width:80px;height:60px}\n");
  // The length is given because the text holds zero bytes; built from the literal alone, the
  // string would stop at the first one, after 7 bytes instead of 14.
  const std::string gif("GIF89a\1\0\1\0\0\0\0;", 14);
  // One image is already in the site's media; the other three lie outside the site, in the folder
  // whose path goes to the browser script as its last argument.
  for (const char* n : {"site/media/a.gif", "subir/uno.gif", "subir/dos.gif", "subir/tres.gif"}) tmp_.escribir(n, gif);
  auth::Usuarios us;
  // The browser signs in over HTTP, so this test needs a real users file, where the others place a
  // session straight into the request.
  ASSERT_TRUE(us.poner("ana", auth::Rol::Editor, "contrasena-larga"));
  ASSERT_TRUE(us.escribir(tmp_.ruta() / "users.toml"));
  Config c = Config::nueva(tmp_.ruta() / "site", tmp_.ruta() / "users.toml", "t");
  c.google = conexion_;
  c.cookies_seguras = false;  // plain HTTP on 127.0.0.1
  // Port 0 lets the system choose a free one, read back below for the script's address. The server
  // has to keep answering while this thread is blocked running the script.
  auto escucha = Escucha::tcp("127.0.0.1:0", Panel::nuevo(std::move(c)));
  ASSERT_TRUE(escucha) << escucha.error();
  fs::create_directories(CAPTURAS_DIR);
  // The arguments are the npm client folder, the browser script, the panel's address, the folder
  // for captures, the site's files and the images. The error stream is joined to the output, so a
  // failing script's messages show up in the test report.
  const std::string orden = "sh '" + std::string(RAIZ_DIR) + "/scripts/navegador/ejecutar.sh' '" + NPM_CLIENTE_DIR +
                            "' '" + FIXTURES_DIR + "/navegador/espejo.mjs' 'http://127.0.0.1:" +
                            std::to_string((*escucha)->puerto()) + "' '" + CAPTURAS_DIR + "' '" +
                            (tmp_.ruta() / "site/pub").string() + "' '" + (tmp_.ruta() / "subir").string() + "' 2>&1";
  // Exit codes 77, 78 and 79 mean that the browser could not be run at all, and skip the test; any
  // other code except 0 is a failure.
  const auto [codigo, salida] = base::prueba::ejecutar(orden);
  if (codigo == 77) GTEST_SKIP() << "node or npm is not installed: the browser tests did not run";
  if (codigo == 78) GTEST_SKIP() << "npm could not install playwright-core (offline?): the browser tests did not run";
  if (codigo == 79) GTEST_SKIP() << "Chromium could not start: the browser tests did not run\n" << salida;
  EXPECT_EQ(codigo, 0) << salida;
  // The output must be exactly this line, so a stray warning from the script also fails the test.
  EXPECT_EQ(salida, "ok\n");
}

}  // namespace
}  // namespace pelmo_panel
