/*
 * Turns a fixed table of keys and label ids into a JSON object of texts in the requested language,
 * which the blocks editor's page carries under "t".
 */
#include <array>
#include <utility>

#include "pelmo_panel/editor.hpp"

namespace pelmo_panel::editor {

namespace {

// The size is written out: a new row needs it raised, or the build fails, while a size larger than
// the rows would leave blank pairs that rotulos adds under an empty key.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kRotulos = {{
    {"blocks", "pelmo-ed-blocks"},
    {"add", "pelmo-ed-add"},
    {"addItem", "pelmo-ed-add-item"},
    {"up", "pelmo-edit-up"},
    {"down", "pelmo-edit-down"},
    {"duplicate", "pelmo-edit-duplicate"},
    {"remove", "pelmo-edit-remove"},
    {"save", "pelmo-edit-save"},
    {"saving", "pelmo-edit-saving"},
    {"saved", "pelmo-edit-saved"},
    {"conflict", "pelmo-edit-conflict"},
    {"failed", "pelmo-edit-failed"},
    {"preview", "pelmo-preview"},
    {"upload", "pelmo-upload"},
    {"defects", "pelmo-ed-defects"},
    {"empty", "pelmo-ed-empty"},
    {"contrast", "pelmo-ed-contrast"},
    {"base", "pelmo-ed-base"},
    {"ok", "pelmo-ed-reads"},
    {"bad", "pelmo-ed-not-reads"},
    {"back", "pelmo-edit-back"},
}};

}  // namespace

nlohmann::json rotulos(std::string_view idioma) {
  nlohmann::json r = nlohmann::json::object();
  for (const auto& [clave, id] : kRotulos) r[std::string(clave)] = lokia_localize::t_en(idioma, id);
  return r;
}

}  // namespace pelmo_panel::editor
