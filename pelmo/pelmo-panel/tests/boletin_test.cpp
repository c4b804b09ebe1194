// The newsletter: its state file, the site's subscribers, the sendable entries and their
// order, the page, the send within the daily cap through a recording stand-in sender, and the
// offer after a publish.
#include "pelmo_panel/boletin.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>

#include "base/prueba.hpp"
#include "keldo_core/funcion.hpp"
#include "pedido_prueba.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/pedidos.hpp"

namespace pelmo_panel::boletin_prueba {
namespace {

namespace fs = std::filesystem;
using base::prueba::leer_todo;

// Store keys and values are raw bytes, so the tests write them as text and convert here. A view
// built from a literal ends at its first NUL, so a record holding one would need an explicit
// length.
base::Bytes en_bytes(std::string_view t) { return base::Bytes(t.begin(), t.end()); }

// Records every newsletter mail; refuses the addresses in `rechazar`; runs `despues` after each.
class Correos final : public pedidos::Cartero {
 public:
  // Owned strings, because the views passed to enviar_boletin are promised only for the length of
  // the call, while the tests read the mails after the request has ended.
  struct Carta {
    std::string para, asunto, texto, baja;
  };
  // Plain mail is refused outright, so a newsletter sent through this method would show up as a
  // failure and leave no Carta behind.
  base::Resultado<void, std::string> enviar(std::string_view, std::string_view, std::string_view) const override {
    return base::fallo(std::string("not here"));
  }
  // The refusal is decided before anything is recorded, so a refused address appears in no Carta
  // and does not trigger `despues`. A test can therefore count accepted mails by the size of
  // cartas().
  base::Resultado<void, std::string> enviar_boletin(std::string_view para, std::string_view asunto,
                                                    std::string_view texto, std::string_view baja) const override {
    {
      // The inner block releases the lock before `despues` runs. The mutex is not recursive, so a
      // callback that called cartas() under the lock would deadlock.
      std::lock_guard<std::mutex> l(m_);
      if (rechazar.contains(std::string(para))) return base::fallo(std::string("mailbox full"));
      cartas_.push_back({std::string(para), std::string(asunto), std::string(texto), std::string(baja)});
    }
    if (despues) despues();
    return {};
  }
  // Returns a copy made under the lock, so a test can walk it while another thread is still
  // sending.
  std::vector<Carta> cartas() const {
    std::lock_guard<std::mutex> l(m_);
    return cartas_;
  }
  // Both are set by the test body between sends and not under the mutex. Changing them while a
  // request is in flight would be a data race.
  std::set<std::string> rechazar;
  std::function<void()> despues;

