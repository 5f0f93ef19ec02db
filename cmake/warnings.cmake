# Warnings every target of the project gets; the libraries we include are
# marked as system headers so their warnings stay theirs.
add_library(ambrelle_warnings INTERFACE)
target_compile_options(ambrelle_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wimplicit-fallthrough -Wno-missing-field-initializers)
if(AMBRELLE_WERROR)
  target_compile_options(ambrelle_warnings INTERFACE -Werror)
endif()
