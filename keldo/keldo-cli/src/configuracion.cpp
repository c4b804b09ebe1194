/*
 * Checks a configuration file and writes a sample one. The check reads the file, validates it and
 * reports either each problem or a short count of what the configuration holds. The sample is
 * built as text in memory and written only to a path that does not exist yet, so an existing file
 * is left untouched. Both operations return their failure as text for the caller.
 */
#include "keldo_cli/configuracion.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/descriptor.hpp"
#include "keldo_cli/control.hpp"
#include "keldo_core/modelo.hpp"
#include "keldo_core/validar.hpp"

namespace keldo {

namespace {

constexpr const char* kDominioEjemplo = "ejemplo.pe";

// Adds up the routes of all sites: two sites with 3 and 1 routes give 4, and no sites give 0.
std::size_t rutas_de(const keldo_core::modelo::Config& c) {
  std::size_t n = 0;
  for (const auto& s : c.sites) n += s.routes.size();
  return n;
}

}  // namespace

// A file that cannot be loaded fails with the loader's own text. Validation problems are listed
// one per line on err, and the returned error carries just their number, for example "3 errores".
base::Resultado<void, std::string> revisar(const Check& cmd, std::ostream& out, std::ostream& err) {
  auto leida = control::leer_config(cmd.config);
  if (!leida) return base::fallo(leida.error());
  auto valida = keldo_core::validar::validar(*leida);
  if (!valida) {
    for (const auto& p : valida.error()) err << "  " << keldo_core::validar::mensaje(p) << "\n";
    err.flush();
    return base::fallo(std::to_string(valida.error().size()) + " errores");
  }
  out << cmd.config.string() << ": bien — " << valida->sites.size() << " sitios, " << rutas_de(*valida) << " rutas, "
      << valida->listen.size() << " escuchas\n";
  return {};
}

// The file name and the domain are spliced in from constants, so the commands suggested in the
// header comment match the file and the site below them.
std::string texto_ejemplo() {
  const std::string nombre = kArchivoConfig;
  std::string t;
  t += "// " + nombre + " — una config de ejemplo. Probala con `keldo check --config " + nombre + "`\n";
  t += "// y preguntale qué haría con `keldo explain --config " + nombre + " https://" + kDominioEjemplo + "/`.\n";
  t += "(\n";
  t += "    listen: [\n";
  t += "        (address: \"[::]:80\"),\n";
  t += "        (address: \"[::]:443\", tls: true),\n";
  t += "    ],\n";
  t += "    tls: (\n";
  t += "        state_dir: \"/var/lib/keldo\",\n";
  t += "        // El staging de Let's Encrypt NO da certificados de verdad, y es a\n";
  t += "        // propósito: el límite de producción (5 fallas por hora) se gasta en\n";
  t += "        // una tarde de pruebas. Cuando todo ande, cambialo por:\n";
  t += std::string("        //   \"") + keldo_core::modelo::kAcmeProduccion + "\"\n";
  t += std::string("        acme_directory: \"") + keldo_core::modelo::kAcmeStaging + "\",\n";
  t += "        email: None,\n";
  t += "        renew_days: 30,\n";
  t += "    ),\n";
  t += "    logs: [\n";
  t += "        (name: \"accesos\", file: \"/var/log/keldo/accesos.json\", ip: Truncated),\n";
  t += "    ],\n";
  t += "    sites: [\n";
  t += "        (\n";
  t += std::string("            names: [\"") + kDominioEjemplo + "\", \"www." + kDominioEjemplo + "\"],\n";
  t += "            log: Some(\"accesos\"),\n";
  t += "            routes: [\n";
  t += "                // El orden es el que se escribe: la primera ruta que contesta, gana.\n";
  // This route stands before the one without a match because, as the sample itself says, the first
  // route that answers wins.
  t += "                (match: (path: [\"/api/*\"]), strip_prefix: Some(\"/api\"), actions: [\n";
  t += "                    Proxy(to: [\"127.0.0.1:8080\"]),\n";
  t += "                ]),\n";
  t += "                (actions: [\n";
  t += "                    Encode(with: [Zstd, Gzip]),\n";
  t += "                    Files(root: \"/srv/www\", try: [\"{path}\", \"{path}/\", \"/index.html\"]),\n";
  t += "                ]),\n";
  t += "            ],\n";
  t += "        ),\n";
  t += "    ],\n";
  t += "    // Rutas reusables. Por ejemplo, para cerrarle la puerta a rastreadores\n";
  t += "    // (es una decisión tuya, no un default):\n";
  t += "    //   snippets: { \"robots\": [\n";
  t += "    //       (match: (header: [(\"User-Agent\", \"*GPTBot*\"), (\"User-Agent\", \"*CCBot*\")]),\n";
  t += "    //        actions: [Respond(status: 403)]),\n";
  t += "    //   ] },\n";
  t += "    // y en el sitio: (actions: [Use(snippet: \"robots\")]),\n";
  t += ")\n";
  return t;
}

// The early check and the exclusive open give the same message for an existing path, so the caller
// sees one answer whichever of them notices it.
base::Resultado<void, std::string> escribir_ejemplo(const Init& cmd, std::ostream& out) {
  const std::string ya_existe = cmd.out.string() + " ya existe: no lo piso";
  struct stat st;
  // lstat looks at the link itself, so a dangling symbolic link also counts as existing. If lstat
  // fails for another reason, such as a missing directory, the open below fails too and supplies
  // the error text.
  if (::lstat(cmd.out.c_str(), &st) == 0) return base::fallo(ya_existe);
  // O_EXCL closes the gap between the check above and the creation: a file that appears in
  // between is never overwritten.
  base::Descriptor fd(::open(cmd.out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valido()) {
    // errno has to be read before any other call can change it. EEXIST here means the path
    // appeared after the lstat.
    if (errno == EEXIST) return base::fallo(ya_existe);
    return base::fallo(std::string(std::strerror(errno)));
  }
  if (!base::escribir_todo(fd.get(), texto_ejemplo())) return base::fallo(std::string(std::strerror(errno)));
  out << "escrito " << cmd.out.string() << " — revisalo y probalo con `keldo check --config " << cmd.out.string()
      << "`\n";
  return {};
}

}  // namespace keldo
