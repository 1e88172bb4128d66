# liblzma, the tool's LZMA encoder (`--method lzma`), as the target
# SfxLiblzma.
#
# The 64-bit Linux build uses Debian's liblzma-dev. sfx.exe compiles the
# same version from Debian's source package, which scripts/setup-deps
# fetches into .deps/ (it is never kept in the repository): only the files
# the raw LZMA1 encoder needs, with cmake/liblzma/config.h in place of
# running its configure script. The same version on both sides is what
# makes both tools write the same LZMA streams.
set(SFX_XZ_VERSION 5.4.1)
set(SFX_XZ_SOURCE_DIR "${CMAKE_SOURCE_DIR}/.deps/xz-utils-${SFX_XZ_VERSION}"
    CACHE PATH "xz-utils' source, for builds without Debian's liblzma")
option(SFX_LIBLZMA_FROM_SOURCE "Compile liblzma from SFX_XZ_SOURCE_DIR" OFF)

if(SFX_LIBLZMA_FROM_SOURCE)
  set(liblzma "${SFX_XZ_SOURCE_DIR}/src/liblzma")
  if(NOT EXISTS "${liblzma}/lzma/lzma_encoder.c")
    message(FATAL_ERROR "xz-utils' source is not in ${SFX_XZ_SOURCE_DIR}: run scripts/setup-deps")
  endif()
  set(sources
      common/common.c common/filter_common.c common/filter_encoder.c
      common/filter_buffer_encoder.c
      lz/lz_encoder.c lz/lz_encoder_mf.c
      lzma/lzma_encoder.c lzma/lzma_encoder_presets.c lzma/lzma_encoder_optimum_fast.c
      lzma/lzma_encoder_optimum_normal.c lzma/fastpos_table.c
      rangecoder/price_table.c
      check/crc32_table.c) # the match finders hash with CRC-32's table
  list(TRANSFORM sources PREPEND "${liblzma}/")
  add_library(SfxLiblzma STATIC ${sources})
  target_include_directories(SfxLiblzma SYSTEM PUBLIC "${liblzma}/api")
  target_include_directories(SfxLiblzma PRIVATE
    "${CMAKE_SOURCE_DIR}/cmake/liblzma" "${SFX_XZ_SOURCE_DIR}/src/common" "${liblzma}/common"
    "${liblzma}/lz" "${liblzma}/lzma" "${liblzma}/rangecoder" "${liblzma}/check"
    "${liblzma}/simple" "${liblzma}/delta") # headers that filter_encoder.c includes
  # A static library: lzma.h must not ask for a DLL's imports.
  target_compile_definitions(SfxLiblzma PUBLIC LZMA_API_STATIC PRIVATE HAVE_CONFIG_H)
  target_compile_options(SfxLiblzma PRIVATE -w -O2) # its own code: not ours to warn about
  set_target_properties(SfxLiblzma PROPERTIES C_STANDARD 99)
else()
  find_package(LibLZMA REQUIRED)
  add_library(SfxLiblzma INTERFACE)
  target_link_libraries(SfxLiblzma INTERFACE LibLZMA::LibLZMA)
endif()