 private:
  // Mutable because the Cartero methods are const, yet recording a mail has to lock and append.
  mutable std::mutex m_;
  mutable std::vector<Carta> cartas_;
};

// Midnight UTC at the start of the day. Offsets added to it show directly on which side of a day
// change a moment falls.
constexpr auto kDia = std::chrono::sys_days{std::chrono::year{2026} / 12 / 14};

class Boletin : public ::testing::Test {
 protected:
  void SetUp() override { sitio("https://diario.example"); }
  // Replaces the whole site file, so a later call overrides the one in SetUp. Spanish comes first
  // and has no URL prefix, English lives under /en/. The type "post" is dated and "page" is not,
  // which is what separates sendable entries from the rest in the tests below.
  void sitio(std::string_view url) const {
    tmp_.escribir("site/pelmo.toml", "name = \"Diario\"\nurl = \"" + std::string(url) +
                                         "\"\nlanguages = [[\"es\"], [\"en\", true, \"/en/\"]]\n"
                                         "[[types]]\nname = \"post\"\nroute = \"/blog/{slug}/\"\ntemplate = \"p\"\n"
                                         "dated = true\n[[types]]\nname = \"page\"\nroute = \"/{slug}/\"\ntemplate = \"p\"\n");
  }
  // `archivo` carries the type as its folder and the language before the extension: "post/uno.md"
  // is the base version and "post/uno.en.md" the English one. `cabecera` is bare TOML; the fences
  // and a one-letter body are added here.
  void entrada(std::string_view archivo, std::string_view cabecera) const {
    tmp_.escribir("site/content/" + std::string(archivo), "+++\n" + std::string(cabecera) + "\n+++\nx\n");
  }
  // Writes the complete store file, so a second call replaces the earlier subscribers instead of
  // adding to them. A repeated key keeps its last value. The assertion leaves only this helper,
  // not the calling test.
  void almacen(const std::vector<std::pair<std::string, std::string>>& registros) const {
    keldo_core::funcion::Almacen a;
    for (const auto& [k, v] : registros) a[en_bytes(k)] = en_bytes(v);
    const auto b = keldo_core::funcion::codificar_almacen(a);
    ASSERT_TRUE(b);
    tmp_.escribir("newsletter.kv", base::como_texto(*b));
  }
  // Builds the JSON by joining text without escaping, so neither argument may hold a quote or a
  // backslash. The token comes from the first letter: "a@x" gives "t-a &x", whose space and
  // ampersand must be percent-encoded in an unsubscribe link.
  static std::string lector(std::string_view email, std::string_view idioma) {
    return R"({"email":")" + std::string(email) + R"(","idioma":")" + std::string(idioma) + R"(","baja":"t-)" +
           std::string(email.substr(0, 1)) + R"( &x"})";
  }
  // Panels made here share the temporary folder and `correos_`, so two panels in one test see the
  // same state file and add to the same list of mails. The pause between mails is zero to keep the
  // tests quick.
  std::shared_ptr<Panel> panel(std::uint64_t diario = 100) {
    return prueba::panel(tmp_, [&](Config& c) {
      c.kv_boletin = tmp_ / "newsletter.kv";
      c.cartero = correos_;
      c.boletin_diario = diario;
      c.pausa_boletin = std::chrono::milliseconds(0);
      // The clock reads `ahora_` when it is called, not when the panel is built, so a test moves a
      // running panel to another day by changing that field. The lambda holds `this`, so the panel
      // must not be used after the fixture is gone.
      c.reloj_boletin = [this] { return ahora_; };
    });
  }
  // Sends a POST as an editor straight to the router. Session and form carry the same csrf value,
  // as a submitted form from that session would, so the answer depends on the route and the
  // newsletter and not on the sign-in.
  Respuesta post(Panel& p, std::string_view ruta) {
    Pedido q;
    q.metodo = "POST";
    q.ruta = std::string(ruta);
    q.idioma = "en-US";
    auth::Sesion s;
    s.usuario = "ana";
    s.rol = auth::Rol::Editor;
    s.csrf = std::string(64, 'a');
    q.sesion.emplace(std::string(64, 'b'), s);
    q.forma["csrf"] = s.csrf;
    q.panel = &p;
    return p.rutear_sin_historia(q, std::nullopt);
  }
  // The path given is that of users.toml; the state itself sits beside it as
  // newsletter-state.json. A damaged file reads as an empty state here, so tests that care about
  // damage compare the raw bytes instead.
  boletin::Estado estado() const { return boletin::estado_boletin(tmp_ / "users.toml"); }
  // Recipients in the order in which their mails were accepted, which lets a test check the
  // sending order as well as the set.
  std::vector<std::string> para() const {
    std::vector<std::string> r;
    for (const auto& c : correos_->cartas()) r.push_back(c.para);
    return r;
  }

  base::prueba::CarpetaTemporal tmp_;
  std::shared_ptr<Correos> correos_ = std::make_shared<Correos>();
  // One hour before midnight UTC, so adding a single hour is enough to reach the next day and
  // start a new daily count.
  std::chrono::system_clock::time_point ahora_ = kDia + std::chrono::hours(23);
};

bool contiene(const std::string& texto, std::string_view parte) { return texto.find(parte) != std::string::npos; }

TEST(BoletinEstado, DiaEnUtcYAntesDe1970) {
  // 86399 is the last second of the day and 86400 the first of the next, so the two lines pin the
  // change exactly at midnight UTC. A moment before 1970 must give 0: a day of -1 cast to an
  // unsigned number would become a huge one.
  EXPECT_EQ(boletin::dia_de_hoy(kDia + std::chrono::seconds(86399)), static_cast<std::uint64_t>(kDia.time_since_epoch().count()));
  EXPECT_EQ(boletin::dia_de_hoy(kDia + std::chrono::seconds(86400)), static_cast<std::uint64_t>(kDia.time_since_epoch().count()) + 1);
  EXPECT_EQ(boletin::dia_de_hoy(std::chrono::system_clock::time_point{} - std::chrono::hours(1)), 0u);
}

