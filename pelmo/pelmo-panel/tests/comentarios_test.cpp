// Reader comments in the panel: the state file's bytes (as python3's json module writes them)
// and its strict reading, the shared encodings, the file a page path names, the signed layouts,
// the rate cap, the public interface's routing, and the moderation page and action over a real
// history repository.
#include "pelmo_panel/comentarios.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "base/descriptor.hpp"
#include "base/prueba.hpp"
#include "comentarios/contenidos.hpp"
#include "dorsk_core/identity.hpp"
#include "format/cable.hpp"
#include "keldo_arbol/almacen.hpp"
#include "keldo_core/funcion.hpp"
#include "keldo_funcion_accounts/accounts.hpp"
#include "keldo_funcion_accounts/sha256.hpp"
#include "pedido_prueba.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;
using base::prueba::leer_todo;
using comentarios::Estado;
using comentarios::Registro;

// The program goes to the shell between single quotes, as does the path, so neither may hold a
// single quote. A non-zero exit is noted as a failure, but the output is still returned for the
// caller to compare.
std::string python(const std::string& programa, const fs::path& entrada) {
  const auto r = base::prueba::ejecutar("python3 -c '" + programa + "' < '" + entrada.string() + "'");
  EXPECT_EQ(r.codigo, 0) << programa;
  return r.salida;
}

TEST(EstadoComentarios, EmptyIsFourLines) {
  // Even with an indent, python writes an empty object as {} on one line, so the two empty maps
  // take one line each between the braces.
  EXPECT_EQ(comentarios::escribir(Estado{}), "{\n  \"llaves\": {},\n  \"comentarios\": {}\n}");
}

TEST(EstadoComentarios, BytesAsPythonWritesThemAndBack) {
  Estado e;
  // The name mixes characters that JSON must escape (quote, backslash, control bytes under 0x20)
  // with ones python leaves raw when ensure_ascii is off: 0x7F, the emoji and U+2028. Escaping one
  // of the latter would make the bytes differ.
  e.llaves["b" + std::string(63, '0')] = {"zoé@example.org", "Ana \"la\" \\ <b>\x01\x1f\x7f 🎉\u2028"};
  e.llaves["a" + std::string(63, '0')] = {"x@y", "x"};
  // The largest values both numbers can hold: 2^32 - 1 for the paragraph and 2^64 - 1 for the
  // time. A detour through a signed or floating type would change them.
  e.comentarios["f" + std::string(63, '1')] = Registro{"/p/", 4294967295u, "approved", "ana", 18446744073709551615ull};
  // The other extreme: paragraph 0, no moderator and no time, and a status outside the usual
  // words, which has to survive the round trip as plain text.
  e.comentarios["0" + std::string(63, '1')] = Registro{"/ñ/\n\t", 0, "raro", std::nullopt, std::nullopt};
  const std::string texto = comentarios::escribir(e);
  base::prueba::CarpetaTemporal tmp;
  tmp.escribir("c.json", texto);
  // Python loads the text and writes it again, so equality means these are the bytes it would have
  // written itself. It keeps the key order it reads, so this proves nothing about sorting; the
  // comparison after it does.
  EXPECT_EQ(python("import json,sys; sys.stdout.write(json.dumps(json.load(sys.stdin), indent=2, ensure_ascii=False))",
                   tmp / "c.json"),
            texto);
  EXPECT_LT(texto.find("\"a000"), texto.find("\"b000"));  // sorted, whatever the insertion order
  const auto leido = comentarios::leer(texto);
  ASSERT_TRUE(leido) << leido.error();
  EXPECT_EQ(*leido, e);
}

