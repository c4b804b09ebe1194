# A component laid out by concern, one folder per concern under src/: which private headers each
# folder may include. A folder always sees its own headers, the files at the top of src/ (the
# component's core) and the public ones; anything else it needs from a sibling is listed in the
# component's own list, a file that sets `permitidas_<folder>` for each folder that needs one, so
# a new dependency between concerns is a visible decision.
#
# Included: carpetas(<test> <list file>) registers the ctest test that checks the calling
# component's src/ against that list. Run with -P (SRC and PERMITIDAS arrive as -D definitions),
# it fails naming every private include across folders that the list does not allow.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(CARPETAS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
  function(carpetas prueba permitidas)
    add_test(NAME ${prueba} COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_CURRENT_SOURCE_DIR}/src
                                    -DPERMITIDAS=${permitidas} -P ${CARPETAS_SCRIPT})
  endfunction()
  return()
endif()

cmake_minimum_required(VERSION 3.25)
include(${PERMITIDAS})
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
