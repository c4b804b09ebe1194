// The source bounded in depth before gumbo reads it. gumbo checks the scope of the stack of open
// elements at nearly every start tag, walking the whole stack: markup nested N deep costs N² (100,000
// unclosed `div`s took most of a minute). Browsers nest no deeper than 512 and attach what comes
// deeper as siblings; closing the innermost element before a start tag that would pass the depth
// gives gumbo that same tree, with a stack that never passes it.
#pragma once

#include <cstddef>
#include <string>

namespace foreign_html {

// `fuente` unchanged when no start tag would stand deeper than `maxima`; otherwise with an end
// tag of the innermost open element written before each start tag that would. The depth is
// followed by a light reading of the tags (comments, raw text elements, void elements and the
// usual implied ends), never by a second parse, in one pass over the text.
std::string acotar_profundidad(std::string fuente, std::size_t maxima);

}  // namespace foreign_html
