// Where a folder lies, as the walk and the restore decide whether the media folder is apart.
#pragma once

#include <filesystem>
#include <optional>

namespace pelmo_espejo {

// Whether `ruta` lies at or below `raiz`, compared component by component.
bool dentro_de(const std::filesystem::path& ruta, const std::filesystem::path& raiz);

// Whether the media folder `medios` counts apart from the mirror root: given, outside the root
// as written, and a folder reached without leaving the site folder that holds it.
bool medios_aparte(const std::filesystem::path& raiz, const std::optional<std::filesystem::path>& medios);

}  // namespace pelmo_espejo
