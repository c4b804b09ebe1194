# Which private headers of a sibling folder each folder of src/ may include (cmake/carpetas.cmake).
# The blocks and theme editors find the entry, its language and the role rules as the entry editor does.
set(permitidas_editor entradas)