// The bytes python3's json.dumps(..., indent=2, ensure_ascii=False) writes for the same object.
TEST(BoletinEstado, EscribirYLeer) {
  // Entries and addresses are given out of order on purpose. The output is sorted by bytes, so
  // post/a comes before post/b, and "a@x" before "ñu@x" because ñ starts with byte 0xC3.
  boletin::Estado e{.dia = 20436, .hoy = 2, .enviados = {{"post/b", {"ñu@x", "a@x"}}, {"post/a", {"c@x"}}}};
  EXPECT_EQ(*boletin::escribir(e),
            "{\n  \"dia\": 20436,\n  \"hoy\": 2,\n  \"enviados\": {\n    \"post/a\": [\n      \"c@x\"\n    ],\n"
            "    \"post/b\": [\n      \"a@x\",\n      \"ñu@x\"\n    ]\n  }\n}");
  EXPECT_EQ(*boletin::escribir({}), "{\n  \"dia\": 0,\n  \"hoy\": 0,\n  \"enviados\": {}\n}");
  EXPECT_EQ(*boletin::leer(*boletin::escribir(e)), e);
  // Absent fields take their defaults and unknown ones are skipped, so a partial file still reads.
  // A field of the wrong type is another matter and fails the whole reading, as the list below
  // shows.
  EXPECT_EQ(*boletin::leer(R"({"hoy":5,"otro":[1]})"), (boletin::Estado{.dia = 0, .hoy = 5, .enviados = {}}));
  // The addresses form a set, so one listed twice in the file counts once.
  EXPECT_EQ(boletin::leer(R"({"enviados":{"post/a":["x","x"]}})")->enviados.at("post/a").size(), 1u);
  for (const char* malo : {"", "[]", "{", R"({"dia":-1})", R"({"enviados":[]})", R"({"enviados":{"a":[1]}})"})
    EXPECT_FALSE(boletin::leer(malo)) << malo;
  // A lone 0xFF byte is not UTF-8 and JSON cannot carry it, so writing reports failure instead of
  // producing a file that could not be read back.
  EXPECT_FALSE(boletin::escribir({.dia = 0, .hoy = 0, .enviados = {{"post/a", {"\xff"}}}}));
}

// A record needs a text email and a text token to count; a language that is absent or not text
// becomes "". The host has to match as a whole segment, so "diario.example.evil" stays out even
// though it begins with the right host.
TEST(BoletinEstado, Suscriptores) {
  keldo_core::funcion::Almacen a;
  const std::vector<std::pair<std::string, std::string>> registros = {
      {"suscripto/diario.example/1", R"({"email":"a@x","idioma":"en","baja":"t1","otro":1})"},
      {"suscripto/diario.example/2", R"({"email":"b@x","baja":"t2"})"},              // no language
      {"suscripto/diario.example/3", R"({"email":"a@x","idioma":7,"baja":"t3"})"},   // same address again
      {"suscripto/diario.example/4", R"({"email":"c@x"})"},                          // no token
      {"suscripto/diario.example/5", R"({"email":1,"baja":"t5"})"},
      {"suscripto/diario.example/6", ""},
      {"suscripto/diario.example/7", "no json"},
      {"suscripto/Diario.example/8", R"({"email":"d@x","baja":"t8"})"},  // capitals in the host
      {"suscripto/otro.example/9", R"({"email":"e@x","baja":"t9"})"},
      {"suscripto/diario.example.evil/1", R"({"email":"f@x","baja":"t"})"},
      {"pedido/diario.example/1", R"({"email":"g@x","baja":"t"})"}};
  for (const auto& [k, v] : registros) a[en_bytes(k)] = en_bytes(v);
  // Three results from eleven records: keys 1, 2 and 3, in that order. The repeated address is
  // kept here, because removing duplicates is left to the sending step.
  EXPECT_EQ(boletin::suscriptores(a, "diario.example"),
            (std::vector<boletin::Suscriptor>{{"a@x", "en", "t1"}, {"b@x", "", "t2"}, {"a@x", "", "t3"}}));
}

// Damaged state files and store records: never a crash, and what reads back writes the same.
TEST(BoletinEstado, BytesAlAzar) {
  // The fixed seed makes each run go through the same inputs, so a failure can be repeated.
  std::mt19937 azar(66);
  const std::string valido = *boletin::escribir({.dia = 9, .hoy = 3, .enviados = {{"post/a", {"a@x", "b@x"}}}});
  for (int i = 0; i < 3000; ++i) {
    std::string t = valido;
    // Overwrites between one and four positions: i = 0 changes one byte, i = 3 up to four, since
    // the same position may be drawn twice.
    for (int n = 0; n < 1 + i % 4; ++n) t[azar() % t.size()] = static_cast<char>(azar() % 256);
    if (const auto e = boletin::leer(t)) {
      // Writing is allowed to refuse what was read. Where it does write, reading that text again
      // must give an equal state, otherwise a save would alter the record of who was served.
      const auto escrito = boletin::escribir(*e);
      if (escrito) {
        EXPECT_EQ(*boletin::leer(*escrito), *e);
      }
    }
    keldo_core::funcion::Almacen a;
    // Two records per round: a damaged state cut at a random length, and a well-formed start whose
    // token is the first five damaged bytes. Undamaged, those five include a newline and a quote,
    // which break the JSON string they are put in.
    a[en_bytes("suscripto/h/" + std::to_string(i))] = en_bytes(t.substr(0, azar() % t.size()));
    a[en_bytes("suscripto/h/x")] = en_bytes(R"({"email":"a@x","baja":")" + t.substr(0, 5) + R"("})");
    for (const auto& u : boletin::suscriptores(a, "h")) EXPECT_FALSE(u.email.empty());
  }
}

