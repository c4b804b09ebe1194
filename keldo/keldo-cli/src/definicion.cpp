// The definition of keldo's command line: names, value names, types, defaults and help texts.
// The declaration order is the order of the help screens and of the records' fields.
#include "keldo_cli/cli.hpp"

namespace keldo {

namespace fc = foreign_cli;
using fc::Arg;
using fc::Comando;
using fc::Tipo;

namespace {

// Each call builds a fresh argument, so serve, check, explain, replicate and kv agree on its type
// and default; a change here reaches all five.
Arg config() { return Arg::opcion("config").con_tipo(Tipo::Ruta).defecto(kConfigPorDefecto); }
// For commands that talk to or open the server's usual socket. It has a default, unlike the
// `control` option that `con_destino` adds.
Arg control() { return Arg::opcion("control").con_tipo(Tipo::Ruta).defecto(kControlPorDefecto); }
// No default: publish, history, rollback and replicate each act on one tree, which has to be
// named.
Arg tree() { return Arg::opcion("tree").obligatorio(); }

// Appends the two places a tree command can act on. Neither has a default, so an omitted option
// can be told from a given one; a default on `control` would make it look chosen even when the
// user gave just `store`.
Comando con_destino(Comando c) {
  return c.arg(Arg::opcion("store").con_tipo(Tipo::Ruta).con_ayuda("Un almacén local (directorio)"))
      .arg(Arg::opcion("control").con_tipo(Tipo::Ruta).con_ayuda("El socket de control de un servidor andando"));
}

}  // namespace

// Builds the whole command tree as a value. Each `sub` call adds a finished command, so its
// arguments have to be in place by then.
fc::Comando definicion() {
  Comando raiz("keldo");
  raiz.con_version("0.1.0")
      .con_acerca("Servidor de borde: sirve, reenvía, termina TLS y publica árboles firmados")
      .con_subcomando_requerido();

  // `user` has no default, so leaving it out stays distinct from naming a user. `no_acme` is a
  // negative flag: its absence leaves certificate requests on.
  raiz.sub(Comando("serve")
               .con_acerca("Atiende con la config dada")
               .arg(config())
               .arg(control())
               .arg(Arg::opcion("user").con_ayuda("Después de abrir las escuchas, bajar a este usuario"))
               .arg(Arg::bandera("no_acme").con_ayuda("No pedir certificados por ACME (sólo los de archivo e internos)")));
  raiz.sub(Comando("check").con_acerca("Valida una config sin arrancar nada").arg(config()));
  // `config` and `control` both carry defaults, so their presence says nothing about which source
  // to ask; `live` makes that choice. The field is `headers`, but the option is spelled `--header`
  // or `-H` and given once per header.
  raiz.sub(Comando("explain")
               .con_acerca("Qué contestaría a una URL, y por qué (la traza de la marcha)")
               .arg(Arg::posicional("url").obligatorio())
               .arg(config())
               .arg(Arg::bandera("live").con_ayuda("Preguntarle al servidor andando en vez de leer la config"))
               .arg(control())
               .arg(Arg::opcion("headers")
                        .con_corto('H')
                        .con_largo("header")
                        .repetible()
                        .con_ayuda("Cabecera del pedido, `Nombre: valor` (repetible)")));
  // `out` is optional and has no default, unlike the one of `init`, so the handler can see that no
  // file was named.
  raiz.sub(Comando("import")
               .con_acerca("Traduce la config de otro servidor")
               .con_subcomando_requerido()
               .sub(Comando("caddyfile")
                        .con_acerca("Un Caddyfile")
                        .arg(Arg::posicional("file").con_tipo(Tipo::Ruta).obligatorio())
                        .arg(Arg::opcion("out").con_tipo(Tipo::Ruta))));
  raiz.sub(Comando("init")
               .con_acerca("Escribe una config de ejemplo")
               .arg(Arg::opcion("out").con_tipo(Tipo::Ruta).defecto(kArchivoConfig)));
  // `out` is obligatory, so a private key is written just where the user said and not to a default
  // path.
  raiz.sub(Comando("keygen")
               .con_acerca("Genera una clave de publicación (semilla Ed25519, 0600)")
               .arg(Arg::opcion("out").con_tipo(Tipo::Ruta).obligatorio()));
  // `con_destino` wraps the inner command and the rest is added outside it, which fixes the order:
  // dir, tree, key, store, control, note, immutables, no_compress. Moving an argument across that
  // parenthesis changes the order of the record's fields.
  raiz.sub(con_destino(Comando("publish")
                           .con_acerca("Publica un directorio como árbol firmado")
                           .arg(Arg::posicional("dir").con_tipo(Tipo::Ruta).obligatorio())
                           .arg(tree())
                           .arg(Arg::opcion("key").con_tipo(Tipo::Ruta).obligatorio()))
               .arg(Arg::opcion("note").defecto(""))
               .arg(Arg::opcion("immutables")
                        .con_largo("immutable")
                        .repetible()
                        .con_ayuda("Patrón de lo que lleva hash en el nombre (repetible)"))
               .arg(Arg::bandera("no_compress").con_ayuda("No hacer variantes comprimidas")));
  // Here and in `rollback`, `tree` is added before the wrapping, so it precedes `store` and
  // `control`.
  raiz.sub(con_destino(Comando("history").con_acerca("La cadena de publicaciones de un árbol").arg(tree())));
  raiz.sub(con_destino(Comando("rollback").con_acerca("Vuelve un árbol a su publicación anterior").arg(tree())));
  // `from` is the source store, while the destination and the authorized keys come from `config`;
  // that is why `con_destino` is not used and there is no `store` option.
  raiz.sub(Comando("replicate")
               .con_acerca("Replica en el almacén de esta config el árbol vigente de otro almacén (un segundo nodo: el "
                           "sitio no muere con su servidor). Exige la firma de una clave que esta config autoriza y que "
                           "cada blob tenga el contenido de su nombre")
               .arg(Arg::opcion("from").con_tipo(Tipo::Ruta).obligatorio().con_ayuda(
                   "El almacén del otro nodo (su `store`, montado o copiado)"))
               .arg(tree())
               .arg(config()));
  // Takes a store directory and offers no control socket, so it is declared without `con_destino`.
  // Defaults are written as text even for numeric types, as with "10" here.
  raiz.sub(Comando("gc")
               .con_acerca("Borra publicaciones viejas y sus blobs")
               .arg(Arg::opcion("store").con_tipo(Tipo::Ruta).obligatorio())
               .arg(Arg::opcion("keep").con_tipo(Tipo::Tamano).defecto("10")));
  // `a` is the reference and `b` the one under comparison, so swapping them reverses how
  // differences read. `host` has no default: leaving it out means no filter by name.
  raiz.sub(Comando("diff")
               .con_acerca("Repite los GET de un registro de accesos contra dos servidores y compara lo que contesta "
                           "cada uno (la paridad con otro servidor)")
               .arg(Arg::opcion("log").con_tipo(Tipo::Ruta).obligatorio().con_ayuda(
                   "Un registro de accesos (JSON de caddy o combined de nginx)"))
               .arg(Arg::opcion("a").con_tipo(Tipo::DireccionSocket).obligatorio().con_ayuda(
                   "El servidor de referencia, `ip:puerto`"))
               .arg(Arg::opcion("b").con_tipo(Tipo::DireccionSocket).obligatorio().con_ayuda(
                   "El que se compara, `ip:puerto`"))
               .arg(Arg::opcion("scheme").defecto("https"))
               .arg(Arg::opcion("max").con_tipo(Tipo::Tamano).defecto("1000"))
               .arg(Arg::opcion("host").con_ayuda("Sólo los pedidos a este nombre")));
  // The address to connect to and the name to ask for are separate, so a server can be measured
  // under its public name at a local address. Both are obligatory, since neither can be derived
  // from the other.
  raiz.sub(Comando("bench")
               .con_acerca("Carga medida contra un servidor HTTP (keldo, caddy, el que sea)")
               .arg(Arg::opcion("target").con_tipo(Tipo::DireccionSocket).obligatorio().con_ayuda(
                   "Dónde conectar, `ip:puerto`"))
               .arg(Arg::opcion("host").obligatorio().con_ayuda("El nombre (Host y SNI)"))
               .arg(Arg::opcion("path").defecto("/"))
               .arg(Arg::opcion("conns").con_tipo(Tipo::Tamano).defecto("64"))
               .arg(Arg::opcion("secs").con_tipo(Tipo::U64).defecto("10"))
               .arg(Arg::bandera("tls"))
               .arg(Arg::bandera("h2"))
               .arg(Arg::bandera("json").con_ayuda("Salida en JSON, para juntar corridas")));
  // The default of `table` is one value holding a space, the nftables family and then the table
  // name, so a replacement needs quoting in a shell.
  raiz.sub(Comando("ban-list")
               .con_acerca("La lista de castigados (`ban_file`); con `--nft`, los elementos para los sets `ban4`/`ban6` "
                           "del cortafuegos, para pasarle a `nft -f -` como root (keldo no corre como root y no los "
                           "aplica él)")
               .arg(Arg::posicional("file").con_tipo(Tipo::Ruta).obligatorio())
               .arg(Arg::bandera("nft"))
               .arg(Arg::opcion("table").defecto("inet keldo_input").con_ayuda(
                   "La tabla del cortafuegos de entrada (shared/cortafuegos)")));
  // Returns a new argument each time, giving stats, tail and export the same obligatory `file`,
  // the member that the dispatch of `Log` reads in its three branches.
  auto archivo = [] { return Arg::posicional("file").con_tipo(Tipo::Ruta).obligatorio(); };
  raiz.sub(Comando("log")
               .con_acerca("Lee un registro binario (`format: Binary`)")
               .con_subcomando_requerido()
               .sub(Comando("stats").con_acerca("Cuántos, cuándo, qué códigos, qué sitios, qué rutas, quién pide").arg(archivo()))
               .sub(Comando("tail")
                        .con_acerca("Los últimos pedidos, uno por renglón")
                        .arg(archivo())
                        .arg(Arg::opcion("n").con_corto('n').con_tipo(Tipo::Tamano).defecto("20")))
               .sub(Comando("export").con_acerca("El JSON de caddy, una línea por pedido, a la salida estándar").arg(archivo())));
  // `control` is declared once on the parent and marked `de_todos`, so neither subcommand declares
  // its own. The subcommand names are the same words the server compares with a request's "do"
  // member.
  raiz.sub(Comando("ctl")
               .con_acerca("Le habla al servidor andando")
               .con_subcomando_requerido()
               .arg(control().de_todos())
               .sub(Comando("status"))
               .sub(Comando("reload")));
  // `dir` has no default on purpose of its fallback: when it is left out, the folder comes from
  // the configuration, and a default would hide that case. `prefix` defaults to empty text, which
  // each key starts with, so it filters nothing.
  raiz.sub(Comando("kv")
               .con_acerca("El almacén de claves de una función WASM (`<functions>/<módulo>.kv`): lo que guardó, para "
                           "leerlo sin tocar el servidor")
               .arg(Arg::opcion("dir").con_tipo(Tipo::Ruta).con_ayuda(
                   std::string("La carpeta de las funciones; si no se dice, la `functions` del ") + kArchivoConfig))
               .arg(config())
               .arg(Arg::posicional("module").obligatorio().con_ayuda("El módulo (sin `.kv`)"))
               .arg(Arg::opcion("prefix").defecto("").con_ayuda("Sólo las claves con este prefijo (`registro/`)"))
               .arg(Arg::bandera("csv").con_ayuda("Como CSV: los valores son objetos JSON y sus campos, columnas")));
  // Has to come after the last `sub`: a command added later would not be in the tree this call
  // receives.
  fc::construir(raiz);
  return raiz;
}

}  // namespace keldo
