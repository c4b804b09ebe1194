// A mirror site: a folder of finished pages, style sheets, scripts and media that is the site
// itself. Its files are what a walk of the folder finds, each under its route ("/blog/post.html",
// names read as UTF-8); names beginning with "." or "_" and the site file "pelmo.toml" belong
// to no mirror at any depth. Nothing here keeps state: every call walks the folder anew.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_core/mensaje.hpp"
#include "pelmo_proyectar/proyectar.hpp"

namespace pelmo_espejo {

// A walked file: its route and its path on disk.
using Entrada = std::pair<std::string, std::filesystem::path>;

// Appends the files below `carpeta` under `prefijo` ("" for the root): names in byte order,
// a folder's files where the folder sorts, links followed only where their target stays inside
// `carpeta` (a link's file is listed under its target's real path). Never fails: what cannot
// be listed or read gives nothing, and a link back to a folder the walk is inside is not entered.
void caminar(const std::filesystem::path& carpeta, std::string_view prefijo, std::vector<Entrada>& lista);

// The pages (routes ending exactly in ".html" or ".htm"), in walk order.
std::vector<Entrada> paginas(const std::filesystem::path& raiz);
// Every file of the root, then those of `medios` under "/media" when it is a folder outside
// the root.
std::vector<Entrada> archivos(const std::filesystem::path& raiz, const std::optional<std::filesystem::path>& medios);
// The file that serves `ruta` (a folder's "index.html"); none for a route that leaves the
// root (also through a link), names an excluded entry or finds no regular file.
std::optional<std::filesystem::path> archivo_de(const std::filesystem::path& raiz, std::string_view ruta);
// The route as users see it: ".../index.html" shown as ".../".
std::string ruta_bonita(std::string_view ruta);
// The page's `<title>` text, trimmed and with a few common entities decoded; none when absent,
// empty, unreadable or not UTF-8.
std::optional<std::string> titulo_de(const std::filesystem::path& pagina);
// The route a decoded reference path names from the page at `ruta`; none when it climbs above
// the root.
std::optional<std::string> resolver(std::string_view ruta, std::string_view camino);

// A new page at the address typed (1 to 6 pieces of a-z, 0-9, "-", "_", not starting with "_"),
// made as a copy of the page at `origen` with its links kept working and its title replaced when
// given: written exclusively as the folder's "index.html". Answers the new route ("/a/b/").
base::Resultado<std::string, pelmo_core::Mensaje> nueva_pagina(const std::filesystem::path& raiz,
                                                                std::string_view origen, std::string_view direccion,
                                                                std::optional<std::string_view> titulo);

// What `build`, `preview` and `publish` make of a mirror: each walked file as it is, carried by
// reference (opened once here, so an unreadable file fails now), then "/pelmo-forms.json" in the
// language `idioma` when the mirror has "/pelmo-forms.js" without it, then the root's
// "_redirects". The error is the first unreadable file's path and the system's text.
base::Resultado<pelmo_proyectar::Salida, std::string> salida(const std::filesystem::path& raiz,
                                                             const std::optional<std::filesystem::path>& medios,
                                                             std::string_view idioma);

// The references of each page by its file's path, in document order, as `dom::referencias::ir`
// reads them.
using Referencias = std::map<std::string, std::vector<std::string>, std::less<>>;

// Whether the lint looks a reference up in the mirror's folder: once trimmed, it is not empty
// and is neither a fragment, a bare query, protocol-relative nor an address with a scheme. What
// it does not look up may be left out of a page's references, as may a repeated one.
bool referencia_local(std::string_view ref);

// The references of the mirror's pages that lead to no file of the mirror: one warning
// "pelmo-def-broken-ref" per page and distinct path, pages in walk order. A page found in
// `leidas` (read by whoever just wrote it) is not read again. Never fails.
std::vector<pelmo_core::Defecto> lint(const std::filesystem::path& raiz, const Referencias& leidas = {});

}  // namespace pelmo_espejo