TEST_F(Boletin, EstadoSeGuardaPorRenombreYUnoDanadoSeLeeVacio) {
  // Goes through the life of the file in order: absent reads as empty, a save reads back equal and
  // leaves no temporary behind, and damage reads as empty.
  const auto usuarios = tmp_ / "users.toml";
  EXPECT_EQ(estado(), boletin::Estado{});
  const boletin::Estado e{.dia = 3, .hoy = 1, .enviados = {{"post/a", {"a@x"}}}};
  ASSERT_TRUE(boletin::guardar_estado_boletin(usuarios, e));
  EXPECT_EQ(estado(), e);
  EXPECT_FALSE(fs::exists(tmp_ / "newsletter-state.json.tmp"));
  tmp_.escribir("newsletter-state.json", "{roto");
  EXPECT_EQ(estado(), boletin::Estado{});
  // A directory under the temporary's name keeps the temporary file from being opened. The save
  // must then report failure before it touches the real file, whose damaged bytes are still there
  // afterwards.
  fs::create_directory(tmp_ / "newsletter-state.json.tmp");
  EXPECT_FALSE(boletin::guardar_estado_boletin(usuarios, e));
  EXPECT_EQ(leer_todo(tmp_ / "newsletter-state.json"), "{roto");
}

TEST_F(Boletin, Mandables) {
  entrada("post/dic.md", "slug = \"dic\"\ntitle = \"Dic\"\nstate = \"published\"\ndate = 2024-12-24");
  entrada("post/may.md", "slug = \"may\"\nstate = \"published\"\ndate = 2024-05-01");
  entrada("post/sin.md", "slug = \"sin\"\nstate = \"published\"");
  entrada("post/sin2.md", "slug = \"sin2\"\nstate = \"published\"");
  // The quotes make this date a TOML string and not a date. It is sorted after the bare dates
  // although 2025 would be the newest of them.
  entrada("post/texto.md", "slug = \"texto\"\nstate = \"published\"\ndate = \"2025-01-01\"");
  entrada("post/igual.md", "slug = \"igual\"\nstate = \"published\"\ndate = 2024-05-01");
  // This entry and the four below it each fail one condition: draft, archived, members only, a
  // type that is not dated, a folder no type declares. Their 2030 dates would put them first if a
  // check let one through.
  entrada("post/borrador.md", "slug = \"borrador\"\nstate = \"draft\"\ndate = 2030-01-01");
  entrada("post/archivada.md", "slug = \"archivada\"\nstate = \"archived\"\ndate = 2030-01-01");
  entrada("post/socios.md", "slug = \"socios\"\nstate = \"published\"\naccess = \"members\"\ndate = 2030-01-01");
  entrada("page/pagina.md", "slug = \"pagina\"\nstate = \"published\"\ndate = 2030-01-01");
  entrada("nota/suelta.md", "slug = \"suelta\"\nstate = \"published\"\ndate = 2030-01-01");
  auto p = panel();
  // The loop reads entries through pointers that mandables returns from this project, so the
  // result has to stay alive until the keys are copied out.
  const auto leido = p->proyecto();
  ASSERT_TRUE(leido);
  std::vector<std::string> claves;
  for (const auto* e : boletin::mandables(leido->proyecto)) claves.push_back(e->tipo + "/" + e->clave);
  // Bare dates newest first, the quoted date after them, ties and undated in folder order.
  EXPECT_EQ(claves, (std::vector<std::string>{"post/dic", "post/igual", "post/may", "post/texto", "post/sin", "post/sin2"}));
}

