// The one translation unit that holds the compiled parts of Asio and Beast for the whole
// program (they are built with *_SEPARATE_COMPILATION everywhere else).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
