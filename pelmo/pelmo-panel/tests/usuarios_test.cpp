// The users page and the five user changes through the panel's whole road: what each action
// answers, what python's tomllib then reads from the users file (its mode, no temporary file
// left), whose sessions end, the agents section, and the folder lock that keeps concurrent
// changes of one file from losing each other.
#include "pelmo_panel/usuarios.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "dorsk_core/identity.hpp"
#include "htpasswd/verificar.hpp"
#include "pedido_prueba.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;
using Cabeceras = std::vector<std::pair<std::string, std::string>>;

// It has 16 characters, well over the minimum of 10, and the form bodies below repeat it as a
// literal, so the two must change together.
constexpr std::string_view kClave = "contrasena-larga";

// Each test gets a fresh folder holding a site of one language and a users file with ana as admin
// and beto as author. The panel is not built here: a test calls panel() itself, so that it can
// rewrite the users file or add agents.toml first.
class Usuarios : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test starts on a half-written
  // users file.
  void SetUp() override {
    tmp_.escribir("site/pelmo.toml",
                  "name = \"T\"\nurl = \"https://t.example\"\n[[languages]]\ncode = \"es\"\n");
    auth::Usuarios us;
    ASSERT_TRUE(us.poner("ana", auth::Rol::Admin, kClave));
    ASSERT_TRUE(us.poner("beto", auth::Rol::Autor, kClave));
    ASSERT_TRUE(us.escribir(usuarios()));
  }
  fs::path usuarios() const { return tmp_.ruta() / "users.toml"; }
  // The history path must be set before the Config is moved into the panel. The folder is only
  // named, not created here, and setting the path is what brings the agents section onto the page.
  std::shared_ptr<Panel> panel(bool historia = false) {
    Config c = Config::nueva(tmp_.ruta() / "site", usuarios(), "site");
    if (historia) c.repo_historia = tmp_.ruta() / "history";
    return Panel::nuevo(std::move(c));
  }

  static Respuesta pedir(const std::shared_ptr<Panel>& p, std::string metodo, std::string destino,
                         Cabeceras cabeceras = {}, std::string cuerpo = {}) {
    return prueba::pedir(p, std::move(metodo), std::move(destino), std::move(cabeceras), std::move(cuerpo));
  }

  using Entrada = prueba::Quien;
  // Every call is a new sign-in with its own cookie and csrf token; earlier entries of the same
  // user are left alone, which is how ThePage gets two open sessions for ana.
  Entrada entrar(const std::shared_ptr<Panel>& p, std::string_view nombre, std::string_view clave = kClave) {
    return prueba::entrar_con_clave(p, nombre, clave);
  }
  // A POST of the form `campos` (already encoded) with the session's token, in English.
  static Respuesta enviar(const std::shared_ptr<Panel>& p, const Entrada& e, std::string destino,
                          std::string_view campos) {
    // The ampersand is added only when there are fields: an empty `campos` sends "csrf=TOKEN", and
    // "sure=1" sends "csrf=TOKEN&sure=1". The language is fixed because the expected notices are
    // compared in English.
    return pedir(p, "POST", std::move(destino),
                 {{"cookie", e.cookie},
                  {"content-type", "application/x-www-form-urlencoded"},
                  {"accept-language", "en-US"}},
                 "csrf=" + e.csrf + (campos.empty() ? "" : "&") + std::string(campos));
  }
  static Respuesta ver(const std::shared_ptr<Panel>& p, const Entrada& e) {
    return pedir(p, "GET", "/_/users", {{"cookie", e.cookie}, {"accept-language", "en-US"}});
  }

  // What python's tomllib reads: "name:role,..." then the mode and the folder's entries.
  std::string segun_python() const {
    // An independent parser reads the file, so an error shared by the panel's own writer and
    // reader would still show. The file is opened as bytes because tomllib.load requires it, and
    // stderr is joined to the output so that a python traceback appears in the failed comparison.
    // For the starting file it prints "ana:admin,beto:author 0o600 ['site', 'users.toml']".
    const auto e = base::prueba::ejecutar(
        "python3 -c 'import tomllib,sys,os\n"
        "d=tomllib.load(open(sys.argv[1],\"rb\"))\n"
        "print(\",\".join(u[\"name\"]+\":\"+u[\"role\"] for u in d.get(\"user\",[])),"
        " oct(os.stat(sys.argv[1]).st_mode&0o777), sorted(os.listdir(os.path.dirname(sys.argv[1]))))' " +
        usuarios().string() + " 2>&1");
    return e.salida;
  }
  // The folder must hold exactly these two entries, so a temporary or lock file left behind fails
  // the comparison. For the same reason a test that writes agents.toml cannot use this helper.
  std::string con_python(std::string_view lista) const {
    return std::string(lista) + " 0o600 ['site', 'users.toml']\n";
  }

  base::prueba::CarpetaTemporal tmp_;
};