TEST_F(Boletin, PaginaCuentaPorIdioma) {
  auto p = panel();
  // No store file yet: nobody, no error.
  auto r = prueba::get(*p, "/_/newsletter");
  EXPECT_EQ(r.estado, 200);
  EXPECT_TRUE(contiene(r.cuerpo, "0 confirmed subscribers ().")) << r.cuerpo;

  entrada("post/uno.md", "slug = \"uno\"\ntitle = \"<Uno>\"\nstate = \"published\"\ndate = 2024-01-01");
  // An empty language counts under the base one, so b@x and c@x make "es: 2". French is not
  // declared by the site but still gets its own count.
  almacen({{"suscripto/diario.example/a", lector("a@x", "en")},
           {"suscripto/diario.example/b", lector("b@x", "")},
           {"suscripto/diario.example/c", lector("c@x", "es")},
           {"suscripto/diario.example/d", lector("d@x", "fr")}});
  // Yesterday's count stands at the full cap of 100, and the page must still show 0 for today
  // because the count belongs to its day. z@x was served but no longer subscribes: "to 2 of 4"
  // includes it, while the button counts b@x, c@x and d@x, hence 3 left.
  ASSERT_TRUE(boletin::guardar_estado_boletin(
      tmp_ / "users.toml",
      {.dia = boletin::dia_de_hoy(ahora_) - 1, .hoy = 100, .enviados = {{"post/uno", {"a@x", "z@x"}}}}));
  r = prueba::get(*p, "/_/newsletter");
  EXPECT_TRUE(contiene(r.cuerpo, "4 confirmed subscribers (en: 1, es: 2, fr: 1).")) << r.cuerpo;
  EXPECT_TRUE(contiene(r.cuerpo, "0 emails went out today, of 100 per day")) << r.cuerpo;
  EXPECT_TRUE(contiene(r.cuerpo, "<tr><td>&lt;Uno&gt;</td><td>to 2 of 4</td><td><form method=post action=\"/_/newsletter/post/uno\">"))
      << r.cuerpo;
  EXPECT_TRUE(contiene(r.cuerpo, "Send to the 3 left</button>")) << r.cuerpo;

  // Without mail: the warning and no button.
  auto sin_correo = prueba::panel(tmp_, [&](Config& c) { c.kv_boletin = tmp_ / "newsletter.kv"; });
  r = prueba::get(*sin_correo, "/_/newsletter");
  EXPECT_TRUE(contiene(r.cuerpo, "the panel needs the mail settings (--mail).")) << r.cuerpo;
  EXPECT_FALSE(contiene(r.cuerpo, "<form method=post action=\"/_/newsletter/"));

  // A store that cannot be decoded is not the same as an absent one: the page still answers 200,
  // but with an error and without the table, so nobody takes it for an empty list.
  tmp_.escribir("newsletter.kv", "no es un almacen");
  r = prueba::get(*p, "/_/newsletter");
  EXPECT_EQ(r.estado, 200);
  EXPECT_TRUE(contiene(r.cuerpo, "<h1>Newsletter</h1><p class=error>")) << r.cuerpo;
  EXPECT_FALSE(contiene(r.cuerpo, "<table>"));
}

// A type name the site file allows but a URL does not: the form's action keeps it in one
// path segment, and pressing the button sends that entry. An address subscribed twice and
// served once leaves neither of its two subscribers to count.
TEST_F(Boletin, AccionConTipoQueSeCodifica) {
  // Replaces the site file from SetUp with a single type whose name needs encoding. Unencoded, "#"
  // or "?" would end the path early and "%" would start an escape.
  tmp_.escribir("site/pelmo.toml", "name = \"Diario\"\nurl = \"https://diario.example\"\nlanguages = [[\"es\"]]\n"
                                   "[[types]]\nname = \"ñu #1?%\"\nroute = \"/nu/{slug}/\"\ntemplate = \"p\"\ndated = true\n");
  entrada("ñu #1?%/uno.md", "slug = \"uno\"\nstate = \"published\"\ndate = 2024-01-01");
  almacen({{"suscripto/diario.example/a", lector("a@x", "es")},
           {"suscripto/diario.example/a2", lector("a@x", "es")},
           {"suscripto/diario.example/b", lector("b@x", "es")}});
  // The state key uses the plain type name, not its encoded form, and so does the folder of the
  // entry.
  ASSERT_TRUE(boletin::guardar_estado_boletin(tmp_ / "users.toml", {.enviados = {{"ñu #1?%/uno", {"a@x"}}}}));
  auto p = panel();
  const auto r = prueba::get(*p, "/_/newsletter");
  // ñ is the two bytes C3 B1 in UTF-8, a space is %20, "#" is %23, "?" is %3F and "%" is %25.
  // Letters and the digit stay as they are.
  const std::string accion = "/_/newsletter/%C3%B1u%20%231%3F%25/uno";
  ASSERT_TRUE(contiene(r.cuerpo, "action=\"" + accion + "\"")) << r.cuerpo;
  // The total counts the three subscriber records, while those left are counted by address: a@x is
  // served, so both of its records drop out and b@x remains.
  EXPECT_TRUE(contiene(r.cuerpo, "to 1 of 3</td><td><form")) << r.cuerpo;
  EXPECT_TRUE(contiene(r.cuerpo, "Send to the 1 left</button>")) << r.cuerpo;
  EXPECT_EQ(post(*p, accion).estado, 200);
  EXPECT_EQ(para(), std::vector<std::string>{"b@x"});
}

