// Whether an HTTP/1.x request head frames its body one way only (RFC 9112 §6.3, §3.2). A head
// that two readers could split differently (a front proxy and this server, say) is refused with
// 400 and the connection closed, before any route sees it, so no body is ever read as a request.
#pragma once

#include "keldo_red/mensaje.hpp"

namespace keldo_red::servir {

// A host and optional port as RFC 9112 §3.2 has them: a bracketed address or a registered name
// (no blank, comma, slash or "@"), and a decimal port up to 65535. The empty text passes.
bool host_valido(std::string_view valor);

// False for: Content-Length with Transfer-Encoding; Content-Length values that differ or are
// not decimal; a Transfer-Encoding whose codings do not end in exactly one "chunked" (empty,
// quoted, "identity", "chunked, chunked"); Transfer-Encoding on HTTP/1.0; on HTTP/1.1, no Host
// field or more than one, or a Host value that is not an authority (`host_valido`).
bool encuadre_unico(const Cabeceras& cabeceras, Version version);

}  // namespace keldo_red::servir
