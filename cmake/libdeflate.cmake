# libdeflate, the tool's deflate encoder, as the target SfxLibdeflate.
#
# The 64-bit Linux builds use Debian's libdeflate-dev. The builds for which
# Debian has no library (the 32-bit host build; the Windows tool) compile
# the same version from Debian's source package, which scripts/setup-deps
# fetches into .deps/ (it is never kept in the repository). One version
# everywhere is what makes every build of the tool write the same bytes.
set(SFX_LIBDEFLATE_VERSION 1.14)
set(SFX_LIBDEFLATE_SOURCE_DIR "${CMAKE_SOURCE_DIR}/.deps/libdeflate-${SFX_LIBDEFLATE_VERSION}"
    CACHE PATH "libdeflate's source, for builds without Debian's library")
option(SFX_LIBDEFLATE_FROM_SOURCE "Compile libdeflate from SFX_LIBDEFLATE_SOURCE_DIR" OFF)

if(SFX_LIBDEFLATE_FROM_SOURCE)
  if(NOT EXISTS "${SFX_LIBDEFLATE_SOURCE_DIR}/lib/deflate_compress.c")
    message(FATAL_ERROR "libdeflate's source is not in ${SFX_LIBDEFLATE_SOURCE_DIR}: "
                        "run scripts/setup-deps")
  endif()
  # Only what compression needs: the encoder, its allocator, the CPU probe.
  set(sources lib/deflate_compress.c lib/utils.c)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86_64|AMD64)$")
    list(APPEND sources lib/x86/cpu_features.c)
  endif()
  list(TRANSFORM sources PREPEND "${SFX_LIBDEFLATE_SOURCE_DIR}/")
  add_library(SfxLibdeflate STATIC ${sources})
  target_include_directories(SfxLibdeflate SYSTEM PUBLIC "${SFX_LIBDEFLATE_SOURCE_DIR}")
  target_compile_options(SfxLibdeflate PRIVATE -w) # its own code: not ours to warn about
  set_target_properties(SfxLibdeflate PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
else()
  find_path(SFX_LIBDEFLATE_INCLUDE libdeflate.h REQUIRED)
  find_library(SFX_LIBDEFLATE_LIBRARY deflate REQUIRED)
  add_library(SfxLibdeflate INTERFACE)
  target_include_directories(SfxLibdeflate INTERFACE "${SFX_LIBDEFLATE_INCLUDE}")
  target_link_libraries(SfxLibdeflate INTERFACE "${SFX_LIBDEFLATE_LIBRARY}")
endif()
