// Reading a backend's settings from the environment.
#pragma once

#include <optional>
#include <string>

namespace fabel_llm_core {

// The variable's value exactly as set (empty included); nothing when it is unset or its value
// is not valid UTF-8.
std::optional<std::string> variable(const char* nombre);

}  // namespace fabel_llm_core
