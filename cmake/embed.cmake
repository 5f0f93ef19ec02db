# Files embedded into the program at build time, as a generated C++ source.
#
#   ambrelle_embed(OUTPUT <generated.cpp> FUNCTION <qualified::name>
#                  FILES <name>=<path> ...)
#
# generates
#
#   std::optional<std::string_view> qualified::name(std::string_view name);
#
# which returns the bytes of the file embedded under `name`. The source is
# regenerated when one of the files changes. Callers declare the function
# themselves.
set(AMBRELLE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_generate.cmake)

function(ambrelle_embed)
  cmake_parse_arguments(arg "" "OUTPUT;FUNCTION" "FILES" ${ARGN})
  set(paths)
  foreach(entry IN LISTS arg_FILES)
    string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
    list(APPEND paths "${path}")
  endforeach()
  string(REPLACE ";" "|" files "${arg_FILES}")
  add_custom_command(
    OUTPUT ${arg_OUTPUT}
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${arg_OUTPUT}" "-DFUNCTION=${arg_FUNCTION}" "-DFILES=${files}"
            -P ${AMBRELLE_EMBED_SCRIPT}
    DEPENDS ${paths} ${AMBRELLE_EMBED_SCRIPT}
    COMMENT "Embedding ${arg_FUNCTION}"
    VERBATIM)
endfunction()
