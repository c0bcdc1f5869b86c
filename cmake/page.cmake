# zarn_assemble_page(OUTPUT MANIFEST)
# Assembles the page that MANIFEST lists into OUTPUT at build time; rebuilt whenever the
# manifest or a piece changes, and reconfigured when the manifest does, so that a piece it
# adds is a dependency from then on.
include(${CMAKE_CURRENT_LIST_DIR}/page_manifest.cmake)

function(zarn_assemble_page output manifest)
    zarn_read_page_manifest(${manifest} pieces)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest})
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DOUTPUT=${output}
                -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/page_assemble.cmake
        DEPENDS ${manifest} ${pieces} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/page_assemble.cmake
                ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/page_manifest.cmake
        COMMENT "Assembling the admin page"
        VERBATIM)
endfunction()
