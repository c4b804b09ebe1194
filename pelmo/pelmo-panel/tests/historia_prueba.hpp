// A panel with a history: a site folder with one entry, ana (admin) and beto (author) in the
// users file, the history folder prepared, and sign-in through the real form.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/archivo.hpp"
#include "base/prueba.hpp"
#include "dorsk_vista/base.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_panel/panel.hpp"
#include "pedido_prueba.hpp"

namespace pelmo_panel::prueba {

// A child process holds the repository for `ms` milliseconds from the moment it says so.
inline pid_t retener(const std::filesystem::path& h, int ms) {
  // The pipe carries one byte from child to parent, so that the parent goes on only once the child
  // has tried to open the repository.
  int tubo[2];
  if (::pipe(tubo) != 0) return -1;
  // If fork fails, the -1 takes the parent's path: nobody writes, the read finds the end of the
  // pipe, and the function returns -1.
  const pid_t hijo = ::fork();
  if (hijo == 0) {
    ::close(tubo[0]);
    // `r` has to stay alive through the sleep, because the hold lasts as long as the opened
    // repository.
    auto r = dorsk_vista::base::abrir(h);
    const char c = r.ok() ? 'y' : 'n';
    if (::write(tubo[1], &c, 1) != 1) ::_exit(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::_exit(0);  // the kernel lets the lock go with the process
  }
  ::close(tubo[1]);
  char c = 0;
  // The parent's write end is already closed here, so a child that dies without writing gives an
  // end of file instead of blocking this read forever.
  const bool listo = ::read(tubo[0], &c, 1) == 1 && c == 'y';
  ::close(tubo[0]);
  return listo ? hijo : -1;
}

// 0 means the child held the repository for its full time, 2 that it could not report, and -1 that
// a signal ended it.
inline int esperar_hijo(pid_t p) {
  int estado = 0;
  ::waitpid(p, &estado, 0);
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

inline constexpr std::string_view kClaveHistoria = "contrasena-larga";

// SetUp writes the site, the users and the first commit; each test then builds a panel over them
// with panel() and signs in with entrar(), whose pair of token and session is what enviar() takes.
class ConHistoria : public ::testing::Test {
 protected:
  ::base::prueba::CarpetaTemporal tmp_;
  // These paths are built from tmp_, so they must be declared after it. The panel is not told
  // llaves_: it arrives at that folder by itself, and this name has to agree.
  std::filesystem::path h_ = tmp_ / "h";
  std::filesystem::path llaves_ = tmp_ / "keys";

  // The site must be complete before preparar, which takes its content as the first commit.
  // users.toml lies beside the site folder, so the passwords stay out of the history.
  void SetUp() override {
    tmp_.escribir("site/pelmo.toml",
                  "name = \"T\"\nurl = \"https://t.example\"\n[[languages]]\ncode = \"es\"\n[[types]]\nname = \"note\"\n"
                  "route = \"/{slug}/\"\ntemplate = \"note\"\n");
    tmp_.escribir("site/content/note/uno.md", "+++\nslug = \"uno\"\nstate = \"draft\"\n+++\nuno\n");
    poner_clave("ana", auth::Rol::Admin, kClaveHistoria);
    poner_clave("beto", auth::Rol::Autor, kClaveHistoria);
    ASSERT_TRUE(historia::preparar(h_, tmp_ / "site").ok());
  }
  void poner_clave(std::string_view usuario, auth::Rol rol, std::string_view clave) {
    auth::Usuarios us;
    // Starting from the stored users keeps the others when one is added or changed. With no file
    // yet, as on the first call, the list starts empty.
    if (auto leidos = auth::Usuarios::leer(tmp_ / "users.toml")) us = std::move(*leidos);
    ASSERT_TRUE(us.poner(usuario, rol, clave));
    ASSERT_TRUE(us.escribir(tmp_ / "users.toml"));
  }
  // Each call makes a new panel over the same files, so a second call in a test acts like a
  // restart with no sessions.
  std::shared_ptr<Panel> panel(std::chrono::seconds ociosa = std::chrono::seconds(7200), bool con_historia = true) {
    Config c = Config::nueva(tmp_ / "site", tmp_ / "users.toml", "site");
    if (con_historia) c.repo_historia = h_;
    c.ociosa = ociosa;
    return Panel::nuevo(std::move(c));
  }
  static Respuesta pedir(const std::shared_ptr<Panel>& p, std::string metodo, std::string destino,
                         prueba::Cabeceras cabeceras, std::string cuerpo = {}) {
    return prueba::pedir(p, std::move(metodo), std::move(destino), std::move(cabeceras), std::move(cuerpo));
  }
  // Signs `usuario` in through the sign-in form: the session token and record.
  static std::pair<std::string, auth::Sesion> entrar(const std::shared_ptr<Panel>& p, std::string_view usuario = "ana",
                                                     std::string_view clave = kClaveHistoria) {
    // The `pre` field repeats the value of the cookie. The user and password go into the body
    // unencoded, so they must not contain characters such as &, + or %.
    const auto r = pedir(p, "POST", "/_/login",
                         {{"content-type", "application/x-www-form-urlencoded"}, {"cookie", "__Host-pelmo-pre=p"}},
                         "user=" + std::string(usuario) + "&password=" + std::string(clave) + "&pre=p");
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_EQ(r.estado, 303) << r.cuerpo;
    std::string token;
    // The prefix is 13 characters long and ends in "=", so the __Host-pelmo-pre cookie does not
    // match. In "__Host-pelmo=abc; Path=/" the semicolon is at 16, and substr(13, 3) gives "abc".
    for (const auto& [n, v] : r.cabeceras)
      if (n == "set-cookie" && v.starts_with("__Host-pelmo=")) token = v.substr(13, v.find(';') - 13);
    auto s = p->sesiones.ver(token);
    EXPECT_TRUE(s.has_value());
    // A failed sign-in gives an empty session, so the caller's own checks fail without reading an
    // empty optional.
    return {token, s.value_or(auth::Sesion{})};
  }
  // A urlencoded POST of `campos` with the session's CSRF token, in English.
  static Respuesta enviar(const std::shared_ptr<Panel>& p, const std::pair<std::string, auth::Sesion>& sesion,
                          std::string destino, const std::string& campos) {
    // `campos` must come already urlencoded; when it is empty, the body is the token alone,
    // without a trailing &.
    return pedir(p, "POST", std::move(destino),
                 {{"cookie", "__Host-pelmo=" + sesion.first},
                  {"content-type", "application/x-www-form-urlencoded"},
                  {"accept-language", "en-US"}},
                 "csrf=" + sesion.second.csrf + (campos.empty() ? "" : "&" + campos));
  }
  // The current tip of the history.
  dorsk_vista::base::Id tip() {
    // Any failure gives a zeroed Id after the expectation has been recorded.
    auto repo = historia::abrir_repo(h_);
    EXPECT_TRUE(repo.ok());
    if (!repo) return {};
    auto t = dorsk_vista::base::tip_actual(*repo);
    return t ? t->second : dorsk_vista::base::Id{};
  }
  std::string leer(const std::filesystem::path& ruta) {
    auto b = ::base::leer_archivo(ruta);
    // An unreadable file gives this marker and not an empty string, so a failure message tells it
    // apart from an empty file.
    return b ? std::string(::base::como_texto(*b)) : std::string("<no se lee>");
  }
};

}  // namespace pelmo_panel::prueba
