// The small pure helpers the projection shares: entry addresses, tag slugs, fingerprints,
// word counts, the head fragment of an entry page, template errors as defects, the forms'
// texts, the blocks scan, listing and sitemap orders, the drafts filter, and the conversion of
// front-matter values into template values.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "foreign_feed/escribir.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_core/mensaje.hpp"
#include "pelmo_core/modelo.hpp"
#include "pelmo_plantilla/error.hpp"
#include "pelmo_plantilla/valor.hpp"
#include "pelmo_proyectar/fechas.hpp"

namespace pelmo_proyectar {

namespace modelo = pelmo_core::modelo;

// Prefix of the language, then the type's route with "{slug}" replaced by the version's slug;
// nothing when the entry has no version in that language.
std::optional<std::string> url_de(const modelo::Sitio& sitio, const modelo::Tipo& tipo,
                                  const modelo::Entrada& entrada, std::string_view idioma);

// The address of a tag's page: prefix, then the type's `tag_route` with "{tag}" replaced by the
// tag's slug; nothing when the type has no `tag_route`.
std::optional<std::string> url_de_etiqueta(const modelo::Sitio& sitio, const modelo::Tipo& tipo,
                                           std::string_view idioma, std::string_view etiqueta);

// `texto` with every `marca` replaced by `por`.
std::string reemplazar_todo(std::string_view texto, std::string_view marca, std::string_view por);

// The field's value in the language (base-language fallback) when it is a string.
const std::string* texto_en(const modelo::Entrada& entrada, std::string_view idioma, std::string_view campo,
                            const modelo::Sitio& sitio);
// Empty, or only ASCII white space.
bool solo_blancos(std::string_view texto);

// Lower-cased ASCII letters and digits, common Latin accents folded, any other run as one "-",
// no leading or trailing "-".
std::string slug_etiqueta(std::string_view etiqueta);

// The first 10 lowercase hex digits of the BLAKE3 digest.
std::string hash8(base::VistaBytes bytes);
// The same over a file, read in pieces; nothing when it cannot be read.
std::optional<std::string> hash8_archivo(const std::filesystem::path& ruta);

// Runs of non-white-space once every tag counts as a space.
std::uint64_t palabras(std::string_view html);

// JSON-LD script element and Open Graph lines of an entry page.
std::string cabeza(const modelo::Sitio& sitio, const modelo::Tipo& tipo, const modelo::Entrada& entrada,
                   std::string_view idioma, std::optional<std::uint64_t> segundos);

// A template error as an error defect of "templates/<name>.html".
pelmo_core::Defecto de_plantilla(const pelmo_plantilla::Error& error);

// {"mail":{"body":…,"subject":…},"version":1} in the language.
std::string textos_formularios(std::string_view idioma);

// Whether `p` holds for some blocks field value that a version itself carries.
bool usa_bloques(const pelmo_core::carpeta::Proyecto& proyecto,
                 const std::function<bool(const modelo::Valor&)>& p);

// A header value as the date readers take it.
fechas::ValorCabecera cabecera(const modelo::Valor* valor);
// Seconds of the entry's `date` in the base language.
std::optional<std::uint64_t> segundos_de(const modelo::Entrada& entrada, const modelo::Sitio& sitio);

// Listing orders: dated types newest first (undated last, ties by key); others by key.
// `orden_de_instantes` is the first half of the dated order, given the two instants.
std::strong_ordering orden_de_instantes(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b);
std::strong_ordering orden_fechado(const modelo::Entrada& a, const modelo::Entrada& b, const modelo::Sitio& sitio);
std::strong_ordering orden_por_clave(const modelo::Entrada& a, const modelo::Entrada& b);
std::strong_ordering orden_de_urls(const foreign_feed::escribir::UrlSitemap& a,
                                   const foreign_feed::escribir::UrlSitemap& b);

// The drafts filter: a published entry lacking a required or a reviewed translation.
bool es_defecto_de_publicacion(const pelmo_core::Defecto& defecto);

// A front-matter value as a template value.
pelmo_plantilla::Valor valor(const modelo::Valor& v);

// The string elements of an array value, in order; empty for anything else.
std::vector<std::string> textos_de(const modelo::Valor* valor);

// JSON string literal of a text (quotes included).
std::string json_texto(std::string_view texto);

}  // namespace pelmo_proyectar