// The rows run in order against one panel and one file, so `despues` carries everything the
// earlier rows added, and a refused row repeats the list before it. A new row in the middle
// changes the expected list of all those after it.
TEST_F(Usuarios, ActionsAnswerAndTheFileFollows) {
  auto p = panel();
  const auto ana = entrar(p, "ana");
  // Six characters plus 34 make 40, the longest name allowed; it also uses each of the three
  // permitted signs. One row appends a "z" to reach 41 and is refused.
  const std::string cuarenta = "a.b-c_" + std::string(34, 'z');
  struct Caso {
    std::string destino, campos;
    std::uint16_t estado;
    std::string_view aviso;  // under the heading; empty for none
    std::string despues;     // the users as tomllib reads them
  };
  const std::string inicio = "ana:admin,beto:author";
  // In the first row the name decodes to space, tab, "carla", an em space and a space, and is
  // stored as "carla"; a space inside, as in "do ra", is refused. Password length counts
  // characters, not bytes: nine ñ take 18 bytes and still fall short. The password " ñ-dora-1 "
  // has exactly 10 characters only when its outer spaces count.
  for (const Caso& c : std::vector<Caso>{
           {"/_/users", "name=+%09carla%E2%80%83+&role=editor&password=contrasena-larga", 303, "",
            inicio + ",carla:editor"},
           {"/_/users", "name=Dora&role=editor&password=contrasena-larga", 422,
            "Names use lowercase letters, digits, dot, dash or underscore, up to 40.", inicio + ",carla:editor"},
           {"/_/users", "name=do+ra&role=editor&password=contrasena-larga", 422, "Names use lowercase",
            inicio + ",carla:editor"},
           {"/_/users", "name=+&role=editor&password=contrasena-larga", 422, "Names use lowercase",
            inicio + ",carla:editor"},
           {"/_/users", "role=editor&password=contrasena-larga", 422, "Names use lowercase", inicio + ",carla:editor"},
           {"/_/users", "name=" + cuarenta + "z&role=editor&password=contrasena-larga", 422, "Names use lowercase",
            inicio + ",carla:editor"},
           {"/_/users", "name=" + cuarenta + "&role=author&password=contrasena-larga", 303, "",
            inicio + ",carla:editor," + cuarenta + ":author"},
           {"/_/users", "name=dora&role=editor&password=123456789", 422,
            "The password needs at least 10 characters.", inicio + ",carla:editor," + cuarenta + ":author"},
           {"/_/users", "name=dora&role=editor&password=%C3%B1%C3%B1%C3%B1%C3%B1%C3%B1%C3%B1%C3%B1%C3%B1%C3%B1", 422,
            "The password needs at least 10 characters.", inicio + ",carla:editor," + cuarenta + ":author"},
           {"/_/users", "name=dora&role=editor&password=+%C3%B1-dora-1+", 303, "",
            inicio + ",carla:editor," + cuarenta + ":author,dora:editor"},
           {"/_/users", "name=beto&role=admin&password=contrasena-larga", 422,
            "There&#39;s already a user with that name.", inicio + ",carla:editor," + cuarenta + ":author,dora:editor"},
           {"/_/users", "name=eva&role=owner&password=contrasena-larga", 422, "role",
            inicio + ",carla:editor," + cuarenta + ":author,dora:editor"},
       }) {
    const auto r = enviar(p, ana, c.destino, c.campos);
    EXPECT_EQ(r.estado, c.estado) << c.campos << "\n" << r.cuerpo;
    if (c.estado == 303) {
      // A missing header becomes an empty string, so the check fails with its message instead of
      // reading an empty optional.
      EXPECT_TRUE(r.cabecera("location").value_or("").starts_with("/_/users?done=user-")) << c.campos;
    } else {
      // The notice must follow the heading directly, which shows that the users page itself was
      // drawn again. `aviso` may be just the start of the message, and it is compared as HTML,
      // hence &#39; for the apostrophe.
      EXPECT_NE(r.cuerpo.find("<h1>Users</h1><p class=error>" + std::string(c.aviso)), std::string::npos)
          << c.campos << "\n"
          << r.cuerpo;
    }
    // The file is read after refused rows as well, so a change that answers 422 but still writes
    // is caught.
    EXPECT_EQ(segun_python(), con_python(c.despues)) << c.campos;
  }
  // The password as sent: spaces kept, ñ one character.
  auto leidos = auth::Usuarios::leer(usuarios());
  ASSERT_TRUE(leidos);
  // The stored value is a hash, so the plain password can be checked only by verifying it, here
  // with both outer spaces in place.
  EXPECT_TRUE(htpasswd::verificar(leidos->de_mut("dora")->password, " ñ-dora-1 "));
  // A newly added user has no revocation time.
  EXPECT_FALSE(leidos->de_mut("dora")->revoked_before);
}

