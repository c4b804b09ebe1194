// The one translation unit that holds the compiled parts of Asio and Beast for the whole
// program (they are built with *_SEPARATE_COMPILATION everywhere else).
//
// The reactor compiled here waits for its timers in epoll_wait's timeout, as libev does,
// instead of arming a timerfd: arming one is a system call each time a loop's earliest timer
// changes and again each time one goes off, a costly exit on a virtual machine, and HTTP/3's
// pacing moves a connection's earliest timer after nearly every burst (about 3,300 arms per
// 100 MiB download, a tenth of its processor time). Timers may go off up to a millisecond late
// (epoll_wait counts whole milliseconds). Only this unit's code changes: the reactor's layout
// and every inline part of it are the same with or without the timerfd.
#include <boost/asio/detail/config.hpp>
#undef BOOST_ASIO_HAS_TIMERFD

#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
