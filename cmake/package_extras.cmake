# Run by CPack on the staged tree of the Debian package, after the install
# rules and before the .deb is made (CPACK_PRE_BUILD_SCRIPTS in
# package.cmake). Adds the documents Debian asks of every package and
# compresses the manual page, with gzip -9n: no name or time in the header,
# so that two builds of one tree give the same package.
file(GLOB_RECURSE staged_pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*.1")
if(NOT staged_pages)
  message(FATAL_ERROR "no manual page in the staged tree ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
list(GET staged_pages 0 page)
string(REGEX REPLACE "/share/man/.*" "" usr "${page}")

function(compress file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

foreach(page IN LISTS staged_pages)
  compress("${page}")
endforeach()

set(doc "${usr}/${CPACK_SFX_DOC_DIR}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_SFX_SOURCE_DIR}/README.md" "${doc}/README.md")
file(COPY_FILE "${CPACK_SFX_SOURCE_DIR}/cmake/debian/copyright" "${doc}/copyright")
configure_file("${CPACK_SFX_SOURCE_DIR}/cmake/debian/changelog.in" "${doc}/changelog" @ONLY)
compress("${doc}/changelog")
