# The Debian package of the tool: `make package` runs CPack's DEB generator
# on the release tree. It holds what the install rules place, under /usr
# (bin/sfx, the stubs in share/<project>/, the manual page), and what Debian
# asks of every package, added to the staged tree by package_extras.cmake:
# the README, the copyright file and a changelog in
# /usr/share/doc/ombrex-sfx/, and the manual page compressed. Those stay out
# of `make install`, which has no use for them.
#
# The runtime dependencies (libc, libstdc++, zlib, libdeflate) come from
# dpkg-shlibdeps, so they follow whatever the tool links.
set(SFX_PACKAGE_VERSION ${PROJECT_VERSION})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrex-sfx)
set(CPACK_PACKAGE_VERSION ${SFX_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # ombrex-sfx_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "Ombrex Self-Extractor maintainers <maintainers@users.noreply.c-seed-796b8d95.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The synopsis, then the long description (CPack indents it).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "builds and unpacks self-extracting ZIP archives for Windows
sfx builds a self-extracting .exe for 32-bit Windows from a folder or a
zip file: a small stub program that asks where to unpack, shows its
progress and extracts the archive appended to it. On Linux the same tool
lists, tests and extracts such files with the stub's own engine, so what
it reports is what the stub will do.

The stubs (the i386 product and its x86_64 twin) are installed in
/usr/share/${PROJECT_NAME}/, where sfx finds them.")

# Handed to package_extras.cmake through CPackConfig.cmake.
set(CPACK_SFX_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_SFX_DOC_DIR share/doc/${CPACK_PACKAGE_NAME})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_extras.cmake)

include(CPack)