// As above, the rows share one file and run in order. Beto ends as an admin before he is deleted,
// which is allowed because ana still remains.
TEST_F(Usuarios, RowActionsAndTheLastAdmin) {
  auto p = panel();
  const auto ana = entrar(p, "ana");
  struct Caso {
    std::string destino, campos;
    std::uint16_t estado;
    std::string_view aviso;
    std::string despues;
  };
  const std::string inicio = "ana:admin,beto:author";
  // Ana can neither step down nor be deleted while she is the only admin, yet writing "admin" over
  // "admin" passes since an admin is left. A missing or unknown role here gives 403, unlike the
  // add form, which gives 422. Deletion needs `sure` to be exactly "1": without it, or with "on",
  // the answer is 200 with a request to confirm, and the file stays as it was.
  for (const Caso& c : std::vector<Caso>{
           {"/_/users/ana/role", "role=editor", 422, "This is the last admin", inicio},
           {"/_/users/ana/delete", "sure=1", 422, "This is the last admin", inicio},
           {"/_/users/ana/role", "role=admin", 303, "", inicio},  // the same role is written again
           {"/_/users/beto/role", "role=x", 403, "You are not allowed", inicio},
           {"/_/users/beto/role", "", 403, "You are not allowed", inicio},
           {"/_/users/nadie/role", "role=editor", 422, "Not found", inicio},
           {"/_/users/nadie/password", "password=contrasena-nueva", 422, "Not found", inicio},
           {"/_/users/nadie/revoke", "", 422, "Not found", inicio},
           {"/_/users/nadie/delete", "sure=1", 422, "Not found", inicio},
           {"/_/users/beto/password", "password=corta", 422, "The password needs at least 10", inicio},
           {"/_/users/beto/delete", "", 200, "Yes, delete", inicio},
           {"/_/users/beto/delete", "sure=on", 200, "Yes, delete", inicio},
           {"/_/users/beto/rename", "sure=1", 404, "", inicio},
           {"/_/users/beto/role", "role=admin", 303, "", "ana:admin,beto:admin"},
           {"/_/users/beto/role", "role=editor", 303, "", "ana:admin,beto:editor"},
           {"/_/users/beto/role", "role=admin", 303, "", "ana:admin,beto:admin"},
           {"/_/users/beto/delete", "sure=1", 303, "", "ana:admin"},
       }) {
    const auto r = enviar(p, ana, c.destino, c.campos);
    EXPECT_EQ(r.estado, c.estado) << c.destino << " " << c.campos << "\n" << r.cuerpo;
    if (c.estado == 404) {
      // An action that does not exist gets no page at all, so there is no notice to look for.
      EXPECT_TRUE(r.cuerpo.empty());
    } else if (c.estado != 303) {
      // This looks for the notice alone, without the heading, because it also covers the 403
      // answers; the stricter check with the users heading follows for 422 and 200.
      EXPECT_NE(r.cuerpo.find("<p class=error>" + std::string(c.aviso)), std::string::npos) << c.destino;
    }
    if (c.estado == 422 || c.estado == 200) {
      EXPECT_NE(r.cuerpo.find("<h1>Users</h1><p class=error>"), std::string::npos) << c.destino;
    }
    EXPECT_EQ(segun_python(), con_python(c.despues)) << c.destino << " " << c.campos;
  }
}

// The order of the steps matters: at every point one admin must remain, so each role is handed
// over before the other is given up.
TEST_F(Usuarios, WithTwoAdminsTheActingOneMayGo) {
  auto p = panel();
  const auto ana = entrar(p, "ana");
  // Beto has to be an admin first, or the next request would be refused as taking away the last
  // one.
  ASSERT_EQ(enviar(p, ana, "/_/users/beto/role", "role=admin").estado, 303);
  // Demoted, ana keeps her session with the new role from her next request.
  ASSERT_EQ(enviar(p, ana, "/_/users/ana/role", "role=editor").estado, 303);
  // A 403 rather than a redirect to the sign-in page shows that her session is still open and only
  // her role falls short.
  EXPECT_EQ(ver(p, ana).estado, 403);
  EXPECT_EQ(enviar(p, ana, "/_/users/beto/role", "role=author").estado, 403);
  const auto beto = entrar(p, "beto");
  // Ana is made admin again so that beto can delete himself without leaving the panel with no
  // admin.
  ASSERT_EQ(enviar(p, beto, "/_/users/ana/role", "role=admin").estado, 303);
  ASSERT_EQ(enviar(p, beto, "/_/users/beto/delete", "sure=1").estado, 303);
  EXPECT_EQ(segun_python(), con_python("ana:admin"));
  // Deleting herself ended beto's session at once.
  const auto r = ver(p, beto);
  // Compare ana's 403 above: here the session itself is gone, so the request is sent to sign in.
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(r.cabecera("location"), "/_/login");
}

