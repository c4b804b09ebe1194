// `ban-list`: the server's ban file as it stands, or, with `--nft`, the element commands that
// load the bans still in force into the firewall sets "ban4" and "ban6" of a table, for root to
// pipe into `nft -f -`.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "keldo_cli/cli.hpp"

namespace keldo {

// For each line "ADDRESS END" whose end (Unix seconds) lies after `ahora`: the address added to
// its set, removed, and added again with the seconds it has left. Adding first makes the
// removal valid whether or not the element was there, which nft's own syntax has no single
// command for; the last line of an address wins. Other lines are skipped.
std::string lista_a_nft(std::string_view texto, std::string_view tabla, std::uint64_t ahora);

// The file must be a regular one (a link to one is followed): a FIFO or a device is refused with
// its system text.
base::Resultado<void, std::string> listar_baneos(const BanList& cmd, std::ostream& out);

}  // namespace keldo