TEST_F(Boletin, RutasYPermisos) {
  // Without a newsletter store in the settings the feature is off, and both the page and the
  // action answer 404 even to a user with enough rights.
  auto sin = prueba::panel(tmp_, [](Config&) {});
  EXPECT_EQ(prueba::get(*sin, "/_/newsletter").estado, 404);
  EXPECT_EQ(post(*sin, "/_/newsletter/post/uno").estado, 404);
  auto p = panel();
  EXPECT_EQ(prueba::get(*p, "/_/newsletter", auth::Rol::Autor).estado, 403);
  EXPECT_EQ(prueba::get(*p, "/_/newsletter", auth::Rol::Admin).estado, 200);
  // A published entry is not enough: "page" is not dated, so sending it answers 404 just like an
  // entry that does not exist.
  entrada("page/pagina.md", "slug = \"pagina\"\nstate = \"published\"");
  EXPECT_EQ(post(*p, "/_/newsletter/page/pagina").estado, 404);
  EXPECT_EQ(post(*p, "/_/newsletter/post/nada").estado, 404);
}

TEST_F(Boletin, TopeDiarioYElDiaSiguiente) {
  entrada("post/uno.md", "slug = \"uno\"\ntitle = \"Uno\"\nstate = \"published\"\ndate = 2024-01-01");
  almacen({{"suscripto/diario.example/1", lector("a@x", "es")},
           {"suscripto/diario.example/2", lector("b@x", "es")},
           {"suscripto/diario.example/3", lector("c@x", "es")}});
  // Three readers against a cap of 2 leave one waiting. The second press on the same day reads the
  // count from the state file and finds no room, so the list of mails stays at two.
  auto p = panel(2);
  auto r = post(*p, "/_/newsletter/post/uno");
  EXPECT_EQ(r.estado, 200);
  EXPECT_TRUE(contiene(r.cuerpo, "<p class=aviso>2 emails went out. 1 left.</p><p class=aviso>The cap of 2 per day"))
      << r.cuerpo;
  EXPECT_EQ(para(), (std::vector<std::string>{"a@x", "b@x"}));
  r = post(*p, "/_/newsletter/post/uno");  // the same day: nothing more
  EXPECT_TRUE(contiene(r.cuerpo, "0 emails went out. 1 left.")) << r.cuerpo;
  EXPECT_EQ(para().size(), 2u);

  // Moves from 23:00 to 00:00 of the next day on the same running panel. The count starts over,
  // but the addresses already served stay recorded, so only c@x is due.
  ahora_ += std::chrono::hours(1);  // past 00:00 UTC
  r = post(*p, "/_/newsletter/post/uno");
  EXPECT_TRUE(contiene(r.cuerpo, "1 email went out. 0 left.")) << r.cuerpo;
  EXPECT_FALSE(contiene(r.cuerpo, "The cap of"));
  EXPECT_EQ(para(), (std::vector<std::string>{"a@x", "b@x", "c@x"}));
  // `hoy` is 1 and not 3, since it covers the new day alone, while `enviados` has gathered the
  // addresses of both days.
  EXPECT_EQ(estado(), (boletin::Estado{.dia = boletin::dia_de_hoy(ahora_), .hoy = 1,
                                       .enviados = {{"post/uno", {"a@x", "b@x", "c@x"}}}}));
  r = post(*p, "/_/newsletter/post/uno");
  EXPECT_TRUE(contiene(r.cuerpo, "0 emails went out. 0 left.")) << r.cuerpo;

  // Shares state and mails with the first panel but has a cap of 0. The new entry is owed to all
  // three readers, none is served, and the total of mails stays at 3.
  auto cero = panel(0);
  entrada("post/dos.md", "slug = \"dos\"\nstate = \"published\"\ndate = 2024-01-02");
  r = post(*cero, "/_/newsletter/post/dos");
  EXPECT_TRUE(contiene(r.cuerpo, "0 emails went out. 3 left.</p><p class=aviso>The cap of 0 per day")) << r.cuerpo;
  EXPECT_EQ(para().size(), 3u);
}