TEST_F(Usuarios, PasswordRevokeAndDeleteEndSessionsRoleDoesNot) {
  auto p = panel();
  const auto ana = entrar(p, "ana");
  // The front page is asked for instead of the users page because beto is not an admin; there a
  // 403 would say nothing about whether his session lives.
  auto sigue = [&](const Entrada& e) { return pedir(p, "GET", "/_/", {{"cookie", e.cookie}}).estado == 200; };

  auto beto = entrar(p, "beto");
  ASSERT_EQ(enviar(p, ana, "/_/users/beto/role", "role=editor").estado, 303);
  EXPECT_TRUE(sigue(beto));
  // The count is read from the panel's own session store, so it shows that the session was kept
  // and not replaced.
  EXPECT_EQ(p->sesiones.cuantas_de("beto"), 1u);

  ASSERT_EQ(enviar(p, ana, "/_/users/beto/revoke", "").estado, 303);
  // This is checked before beto sends another request, which proves that the revocation itself
  // dropped the session rather than a later check of his cookie.
  EXPECT_EQ(p->sesiones.cuantas_de("beto"), 0u);
  EXPECT_FALSE(sigue(beto));
  // A sign-in after the revocation is good.
  beto = entrar(p, "beto");
  EXPECT_TRUE(sigue(beto));

  ASSERT_EQ(enviar(p, ana, "/_/users/beto/password", "password=otra-clave-larga").estado, 303);
  EXPECT_FALSE(sigue(beto));
  // The old cookie is dead, so beto signs in again with the new password. This also gives the
  // deletion below an open session to end.
  beto = entrar(p, "beto", "otra-clave-larga");
  auto leidos = auth::Usuarios::leer(usuarios());
  ASSERT_TRUE(leidos);
  // Only the presence of the time is checked. By now beto has been through a revocation and a
  // password change.
  EXPECT_TRUE(leidos->de_mut("beto")->revoked_before);

  ASSERT_EQ(enviar(p, ana, "/_/users/beto/delete", "sure=1").estado, 303);
  // This is the session opened with the new password, so it is the deletion that ends it and not
  // one of the earlier changes.
  EXPECT_FALSE(sigue(beto));

  // An admin closing her own sessions: the 303, then the sign-in page.
  ASSERT_EQ(enviar(p, ana, "/_/users/ana/revoke", "").estado, 303);
  const auto r = ver(p, ana);
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(r.cabecera("location"), "/_/login");
}

// Two versions of the file within one tick of the file system's clock: the second is seen.
TEST_F(Usuarios, AChangeInTheSameClockTickIsSeen) {
  auto p = panel();
  const auto ana = entrar(p, "ana");
  // The time is taken before the panel serves the page, so that it can be put back after the
  // rewrite.
  const auto cuando = fs::last_write_time(usuarios());
  // This request lets the panel see the file at that time with ana still an admin.
  ASSERT_EQ(ver(p, ana).estado, 200);
  auth::Usuarios us = *auth::Usuarios::leer(usuarios());
  us.de_mut("ana")->role = auth::Rol::Editor;
  ASSERT_TRUE(us.escribir(usuarios()));
  // With the old time restored, a panel comparing modification times alone would take the file as
  // unchanged and answer 200. The 403 shows that ana's new role was read.
  fs::last_write_time(usuarios(), cuando);
  EXPECT_EQ(ver(p, ana).estado, 403);
}

// The panel's add form refuses a repeated name, so the duplicate is written straight to the file
// before the panel is built.
TEST_F(Usuarios, TwoUsersOfOneNameRoleTakesTheFirstDeleteBoth) {
  auth::Usuarios us = *auth::Usuarios::leer(usuarios());
  // user[1] is beto. Pushing an element of the same vector is allowed by the standard even when
  // the vector has to grow.
  us.user.push_back(us.user[1]);
  // The copy gets another role so that the python listing can tell the two entries apart.
  us.user.back().role = auth::Rol::Editor;
  ASSERT_TRUE(us.escribir(usuarios()));
  auto p = panel();
  const auto ana = entrar(p, "ana");
  ASSERT_EQ(enviar(p, ana, "/_/users/beto/role", "role=admin").estado, 303);
  // Only the first beto went from author to admin; the second keeps editor.
  EXPECT_EQ(segun_python(), con_python("ana:admin,beto:admin,beto:editor"));
  ASSERT_EQ(enviar(p, ana, "/_/users/beto/delete", "sure=1").estado, 303);
  // Deletion has to take every entry of the name. If one stayed, the deleted user would still be
  // listed in the file.
  EXPECT_EQ(segun_python(), con_python("ana:admin"));
}

