// pelmo's command line: one record per verb with its options, filled by the parser with
// every default, so a field that is not optional always holds a value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/resultado.hpp"
#include "foreign_cli/analizar.hpp"
#include "foreign_cli/comando.hpp"

namespace pelmo {

using Ruta = std::filesystem::path;

struct New {
  Ruta dir;
};
struct Check {
  Ruta dir;
};
struct Build {
  Ruta dir;
  Ruta out;
  bool drafts = false;
};
struct Preview {
  Ruta dir;
  std::string listen;
};
// An empty optional means the option was not given, which differs from one given with an empty
// value. Code must test store and control before using them.
struct Publish {
  Ruta dir;
  std::string tree;
  Ruta key;
  std::optional<Ruta> store;
  std::optional<Ruta> control;
  std::string note;
};
// The initial values also hold for a record built directly in code, without the parser: it waits
// 200 ms, stops at 20000 files and leaves every switch off.
struct Absorb {
  std::string url;
  Ruta dir;
  std::uint64_t wait_ms = 200;
  std::uint64_t max_files = 20000;
  bool env_proxy = false;
  std::optional<std::string> site;
  std::optional<std::string> tree;
  bool render = false;
  std::optional<Ruta> chrome;
  bool as_content = false;
  bool external_assets = false;
};
// Members are initialised in the order they are declared, so code that fills the record by
// position or with designated initialisers depends on this order.
struct Panel {
  Ruta source;
  Ruta users;
  std::string tree;
  std::string listen;
  std::optional<Ruta> store;
  std::optional<Ruta> control;
  std::optional<Ruta> key;
  bool insecure_cookies = false;
  std::optional<std::string> after_publish;
  std::optional<Ruta> forms;
  std::optional<Ruta> orders;
  std::optional<Ruta> accounts;
  std::optional<Ruta> orders_state;
  std::optional<Ruta> access_log;
  std::optional<std::string> translator;
  std::optional<Ruta> history;
  std::optional<Ruta> mail;
  std::optional<Ruta> newsletter;
  std::uint64_t newsletter_daily = 100;
};
// The variant has a single alternative, so the verb is read in the same way as for Server, and
// another one can be added without changing the outer record.
struct User {
  struct Add {
    std::string name;
    std::string role;
    Ruta users;
  };
  std::variant<Add> verbo;
};
struct Server {
  struct Install {
    std::string domain;
    std::optional<std::string> email;
    bool production = false;
    std::optional<std::string> acme_directory;
    std::optional<Ruta> acme_ca_root;
    std::string admin;
    std::optional<Ruta> mail_secrets;
  };
  struct Uninstall {
    bool purge = false;
  };
  // A default-constructed Server holds Install, the first alternative, so holding it does not
  // prove that install was asked for. Asking with std::get for the alternative not held throws.
  std::variant<Install, Uninstall> verbo;
};
struct Import {
  struct JsonBlog {
    Ruta from;
    Ruta into;
  };
  std::variant<JsonBlog> verbo;
};
struct Backup {
  Ruta source;
  Ruta file;
  std::optional<Ruta> users;
  std::optional<Ruta> store;
  std::optional<std::string> tree;
  std::optional<Ruta> forms;
  std::optional<Ruta> orders;
  std::optional<Ruta> orders_state;
  std::optional<Ruta> history;
  std::optional<Ruta> key;
};
// Nothing in the record ties dir to check, so dir must be tested before use in either mode.
struct Restore {
  Ruta file;
  std::optional<Ruta> dir;
  bool check = false;
};

using Cmd = std::variant<New, Check, Build, Preview, Publish, Absorb, Panel, User, Server, Import, Backup, Restore>;

// A default Cli holds New with an empty folder, so cmd means something only once it has been
// filled from a parse. A visitor over cmd must accept every alternative, and a new verb therefore
// fails to compile until it is handled.
struct Cli {
  Cmd cmd;
};

// The definition with the parser's help and version additions, texts still in English.
foreign_cli::Comando definicion();

// Turns a successful parse into the record.
Cli desde(const foreign_cli::Coincidencias& m);

}  // namespace pelmo
