# gf_embed_files(OUT_SOURCE var DIR dir NAMESPACE ns [EXCLUDE subdir...])
# Compiles every file under dir (minus the EXCLUDE folders, relative to dir)
# into a generated C++ source that defines ns::kFiles and ns::kFileCount, a
# table of http::File: path (relative, with forward slashes), content
# type, bytes and entity tag. The file list is taken again whenever a file is
# added or removed under dir (CONFIGURE_DEPENDS), and the source is rewritten
# whenever one of them changes. Sets var to the generated source's path.
function(gf_embed_files)
  cmake_parse_arguments(E "" "OUT_SOURCE;DIR;NAMESPACE" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE all RELATIVE ${E_DIR} CONFIGURE_DEPENDS ${E_DIR}/*)
  set(names "")
  set(deps "")
  foreach(f IN LISTS all)
    set(skip OFF)
    foreach(x IN LISTS E_EXCLUDE)
      string(FIND "${f}" "${x}/" at)
      if(at EQUAL 0)
        set(skip ON)
      endif()
    endforeach()
    if(NOT skip)
      list(APPEND names ${f})
      list(APPEND deps ${E_DIR}/${f})
    endif()
  endforeach()
  list(SORT names)
  string(REPLACE "::" "_" stem "${E_NAMESPACE}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${stem}_files.cc)
  string(REPLACE ";" "," list "${names}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${E_DIR} -DOUT=${out} "-DFILES=${list}" -DNAMESPACE=${E_NAMESPACE}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${deps} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Embedding the files of ${E_DIR}"
    VERBATIM)
  set(${E_OUT_SOURCE} ${out} PARENT_SCOPE)
endfunction()