// Most checks compare long unbroken stretches of HTML, so attribute order, spacing and the order
// of the cells all count. A change in the page's markup has to be copied here.
TEST_F(Usuarios, ThePage) {
  // A name holding markup (written by other means) stays text.
  auth::Usuarios us = *auth::Usuarios::leer(usuarios());
  // The fields are the name, the role, the stored password and no revocation time. "h" serves as
  // the password because this user never signs in.
  us.user.push_back({"<b>x\"y</b>", auth::Rol::Editor, "h", std::nullopt});
  ASSERT_TRUE(us.escribir(usuarios()));
  // The agents file is there on purpose while the panel has no history, so that the missing
  // section below comes from the configuration and not from a missing file.
  tmp_.escribir("agents.toml", "[[agent]]\nname = \"a\"\n");
  auto p = panel();
  const auto ana = entrar(p, "ana");
  // The entry is not kept; the call only opens a second session, so that ana's row reads "2 open
  // in this panel".
  entrar(p, "ana");
  const auto r = ver(p, ana);
  ASSERT_EQ(r.estado, 200);
  const std::string& b = r.cuerpo;
  // Every form on the page must carry the token of the session that asked for it, so this piece is
  // placed in each expected form.
  const std::string csrf = "<input type=hidden name=csrf value=\"" + ana.csrf + "\">";
  EXPECT_NE(b.find("<title>Users · pelmo</title>"), std::string::npos);
  EXPECT_NE(b.find("<h1>Users</h1><table class=envios><tr><th>User</th><th>Role</th><th>New password</th><th>"
                   "Sessions</th><th></th></tr><tr><td><strong>ana</strong> <small>(you)</small></td>"),
            std::string::npos)
      << b;
  // This is the rest of ana's row in one piece: the role form with her present role selected, the
  // password form, the session count with its button, and the deletion with its required box.
  EXPECT_NE(b.find("<td><form method=post action=\"/_/users/ana/role\">" + csrf +
                   "<select name=role aria-label=\"Role: ana\"><option value=author>author</option><option "
                   "value=editor>editor</option><option value=admin selected>admin</option></select> "
                   "<button>Change</button></form></td><td><form method=post action=\"/_/users/ana/password\">" +
                   csrf +
                   "<input type=password name=password aria-label=\"New password: ana\" minlength=10 "
                   "autocomplete=new-password required> <button>Change</button></form></td><td>2 open in this panel "
                   "<form method=post action=\"/_/users/ana/revoke\" style=display:inline>" +
                   csrf +
                   "<button>Close their sessions</button></form></td><td><form method=post "
                   "action=\"/_/users/ana/delete\">" +
                   csrf +
                   "<label><input type=checkbox name=sure value=1 aria-label=\"Yes, delete: ana\" required> Yes, "
                   "delete</label> <button>Delete</button></form></td></tr>"),
            std::string::npos)
      << b;
  EXPECT_NE(b.find("<tr><td><strong>beto</strong></td>"), std::string::npos);
  EXPECT_NE(b.find("<option value=author selected>author</option><option value=editor>editor</option><option "
                   "value=admin>admin</option></select> <button>Change</button></form></td><td><form method=post "
                   "action=\"/_/users/beto/password\">"),
            std::string::npos);
  // The page was fetched before beto signs in further down, so he has no session yet.
  EXPECT_NE(b.find("0 open in this panel <form method=post action=\"/_/users/beto/revoke\""), std::string::npos);
  EXPECT_NE(b.find("<strong>&lt;b&gt;x&quot;y&lt;/b&gt;</strong>"), std::string::npos);
  // The name also appears inside attributes, where a bare quote would end the value early; that is
  // why the test name holds a quote as well as tags.
  EXPECT_NE(b.find("aria-label=\"Role: &lt;b&gt;x&quot;y&lt;/b&gt;\""), std::string::npos);
  EXPECT_EQ(b.find("<b>x"), std::string::npos);
  // The pattern and minlength repeat in the browser the limits of 40 and 10 that the server
  // applies itself, as ActionsAnswerAndTheFileFollows shows. The least powerful role, author, is
  // preselected.
  EXPECT_NE(b.find("</table><h2>Add user</h2><form method=post action=\"/_/users\">" + csrf +
                   "<label for=new-name>User</label><input type=text id=new-name name=name "
                   "pattern=\"[a-z0-9._\\-]{1,40}\" required autocomplete=off><label for=new-role>Role</label><select "
                   "id=new-role name=role><option value=author selected>author</option><option "
                   "value=editor>editor</option><option value=admin>admin</option></select><label "
                   "for=new-password>New password</label><input type=password id=new-password name=password "
                   "minlength=10 autocomplete=new-password required><p><button>Add user</button></p></form><p "
                   "class=nota>Passwords have at least 10 characters."),
            std::string::npos)
      << b;
  // No history: no agents section, whatever lies beside the users file.
  EXPECT_EQ(b.find("Agents"), std::string::npos);
  EXPECT_EQ(b.find("/_/agents"), std::string::npos);
  // The frame leads here for admins only.
  EXPECT_NE(b.find("<a href=\"/_/users\">Users</a>"), std::string::npos);
  const auto beto = entrar(p, "beto");
  EXPECT_EQ(ver(p, beto).estado, 403);
  // Beto's session and token are valid, so it is the author role alone that refuses both the page
  // and the addition.
  EXPECT_EQ(enviar(p, beto, "/_/users", "name=zoe&role=admin&password=contrasena-larga").estado, 403);
  EXPECT_EQ(enviar(p, beto, "/_/users/beto/delete", "").estado, 403);  // the page's own answer
  EXPECT_EQ(enviar(p, beto, "/_/users/beto/rename", "").estado, 404);   // before any role check
}

