#include "pelmo_panel/medios.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <span>
#include <system_error>

#include "base/descriptor.hpp"
#include "foreign_exif/limpiar.hpp"
#include "pelmo_core/validar.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/subida.hpp"

namespace pelmo_panel::medios {

namespace {

Respuesta error_so(int numero) { return html(500, forma::esc(std::system_category().message(numero))); }

// The pieces, in order, in a new hidden file of the folder. The site reader skips dot names, so a write cut
// short (a full disk) never shows up under a media name, nor in a publish; on failure the file
// is removed. Gives the file's name, or the error number.
base::Resultado<std::string, int> temporal(int carpeta, std::span<const base::VistaBytes> piezas) {
  static std::atomic<std::uint64_t> serie{0};
  for (int intento = 0; intento < 1000; ++intento) {
    const std::string nombre = ".subida-" + std::to_string(::getpid()) + "-" + std::to_string(serie++);
    base::Descriptor f(::openat(carpeta, nombre.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!f.valido()) {
      if (errno == EEXIST) continue;
      return base::fallo(errno);
    }
    errno = 0;
    const bool escrito = std::ranges::all_of(
        piezas, [&](base::VistaBytes pieza) { return base::escribir_todo(f.get(), base::como_texto(pieza)); });
    const int cerrado = escrito ? ::close(f.soltar()) : 0;
    if (!escrito || cerrado != 0) {
      const int numero = errno != 0 ? errno : EIO;
      ::unlinkat(carpeta, nombre.c_str(), 0);
      return base::fallo(numero);
    }
    return nombre;
  }
  return base::fallo(EEXIST);
}

}  // namespace

std::map<std::string, std::uint64_t, std::less<>> usos_de_medios(const pelmo_core::carpeta::Proyecto& proyecto) {
  std::map<std::string, std::uint64_t, std::less<>> usos;
  for (const auto& entrada : proyecto.entradas)
    for (const auto& [idioma, version] : entrada.versiones) {
      for (auto& nombre : pelmo_core::validar::medios_nombrados(version.cuerpo)) ++usos[std::move(nombre)];
      for (const auto& [campo, valor] : version.campos)
        if (const auto* texto = valor.como<std::string>()) {
          const std::string_view nombre = pelmo_core::nombre_de_medio(*texto);
          if (proyecto.medios.contains(nombre)) ++usos[std::string(nombre)];
        }
    }
  return usos;
}

Respuesta medios(Panel& panel, const Pedido& p, const std::optional<std::string>& error) {
  const auto leido = panel.proyecto();
  if (!leido) return html(500, "");
  const auto& proyecto = leido->proyecto;
  const auto usos = usos_de_medios(proyecto);
  const std::string prefijo = forma::esc(proyecto.sitio.medios());
  std::string c = "<h1>" + forma::esc(p.t("pelmo-media")) + "</h1>";
  if (error) c += "<p class=error>" + forma::esc(*error) + "</p>";
  c += "<form method=post action=\"/_/media\" enctype=multipart/form-data>" + csrf_campo(p.sesion->second.csrf) +
       "<input type=file name=file aria-label=\"" + forma::esc(p.t("pelmo-media-file")) + "\"> <button>" +
       forma::esc(p.t("pelmo-upload")) + "</button></form><table>";
  for (const auto& [nombre, archivo] : proyecto.medios) {
    const auto it = usos.find(nombre);
    const std::uint64_t n = it == usos.end() ? 0 : it->second;
    c += "<tr><td><a href=\"" + prefijo + "/" + forma::esc(nombre) + "\">" + forma::esc(nombre) + "</a></td><td>" +
         forma::esc(p.tn("pelmo-in-use", n)) + "</td></tr>";
  }
  c += "</table>";
  return html(200, marco(p, p.t("pelmo-media"), c));
}

Respuesta subida_mal(Panel& panel, const Pedido& p, const std::string& mensaje) {
  if (p.consulta.contains("json")) return json_r(400, {{"error", mensaje}});
  return medios(panel, p, mensaje);
}

Respuesta subir(Panel& panel, const Pedido& p) {
  const auto partes = p.multiparte();
  if (!partes || !partes->archivo || partes->archivo->nombre.empty()) return subida_mal(panel, p, p.t("pelmo-bad-key"));
  const auto nombre = forma::nombre_de_medio(partes->archivo->nombre);
  if (!nombre) {
    const auto seguro = forma::nombre_seguro(partes->archivo->nombre);
    if (!seguro || seguro->find('.') == std::string::npos) return subida_mal(panel, p, p.t("pelmo-bad-key"));
    return subida_mal(panel, p, p.ta("pelmo-upload-type", {{"ext", seguro->substr(seguro->rfind('.') + 1)}}));
  }

  // An upload read as it arrived is in a file already, cleaned on the way unless its kind
  // needed it whole; otherwise the bytes are cleaned here and written out below.
  const Subida* subida = p.subida.get();
  if (subida && subida->limpieza() == Subida::Limpieza::Danada) return subida_mal(panel, p, p.t("pelmo-upload-broken"));
  base::VistaBytes enviados = partes->archivo->bytes;
  if (subida && subida->error() == 0 && subida->limpieza() == Subida::Limpieza::Pendiente) {
    const auto b = subida->bytes();
    if (!b) return error_so(b.error());
    enviados = *b;
  }
  foreign_exif::limpiar::Limpieza limpieza{foreign_exif::limpiar::Estado::NoManejado, {}, {}};
  if (!subida || subida->limpieza() == Subida::Limpieza::Pendiente) {
    limpieza = foreign_exif::limpiar::limpiar(enviados);
    if (limpieza.estado == foreign_exif::limpiar::Estado::Danado) return subida_mal(panel, p, p.t("pelmo-upload-broken"));
  }

  const auto leido = panel.proyecto();
  if (!leido) return html(500, "");
  const auto& sitio = leido->proyecto.sitio;
  // A mirror's `media_path` may climb out of its root, and approved proposals can change the
  // site file: the panel writes nowhere but below the site folder.
  const auto carpeta = sitio.carpeta_medios(panel.config.fuente);
  const auto fuera = [&] { return subida_mal(panel, p, p.ta("pelmo-media-outside", {{"path", carpeta.string()}})); };
  if (!debajo_de(panel.config.fuente, carpeta)) return fuera();
  std::error_code ignorado;
  std::filesystem::create_directories(carpeta, ignorado);
  if (!debajo_de(panel.config.fuente, carpeta)) return fuera();
  const base::Descriptor dir(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valido()) return error_so(errno);
  if (subida && subida->error() != 0) return error_so(subida->error());

  // The cleaned file read as it arrived is linked as it is; other bytes are written whole
  // first (a media folder on another file system gets a copy). Then the file is linked to the
  // first free name: a name only ever appears with all its bytes, and a link never replaces
  // what is there.
  const bool enlazar_subida = subida && subida->limpieza() == Subida::Limpieza::Hecha && subida->enlazable(dir.get());
  if (subida && subida->limpieza() == Subida::Limpieza::Hecha && !enlazar_subida) {
    const auto b = subida->bytes();
    if (!b) return error_so(b.error());
    enviados = *b;
  }
  const std::span<const base::VistaBytes> piezas = limpieza.estado == foreign_exif::limpiar::Estado::Limpio
                                                      ? std::span<const base::VistaBytes>(limpieza.piezas)
                                                      : std::span<const base::VistaBytes>(&enviados, 1);
  std::optional<std::string> temp;
  if (!enlazar_subida) {
    auto t = temporal(dir.get(), piezas);
    if (!t) return error_so(t.error());
    temp = std::move(*t);
  }
  const auto enlazar = [&](const std::string& candidato) {
    if (enlazar_subida) return subida->enlazar(dir.get(), candidato);
    return ::linkat(dir.get(), temp->c_str(), dir.get(), candidato.c_str(), 0) == 0 ? 0 : errno;
  };
  const auto punto = nombre->rfind('.');
  const std::string tallo = nombre->substr(0, punto), extension = nombre->substr(punto);
  std::optional<std::string> final;
  int numero = 0;
  {
    const std::lock_guard cerrojo(panel.escritura);
    for (int n = 1; n <= 999 && !final && numero == 0; ++n) {
      std::string candidato = n == 1 ? *nombre : tallo + "-" + std::to_string(n) + extension;
      if (const int e = enlazar(candidato); e == 0)
        final = std::move(candidato);
      else if (e != EEXIST)
        numero = e;
    }
  }
  if (temp) ::unlinkat(dir.get(), temp->c_str(), 0);
  if (numero != 0) return error_so(numero);
  if (!final) return subida_mal(panel, p, p.t("pelmo-exists"));
  if (p.consulta.contains("json")) return json_r(200, {{"path", sitio.medios() + "/" + *final}});
  return ir_hecho("/_/media", "uploaded", *final);
}

}  // namespace pelmo_panel::medios
