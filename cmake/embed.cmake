# zarn_embed(OUTPUT name1 file1 [name2 file2 ...])
# Generates OUTPUT defining `extern const std::string_view zarn::assets::<name>`
# with the exact bytes of each file; regenerated whenever a file changes.
function(zarn_embed output)
    set(args ${ARGN})
    set(depends)
    set(pairs)
    while(args)
        list(POP_FRONT args name file)
        list(APPEND depends ${file})
        list(APPEND pairs "${name}=${file}")
    endwhile()
    string(REPLACE ";" "|" pairs_arg "${pairs}")
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} "-DPAIRS=${pairs_arg}"
                -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_generate.cmake
        DEPENDS ${depends} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_generate.cmake
        COMMENT "Embedding page assets"
        VERBATIM)
endfunction()