TEST(EstadoComentarios, StrictReading) {
  // The record is left without its closing brace so that a case can add more fields to it. The
  // first "}" of a case's ending closes the record, the next the map and the last the whole
  // object.
  const std::string r = R"("k": {"pagina": "/", "parrafo": 1, "estado": "pending")";
  struct Caso {
    std::string texto;
    bool vale;
  };
  // The rules behind the table: known fields must be there with their exact type, optional ones
  // may be null or absent, unknown ones are skipped. A key repeated at any depth is refused, even
  // inside a skipped value. Numbers must be plain unsigned integers, so 1.0 and 1e0 fail, and so
  // does a paragraph of 4294967296, one past 32 bits.
  for (const Caso& c : std::initializer_list<Caso>{
           {"{}", true},
           {R"({"comentarios": {)" + r + "}}}", true},
           {R"({"comentarios": {)" + r + R"(, "por": null, "cuando": null, "otro": [1]}}})", true},
           {R"({"llaves": {"k": {"email": "a", "nombre": "b", "x": 1}}})", true},
           {"not json", false},
           {"[]", false},
           {R"({"llaves": []})", false},
           {R"({"llaves": {"k": {"email": "a"}}})", false},
           {R"({"comentarios": {"k": {"pagina": "/", "parrafo": 1}}})", false},
           {R"({"comentarios": {"k": {"parrafo": 1, "estado": "x"}}})", false},
           {R"({"comentarios": {"k": {"pagina": "/", "estado": "x"}}})", false},
           {R"({"comentarios": {"k": {"pagina": "/", "parrafo": 4294967296, "estado": "x"}}})", false},
           {R"({"comentarios": {"k": {"pagina": "/", "parrafo": -1, "estado": "x"}}})", false},
           {R"({"comentarios": {"k": {"pagina": "/", "parrafo": 1.0, "estado": "x"}}})", false},
           {R"({"comentarios": {)" + r + R"(, "por": 3}}})", false},
           {R"({"comentarios": {)" + r + R"(, "cuando": -2}}})", false},
           {R"({"llaves": {}, "llaves": {}})", false},
           {R"({"otro": {"a": [{"b": 1, "b": 2}]}})", false},
           {R"({"comentarios": {)" + r + R"(, "pagina": "/"}}})", false},
           {R"({"comentarios": {)" + r + "}, " + r + "}}}", false},
           {R"({"llaves": {"k": {"email": "a", "nombre": "b"}, "k": {"email": "a", "nombre": "b"}}})", false},
           {R"({"comentarios": {)" + r + R"(, "pagina2": {"pagina": 1}, "x": [null, {}]}}})", true},
           {R"({"llaves": null})", false},
           {R"({"comentarios": {"k": []}})", false},
           {R"({"comentarios": {"k": {"pagina": ["/"], "parrafo": 1, "estado": "x"}}})", false},
           {"{} x", false},
           {"", false},
           // What the plain-JSON reader declines goes to the full parser: the same answer.
           {R"({"llaves": {"k": {"email": "a\u00e9\ud83c\udf89", "nombre": "\"\\\/\b\f\n\r\t"}}})", true},
           {R"({"llaves": {"k": {"email": "a\u00", "nombre": "b"}}})", false},
           {R"({"llaves": {"k": {"email": "a\x", "nombre": "b"}}})", false},
           {"{\"llaves\": {\"k\": {\"email\": \"a\x01\", \"nombre\": \"b\"}}}", false},
           {"{\"llaves\": {\"k\": {\"email\": \"\xC3(\", \"nombre\": \"b\"}}}", false},
           {"{\"llaves\": {\"k\": {\"email\": \"\xED\xA0\x80\", \"nombre\": \"b\"}}}", false},
           {"\xEF\xBB\xBF{}", true},
           {" \t\r\n{ \t\r\n} \t\r\n", true},
           {R"({"comentarios": {"k": {"pagina": "/", "parrafo": 01, "estado": "x"}}})", false},
           {R"({"comentarios": {"k": {"pagina": "/", "parrafo": 1e0, "estado": "x"}}})", false},
           {R"({"comentarios": {)" + r + R"(, "cuando": 18446744073709551615}}})", true},
           {R"({"comentarios": {)" + r + R"(, "cuando": 18446744073709551616}}})", false},
           {R"({"otro": [-5, 1.5e3, 123456789012345678901234, true, false, null, "x", {}, []]})", true},
           {R"({"otro": [tru]})", false},
           {R"({"otro": [1,]})", false},
           {R"({"otro": 1,})", false},
           {R"({"otro": "x" "y"})", false},
           {R"({"otro": /* c */ 1})", false},
           {R"({"otro")", false},
       }) {
    // Only acceptance is compared here, so one table can cover both reading paths; the values that
    // come out are checked by the cases that follow.
    EXPECT_EQ(comentarios::leer(c.texto).ok(), c.vale) << c.texto;
  }
  // With "por" and "cuando" absent the two fields come out empty, not as "" or 0, so a comment
  // nobody has moderated can be told apart.
  const auto sin = comentarios::leer(R"({"comentarios": {)" + r + "}}}");
  ASSERT_TRUE(sin);
  EXPECT_EQ(sin->comentarios.at("k"), (Registro{"/", 1, "pending", std::nullopt, std::nullopt}));
  const auto escapado = comentarios::leer(R"({"llaves": {"k": {"email": "\u00e9\n", "nombre": "\"\\\/\t"}}})");
  ASSERT_TRUE(escapado);
  EXPECT_EQ(escapado->llaves.at("k"), (comentarios::Llave{"\u00e9\n", "\"\\/\t"}));
  // The message gives the path to the offending value, which is what a person needs to mend the
  // file by hand.
  EXPECT_EQ(comentarios::leer(R"({"llaves": {"k": 1}})").error(), "llaves.k: no es un objeto");
  // Bad syntax is reported in the JSON library's own words behind "json: ". Only the beginning is
  // compared, because the rest depends on the position and on the library's phrasing.
  EXPECT_TRUE(comentarios::leer("{\"otro\": [tru]}").error().starts_with("json: [json.exception.parse_error.101]"))
      << comentarios::leer("{\"otro\": [tru]}").error();
}