// A spoiled file is met in two ways: through the whole road, where the session check fails first,
// and by calling the handlers directly, so that their own read is the one that fails.
TEST_F(Usuarios, AnUnreadableFileIsThePages500) {
  auto p = panel();
  const auto ana = entrar(p, "ana");
  // Only the capital letter in "Admin" spoils the file: roles are stored in lowercase, and one
  // unknown role makes the whole file unreadable.
  tmp_.escribir("users.toml", "[[user]]\nname = \"ana\"\nrole = \"Admin\"\npassword = \"x\"\n");
  // On the road no session survives a file that cannot be read: the sign-in page tells why.
  EXPECT_EQ(ver(p, ana).cabecera("location"), "/_/login");
  // A file spoiled between the session check and the handler's own read.
  Pedido pedido;
  pedido.metodo = "POST";
  pedido.ruta = "/_/users";
  pedido.idioma = "en-US";
  pedido.panel = p.get();
  // The form is a valid addition, so nothing but the file can cause the failure.
  pedido.forma = {{"name", "zoe"}, {"role", "admin"}, {"password", "contrasena-larga"}};
  const auth::Sesion s{"ana", auth::Rol::Admin, ana.csrf, {}, {}, 0};
  const std::string esperado = "<p class=error>" + forma::esc(usuarios().string()) + ": unknown variant `Admin`";
  const std::string antes = base::prueba::leer_todo(usuarios());
  // The page, the addition and the row action must all give the same answer. The page is also
  // handed a notice, which must not appear when the file error takes its place.
  for (const auto& r :
       {usuarios::pagina_usuarios(*p, pedido, s, "<p class=error>no se ve</p>"), usuarios::alta_usuario(*p, pedido, s),
        usuarios::mover_usuario(*p, pedido, s, "ana", "revoke")}) {
    EXPECT_EQ(r.estado, 500);
    EXPECT_NE(r.cuerpo.find("<main>" + esperado), std::string::npos) << r.cuerpo;
    EXPECT_EQ(r.cuerpo.find("no se ve"), std::string::npos);
  }
  // The failed changes leave the spoiled file byte for byte as it was, so whoever repairs it loses
  // nothing.
  EXPECT_EQ(base::prueba::leer_todo(usuarios()), antes);
}

// Records signed by a key of `ana`; `cambiar` alters one after signing.
agentes::Agente firmado(const dorsk_core::identity::Keypair& par, std::string nombre, std::string principal,
                        std::uint64_t desde, std::uint64_t hasta, std::string did = std::string(64, 'a')) {
  agentes::Agente a;
  a.name = std::move(nombre);
  a.did = std::move(did);
  a.principal = std::move(principal);
  // The record carries the public key in hex, so the signature can be checked without any other
  // source for the key.
  a.principal_did = base::hex(par.clave_publica());
  a.since_ms = desde;
  a.until_ms = hasta;
  // The message is built after the fields above are set; setting the name or the end date later
  // breaks the signature, which the tests below rely on.
  const std::string m = a.mensaje();
  a.signature = base::hex(par.sign(base::vista(m)));
  return a;
}

// Values are written without escaping, so a name passed here must hold no quote or backslash. An
// empty list gives an empty file.
std::string toml_de(const std::vector<agentes::Agente>& todos) {
  std::string r;
  for (const auto& a : todos)
    r += "[[agent]]\nname = \"" + a.name + "\"\ndid = \"" + a.did + "\"\nprincipal = \"" + a.principal +
         "\"\nprincipal_did = \"" + a.principal_did + "\"\nsince_ms = " + std::to_string(a.since_ms) +
         "\nuntil_ms = " + std::to_string(a.until_ms) + "\nsignature = \"" + a.signature +
         "\"\nrevoked = " + (a.revoked ? "true" : "false") + "\n";
  return r;
}

