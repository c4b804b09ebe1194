// keldo's command line: the parsed record of every command and its arguments. Defaults are
// filled in by the parser, so a field that is not optional always holds a value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/resultado.hpp"
#include "foreign_cli/analizar.hpp"
#include "foreign_cli/comando.hpp"

namespace keldo {

using Ruta = std::filesystem::path;

// The configuration file that every command reads unless told otherwise.
inline constexpr const char* kArchivoConfig = "keldo.conf";
inline constexpr const char* kConfigPorDefecto = "/etc/keldo/keldo.conf";
inline constexpr const char* kControlPorDefecto = "/run/keldo/control.sock";

// Where the tree commands act: a local store, a running server's control socket, or both.
struct Destino {
  std::optional<Ruta> store;
  std::optional<Ruta> control;
};

struct Serve { Ruta config; Ruta control; std::optional<std::string> user; bool no_acme = false; };
struct Check { Ruta config; };
struct Explain {
  std::string url;
  Ruta config;
  bool live = false;
  Ruta control;
  std::vector<std::string> headers;
};
struct Import {
  struct Caddyfile { Ruta file; std::optional<Ruta> out; };
  std::variant<Caddyfile> command;
};
struct Init { Ruta out; };
struct Keygen { Ruta out; };
struct Publish {
  Ruta dir;
  std::string tree;
  Ruta key;
  Destino destino;
  std::string note;
  std::vector<std::string> immutables;
  bool no_compress = false;
};
struct History { std::string tree; Destino destino; };
struct Rollback { std::string tree; Destino destino; };
struct Replicate { Ruta from; std::string tree; Ruta config; };
struct Gc { Ruta store; std::uint64_t keep = 10; };
// Socket addresses are kept as written ("192.0.2.1:80", "[::1]:80"); the parser has checked them.
struct Diff {
  Ruta log;
  std::string a;
  std::string b;
  std::string scheme;
  std::uint64_t max = 1000;
  std::optional<std::string> host;
};
struct Bench {
  std::string target;
  std::string host;
  std::string path;
  std::uint64_t conns = 64;
  std::uint64_t secs = 10;
  bool tls = false;
  bool h2 = false;
  bool json = false;
};
struct BanList { Ruta file; bool nft = false; std::string table; };
struct Log {
  struct Stats { Ruta file; };
  struct Tail { Ruta file; std::uint64_t n = 20; };
  struct Export { Ruta file; };
  std::variant<Stats, Tail, Export> command;
};
struct Ctl {
  enum class Orden { Status, Reload };
  Orden command;
  Ruta control;
};
struct Kv {
  std::optional<Ruta> dir;
  Ruta config;
  std::string module;
  std::string prefix;
  bool csv = false;
};

using Cmd = std::variant<Serve, Check, Explain, Import, Init, Keygen, Publish, History, Rollback, Replicate, Gc,
                         Diff, Bench, BanList, Log, Ctl, Kv>;

struct Cli {
  Cmd command;
};

// The whole definition, finished (help and version added).
foreign_cli::Comando definicion();

// Parses the process arguments, program path first.
base::Resultado<Cli, foreign_cli::ErrorUso> analizar(const std::vector<std::string>& argv);

}  // namespace keldo
