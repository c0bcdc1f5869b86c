# Script mode: writes OUTPUT, the page that MANIFEST assembles from its pieces and glue.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/page_manifest.cmake)
set(glue_dir "${OUTPUT}.glue")
file(REMOVE_RECURSE "${glue_dir}")
file(MAKE_DIRECTORY "${glue_dir}")
zarn_read_page_manifest("${MANIFEST}" pieces GLUE_DIR "${glue_dir}" PARTS_VAR parts)
# cmake -E cat copies bytes as they are.
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${parts} OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
file(REMOVE_RECURSE "${glue_dir}")
if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "could not assemble ${OUTPUT}: ${status}")
endif()
