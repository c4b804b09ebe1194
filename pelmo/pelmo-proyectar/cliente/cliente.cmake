# The pages' building blocks: blocks, theme stylesheet and the browser files of cliente/,
# embedded as constant text.
target_link_libraries(pelmo-proyectar PUBLIC pelmo-core PRIVATE foreign-html)
include(${CMAKE_SOURCE_DIR}/cmake/incorporar.cmake)
set(archivos_cliente pelmo-bloques.css pelmo-tema.css pelmo-forms.js pelmo-tienda.js pelmo-cuentas.js pelmo-boletin.js)
list(TRANSFORM archivos_cliente PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
incorporar(pelmo-proyectar FUNCION incorporados ESPACIO pelmo_proyectar::cliente CABECERA cliente/incorporados.hpp
           TIPO Incorporado CLAVE NAME ARCHIVOS ${archivos_cliente})
if(TARGET pelmo-proyectar_tests)
  target_link_libraries(pelmo-proyectar_tests PRIVATE foreign-html)
  target_compile_definitions(pelmo-proyectar_tests PRIVATE
    CLIENTE_DIR="${CMAKE_CURRENT_LIST_DIR}" NPM_CLIENTE_DIR="${CMAKE_BINARY_DIR}/npm-cliente")
endif()
