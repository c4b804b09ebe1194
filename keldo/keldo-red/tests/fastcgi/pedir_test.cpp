// FastCGI behind the real request handler, against Debian's php-fpm on a Unix socket and a
// scripted responder.
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include "proxy/pares_prueba.hpp"

namespace {

using namespace prueba;

// A php-fpm pool of its own on a Unix socket, serving the scripts of `t/php`.
class PhpFpm {
 public:
  explicit PhpFpm(const CarpetaTemporal& t) : socket_(t / "fpm.sock") {
    fs::permissions(t.ruta(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    t.escribir("php/info.php",
               "<?php\nheader('X-Prueba: si');\n$c = file_get_contents('php://input');\n"
               "echo 'PATH_INFO=', $_SERVER['PATH_INFO'] ?? '', \"\\n\", 'SCRIPT=', $_SERVER['SCRIPT_NAME'], \"\\n\",\n"
               "  'LEN=', strlen($c), ' MD5=', md5($c), \"\\n\", 'PROXY=', getenv('HTTP_PROXY') ?: '', \"\\n\",\n"
               "  'REAL=', $_SERVER['HTTP_X_REAL_IP'] ?? '', \"\\n\";\n");
    t.escribir("php/mucho.php",
               "<?php\n$t = str_repeat('x', 1048576);\nfor ($i = 0; $i < intval($_GET['mb']); $i++) echo $t;\n");
    t.escribir("php/cae.php", "<?php\necho 'algo'; flush(); posix_kill(getmypid(), 9);\n");
    t.escribir("php/up/x.jpg", "<?php echo 'imagen ejecutada';\n");
    t.escribir("php/up/a.txt", "texto");
    t.escribir("fuera.php", "<?php echo 'fuera';\n");
    fs::create_symlink(t / "fuera.php", t / "php/enlace.php");
    t.escribir("fpm.conf", "[global]\nerror_log = " + (t / "fpm.log").string() +
                               "\ndaemonize = no\n[www]\nlisten = " + socket_.string() +
                               "\npm = static\npm.max_children = 2\nclear_env = yes\n");
    hijo_ = std::make_unique<Hijo>(
        std::vector<std::string>{"/usr/sbin/php-fpm8.2", "-F", "-R", "-y", (t / "fpm.conf").string()});
    EXPECT_TRUE(esperar_archivo(socket_)) << "php-fpm did not start";
  }
  std::string destino() const { return "fastcgi://unix:" + socket_.string(); }

 private:
  fs::path socket_;
  std::unique_ptr<Hijo> hijo_;
};

std::string fastcgi_a(const std::string& destino, const fs::path& raiz) {
  return "(actions: [FastCgi(to: \"" + destino + "\", root: \"" + raiz.string() + "\")])";
}

TEST(FastCgi, RunsPhpThroughPhpFpm) {
  CarpetaTemporal t;
  PhpFpm fpm(t);
  auto s = keldo(fastcgi_a(fpm.destino(), t / "php"), t / "a.log", "max_body_bytes: 10485760");
  ASSERT_TRUE(s);
  // Path info, and no HTTP_PROXY or look-alike underscore field reaches the script.
  EXPECT_EQ(curl(url(s, "/info.php/a/b?x=1"), "-H 'Proxy: http://mal' -H 'X_Real_IP: 6.6.6.6'"),
            "PATH_INFO=/a/b\nSCRIPT=/info.php\nLEN=0 MD5=d41d8cd98f00b204e9800998ecf8427e\nPROXY=\nREAL=\n 200");
  // A 70000-byte body arrives whole (two STDIN records).
  std::string cuerpo;
  for (int i = 0; i < 70000; ++i) cuerpo += static_cast<char>(i * 31 % 251);
  const auto archivo = t.escribir("cuerpo.bin", cuerpo);
  const std::string md5 = correr("md5sum " + archivo.string()).substr(0, 32);
  EXPECT_EQ(curl(url(s, "/info.php"), "--data-binary @" + archivo.string()),
            "PATH_INFO=\nSCRIPT=/info.php\nLEN=70000 MD5=" + md5 + "\nPROXY=\nREAL=\n 200");
  // The reply cap: 64 MiB when max_body_bytes is smaller.
  EXPECT_EQ(correr("curl -s -o /dev/null -w '%{http_code} %{size_download}' '" + url(s, "/mucho.php?mb=60") + "'"),
            "200 62914560");
  // Without curl's 20 s limit, as above: under a sanitizer on a busy machine 64 MiB take longer.
  EXPECT_EQ(correr("curl -s -w ' %{http_code}' '" + url(s, "/mucho.php?mb=70") + "'"),
            "502 fastcgi: la respuesta FastCGI pasa el tope\n 502");
  // The responder dies before END_REQUEST.
  EXPECT_TRUE(curl(url(s, "/cae.php")).starts_with("502 fastcgi: ")) << curl(url(s, "/cae.php"));
  // Never a script other than the file the walk confirmed beneath the root.
  EXPECT_EQ(curl(url(s, "/up/x.jpg/a.php")).find("imagen ejecutada"), std::string::npos);
  EXPECT_EQ(curl(url(s, "/enlace.php")).find("fuera"), std::string::npos);
}

// A root that is a link, switched by moving another link over it, is followed from the next
// request on: the script found beneath the old target is not run from the new one, where the same
// name leaves the root, and is run again once the link points back.
TEST(FastCgi, FollowsARootSwitchedByMovingALink) {
  CarpetaTemporal t;
  PhpFpm fpm(t);
  t.escribir("v1/hola.php", "<?php echo 'hola';\n");
  fs::create_directories(t / "v2");
  fs::create_symlink(t / "fuera.php", t / "v2/hola.php");
  fs::create_directory_symlink(t / "v1", t / "raiz");
  auto cambiar = [&](const char* a) {
    fs::create_directory_symlink(t / a, t / "nueva");
    fs::rename(t / "nueva", t / "raiz");
  };
  auto s = keldo(fastcgi_a(fpm.destino(), t / "raiz"), t / "a.log");
  ASSERT_TRUE(s);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(curl(url(s, "/hola.php")), "hola 200");
    cambiar("v2");
    EXPECT_EQ(curl(url(s, "/hola.php")).find("fuera"), std::string::npos);
    EXPECT_TRUE(curl(url(s, "/hola.php")).ends_with(" 404")) << curl(url(s, "/hola.php"));
    cambiar("v1");
  }
}

// A scripted responder: what it is sent, and failures of its own making.
TEST(FastCgi, SendsTheRecordsAndBoundsEveryWait) {
  CarpetaTemporal t;
  t.escribir("www/index.php", "");
  std::string recibido;
  std::mutex m;
  Guion responder([&](int fd, int n) {
    std::string todo;
    char b[4096];
    // Up to the empty STDIN record that ends the request.
    while (todo.find(std::string("\x01\x05\x00\x01\x00\x00\x00\x00", 8)) == std::string::npos) {
      const auto r = ::recv(fd, b, sizeof b, 0);
      if (r <= 0) return;
      todo.append(b, static_cast<size_t>(r));
    }
    {
      std::lock_guard l(m);
      recibido = todo;
    }
    if (n == 1) {  // an answer with an LF-only head whose body holds a CRLF blank line
      const std::string salida = "Status: 201\nX-A: 1\n\ncuerpo\r\n\r\nfin";
      std::string r("\x01\x06\x00\x01\x00", 5);
      r += static_cast<char>(salida.size());
      r += std::string("\x00\x00", 2) + salida;
      r += std::string("\x01\x03\x00\x01\x00\x08\x00\x00", 8) + std::string(8, '\0');
      enviar(fd, r);
    } else {
      // Silent until keldo gives up and closes (10 s at most, far past the bound).
      timeval tope{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tope, sizeof tope);
      while (::recv(fd, b, sizeof b, 0) > 0) {
      }
    }
  });
  auto s = keldo(fastcgi_a(responder.destino(), t / "www"), t / "a.log", "idle_timeout: 1");
  ASSERT_TRUE(s);
  EXPECT_EQ(curl(url(s, "/")), "cuerpo\r\n\r\nfin 201");
  {
    std::lock_guard l(m);
    // BEGIN_REQUEST (responder, no keep-connection), then the parameters.
    EXPECT_TRUE(recibido.starts_with(std::string("\x01\x01\x00\x01\x00\x08\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                                                 "\x01\x04\x00\x01",
                                                 20)));
    EXPECT_NE(recibido.find("SCRIPT_FILENAME" + (t / "www/index.php").string()), std::string::npos);
    // No body: one empty STDIN record only.
    EXPECT_EQ(recibido.find("\x01\x05"), recibido.size() - 8);
  }
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_EQ(curl(url(s, "/")), "502 fastcgi: no contestó a tiempo\n 502");
  // The 1 s bound, not the upstream's 10 s silence, ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(6));
  // Nobody listening.
  auto nadie = keldo(fastcgi_a("unix:" + (t / "nadie.sock").string(), t / "www"), t / "b.log");
  ASSERT_TRUE(nadie);
  EXPECT_TRUE(curl(url(nadie, "/")).starts_with("502 fastcgi: ")) << curl(url(nadie, "/"));
}

// A local responder that never takes the request: what the socket's buffer cannot hold is waited
// for under the same bound as every other wait.
TEST(FastCgi, BoundsAWriteTheResponderNeverTakes) {
  CarpetaTemporal t;
  t.escribir("www/index.php", "");
  // Listening but never accepting: the connection is queued, the request fills its buffer.
  const fs::path ruta = t / "lleno.sock";
  const int oyente = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  ASSERT_LT(ruta.native().size(), sizeof a.sun_path);
  std::memcpy(a.sun_path, ruta.c_str(), ruta.native().size());
  ASSERT_EQ(::bind(oyente, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(oyente, 8), 0);
  auto s = keldo(fastcgi_a("fastcgi://unix:" + ruta.string(), t / "www"), t / "a.log",
                 "idle_timeout: 1, max_body_bytes: 10485760");
  ASSERT_TRUE(s);
  // Ten times what a unix socket's buffers hold, and small enough that even a sanitized build
  // takes it well within the bound below.
  const auto archivo = t.escribir("cuerpo.bin", std::string(2 << 20, 'b'));
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_EQ(curl(url(s, "/"), "--data-binary @" + archivo.string()), "502 fastcgi: no contestó a tiempo\n 502");
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(8));
  ::close(oyente);
}

}  // namespace