TEST_F(Boletin, ElCorreoDeCadaLector) {
  // Trailing slashes in the site address must not end up in the links; the expected URLs below
  // have a single one after the host.
  sitio("https://diario.example//");
  entrada("post/uno.md", "slug = \"uno\"\ntitle = \"Uno\"\ndescription = \"Resumen\"\nstate = \"published\"\ndate = 2024-01-01");
  // The translation sets only its slug and title. The English mail therefore uses the description
  // of the base version, "Resumen", under the English title.
  entrada("post/uno.en.md", "slug = \"one\"\ntitle = \"One\"");
  entrada("post/dos.md", "slug = \"dos\"\ntitle = \"Dos\"\nstate = \"published\"\ndate = 2024-01-02");
  almacen({{"suscripto/diario.example/1", lector("a@x", "en")},
           {"suscripto/diario.example/2", lector("b@x", "fr")},
           {"suscripto/diario.example/3", lector("r@x", "es")}});
  correos_->rechazar = {"r@x"};
  auto p = panel();
  auto r = post(*p, "/_/newsletter/post/uno");
  // The refused reader is reported with the mailer's own words and is not among those left, so the
  // line reads "0 left" although r@x got nothing.
  EXPECT_TRUE(contiene(r.cuerpo, "2 emails went out. 0 left.</p><p class=error>r@x: mailbox full</p>")) << r.cuerpo;
  auto cartas = correos_->cartas();
  ASSERT_EQ(cartas.size(), 2u);
  EXPECT_EQ(cartas[0].asunto, "One");
  // The token "t-a &x" from lector appears encoded as "t-a%20%26x". A bare "&" would cut the token
  // short at the start of another query parameter.
  EXPECT_EQ(cartas[0].baja, "https://diario.example/_newsletter/unsubscribe?token=t-a%20%26x");
  EXPECT_EQ(cartas[0].texto, "One\n\nResumen\n\nRead it: https://diario.example/en/blog/one/\n\n—\nYou get this because "
                             "you subscribed to the Diario newsletter. To unsubscribe: " + cartas[0].baja)
      << cartas[0].texto;
  EXPECT_EQ(cartas[1].asunto, "Uno");  // an undeclared language: the base version
  EXPECT_TRUE(contiene(cartas[1].texto, "https://diario.example/blog/uno/")) << cartas[1].texto;
  // Two accepted mails, two counted: a refusal uses no place in the daily cap and is not recorded
  // as served, which is why a later press tries it again.
  EXPECT_EQ(estado().hoy, 2u);
  EXPECT_EQ(estado().enviados.at("post/uno"), (std::set<std::string>{"a@x", "b@x"}));

  // English reader, no English version: the base text and URL; no description: empty third line.
  correos_->rechazar.clear();
  r = post(*p, "/_/newsletter/post/dos");
  cartas = correos_->cartas();
  // The two earlier mails plus three for "dos". With `rechazar` empty, r@x is accepted as well.
  ASSERT_EQ(cartas.size(), 5u);
  EXPECT_EQ(cartas[2].para, "a@x");
  EXPECT_TRUE(cartas[2].texto.starts_with("Dos\n\n\n\n")) << cartas[2].texto;
  EXPECT_TRUE(contiene(cartas[2].texto, "https://diario.example/blog/dos/")) << cartas[2].texto;
  // The refused reader is tried again on the next press, and only they.
  r = post(*p, "/_/newsletter/post/uno");
  EXPECT_EQ(correos_->cartas().back().para, "r@x");
  EXPECT_EQ(correos_->cartas().size(), 6u);
}

// A state that cannot be saved mid-send stops it with the error; the next press resumes
// exactly after the last recorded mail.
TEST_F(Boletin, EstadoQueNoSeGuardaDetieneElEnvio) {
  entrada("post/uno.md", "slug = \"uno\"\nstate = \"published\"\ndate = 2024-01-01");
  almacen({{"suscripto/diario.example/1", lector("a@x", "es")},
           {"suscripto/diario.example/2", lector("b@x", "es")},
           {"suscripto/diario.example/3", lector("c@x", "es")}});
  auto p = panel();
  int n = 0;
  // Runs after a mail is accepted and before it is recorded, so blocking the temporary at the
  // second mail makes exactly that save fail. a@x is recorded by then, b@x is not.
  correos_->despues = [&] {
    if (++n == 2) fs::create_directory(tmp_ / "newsletter-state.json.tmp");
  };
  auto r = post(*p, "/_/newsletter/post/uno");
  // Two mails did leave, so the page reports 2 even though the second was not recorded, and c@x is
  // the one left. The error names the path that could not be written.
  EXPECT_TRUE(contiene(r.cuerpo, "2 emails went out. 1 left.")) << r.cuerpo;
  EXPECT_TRUE(contiene(r.cuerpo, "newsletter-state.json.tmp")) << r.cuerpo;
  EXPECT_EQ(para().size(), 2u);
  fs::remove(tmp_ / "newsletter-state.json.tmp");
  correos_->despues = nullptr;
  post(*p, "/_/newsletter/post/uno");
  // b@x got it but was not recorded: it gets it once more, and nobody else twice.
  EXPECT_EQ(para(), (std::vector<std::string>{"a@x", "b@x", "b@x", "c@x"}));
}

TEST_F(Boletin, EstadoDanadoNoMandaANadie) {
  entrada("post/uno.md", "slug = \"uno\"\nstate = \"published\"\ndate = 2024-01-01");
  almacen({{"suscripto/diario.example/1", lector("a@x", "es")}});
  // estado_boletin would read this as an empty state, and sending on that basis would mail readers
  // who were already served. The send has to stop with an error and leave the bytes as they are.
  tmp_.escribir("newsletter-state.json", "{\"dia\": 1,");
  auto p = panel();
  auto r = post(*p, "/_/newsletter/post/uno");
  EXPECT_EQ(r.estado, 200);
  EXPECT_TRUE(contiene(r.cuerpo, "<p class=error>")) << r.cuerpo;
  EXPECT_TRUE(para().empty());
  EXPECT_EQ(leer_todo(tmp_ / "newsletter-state.json"), "{\"dia\": 1,");
}

