/*
 * Runs the commands that create, extend and inspect a site's history directory. `definir` declares
 * each command, `es_suya` recognises its name, and `correr` calls the handler, which usually opens
 * the repository, resolves the references it was given and prints its result to standard output.
 * Handlers return the first error as text and print their result only once the work has succeeded.
 * The commands that sign get their key through `firmante`, while `diff` and `sacar` share
 * `arbol_de` to turn a reference into a tree. The commands here that change stored proposals or
 * names flush the repository before they report success.
 */
#include "historia.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <variant>

#include "base/binario.hpp"
#include "base/codificacion.hpp"
#include "dorsk_object/objeto.hpp"
#include "dorsk_store/diff_arbol.hpp"
#include "dorsk_store/keypair_file.hpp"
#include "dorsk_store/materializar.hpp"
#include "dorsk_vista/base.hpp"
#include "dorsk_vista/commit.hpp"
#include "dorsk_vista/forge.hpp"
#include "pase.hpp"
#include "vista_cli.hpp"

namespace dorsk_dev::historia {

namespace {

using foreign_cli::Arg;
using foreign_cli::Coincidencias;
using foreign_cli::Comando;
using Res = base::Resultado<void, std::string>;
namespace vista = dorsk_vista::base;

// Shared by the three commands that need a key, `init`, `commit` and `propuesta`, so that the
// option is spelled and required alike in all of them.
Arg pase() {
  return Arg::opcion("pass_file").con_tipo(foreign_cli::Tipo::Ruta).obligatorio().con_ayuda(
      "File holding the passphrase (one trailing line feed dropped)");
}

Res init(const Coincidencias& m) {
  auto pass = passphrase(m);
  if (!pass) return base::fallo(pass.error());
  auto clave = dorsk_vista::commit::iniciar(m.ruta("historia"), base::como_texto(*pass));
  if (!clave) return base::fallo(texto(clave.error()));
  std::cout << base::hex(*clave) << "\n";
  return {};
}

// The key of --clave when given, else the history's own; both sealed under --pass-file.
base::Resultado<dorsk_core::identity::Keypair, std::string> firmante(const Coincidencias& m) {
  auto pass = passphrase(m);
  if (!pass) return base::fallo(pass.error());
  // Whichever file is chosen, the one passphrase must open it, so with `--clave` the passphrase is
  // that key's and not the history's. The fallback to `keypair` serves `commit` only, as
  // `propuesta` declares `--clave` mandatory.
  const auto clave = m.valor("clave");
  const std::filesystem::path archivo = clave ? std::filesystem::path(*clave) : m.ruta("historia") / "keypair";
  auto par = dorsk_store::keypair_file::load(archivo, base::como_texto(*pass));
  if (!par) return base::fallo("keypair file: " + dorsk_store::keypair_file::mensaje(par.error()));
  return std::move(*par);
}

Res commit(const Coincidencias& m) {
  // The key is loaded before the history is opened, so a wrong passphrase ends the command without
  // touching the repository.
  auto par = firmante(m);
  if (!par) return base::fallo(par.error());
  const std::filesystem::path h = m.ruta("historia");
  auto repo = vista::abrir(h);
  if (!repo) return base::fallo(texto(repo.error()));
  // Stays empty without `--padre`, which leaves the choice of parent to `versionar_sobre`. A given
  // reference that does not resolve ends the command instead of falling back to that choice.
  std::optional<vista::Id> padre;
  if (auto ref = m.valor("padre")) {
    auto id = vista::resolver_commit(*repo, *ref);
    if (!id) return base::fallo(texto(id.error()));
    padre = *id;
  }
  // Started after the key and the repository have been loaded, so the time covers the recording
  // alone and not the slow key derivation. A steady clock is unaffected by changes to the system
  // time.
  const auto t0 = std::chrono::steady_clock::now();
  auto v = dorsk_vista::commit::versionar_sobre(*repo, *par, m.ruta("directorio"), m.texto("mensaje"), m.valor("rama"), padre);
  if (!v) return base::fallo(texto(v.error()));
  // The timing goes to standard error, so standard output keeps its single line of five fields for
  // scripts to split.
  if (m.bandera("medir"))
    std::cerr << "versionar: " << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << " s\n";
  std::cout << v->rama << " " << base::hex(v->id) << " " << base::hex(v->arbol) << " " << base::hex(v->autor) << " "
            << v->padres << "\n";
  return {};
}

Res resolver(const Coincidencias& m) {
  auto repo = vista::abrir(m.ruta("historia"));
  if (!repo) return base::fallo(texto(repo.error()));
  // The optional string is kept in a local variable because the view passed to `resolver_commit`
  // points into it. No reference becomes `nullopt`, which selects the current tip.
  const auto ref = m.valor("referencia");
  auto id = vista::resolver_commit(*repo, ref ? std::optional<std::string_view>(*ref) : std::nullopt);
  if (!id) return base::fallo(texto(id.error()));
  std::cout << vista::hex32(*id) << "\n";
  return {};
}

Res mostrar(const Coincidencias& m) {
  auto repo = vista::abrir(m.ruta("historia"));
  if (!repo) return base::fallo(texto(repo.error()));
  auto id = vista::resolver_commit(*repo, m.texto("referencia"));
  if (!id) return base::fallo(texto(id.error()));
  // The lookup has two levels: the outer result reports a store that could not be read, the inner
  // optional a commit that is not there. Both must be checked before `(*c)->commit` is reached.
  auto c = repo->commits.get(*id);
  if (!c) return base::fallo(texto(dorsk_vista::VistaError(c.error())));
  if (!*c) return base::fallo("ningún commit " + vista::hex32(*id));
  const auto& k = (*c)->commit;
  std::string s = "commit " + vista::hex32(*id) + "\narbol " + vista::hex32(k.arbol) + "\n";
  for (const auto& p : k.padres) s += "padre " + vista::hex32(p) + "\n";
  s += "autor " + base::hex(k.autor) + "\ntiempo " + std::to_string(k.tiempo) + "\n";
  // The seal is a variant, and the line is printed only when it holds a `Firma`. A reader of this
  // output must therefore accept a commit without a "firma" line.
  if (const auto* f = std::get_if<format::firma::Firma>(&(*c)->sello)) s += "firma " + base::hex(*f) + "\n";
  // The blank line separates the header from the message. The message may have several lines, so
  // everything after the first blank line belongs to it.
  s += "\n" + k.mensaje + "\n";
  std::cout << s;
  return {};
}

// "-": no tree; a commit reference: its tree; else 64 hexadecimal digits of a tree.
base::Resultado<std::optional<vista::Id>, std::string> arbol_de(const vista::PersistentRepo& repo, const std::string& ref) {
  // An empty optional inside a successful result means "no tree" and is distinct from an error, so
  // callers have two levels to check.
  if (ref == "-") return std::optional<vista::Id>{};
  // Commits are tried first, so text that names both a commit and a tree is taken as the commit.
  // Only when no commit is found is the text read as a tree id.
  auto id = vista::resolver_commit(repo, ref);
  if (id) {
    auto c = repo.commits.get(*id);
    if (!c) return base::fallo(texto(dorsk_vista::VistaError(c.error())));
    if (*c) return std::optional<vista::Id>((*c)->commit.arbol);
  }
  auto b = base::desde_hex(ref);
  // The length is checked before the copy because `arbol` has a fixed size and a longer input
  // would be written past its end. For text that is not a tree id either, the error tells what
  // went wrong with the commit lookup, which is the likelier intent.
  if (!b || b->size() != 32) return base::fallo(id ? "ningún commit " + ref : texto(id.error()));
  vista::Id arbol;
  std::copy(b->begin(), b->end(), arbol.begin());
  return std::optional<vista::Id>(arbol);
}

Res diff(const Coincidencias& m) {
  auto repo = vista::abrir(m.ruta("historia"));
  if (!repo) return base::fallo(texto(repo.error()));
  auto a = arbol_de(*repo, m.texto("a"));
  if (!a) return base::fallo(a.error());
  auto b = arbol_de(*repo, m.texto("b"));
  if (!b) return base::fallo(b.error());
  // Either side may be empty: with "-" as `a`, the tree of `b` is compared with nothing, and the
  // order of the arguments sets the direction of the change.
  auto cambios = dorsk_store::diff_arbol::diff_arboles(repo->objetos.fuente(), *a, *b);
  if (!cambios) return base::fallo(texto(dorsk_vista::VistaError(cambios.error())));
  std::string s;
  for (const auto& c : *cambios) s.append(dorsk_store::diff_arbol::nombre(c.tipo)).append(" ").append(c.ruta).append("\n");
  std::cout << s;
  return {};
}

Res sacar(const Coincidencias& m) {
  auto repo = vista::abrir(m.ruta("historia"));
  if (!repo) return base::fallo(texto(repo.error()));
  auto arbol = arbol_de(*repo, m.texto("referencia"));
  if (!arbol) return base::fallo(arbol.error());
  // `arbol_de` accepts "-" as no tree, which suits `diff` but leaves nothing to write out here.
  // The check also makes the double dereference below valid.
  if (!*arbol) return base::fallo("sin árbol que sacar");
  auto r = dorsk_store::arbol_fs::materializar_arbol(repo->objetos, **arbol, m.ruta("directorio"));
  if (!r) return base::fallo(texto(dorsk_vista::VistaError(r.error())));
  return {};
}

// A proposal signed by --clave, stored open: what an agent leaves for review.
Res propuesta(const Coincidencias& m) {
  // The steps run in a fixed order: load the key, resolve the commit, fill in the content, seal
  // it, then store and flush. A commit that does not resolve stops the command before anything is
  // signed.
  auto par = firmante(m);
  if (!par) return base::fallo(par.error());
  auto repo = vista::abrir(m.ruta("historia"));
  if (!repo) return base::fallo(texto(repo.error()));
  auto commit = vista::resolver_commit(*repo, m.texto("commit"));
  if (!commit) return base::fallo(texto(commit.error()));
  dorsk_review::propuesta::ContenidoPropuesta c;
  // The author is taken from the same key pair that signs below, so the two cannot disagree.
  c.autor = par->clave_publica();
  c.commit = *commit;
  c.frase = m.texto("rama");
  c.titulo = m.texto("titulo");
  c.tiempo = vista::unix_now_secs();
  // The content is moved into the sealed proposal, so `c` must not be used after this call. The
  // lambda lends the signing operation without handing over the key pair.
  const auto firmada = dorsk_review::propuesta::PropuestaFirmada::sellar(
      std::move(c), [&](base::VistaBytes b) { return par->sign(b); });
  // The stored record is the signed proposal followed by its state, in one buffer. The state is
  // written after sealing and lies outside the signed content, so the order of these two writes is
  // part of the record's format.
  base::binario::Escritor w;
  firmada.escribir(w);
  dorsk_review::propuesta::escribir(w, dorsk_review::propuesta::Pendiente{});
  const vista::Id id = firmada.id();
  if (auto r = repo->propuestas.arbol().insert(id, std::move(w).datos()); !r)
    return base::fallo(texto(dorsk_vista::VistaError(std::move(r).error())));
  // The id is printed only after the flush has succeeded, so a caller that receives an id can
  // count on the insert and the flush having reported no error.
  if (auto r = repo->flush(); !r) return base::fallo(texto(dorsk_vista::VistaError(std::move(r).error())));
  std::cout << vista::hex32(id) << "\n";
  return {};
}

// Gives a public key (64 hex digits) a local name in the history.
Res nombrar(const Coincidencias& m) {
  auto b = base::desde_hex(m.texto("clave_publica"));
  // Checked before the history is opened, and before the copy into the fixed-size key. 64 hex
  // digits decode to 32 bytes; a shorter or longer key is refused, not padded or cut.
  if (!b || b->size() != 32) return base::fallo("la clave: se esperan 64 cifras hexadecimales");
  dorsk_store::petname_store::ClavePublica clave;
  std::copy(b->begin(), b->end(), clave.begin());
  auto repo = vista::abrir(m.ruta("historia"));
  if (!repo) return base::fallo(texto(repo.error()));
  // The names are loaded into memory, changed there and saved back as a whole. If `nombrar`
  // refuses the name, the function returns before `save`, and the stored names stay as they were.
  auto nombres = repo->petnames.load();
  if (!nombres) return base::fallo(texto(dorsk_vista::VistaError(std::move(nombres).error())));
  if (auto r = nombres->nombrar(clave, m.texto("nombre")); !r) return base::fallo("el nombre ya es de otra clave");
  if (auto r = repo->petnames.save(*nombres); !r) return base::fallo(texto(dorsk_vista::VistaError(std::move(r).error())));
  if (auto r = repo->flush(); !r) return base::fallo(texto(dorsk_vista::VistaError(std::move(r).error())));
  return {};
}

Res propuestas(const Coincidencias& m) {
  auto filas = dorsk_vista::forge::propuestas(m.ruta("historia"), m.bandera("todas"));
  if (!filas) return base::fallo(texto(filas.error()));
  std::string s;
  for (const auto& f : *filas) {
    // The state is told apart by its position in the variant: 0 is open, 2 is closed and anything
    // else counts as accepted. Reordering the alternatives or adding one would mislabel rows here
    // without a compile error.
    std::string estado = f.estado.index() == 0 ? "abierta" : f.estado.index() == 2 ? "cerrada" : "aceptada";
    // An accepted proposal also names a commit, giving "aceptada:" followed by its id in the same
    // column, so the number of columns stays the same for every state.
    if (const auto* a = std::get_if<dorsk_review::propuesta::Aprobada>(&f.estado)) estado += ":" + vista::hex32(a->commit);
    s += vista::hex32(f.id) + "\t" + estado + "\t" + f.titulo + "\t" + f.rama + "\t" + base::hex(f.autor) + "\t" +
         f.autor_nombre.value_or("-") + "\t" + vista::hex32(f.commit) + "\n";
  }
  std::cout << s;
  return {};
}

Res releases(const Coincidencias& m) {
  auto repo = vista::abrir(m.ruta("historia"));
  if (!repo) return base::fallo(texto(repo.error()));
  // Rows keep the order in which `listar` returns them; nothing is sorted here, unlike in
  // `nombres`.
  auto todas = repo->releases.listar();
  if (!todas) return base::fallo(texto(dorsk_vista::VistaError(todas.error())));
  std::string s;
  for (const auto& r : *todas)
    s += r.contenido.nombre + "\t" + vista::hex32(r.contenido.commit) + "\t" + base::hex(r.contenido.autor) + "\t" +
         r.contenido.nota + "\n";
  std::cout << s;
  return {};
}

Res nombres(const Coincidencias& m) {
  auto repo = vista::abrir(m.ruta("historia"));
  if (!repo) return base::fallo(texto(repo.error()));
  auto libro = repo->petnames.load();
  if (!libro) return base::fallo(texto(dorsk_vista::VistaError(libro.error())));
  std::vector<std::string> filas;
  // Each stored key is looked up again for its name, and keys without one are left out of the
  // list.
  for (const auto& [id, clave] : libro->claves)
    if (auto n = libro->nombre_de(clave)) filas.push_back(std::string(*n) + "\t" + base::hex(clave) + "\n");
  // Rows start with the name, so sorting whole rows orders them by name, and the output does not
  // depend on the container's iteration order.
  std::sort(filas.begin(), filas.end());
  std::string s;
  for (const auto& f : filas) s += f;
  std::cout << s;
  return {};
}

}  // namespace

// The names given to arguments here are the ones the handlers ask for, such as "historia", "clave"
// or "padre". Renaming one means changing both places, as the compiler does not compare the
// strings.
void definir(Comando& raiz) {
  raiz.sub(Comando("init").con_acerca("Create a history directory and print its public key in hex").arg(arg_historia()).arg(pase()));
  raiz.sub(Comando("commit")
               .con_acerca("Record a folder as a signed commit; prints rama id arbol autor padres")
               .arg(arg_historia())
               .arg(Arg::posicional("directorio").con_tipo(foreign_cli::Tipo::Ruta).obligatorio().con_ayuda("Folder to record"))
               .arg(Arg::opcion("mensaje").con_corto('m').obligatorio().con_ayuda("Commit message"))
               .arg(pase())
               .arg(Arg::opcion("clave").con_tipo(foreign_cli::Tipo::Ruta).con_ayuda(
                   "Key file that signs (the history's own keypair when absent)"))
               .arg(Arg::opcion("rama").con_ayuda("Branch (the current one when absent; HEAD then follows)"))
               .arg(Arg::opcion("padre").con_ayuda("Parent commit (a prefix of its id)"))
               .arg(Arg::bandera("medir").con_ayuda("Print the recording's own time on standard error")));
  raiz.sub(Comando("resolver")
               .con_acerca("Print the commit a prefix names (the current tip without one)")
               .arg(arg_historia())
               .arg(Arg::posicional("referencia")));
  raiz.sub(Comando("mostrar").con_acerca("Show one commit").arg(arg_historia()).arg(Arg::posicional("referencia").obligatorio()));
  raiz.sub(Comando("diff")
               .con_acerca("Paths changed between two commits or trees (\"-\" for none)")
               .arg(arg_historia())
               .arg(Arg::posicional("a").obligatorio())
               .arg(Arg::posicional("b").obligatorio()));
  raiz.sub(Comando("sacar")
               .con_acerca("Write the tree of a commit (or a tree id) out to a folder")
               .arg(arg_historia())
               .arg(Arg::posicional("referencia").obligatorio())
               .arg(Arg::posicional("directorio").con_tipo(foreign_cli::Tipo::Ruta).obligatorio()));
  // Unlike in `commit`, the key file is mandatory here, so a proposal is never signed with the
  // history's own key by default.
  raiz.sub(Comando("propuesta")
               .con_acerca("Store an open proposal signed by a key file; prints its id")
               .arg(arg_historia())
               .arg(Arg::opcion("rama").obligatorio().con_ayuda("Branch the proposal targets"))
               .arg(Arg::opcion("titulo").obligatorio().con_ayuda("Title (\"[code] …\" takes up a request)"))
               .arg(Arg::opcion("commit").obligatorio().con_ayuda("The proposed commit (a prefix of its id)"))
               .arg(Arg::opcion("clave").con_tipo(foreign_cli::Tipo::Ruta).obligatorio().con_ayuda("Key file of the author"))
               .arg(pase()));
  raiz.sub(Comando("nombrar")
               .con_acerca("Give a public key a local name")
               .arg(arg_historia())
               .arg(Arg::posicional("clave_publica").obligatorio().con_ayuda("64 hex digits"))
               .arg(Arg::posicional("nombre").obligatorio()));
  raiz.sub(Comando("propuestas")
               .con_acerca("List the open proposals (all with --todas)")
               .arg(arg_historia())
               .arg(Arg::bandera("todas").con_ayuda("Accepted and closed ones too")));
  raiz.sub(Comando("releases")
               .con_acerca("List the releases: name, commit, author key and note, tab-separated")
               .arg(arg_historia()));
  raiz.sub(Comando("nombres")
               .con_acerca("List the local names of keys: name and public key, tab-separated")
               .arg(arg_historia()));
}

// Must list the same names as `definir`; a command missing here would be parsed but not recognised
// as one of this group.
bool es_suya(std::string_view orden) {
  return orden == "init" || orden == "commit" || orden == "resolver" || orden == "mostrar" || orden == "diff" ||
         orden == "sacar" || orden == "propuestas" || orden == "propuesta" || orden == "nombrar" ||
         orden == "releases" || orden == "nombres";
}

// The last return takes "propuestas" and every unknown name alike, so callers must check `es_suya`
// first. A new command needs its own line above it, or it would list proposals instead.
base::Resultado<void, std::string> correr(const std::string& orden, const Coincidencias& m) {
  if (orden == "init") return init(m);
  if (orden == "commit") return commit(m);
  if (orden == "resolver") return resolver(m);
  if (orden == "mostrar") return mostrar(m);
  if (orden == "diff") return diff(m);
  if (orden == "sacar") return sacar(m);
  if (orden == "propuesta") return propuesta(m);
  if (orden == "nombrar") return nombrar(m);
  if (orden == "releases") return releases(m);
  if (orden == "nombres") return nombres(m);
  return propuestas(m);
}

}  // namespace dorsk_dev::historia