TEST_F(Usuarios, AgentsInForceOnlyWhileSignedCurrentAndTheirPrincipalAdmin) {
  const auto par = dorsk_core::identity::Keypair::generate();
  const auth::Usuarios us = *auth::Usuarios::leer(usuarios());
  const auto a = firmado(par, "bot", "ana", 1000, 2000);
  // The period includes its start and excludes its end: with 1000 and 2000, the agent is in force
  // at 1000 and 1999 but not at 999 or 2000.
  EXPECT_TRUE(a.vigente(1000, us));
  EXPECT_TRUE(a.vigente(1999, us));
  EXPECT_FALSE(a.vigente(999, us));
  EXPECT_FALSE(a.vigente(2000, us));
  auto mayus = a;
  // Hex digits in capitals stand for the same bytes, so the signature must still hold.
  std::transform(mayus.signature.begin(), mayus.signature.end(), mayus.signature.begin(), ::toupper);
  EXPECT_TRUE(mayus.vigente(1500, us));
  struct Caso {
    std::string_view que;
    std::function<void(agentes::Agente&, auth::Usuarios&)> cambio;
  };
  // The record under test is valid at 1500 before the change. A proper signature has 128 hex
  // digits, so one digit fewer or more is refused. For "principal demoted" and "principal gone"
  // the record stays untouched and its signature still matches; the users list alone ends its
  // force.
  for (const Caso& c : std::vector<Caso>{
           {"revoked", [](auto& x, auto&) { x.revoked = true; }},
           {"until edited", [](auto& x, auto&) { x.until_ms = 3000; }},
           {"name edited", [](auto& x, auto&) { x.name = "bot2"; }},
           {"signature 127", [](auto& x, auto&) { x.signature.pop_back(); }},
           {"signature 129", [](auto& x, auto&) { x.signature += "0"; }},
           {"principal_did not hex", [](auto& x, auto&) { x.principal_did[0] = 'g'; }},
           {"principal demoted", [](auto&, auto& u) { u.de_mut("ana")->role = auth::Rol::Editor; }},
           {"principal gone", [](auto&, auto& u) { u.quitar("ana"); }},
           {"principal an author", [](auto& x, auto&) { x.principal = "beto"; }},
       }) {
    // Each case works on its own copies, so no change reaches the next one.
    auto x = a;
    auto u = us;
    c.cambio(x, u);
    EXPECT_FALSE(x.vigente(1500, u)) << c.que;
  }
}

TEST_F(Usuarios, TheAgentsSectionWithHistory) {
  const auto par = dorsk_core::identity::Keypair::generate();
  // The agents start one second before this moment, so their period has already begun when the
  // page is drawn.
  const std::uint64_t ahora = auth::ahora_ms();
  const std::uint64_t hasta = 1893456000000;  // 2030-01-01
  auto revocado = firmado(par, "rev", "ana", ahora - 1000, hasta);
  revocado.revoked = true;
  // The four records give one row for each outcome: in force, past its end, revoked, and current
  // by date but delegated by beto, who is only an author. The last also has markup in its name and
  // a key of three characters.
  tmp_.escribir("agents.toml",
                toml_de({firmado(par, "vale", "ana", ahora - 1000, hasta), firmado(par, "viejo", "ana", 1, 2),
                         revocado, firmado(par, "de<beto>", "beto", ahora - 1000, hasta, "abc")}));
  auto p = panel(true);
  const auto ana = entrar(p, "ana");
  const std::string b = ver(p, ana).cuerpo;
  const std::string csrf = "<input type=hidden name=csrf value=\"" + ana.csrf + "\">";
  // The name is placed as given, so a caller must pass it as the page shows it, already escaped.
  const auto revocar = [&](std::string_view n) {
    return "<form method=post action=\"/_/agents/" + std::string(n) + "/revoke\">" + csrf +
           "<button>Revoke</button></form>";
  };
  EXPECT_NE(b.find("<h2>Agents</h2><p class=nota>An agent is a key"), std::string::npos) << b;
  // The key of 64 letters is cut to its first 12 and an ellipsis; the last record's "abc" gets the
  // ellipsis too, although nothing was cut.
  EXPECT_NE(b.find("<tr><td><strong>vale</strong></td><td><code>aaaaaaaaaaaa…</code></td><td>delegated by ana, "
                   "until 2030-01-01</td><td>" +
                   revocar("vale") + "</td></tr>"),
            std::string::npos)
      << b;
  // An agent past its end can still be revoked, while the revoked one in the next check has an
  // empty cell in place of the button.
  EXPECT_NE(b.find("<tr><td><strong>viejo</strong></td><td><code>aaaaaaaaaaaa…</code></td><td>expired</td><td>" +
                   revocar("viejo") + "</td></tr>"),
            std::string::npos);
  EXPECT_NE(b.find("<tr><td><strong>rev</strong></td><td><code>aaaaaaaaaaaa…</code></td><td>revoked</td><td></td></tr>"),
            std::string::npos);
  // The dates are current, but beto is not an admin, so the agent is not in force and the page
  // shows it as expired.
  EXPECT_NE(b.find("<tr><td><strong>de&lt;beto&gt;</strong></td><td><code>abc…</code></td><td>expired</td><td>" +
                   revocar("de&lt;beto&gt;") + "</td></tr>"),
            std::string::npos);
  EXPECT_NE(b.find("</table><form method=post action=\"/_/agents\">" + csrf +
                   "<label for=agent-name>Agent name</label><input type=text id=agent-name name=name required "
                   "pattern=\"[a-z0-9._\\-]{1,40}\"><label for=agent-key>"),
            std::string::npos);
  // One malformed record and the file lists nobody.
  tmp_.escribir("agents.toml", toml_de({firmado(par, "vale", "ana", ahora - 1000, hasta)}) + "[[agent]]\nname = \"x\"\n");
  const std::string vacio = ver(p, ana).cuerpo;
  // Even the sound record "vale" disappears, together with the table's header row, but the form
  // for adding an agent stays.
  EXPECT_NE(vacio.find("<table class=envios></table><form method=post action=\"/_/agents\">"), std::string::npos);
}

