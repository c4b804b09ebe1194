// `pelmo absorb URL DIR`: a live site copied as a mirror site folder, its report, and the
// site block for keldo that serves it; with `--as-content`, a WordPress site read into a
// content site, its report, and the folder read back and validated.
#pragma once

#include "base/resultado.hpp"
#include "pelmo_absorber/absorber.hpp"
#include "pelmo_cli/cli.hpp"

namespace pelmo {

// The source site's platform and the assets of other domains, as report lines.
void plataforma(const pelmo_absorber::Informe& informe, bool renderizado);
// The old addresses written to `_redirects`, and those without a page of their own.
void viejas(const pelmo_absorber::Informe& informe);

base::Resultado<void, std::string> absorber(const Absorb& v);

}  // namespace pelmo
