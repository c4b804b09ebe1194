cmake_minimum_required(VERSION 3.25)
# Which private headers each folder of src/ may include, checked by ctest. A folder always sees
# its own headers and the public ones (include/keldo_red/); anything else it needs from a sibling
# is listed here, so a new dependency between concerns is a visible decision.
# The server start binds the HTTP/3 endpoint of listeners marked http3, and marks each loop thread
# for the upstream runtime, so that exchanges run on the loop of the connection that starts them.
set(permitidas_http "quic;proxy")
set(permitidas_archivos "")
set(permitidas_registro "")
set(permitidas_topes "")
set(permitidas_ja4 http)
set(permitidas_tls http ja4)
set(permitidas_quic_hola "")
# The HTTP/3 endpoint drives the listener face, wake-ups and request bodies of http/.
set(permitidas_quic "http;quic_hola;tls")
# The proxy pulls request bodies and drives upgraded client streams; FastCGI shares the proxy's runtime.
set(permitidas_proxy "http")
set(permitidas_fastcgi "http;proxy")
# The outbound proxy connects, forwards and tunnels with the reverse proxy's pieces.
set(permitidas_salida "proxy")

file(GLOB carpetas LIST_DIRECTORIES true ${SRC}/*)
set(faltas "")
foreach(carpeta ${carpetas})
  if(NOT IS_DIRECTORY ${carpeta})
    continue()
  endif()
  get_filename_component(nombre ${carpeta} NAME)
  file(GLOB_RECURSE archivos ${carpeta}/*.cpp ${carpeta}/*.hpp)
  foreach(archivo ${archivos})
    file(STRINGS ${archivo} lineas REGEX "^#include \"[a-z_]+/")
    foreach(linea ${lineas})
      string(REGEX MATCH "\"([a-z_]+)/" _ "${linea}")
      set(otra ${CMAKE_MATCH_1})
      if(IS_DIRECTORY ${SRC}/${otra} AND NOT otra STREQUAL nombre
         AND NOT otra IN_LIST permitidas_${nombre})
        string(APPEND faltas "${archivo}: ${linea}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faltas)
  message(FATAL_ERROR "private headers of another folder:\n${faltas}")
endif()