// No users file exists at the start, so the first change also shows that a missing file in an
// existing folder counts as an empty list.
TEST(Cambiar, ConcurrentChangesOfOneFileAreAllKept) {
  base::prueba::CarpetaTemporal tmp;
  const fs::path ruta = tmp / "users.toml";
  // Eight threads with 25 changes each make 200 users, all with different names.
  constexpr int kHilos = 8, kCada = 25;
  std::vector<std::thread> hilos;
  // `h` is captured by value because the loop moves on while the thread runs. The rest is captured
  // by reference and outlives the threads, since they are joined below.
  for (int h = 0; h < kHilos; ++h)
    hilos.emplace_back([&, h] {
      for (int i = 0; i < kCada; ++i) {
        // The whole read, change and write must happen under one lock. If two threads both read a
        // list of 10 and each wrote 11, one of the new users would be lost.
        const auto r = auth::Usuarios::cambiar(ruta, [&](auth::Usuarios& us) {
          us.poner_cifrada("u" + std::to_string(h) + "-" + std::to_string(i), auth::Rol::Autor, "h");
          return base::Resultado<void, std::string>();
        });
        EXPECT_TRUE(r);
      }
    });
  for (auto& t : hilos) t.join();
  auto leidos = auth::Usuarios::leer(ruta);
  ASSERT_TRUE(leidos);
  EXPECT_EQ(leidos->user.size(), static_cast<std::size_t>(kHilos * kCada));
  // The one entry is users.toml itself: neither the lock nor a temporary file remains beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.ruta()), fs::directory_iterator()), 1);

  // A refusal writes nothing; an unreadable file is told apart.
  const std::string antes = base::prueba::leer_todo(ruta);
  auto no = auth::Usuarios::cambiar(ruta, [](auth::Usuarios&) { return base::Resultado<void, std::string>(base::fallo(std::string("no"))); });
  ASSERT_FALSE(no);
  // `paso` tells the caller which stage failed; here the file was read and the change itself
  // refused.
  EXPECT_EQ(no.error().paso, auth::Usuarios::FalloCambio::Paso::Cambio);
  EXPECT_EQ(base::prueba::leer_todo(ruta), antes);
  // This is valid TOML, but `user` is a number and not a list of users, so the failure belongs to
  // the reading.
  base::prueba::escribir(ruta, "user = 1\n");
  auto roto = auth::Usuarios::cambiar(ruta, [](auth::Usuarios&) { return base::Resultado<void, std::string>(); });
  ASSERT_FALSE(roto);
  EXPECT_EQ(roto.error().paso, auth::Usuarios::FalloCambio::Paso::Lectura);
  auto sin_carpeta = auth::Usuarios::cambiar(tmp / "no/users.toml", [](auth::Usuarios&) { return base::Resultado<void, std::string>(); });
  ASSERT_FALSE(sin_carpeta);
  // With no folder there is nowhere to write, so the failure is reported as one of writing, even
  // though the change itself agreed.
  EXPECT_EQ(sin_carpeta.error().paso, auth::Usuarios::FalloCambio::Paso::Escritura);
}

}  // namespace
}  // namespace pelmo_panel
