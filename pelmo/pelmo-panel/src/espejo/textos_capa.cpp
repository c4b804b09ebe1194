/*
 * Supplies the editing script with its texts in one language. A fixed table pairs the key the
 * script reads with the id of a message, and `textos` turns the table into a JSON object. Messages
 * with a count keep their placeholder, because the number is known only in the browser.
 */
#include <array>

#include "lokia_localize/localize.hpp"
#include "pelmo_panel/guardar_espejo.hpp"

namespace pelmo_panel::guardar_espejo {

namespace {

// One text: `clave` is the key in the JSON object and `id` the message looked up. Both are views
// of string literals, so they stay valid for the whole run.
struct Fila {
  std::string_view clave, id;
  bool contado;  // the text keeps "{n}" for the script to fill in
};

// The size must follow the rows. One row too many does not compile, while a size larger than the
// rows leaves blank entries that `textos` would also look up. Keys must differ, since a repeated
// one overwrites the earlier text.
constexpr std::array<Fila, 56> kTextos = {{
    {"save", "pelmo-edit-save", false},
    {"saving", "pelmo-edit-saving", false},
    {"saved", "pelmo-edit-saved", false},
    {"discard", "pelmo-edit-discard", false},
    {"hint", "pelmo-edit-hint", false},
    {"changes", "pelmo-edit-changes", true},
    {"link", "pelmo-edit-link", false},
    {"image", "pelmo-edit-image", false},
    {"uploading", "pelmo-edit-uploading", false},
    {"uploaded", "pelmo-edit-uploaded", false},
    {"failed", "pelmo-edit-failed", false},
    {"conflict", "pelmo-edit-conflict", false},
    {"back", "pelmo-edit-back", false},
    {"images", "pelmo-edit-images", false},
    {"parent", "pelmo-edit-parent", false},
    {"child", "pelmo-edit-child", false},
    {"duplicate", "pelmo-edit-duplicate", false},
    {"up", "pelmo-edit-up", false},
    {"down", "pelmo-edit-down", false},
    {"remove", "pelmo-edit-remove", false},
    {"bold", "pelmo-fmt-bold", false},
    {"italic", "pelmo-fmt-italic", false},
    {"linkPrompt", "pelmo-fmt-link-prompt", false},
    {"ul", "pelmo-fmt-ul", false},
    {"ol", "pelmo-fmt-ol", false},
    {"h2", "pelmo-fmt-h2", false},
    {"h3", "pelmo-fmt-h3", false},
    {"para", "pelmo-fmt-para", false},
    {"quote", "pelmo-fmt-quote", false},
    {"colors", "pelmo-fmt-colors", false},
    {"clear", "pelmo-fmt-clear", false},
    {"notBlock", "pelmo-fmt-not-block", false},
    {"palette", "pelmo-palette", false},
    {"paletteApply", "pelmo-palette-apply", false},
    {"paletteSaveFirst", "pelmo-palette-save-first", false},
    {"paletteApplied", "pelmo-palette-applied", true},
    {"fonts", "pelmo-fonts", false},
    {"fontsTitles", "pelmo-fonts-titles", false},
    {"fontsText", "pelmo-fonts-text", false},
    {"fontsOther", "pelmo-fonts-other", false},
    {"fontsLocal", "pelmo-fonts-local", false},
    {"fontsFromGoogle", "pelmo-fonts-from-google", false},
    {"fontsSystem", "pelmo-fonts-system", false},
    {"fontsMissing", "pelmo-fonts-missing", false},
    {"fontsApply", "pelmo-fonts-apply", false},
    {"fontsApplied", "pelmo-fonts-applied", true},
    {"fontsFetch", "pelmo-fonts-fetch", false},
    {"fontsGoogleLeft", "pelmo-fonts-google-left", true},
    {"fontsGoogleNone", "pelmo-fonts-google-none", false},
    {"fontsFetched", "pelmo-fonts-fetched", true},
    {"fontsNotFound", "pelmo-fonts-not-found", true},
    {"contrastOk", "pelmo-contrast-ok", false},
    {"contrastBad", "pelmo-contrast-bad", true},
    {"contrastUnmeasured", "pelmo-contrast-unmeasured", true},
    {"contrastShow", "pelmo-contrast-show", false},
    {"publishNow", "pelmo-edit-publish-now", false},
}};

}  // namespace

// `editar_espejo` adds "paletteUse" to this object itself, because that text takes a page and a
// site instead of a count.
nlohmann::json textos(std::string_view idioma) {
  nlohmann::json r = nlohmann::json::object();
  // Passing "{n}" as the value of `n` puts the placeholder back: a message like "{n} changes"
  // comes out unchanged, ready for the script.
  for (const auto& f : kTextos)
    r[std::string(f.clave)] =
        f.contado ? lokia_localize::t_args_en(idioma, f.id, {{"n", "{n}"}}) : lokia_localize::t_en(idioma, f.id);
  return r;
}

}  // namespace pelmo_panel::guardar_espejo
