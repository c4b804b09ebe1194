// Where a folder lies, as the walk and the restore decide whether the media folder is apart.
#pragma once

#include <filesystem>

namespace pelmo_espejo {

// Whether `ruta` lies at or below `raiz`, compared component by component.
bool dentro_de(const std::filesystem::path& ruta, const std::filesystem::path& raiz);

}  // namespace pelmo_espejo
