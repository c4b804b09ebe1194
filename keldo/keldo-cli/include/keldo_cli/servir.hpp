// `keldo serve`: reads and validates the configuration, binds every listener, prints them,
// drops to `--user` when asked, opens the control socket, starts the ACME renewal task (unless
// `--no-acme` or no TLS listener), then reloads on SIGHUP and stops on
// SIGTERM or SIGINT after letting open connections drain. Success after an orderly stop.
#pragma once

#include <string>

#include "base/resultado.hpp"
#include "keldo_cli/cli.hpp"

namespace keldo {

base::Resultado<void, std::string> servir(const Serve& cmd);

}  // namespace keldo
