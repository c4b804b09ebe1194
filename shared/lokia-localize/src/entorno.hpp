// The user's preferred locale from the environment: the first entry of LANGUAGE (split at
// ":"), else LC_ALL, LC_MESSAGES, LANG, the first that is set, not empty and valid UTF-8.
// The encoding and modifier go and "_" becomes "-": "en_US.UTF-8" gives "en-US".
#pragma once

#include <optional>
#include <string>

namespace lokia_localize {

std::optional<std::string> locale_del_sistema();

}  // namespace lokia_localize