TEST(Codigos, DeHexTakesExactWidthsOnly) {
  // Capital digits are accepted on the way in, while hex() writes lower case. 64 digits make 32
  // bytes, each AA.
  const std::string h(64, 'A');
  EXPECT_EQ(comentarios::de_hex<32>(h)->front(), 0xAA);
  EXPECT_TRUE(comentarios::de_hex<32>(" \n" + h + "\u3000"));  // Unicode white space around it
  EXPECT_TRUE(comentarios::de_hex<64>(h + h));
  // In turn: 63 digits, 65 digits, two letters outside the hex range, nothing, a "0x" prefix
  // within a length of 64, and a blank in the middle. The last two have the right length, so
  // counting characters alone would not catch them.
  for (const std::string& mal : {h.substr(1), h + "a", h.substr(2) + "zz", std::string(), "0x" + h.substr(2),
                                 h.substr(0, 32) + " " + h.substr(33)})
    EXPECT_FALSE(comentarios::de_hex<32>(mal)) << mal;
  // The template argument counts bytes, not digits: 64 digits are half of what 64 bytes need.
  EXPECT_FALSE(comentarios::de_hex<64>(h));
  // 0x0F keeps its leading zero. Without it, "fa0" would have an odd length and could not be read
  // back.
  EXPECT_EQ(comentarios::hex(std::vector<std::uint8_t>{0x0F, 0xA0}), "0fa0");
  EXPECT_EQ(comentarios::hex(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(comentarios::b64(base::vista("ab")), "YWI=");
}

TEST(Codigos, ArchivoDeUnaPagina) {
  struct Caso {
    std::string_view pagina;
    std::optional<std::string> archivo;
  };
  // A page path must begin with a slash, and one that ends in a slash names the index.html inside.
  // A segment that is exactly ".." is refused, while "..a" is an ordinary name, so the check works
  // on whole segments and not on a search for two dots. "?" and "#" are refused, as they are not
  // part of a file's path.
  for (const Caso& c : std::initializer_list<Caso>{{"/blog/hello/", "/blog/hello/index.html"},
                                                   {"/about.html", "/about.html"},
                                                   {"/", "/index.html"},
                                                   {"/a/./b/", "/a/./b/index.html"},
                                                   {"//a", "//a"},
                                                   {"/..a/", "/..a/index.html"},
                                                   {"blog/hello/", std::nullopt},
                                                   {"", std::nullopt},
                                                   {"/a/../b/", std::nullopt},
                                                   {"/a/..", std::nullopt},
                                                   {"/p?x=1", std::nullopt},
                                                   {"/p#top", std::nullopt}}) {
    EXPECT_EQ(comentarios::archivo_de(c.pagina), c.archivo) << c.pagina;
  }
}

TEST(Contenidos, AnchorNamesTheUnsignedCommentAndItsParagraph) {
  // Three different fillings, so that two of the arguments swapped on their way into the contents
  // would show.
  comentarios::Id llave{}, commit{}, huella{};
  llave.fill(1);
  commit.fill(2);
  huella.fill(3);
  const auto [c, a] = comentarios::contenidos(llave, commit, std::nullopt, "hola", 77, "/p/", 0, huella);
  // The anchor points at the hash of the comment's bytes before signing. Both parts can therefore
  // be built, and handed over for signing, before any signature exists.
  EXPECT_EQ(a.comentario, format::cable::hash(c.bytes_canonicos()));
  EXPECT_EQ(a.parrafo, "¶0");
  EXPECT_EQ(a.pagina, "/p/");
  EXPECT_EQ(a.huella, huella);
  EXPECT_EQ(c.tiempo, 77u);
  EXPECT_EQ(a.tiempo, 77u);
  // The fixed part takes 98 bytes and "hola" adds 4; the anchor has 160 fixed bytes plus its two
  // texts. These sizes belong to what gets signed, so a change of layout would stop existing
  // signatures from matching.
  EXPECT_EQ(c.bytes_canonicos().size(), 98u + 4u);
  EXPECT_EQ(a.bytes_canonicos().size(), 160u + 3u + 3u);  // "¶0" is three bytes
}

TEST(Ritmo, TenPerWindowAndRefusalsGiveTheirPlaceBack) {
  comentarios::Ritmo r;
  // An hour after the clock's zero, so that stepping back by a whole window from these times does
  // not go below it.
  const auto t0 = comentarios::Ritmo::Reloj::time_point{} + std::chrono::hours(1);
  // Takes all ten places of "a", at seconds 0 to 9. The refusal at second 20 is for "a" alone: "b"
  // has a count of its own.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(r.tomar("a", t0 + std::chrono::seconds(i)));
  EXPECT_FALSE(r.tomar("a", t0 + std::chrono::seconds(20)));
  EXPECT_TRUE(r.tomar("b", t0 + std::chrono::seconds(20)));
  // Gives back the place taken at second 9, named by its time. The try at 21 gets it and the one
  // at 22 finds ten again.
  r.devolver("a", t0 + std::chrono::seconds(9));
  EXPECT_TRUE(r.tomar("a", t0 + std::chrono::seconds(21)));
  EXPECT_FALSE(r.tomar("a", t0 + std::chrono::seconds(22)));
  // The places held are 0 to 8 and 21. At second 600 the one from second 0 is a full window old
  // and drops out, leaving nine and room for one more.
  EXPECT_TRUE(r.tomar("a", t0 + std::chrono::seconds(600)));  // the first one left the window
}

// A panel with a history repository and an accounts store path; a signed comment stored.
class Moderacion : public ::testing::Test {
 protected:
  // The history repository has to exist before a panel is pointed at it. The accounts path is only
  // set, not written: having it in the settings is enough to turn comments on.
  void SetUp() override {
    prueba::sitio(tmp_, "https://sitio.example/");
    ASSERT_TRUE(historia::preparar(tmp_ / "historia", tmp_ / "site"));
    panel_ = prueba::panel(tmp_, [&](Config& c) {
      c.repo_historia = tmp_ / "historia";
      c.kv_cuentas = tmp_ / "accounts.kv";
    });
  }

  // Stores a signed comment of `texto` at `tiempo`; its id in hex.
  std::string comentar(std::string_view texto, std::uint64_t tiempo) {
    // The author follows from `semilla_`, so changing that field between two calls makes the next
    // comment come from another reader.
    const auto lector = dorsk_core::identity::Keypair::from_seed(semilla_);
    const auto [c, a] = comentarios::contenidos(lector.clave_publica(), {}, std::nullopt, std::string(texto), tiempo,
                                                "/p/", 0, {});
    // Sealing asks the callback for a signature over the bytes it builds, so the key pair stays in
    // this function and only the signature enters the comment.
    const auto firmado =
        dorsk_review::comentario::ComentarioFirmado::sellar(c, [&](base::VistaBytes b) { return lector.sign(b); });
    const auto repo = historia::abrir_repo(tmp_ / "historia");
    EXPECT_TRUE(repo);
    EXPECT_TRUE(repo->comentarios.add(firmado));
    // The panel opens the repository for itself, so the comment has to be on disk before this
    // helper returns. The state file is not touched: a comment stays off the moderation list until
    // the test adds its record there.
    EXPECT_TRUE(repo->flush());
    // Holds the key of the latest comment only; a test that needs an earlier author must copy it
    // before the next call.
    autor_ = comentarios::hex(lector.clave_publica());
    return comentarios::hex(firmado.id());
  }

  // Same csrf value in session and form, so the role is what decides. The user name "eva" is what
  // the state must record later as the moderator.
  Respuesta post(std::string_view ruta, auth::Rol rol = auth::Rol::Editor) {
    Pedido p;
    p.metodo = "POST";
    p.ruta = std::string(ruta);
    p.idioma = "en-US";
    auth::Sesion s;
    s.usuario = "eva";
    s.rol = rol;
    s.csrf = std::string(64, 'a');
    p.forma["csrf"] = s.csrf;
    p.sesion.emplace(std::string(64, 'b'), s);
    p.panel = panel_.get();
    return panel_->rutear_sin_historia(p, std::nullopt);
  }

  base::prueba::CarpetaTemporal tmp_;
  std::shared_ptr<Panel> panel_;
  // Seed of the reader who signs the next comment.
  comentarios::Id semilla_{};
  std::string autor_;
};

TEST_F(Moderacion, OffWithoutHistoryOrAccounts) {
  // Comments need both the history repository and the accounts store. With the first alone, the
  // page answers 404 even to a role that may moderate.
  auto sin = prueba::panel(tmp_, [&](Config& c) { c.repo_historia = tmp_ / "historia"; });
  const auto r = prueba::get(*sin, "/_/comments");
  EXPECT_EQ(r.estado, 404);
  EXPECT_NE(r.cuerpo.find("Not found"), std::string::npos);
  EXPECT_EQ(prueba::get(*panel_, "/_/comments", auth::Rol::Autor).estado, 403);
  // "x" is no comment id, yet the answer is 403 and not 404: the role is checked before the id is
  // looked at.
  EXPECT_EQ(post("/_/comments/x/approve", auth::Rol::Autor).estado, 403);
}

TEST_F(Moderacion, ListsMovesAndEscapes) {
  const auto vacia = prueba::get(*panel_, "/_/comments");
  EXPECT_EQ(vacia.estado, 200);
  EXPECT_NE(vacia.cuerpo.find("<h1>Comments</h1><p>Nobody has commented yet.</p>"), std::string::npos);

  // The times 100 and 200 set the expected order of the list. The change of seed between the two
  // calls gives each comment its own author.
  const std::string viejo = comentar("viejo", 100);
  semilla_.fill(9);
  const std::string nuevo = comentar("<script>x</script> & \"y\"", 200);
  Estado e;
  // `autor_` now holds the second author, so only that key has a name and an address. The first
  // comment's reader cell stays empty, which a check below relies on.
  e.llaves[autor_] = {"bea@example.org", "Bea <i>"};
  // The page path carries a quote and a tag so that it would break out of the link's href if it
  // were not escaped there.
  e.comentarios[viejo] = Registro{"/p/\"><b>", 0, "pending", std::nullopt, std::nullopt};
  e.comentarios[nuevo] = Registro{"/p/", 2, "pending", std::nullopt, std::nullopt};
  // This record and the next have no comment in the repository behind them, one with a well-formed
  // id and one without. They must be left out of the list without spoiling the rest of it.
  e.comentarios[std::string(64, 'e')] = Registro{"/p/", 0, "pending", std::nullopt, std::nullopt};  // not stored
  e.comentarios["zz"] = Registro{"/p/", 0, "pending", std::nullopt, std::nullopt};                  // not an id
  ASSERT_TRUE(comentarios::guardar_estado_comentarios(*panel_, e));

  auto pagina = prueba::get(*panel_, "/_/comments").cuerpo;
  const std::string csrf = "<input type=hidden name=csrf value=\"" + std::string(64, 'a') + "\">";
  // The whole row as it must appear: a name, an address and a text with their markup escaped, and
  // the paragraph shown one higher than stored, so 2 reads as "paragraph 3". Both buttons post
  // with the csrf field of the session.
  const std::string fila_nueva =
      "<tr><td>Waiting</td><td><a href=\"/p/\" target=_blank>/p/</a> · paragraph 3</td><td>Bea &lt;i&gt; "
      "(bea@example.org)</td><td>&lt;script&gt;x&lt;/script&gt; &amp; &quot;y&quot;</td><td><form method=post "
      "action=\"/_/comments/" + nuevo + "/approve\" style=display:inline>" + csrf +
      "<button>Approve</button></form><form method=post action=\"/_/comments/" + nuevo +
      "/hide\" style=display:inline>" + csrf + "<button>Hide</button></form></td></tr>";
  EXPECT_NE(pagina.find(fila_nueva), std::string::npos) << pagina;
  EXPECT_NE(pagina.find("href=\"/p/&quot;&gt;&lt;b&gt;\""), std::string::npos);
  EXPECT_NE(pagina.find("· paragraph 1</td><td></td>"), std::string::npos);  // the first key was never registered
  // The id is part of the form's action, so the first place where it appears gives the row's
  // position.
  EXPECT_LT(pagina.find(nuevo), pagina.find(viejo));                         // newest first
  EXPECT_EQ(pagina.find(std::string(64, 'e')), std::string::npos);

  EXPECT_EQ(post("/_/comments/" + nuevo + "/delete").estado, 404);
  // In capitals the id still stands for the same 32 bytes, but the state's keys are lower case and
  // the route wants the same text. The cast to unsigned char is there because toupper is undefined
  // for negative values.
  std::string mayusculas = viejo;
  for (char& c : mayusculas) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(post("/_/comments/" + mayusculas + "/approve").estado, 404);

  // Success answers with a redirect to the list, so reloading the page afterwards does not send
  // the form again.
  const auto r = post("/_/comments/" + viejo + "/approve");
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(r.cabecera("location"), "/_/comments");
  const auto despues = comentarios::estado_comentarios(*panel_).comentarios.at(viejo);
  EXPECT_EQ(despues.estado, "approved");
  EXPECT_EQ(despues.por, "eva");
  // Rules out an empty time as well as the comment's own 100: the field must hold when the
  // decision was made, taken from the real clock.
  EXPECT_GT(despues.cuando.value_or(0), 1'700'000'000u);
  pagina = prueba::get(*panel_, "/_/comments").cuerpo;
  EXPECT_LT(pagina.find(nuevo), pagina.find(viejo));  // pending before approved
  EXPECT_NE(pagina.find("<td>Approved</td>"), std::string::npos);
  // An approved comment offers only the opposite move. The route still accepts the move that is
  // not offered, as the repeated approval shows, so a stale page or a double click does no harm.
  EXPECT_EQ(pagina.find(viejo + "/approve"), std::string::npos);
  EXPECT_NE(pagina.find(viejo + "/hide"), std::string::npos);
  EXPECT_EQ(post("/_/comments/" + viejo + "/approve").estado, 303);  // again, by hand
  EXPECT_EQ(post("/_/comments/" + viejo + "/hide").estado, 303);
  EXPECT_EQ(comentarios::estado_comentarios(*panel_).comentarios.at(viejo).estado, "hidden");
}

TEST_F(Moderacion, ADamagedStateFileIsKept) {
  const std::string id = comentar("x", 1);
  // Cuts the file off after the id, as an interrupted write might.
  base::prueba::escribir(tmp_ / "comments.json", "{\"comentarios\": {\"" + id + "\": ");
  const auto r = post("/_/comments/" + id + "/approve");
  // An action would have to rewrite the file, and starting from an empty state would throw away
  // all records in it. It refuses instead, names the file and leaves the bytes alone, while the
  // list, which writes nothing, shows itself as empty.
  EXPECT_EQ(r.estado, 500);
  EXPECT_NE(r.cuerpo.find((tmp_ / "comments.json").string()), std::string::npos) << r.cuerpo;
  EXPECT_EQ(leer_todo(tmp_ / "comments.json"), "{\"comentarios\": {\"" + id + "\": ");
  EXPECT_NE(prueba::get(*panel_, "/_/comments").cuerpo.find("Nobody has commented yet."), std::string::npos);
}

TEST_F(Moderacion, WriteFailureLeavesTheFile) {
  const std::string id = comentar("x", 1);
  Estado e;
  e.comentarios[id] = Registro{"/p/", 0, "pending", std::nullopt, std::nullopt};
  ASSERT_TRUE(comentarios::guardar_estado_comentarios(*panel_, e));
  const std::string antes = leer_todo(tmp_ / "comments.json");
  // A save writes a temporary first and then renames it over the real file. With a directory in
  // the way the first step fails, so the approval is lost but the earlier state stays whole.
  fs::create_directory(tmp_ / "comments.json.tmp");  // the temporary cannot be made
  const auto r = post("/_/comments/" + id + "/approve");
  EXPECT_EQ(r.estado, 500);
  // rfind with position 0 can match only at the beginning, so this checks that the body starts
  // with the temporary's path.
  EXPECT_EQ(r.cuerpo.rfind((tmp_ / "comments.json.tmp").string() + ": ", 0), 0u) << r.cuerpo;
  EXPECT_EQ(leer_todo(tmp_ / "comments.json"), antes);
}

// The public interface's own answers, before any operation runs.
TEST_F(Moderacion, PublicRoutes) {
  // Neither a panel session nor a reader token is set, so these are requests from a stranger. The
  // panel is a parameter because the same paths are asked of one with comments on and one with
  // them off.
  const auto pedir = [&](Panel& panel, std::string metodo, std::string ruta, std::string tipo = {},
                         std::string cuerpo = {}) {
    Pedido p;
    p.metodo = std::move(metodo);
    p.ruta = std::move(ruta);
    p.idioma = "es-PE";
    p.tipo = std::move(tipo);
    p.cuerpo = std::move(cuerpo);
    p.panel = &panel;
    return panel.rutear_sin_historia(p, std::nullopt);
  };
  auto sin = prueba::panel(tmp_, [&](Config& c) { c.repo_historia = tmp_ / "historia"; });
  // When comments are off, the interface still answers in its own JSON and not with the panel's
  // HTML page, since the caller is a script.
  const auto off = pedir(*sin, "GET", "/_comments/comments.js");
  EXPECT_EQ(off.estado, 404);
  EXPECT_EQ(off.cuerpo, R"({"error":"off","ok":false})");
  EXPECT_EQ(off.cabecera("content-type"), "application/json; charset=utf-8");
  struct Caso {
    std::string metodo, ruta;
    std::uint16_t estado;
    std::string cuerpo;
  };
  // A path counts only together with its method, so HEAD on the script and GET on the key both
  // give "route". The trailing slash on /_comments makes no difference. A reading without a page
  // gives "page", and writes stop at "login".
  for (const Caso& c : std::initializer_list<Caso>{
           {"HEAD", "/_comments/comments.js", 404, R"({"error":"route","ok":false})"},
           {"POST", "/_comments/comments.js", 404, R"({"error":"route","ok":false})"},
           {"GET", "/_comments/key", 404, R"({"error":"route","ok":false})"},
           {"PUT", "/_comments", 404, R"({"error":"route","ok":false})"},
           {"GET", "/_comments/otra", 404, R"({"error":"route","ok":false})"},
           {"GET", "/_comments", 404, R"({"error":"page","ok":false})"},  // no page asked
           {"GET", "/_comments/", 404, R"({"error":"page","ok":false})"},
           {"POST", "/_comments", 401, R"({"error":"login","ok":false})"},
           {"POST", "/_comments/", 401, R"({"error":"login","ok":false})"},
           {"POST", "/_comments/prepare", 401, R"({"error":"login","ok":false})"},
           {"POST", "/_comments/key", 401, R"({"error":"login","ok":false})"},
       }) {
    // The type and the body are wrong for these routes too. The 401 answers show that signing in
    // is checked before either of them.
    const auto r = pedir(*panel_, c.metodo, c.ruta, "text/plain", R"({"key":"x"})");
    EXPECT_EQ(r.estado, c.estado) << c.metodo << " " << c.ruta;
    EXPECT_EQ(r.cuerpo, c.cuerpo) << c.metodo << " " << c.ruta;
  }
  // Not the interface's: the router goes on to its sign-in redirect.
  EXPECT_EQ(pedir(*panel_, "GET", "/_commentsx").estado, 303);
  // The moderation page is the panel's own, and without a session the router sends the visitor to
  // sign in even where comments are off, before the 404 of the earlier test could come up.
  EXPECT_EQ(pedir(*sin, "GET", "/_/comments").estado, 303);

  const auto guion = pedir(*panel_, "GET", "/_comments/comments.js");
  EXPECT_EQ(guion.estado, 200);
  EXPECT_EQ(guion.cabecera("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(guion.cabecera("cache-control"), "no-cache");
  // es-PE is not matched as a whole but falls back to its language, Spanish. The next check makes
  // sure the mark where the texts go has been replaced.
  EXPECT_NE(guion.cuerpo.find(R"("comment":"Comentar")"), std::string::npos);
  EXPECT_EQ(guion.cuerpo.find("/*T*/"), std::string::npos);
  Pedido en;
  en.metodo = "GET";
  en.ruta = "/_comments/comments.js";
  // The language in the query wins over the one of the browser, so a page can ask for the script
  // in its own language.
  en.consulta["lang"] = "en-US";
  en.idioma = "es-PE";
  en.panel = panel_.get();
  EXPECT_NE(panel_->rutear_sin_historia(en, std::nullopt).cuerpo.find(R"("send":"Send")"), std::string::npos);
}

}  // namespace
}  // namespace pelmo_panel

namespace pelmo_panel {
namespace {

// A published page of three paragraphs, a history, and readers signed in through an accounts
// store: the whole public interface, driven concurrently and with random input.
class Lectores : public ::testing::Test {
 protected:
  // The page is published before the panel is made, and the panel is told to read the live site
  // from that same store. Page, history and accounts all lie in the temporary folder, so a test
  // can replace one of them under the running panel.
  void SetUp() override {
    prueba::sitio(tmp_, "https://sitio.example/");
    ASSERT_TRUE(historia::preparar(tmp_ / "historia", tmp_ / "site"));
    publicar("<article><p>uno</p><p>dos</p><p>tres</p></article>");
    panel_ = prueba::panel(tmp_, [&](Config& c) {
      c.repo_historia = tmp_ / "historia";
      c.kv_cuentas = tmp_ / "accounts.kv";
      c.destino = Destino{Destino::Clase::Almacen, tmp_ / "store"};
    });
  }

  // Makes `html` the page "/p/" of the live publication, built on the one before.
  void publicar(const std::string& html) {
    // The same seed on each call, so the key authorised below is the one that signs, and a second
    // publication comes from the same publisher as the first.
    keldo_arbol::manifiesto::Semilla semilla{};
    semilla.fill(3);
    auto a = *keldo_arbol::almacen::Almacen::abrir(tmp_ / "store");
    // The tree "site" must accept this key before publicar offers it a manifest signed with it.
    a->autorizar({{"site", {base::hex(keldo_arbol::manifiesto::clave_publica(semilla))}}});
    keldo_arbol::manifiesto::Manifiesto m;
    m.arbol = "site";
    m.tiempo = 1700000000;
    // A later publication names the live one as its base, while the first has none to name.
    if (const auto vigente = a->vigente("site")) m.base = vigente->hash;
    // The content is stored first and the entry holds the address it was stored under, along with
    // its size, so the manifest does not point at something the store lacks.
    m.entradas["/p/index.html"] = {*a->poner(base::vista(html)), html.size(), "text/html", {}};
    ASSERT_TRUE(a->publicar("site", keldo_arbol::manifiesto::firmar(m, semilla)));
  }

  // Tokens of `n` signed-in readers, lector{i}@example.org.
  std::vector<std::string> lectores(int n) {
    keldo_core::funcion::Almacen kv;
    std::vector<std::string> fichas;
    // Milliseconds, the unit of the session records. Taking the present moment for both "creada"
    // and "visto" makes the sessions fresh ones.
    const auto ahora = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const auto b = [](std::string_view t) { return base::Bytes(t.begin(), t.end()); };
    for (int i = 0; i < n; ++i) {
      // A hash of "lector0", "lector1" and so on, in hex: 64 characters, different per reader and
      // the same on each run.
      std::string ficha = comentarios::hex(base::blake3::hash(base::vista("lector" + std::to_string(i))));
      const std::string email = "lector" + std::to_string(i) + "@example.org";
      // The session is filed under the SHA-256 of the token's text, so the tokens themselves are
      // not in the store. The request carries the token, and the lookup has to hash it the same
      // way.
      kv[b("sesion/" + keldo_funcion_accounts::hex(keldo_funcion_accounts::sha256::sha256(base::vista(ficha))))] =
          b(nlohmann::json{{"email", email}, {"creada", ahora}, {"visto", ahora}}.dump());
      kv[b("cuenta/" + email)] = b("{}");
      fichas.push_back(std::move(ficha));
    }
    // Writes the file as a whole, so a second call would end the sessions of readers beyond its
    // own count.
    base::prueba::escribir(tmp_ / "accounts.kv", base::como_texto(*keldo_core::funcion::codificar_almacen(kv)));
    return fichas;
  }

  // A reader is known by the token alone; no panel session or csrf field is set, unlike in the
  // moderation requests.
  Respuesta post(std::string_view ruta, const std::string& ficha, const std::string& cuerpo) {
    Pedido p;
    p.metodo = "POST";
    p.ruta = std::string(ruta);
    p.idioma = "en-US";
    p.tipo = "application/json";
    p.cuerpo = cuerpo;
    p.ficha_lector = ficha;
    p.panel = panel_.get();
    return panel_->rutear_sin_historia(p, std::nullopt);
  }

  // Spreads i over the seed so that keys differ: the low byte of i + 1 fills it and the high byte
  // of i goes in position 1. llave(100) is all 101 except for a 0 there. Keys stay distinct for i
  // below 65536.
  static dorsk_core::identity::Keypair llave(int i) {
    comentarios::Id s{};
    s.fill(static_cast<std::uint8_t>(i + 1));
    s[1] = static_cast<std::uint8_t>(i >> 8);
    return dorsk_core::identity::Keypair::from_seed(s);
  }

  // Prepare, sign, post: the post's answer.
  Respuesta comentar(const std::string& ficha, const dorsk_core::identity::Keypair& k, const std::string& texto) {
    // The same object serves both steps. First it asks for the bytes to sign, then it gains the
    // time, the commit and the two signatures and is sent again.
    nlohmann::json c{{"key", comentarios::hex(k.clave_publica())}, {"page", "/p/"}, {"paragraph", 1}, {"text", texto}};
    const auto p = post("/_comments/prepare", ficha, c.dump());
    EXPECT_EQ(p.estado, 200) << p.cuerpo;
    const auto j = nlohmann::json::parse(p.cuerpo);
    // The answer carries the bytes in base64. The signature must cover the decoded bytes, not
    // their text form.
    const auto firmar = [&](const char* m) {
      return comentarios::hex(k.sign(*base::desde_base64(j[m].get<std::string>())));
    };
    // Time and commit come from the panel's answer and go back unchanged. They are part of the
    // signed bytes, so other values would make the signatures fail.
    c["ts"] = j["ts"];
    c["commit"] = j["commit"];
    c["sig_comment"] = firmar("comment");
    c["sig_anchor"] = firmar("anchor");
    return post("/_comments", ficha, c.dump());
  }

  base::prueba::CarpetaTemporal tmp_;
  std::shared_ptr<Panel> panel_;
};

TEST_F(Lectores, RacingRegistrationsKeepTheCapAndRacingPostsLoseNothing) {
  const auto fichas = lectores(5);
  // Atomic because twenty threads count into them; the checks below read them once the threads
  // have ended.
  std::atomic<int> aceptadas = 0, de_mas = 0;
  {
    // The block ends the life of the jthreads, which joins them. Without it the counts and the
    // state would be read while requests were still running.
    std::vector<std::jthread> hilos;
    for (int i = 0; i < 20; ++i)
      hilos.emplace_back([&, i] {
        const auto r = post("/_comments/key", fichas[0],
                            nlohmann::json{{"key", comentarios::hex(llave(i).clave_publica())}, {"name", "n"}}.dump());
        (r.estado == 200 ? aceptadas : de_mas)++;
        EXPECT_TRUE(r.estado == 200 || r.cuerpo == R"({"error":"too-many-keys","ok":false})") << r.cuerpo;
      });
  }
  // Twenty different keys for one reader, ten accepted: the cap on keys has to be checked and the
  // new key saved as one step. Otherwise two requests could both see nine and store an eleventh.
  EXPECT_EQ(aceptadas, 10);
  EXPECT_EQ(de_mas, 10);
  EXPECT_EQ(comentarios::estado_comentarios(*panel_).llaves.size(), 10u);

  // Keys 101 to 104 for readers 1 to 4, clear of the 0 to 19 used above, so no key is registered
  // for two readers.
  for (int r = 1; r < 5; ++r)
    ASSERT_EQ(post("/_comments/key", fichas[r],
                   nlohmann::json{{"key", comentarios::hex(llave(100 + r).clave_publica())}, {"name", "n"}}.dump())
                  .estado,
              200);
  // Sized beforehand so that each thread writes to its own element; growing the vector from the
  // threads would be a race.
  std::vector<std::string> ids(4 * 6);
  {
    std::vector<std::jthread> hilos;
    for (int i = 0; i < 24; ++i)
      hilos.emplace_back([&, i] {
        // Six comments per reader: i from 0 to 5 belong to reader 1, 18 to 23 to reader 4. That
        // stays under the ten places a reader has per window, so a refusal here would be a real
        // error.
        const int r = 1 + i / 6;
        const auto res = comentar(fichas[r], llave(100 + r), "comentario " + std::to_string(i));
        EXPECT_EQ(res.estado, 202) << res.cuerpo;
        if (res.estado == 202) ids[i] = nlohmann::json::parse(res.cuerpo)["id"];
      });
  }
  // A lost update would show as fewer than 24 records: two requests reading the same state and the
  // later save dropping the other's comment.
  const auto estado = comentarios::estado_comentarios(*panel_);
  EXPECT_EQ(estado.comentarios.size(), 24u);
  for (const auto& id : ids) EXPECT_TRUE(estado.comentarios.contains(id)) << id;
  // The state file and the repository are written separately, so each id is looked up in both. The
  // lookup gives a result around an optional, hence the two tests in `c && *c`.
  const auto repo = historia::abrir_repo(tmp_ / "historia");
  ASSERT_TRUE(repo);
  for (const auto& id : ids) {
    const auto c = repo->comentarios.por_id(*comentarios::de_hex<32>(id));
    EXPECT_TRUE(c && *c) << id;
  }
}

// The listing keeps what it read while the files look the same: every change must show at the
// next request, however it was written.
TEST_F(Lectores, TheListingSeesEveryChangeAtTheNextRequest) {
  const auto fichas = lectores(1);
  ASSERT_EQ(post("/_comments/key", fichas[0],
                 nlohmann::json{{"key", comentarios::hex(llave(1).clave_publica())}, {"name", "n"}}.dump())
                .estado,
            200);
  ASSERT_EQ(comentar(fichas[0], llave(1), "hola").estado, 202);
  const fs::path ruta = tmp_ / "comments.json";
  // The state as the panel itself wrote it, with one pending comment. The variants below differ
  // from it in the status word alone.
  const std::string pendiente = leer_todo(ruta);
  const auto con = [&](std::string_view estado) {
    std::string t = pendiente;
    // Nine characters are the word "pending" with its quotes, so a match inside another word is
    // ruled out.
    t.replace(t.find("\"pending\""), 9, "\"" + std::string(estado) + "\"");
    return t;
  };
  // "approved" shows the comment and "Approved", an unknown status, does not. Both have eight
  // letters, so the count changes while the file's size stays equal.
  const std::string aprobado = con("approved"), otro = con("Approved");  // the same size
  const auto listado = [&] {
    Pedido p;
    p.metodo = "GET";
    p.ruta = "/_comments";
    p.consulta["page"] = "/p/";
    p.panel = panel_.get();
    const auto r = panel_->rutear_sin_historia(p, std::nullopt);
    EXPECT_EQ(r.estado, 200) << r.cuerpo;
    return nlohmann::json::parse(r.cuerpo);
  };
  const auto cuantos = [&] { return listado()["comments"].size(); };
  struct ::stat st {};
  // Sets the access and modification times, which lets a test give two different contents the same
  // modification time. The system's own change time cannot be set this way and still moves.
  const auto fijar_hora = [&](std::int64_t segundos, std::int64_t nanos, const fs::path& archivo) {
    const struct ::timespec t[2] = {{segundos, nanos}, {segundos, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, archivo.c_str(), t, 0), 0);
  };

  // Rewritten in place within one tick of the clock: the same size, time and inode.
  base::prueba::escribir(ruta, aprobado);
  // Keeps the modification time of the approved version, so that it can be put back after the next
  // writing.
  ASSERT_EQ(::stat(ruta.c_str(), &st), 0);
  EXPECT_EQ(cuantos(), 1u);
  base::prueba::escribir(ruta, otro);
  fijar_hora(st.st_mtim.tv_sec, st.st_mtim.tv_nsec, ruta);
  // Size, inode and modification time all equal those of the version just listed, so a cache that
  // compared only these would still answer 1.
  EXPECT_EQ(cuantos(), 0u);

  // Old files, held: one rewritten in place, one replaced by a rename with its size and time.
  fijar_hora(st.st_mtim.tv_sec - 10, 0, ruta);
  EXPECT_EQ(cuantos(), 0u);
  base::prueba::escribir(ruta, aprobado);
  EXPECT_EQ(cuantos(), 1u);
  // Changes the time alone, not the content, so the count stays at 1. This request also makes the
  // listing hold the file as it is now, ready for the replacement.
  fijar_hora(st.st_mtim.tv_sec - 20, 0, ruta);
  EXPECT_EQ(cuantos(), 1u);
  const fs::path nuevo = tmp_ / "nuevo.json";
  base::prueba::escribir(nuevo, otro);
  fijar_hora(st.st_mtim.tv_sec - 20, 0, nuevo);
  // The new file has the held one's size and modification time but another inode, so this case can
  // be noticed only by looking beyond those two.
  fs::rename(nuevo, ruta);
  EXPECT_EQ(cuantos(), 0u);

  // A new publication of the page.
  EXPECT_EQ(listado()["paragraphs"].size(), 3u);
  // The page comes from the publication store and not from the state file, so it needs a check of
  // its own: the paragraphs must drop from 3 to 2 at once.
  publicar("<article><p>uno</p><p>dos</p></article>");
  EXPECT_EQ(listado()["paragraphs"].size(), 2u);
  EXPECT_EQ(comentarios::parrafos_de(*panel_, "/p/"), (std::vector<std::string>{"uno", "dos"}));
}

TEST_F(Lectores, RandomBodiesAndStateFilesAreAnswered) {
  const auto fichas = lectores(1);
  std::mt19937 g(20261214);
  // Chosen to reach the edges once joined: a 64-digit text that passes for a key, a number too
  // large for a double, 2^64, one more than 64 bits hold, a NUL escape and a byte that is not
  // UTF-8.
  const std::vector<std::string> piezas = {"{", "}", "[", "]", ",", ":", "\"key\"", "\"text\"", "\"page\"",
                                           "\"paragraph\"", "\"reply_to\"", "\"ts\"", "\"commit\"", "\"/p/\"",
                                           "\"" + std::string(64, 'a') + "\"", "1", "-1", "1.5", "1e999", "null",
                                           "true", "\"\\u0000\"", "\"\xff\"", "\"é\"", "18446744073709551616"};
  // Joins between 0 and n pieces without regard for grammar, so most bodies break as JSON, some
  // are valid values of the wrong kind, and an empty one is possible.
  const auto azar = [&](std::size_t n) {
    std::string t;
    for (std::size_t i = std::uniform_int_distribution<std::size_t>(0, n)(g); i > 0; --i)
      t += piezas[std::uniform_int_distribution<std::size_t>(0, piezas.size() - 1)(g)];
    return t;
  };
  // Registers one key first, so the state file damaged further down has a record in it to damage.
  ASSERT_EQ(post("/_comments/key", fichas[0],
                 nlohmann::json{{"key", comentarios::hex(llave(1).clave_publica())}, {"name", "n"}}.dump())
                .estado,
            200);
  for (int i = 0; i < 300; ++i) {
    for (const char* ruta : {"/_comments/key", "/_comments/prepare", "/_comments"}) {
      const auto r = post(ruta, fichas[0], azar(12));
      EXPECT_GE(r.estado, 200);
      // Whatever the body was, the answer must itself be JSON. An invalid byte echoed back from
      // the request would fail here.
      EXPECT_TRUE(nlohmann::json::accept(r.cuerpo)) << r.cuerpo;
    }
  }
  const std::string bueno = leer_todo(tmp_ / "comments.json");
  for (int i = 0; i < 200; ++i) {
    std::string t = bueno;
    for (int k = std::uniform_int_distribution<int>(1, 4)(g); k > 0; --k) {
      // The upper bound is the size itself, so a piece can also land after the last character,
      // where the reader has to notice trailing text.
      const auto at = std::uniform_int_distribution<std::size_t>(0, t.size())(g);
      t.insert(at, piezas[std::uniform_int_distribution<std::size_t>(0, piezas.size() - 1)(g)]);
    }
    base::prueba::escribir(tmp_ / "comments.json", t);
    const auto leido = comentarios::leer(t);
    if (leido) {
      // Some insertions leave the file valid. What was read must then survive writing and reading
      // again; should the second reading fail, valor_o gives an empty state, which differs from
      // one that still holds records.
      EXPECT_EQ(comentarios::leer(comentarios::escribir(*leido)).valor_o(Estado{}), *leido);
    }
    // Registering a second key forces the panel to read this file and write it again. It may
    // succeed, or answer 500 with the file exactly as it was; a 500 that had changed the file
    // would have lost records.
    const auto r = post("/_comments/key", fichas[0],
                        nlohmann::json{{"key", comentarios::hex(llave(2).clave_publica())}, {"name", "m"}}.dump());
    EXPECT_TRUE(r.estado == 200 || (r.estado == 500 && leer_todo(tmp_ / "comments.json") == t)) << r.cuerpo;
  }
}

}  // namespace
}  // namespace pelmo_panel

namespace pelmo_panel {
namespace {

// A server that takes the connection and never answers holds a reader's request for a bounded
// time only: the listing gives the page up.
TEST(ParrafosDe, ASilentControlSocketIsGivenUp) {
  base::prueba::CarpetaTemporal tmp;
  prueba::sitio(tmp, "https://sitio.example/");
  const fs::path ruta = tmp / "mudo.sock";
  base::Descriptor fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un d{};
  d.sun_family = AF_UNIX;
  std::strcpy(d.sun_path, ruta.c_str());
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&d), sizeof(d)), 0);
  // The kernel completes connections up to the backlog without an accept. The panel therefore
  // connects and sends without trouble and is left waiting for an answer, which is the case under
  // test and not a refused connection.
  ASSERT_EQ(::listen(fd.get(), 8), 0);  // connections wait in the backlog, never accepted
  auto panel = prueba::panel(tmp, [&](Config& c) { c.destino = Destino{Destino::Clase::Control, ruta}; });
  // The steady clock, so that a change of the system's time during the wait cannot distort the
  // measure.
  const auto antes = std::chrono::steady_clock::now();
  EXPECT_EQ(comentarios::parrafos_de(*panel, "/p/"), std::nullopt);
  // A ceiling far above the expected wait, so a slow machine does not fail the test. It tells a
  // wait that ends from one that goes on much longer, and does not state the panel's own limit.
  EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(60));
}

}  // namespace
}  // namespace pelmo_panel
