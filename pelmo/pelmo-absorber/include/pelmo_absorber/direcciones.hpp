// Where an absorbed address lives in the copy: the path the server will serve it at, the file
// that holds it below the copy's root, and whether a download is a page or a style sheet.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foreign_url/url.hpp"

namespace pelmo_absorber {

// The served path: extensionless pages become folders, a query becomes "-q" and 8 hex digits
// of its BLAKE3 (before the extension; "index-q….html" for a folder), long segments shortened.
// An escape that could not be a byte of a file name as it is (a control character, "/" or
// "\\") has its "%" escaped in turn: the file's name holds the escape as text, and the link,
// decoded once by the server, names that same file.
std::string servida(const foreign_url::Url& url, bool pagina);

// The file of a local address below `raiz`; none when a decoded segment would leave the root
// (".." or any other segment starting with ".", such as ".git") or holds a NUL.
std::optional<std::filesystem::path> archivo_de(const std::filesystem::path& raiz, std::string_view local);

bool es_html(std::string_view tipo);
bool es_css(std::string_view tipo, const foreign_url::Url& url);

}  // namespace pelmo_absorber