TEST_F(Boletin, DosEnviosALaVez) {
  entrada("post/uno.md", "slug = \"uno\"\nstate = \"published\"\ndate = 2024-01-01");
  std::vector<std::pair<std::string, std::string>> registros;
  // 'a' to 'l' makes twelve readers, two more than the cap of 10, so both presses have work to
  // compete for.
  for (char c = 'a'; c <= 'l'; ++c)
    registros.emplace_back(std::string("suscripto/diario.example/") + c, lector(std::string(1, c) + "@x", "es"));
  almacen(registros);
  auto p = panel(10);
  // If the two sends each worked from their own reading of the state, they could serve the same
  // readers or pass the cap between them. The total must be 10 with no address twice.
  std::thread otro([&] { post(*p, "/_/newsletter/post/uno"); });
  post(*p, "/_/newsletter/post/uno");
  otro.join();
  auto v = para();
  EXPECT_EQ(v.size(), 10u);
  // adjacent_find sees equal neighbours only, so the list has to be sorted before it can show a
  // duplicate.
  std::sort(v.begin(), v.end());
  EXPECT_EQ(std::adjacent_find(v.begin(), v.end()), v.end());
  EXPECT_EQ(estado().hoy, 10u);
}

TEST_F(Boletin, OfertaTrasPublicar) {
  entrada("post/uno.md", "slug = \"uno\"\ntitle = \"Uno & co\"\nstate = \"published\"\ndate = 2024-01-02");
  entrada("post/uno.en.md", "slug = \"one\"\ntitle = \"One\"");
  entrada("post/dos.md", "slug = \"dos\"\nstate = \"published\"\ndate = 2024-01-01");
  entrada("post/borrador.md", "slug = \"borrador\"\nstate = \"draft\"");
  auto p = panel();
  Pedido q;
  q.idioma = "en-US";
  // The offer is worked out from paths alone, so the entries carry default values. The same holds
  // for the earlier manifest built below.
  const auto paquete = [](std::initializer_list<std::string> rutas) {
    publicar::Construccion c;
    for (const auto& r : rutas) c.principal.entradas[r] = {};
    return c;
  };
  const auto manifiesto = [](std::initializer_list<std::string> rutas) {
    keldo_arbol::manifiesto::Manifiesto m;
    for (const auto& r : rutas) m.entradas[r] = {};
    return m;
  };
  // The title is HTML-escaped inside the offer. "dos" has no title, so its offer shows the slug.
  const std::string oferta_uno =
      "<p class=aviso>Send “Uno &amp; co” to the subscribers? <a href=\"/_/newsletter\">Newsletter</a></p>";
  const std::string oferta_dos = "<p class=aviso>Send “dos” to the subscribers? <a href=\"/_/newsletter\">Newsletter</a></p>";
  // The draft's path is in the package on purpose: being in the package does not make an entry
  // sendable, so no offer names it.
  const auto todo = paquete({"/blog/uno/index.html", "/en/blog/one/index.html", "/blog/dos/index.html",
                             "/blog/borrador/index.html"});
  // First publication: every sendable page in the package.
  EXPECT_EQ(boletin::ofrecer_boletin(*p, q, todo, nullptr), oferta_uno + oferta_dos);
  // A republication with the same paths (text changes only): nothing.
  const auto antes = manifiesto({"/blog/uno/index.html", "/blog/dos/index.html"});
  EXPECT_EQ(boletin::ofrecer_boletin(*p, q, todo, &antes), "");
  // A translation alone: nothing; a new slug: offered again.
  const auto sin_en = manifiesto({"/blog/uno/index.html", "/blog/dos/index.html", "/en/blog/old/index.html"});
  EXPECT_EQ(boletin::ofrecer_boletin(*p, q, todo, &sin_en), "");
  // "uno" was published under another path before, so its present path is new to the site and it
  // is offered. "dos" kept its path and is not.
  const auto slug_viejo = manifiesto({"/blog/viejo/index.html", "/blog/dos/index.html"});
  EXPECT_EQ(boletin::ofrecer_boletin(*p, q, todo, &slug_viejo), oferta_uno);
  // An unreadable folder: no offers.
  fs::remove(tmp_ / "site/pelmo.toml");
  EXPECT_EQ(boletin::ofrecer_boletin(*p, q, todo, nullptr), "");
}

}  // namespace
}  // namespace pelmo_panel::boletin_prueba
