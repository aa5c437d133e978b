# mirelpad_embed(OUTPUT <file.cpp> SYMBOL <name> INPUT <file>)
# Writes a C++ source that defines `std::string_view mirelpad::embedded::<name>()` holding the input's bytes.
function(mirelpad_embed)
  cmake_parse_arguments(E "" "OUTPUT;SYMBOL;INPUT" "" ${ARGN})
  add_custom_command(
    OUTPUT ${E_OUTPUT}
    COMMAND mirelpad_embed_tool ${E_OUTPUT} ${E_SYMBOL} ${E_INPUT}
    DEPENDS mirelpad_embed_tool ${E_INPUT}
    COMMENT "Embedding ${E_INPUT}"
    VERBATIM)
endfunction()
