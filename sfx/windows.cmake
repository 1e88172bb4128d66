# out/sfx.exe: the same tool for Windows (x86_64), linked statically so that
# it runs from a bare folder, with the product stub (out/sfxstub32.exe,
# from the win32 preset, which `make` builds first) as a resource, so one
# file is all a Windows user needs. `sfx extract` and `sfx test` run the
# stub's own code on the real Win32 calls: its sources are compiled in once
# more, with platform/win32_stub_shim.h in front, which turns its message
# boxes and dialogs into the tool's console output.
# Included from sfx/CMakeLists.txt for the win64 preset.

# libdeflate compiled from Debian's source (scripts/setup-deps puts it in
# .deps/): Debian has no mingw build of it, and the same version as the
# Linux tool's is what makes sfx.exe write the same bytes as out/sfx.
set(SFX_LIBDEFLATE_FROM_SOURCE ON)
include(${CMAKE_SOURCE_DIR}/cmake/libdeflate.cmake)
# liblzma likewise, the encoder of `--method lzma`.
set(SFX_LIBLZMA_FROM_SOURCE ON)
include(${CMAKE_SOURCE_DIR}/cmake/liblzma.cmake)

# zlib from Debian's mingw package (libz-mingw-w64-dev); CLI11 is header-only
# and the host's copy serves, seen through a folder that holds nothing else.
find_path(SFX_MINGW_ZLIB_INCLUDE zlib.h REQUIRED)
find_library(SFX_MINGW_ZLIB NAMES libz.a REQUIRED)
set(SFX_CLI11_DIR ${CMAKE_BINARY_DIR}/cli11)
file(MAKE_DIRECTORY ${SFX_CLI11_DIR})
file(CREATE_LINK /usr/include/CLI ${SFX_CLI11_DIR}/CLI SYMBOLIC)

# The stub's sources as stub/CMakeLists.txt lists them for the host build.
file(GLOB SFX_TOOL_STUB_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/stub/startup/*.cpp ${CMAKE_SOURCE_DIR}/stub/extract/*.cpp
     ${CMAKE_SOURCE_DIR}/stub/inflate/*.cpp ${CMAKE_SOURCE_DIR}/stub/lzma/*.cpp
     ${CMAKE_SOURCE_DIR}/stub/crypto/*.cpp
     ${CMAKE_SOURCE_DIR}/stub/ui/*.cpp)
list(REMOVE_ITEM SFX_TOOL_STUB_SOURCES ${CMAKE_SOURCE_DIR}/stub/startup/entry.cpp
     ${CMAKE_SOURCE_DIR}/stub/startup/crt.cpp)
set(SFX_TOOL_RESOURCES ${CMAKE_BINARY_DIR}/gen/sfx_resources.cpp) # made for the stub
set_source_files_properties(${SFX_TOOL_STUB_SOURCES} PROPERTIES
  COMPILE_OPTIONS "-include;${CMAKE_CURRENT_SOURCE_DIR}/platform/win32_stub_shim.h")
set_source_files_properties(${SFX_TOOL_RESOURCES} PROPERTIES GENERATED TRUE)

set(SFX_EMBEDDED_STUB ${SFX_OUT_DIR}/sfxstub32.exe)
set(SFX_TOOL_RC_OBJECT "")
if(EXISTS ${SFX_EMBEDDED_STUB})
  file(WRITE ${CMAKE_BINARY_DIR}/gen/sfx_tool.rc "SFXSTUB RCDATA \"${SFX_EMBEDDED_STUB}\"\n")
  set(SFX_TOOL_RC_OBJECT ${CMAKE_BINARY_DIR}/gen/sfx_tool_rc.o)
  add_custom_command(
    OUTPUT ${SFX_TOOL_RC_OBJECT}
    COMMAND ${CMAKE_RC_COMPILER} -i ${CMAKE_BINARY_DIR}/gen/sfx_tool.rc -o ${SFX_TOOL_RC_OBJECT}
    DEPENDS ${SFX_EMBEDDED_STUB} ${CMAKE_BINARY_DIR}/gen/sfx_tool.rc
    COMMENT "Embedding the product stub in sfx.exe")
  set_source_files_properties(${SFX_TOOL_RC_OBJECT} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
else()
  message(WARNING "${SFX_EMBEDDED_STUB} is missing (build the win32 preset first): "
                  "sfx.exe will need --stub")
endif()

add_executable(sfx
  cli/main.cpp cli/build_cmd.cpp cli/info_cmd.cpp cli/extract_cmd.cpp cli/list_cmd.cpp
  cli/password_option.cpp cli/progress.cpp cli/extract_host.cpp cli/extract_answers.cpp
  cli/extract_progress.cpp
  span/span_layout.cpp span/span_disks.cpp span/span_build.cpp span/span_run.cpp
  builder/builder.cpp builder/folder_input.cpp builder/streamed_build.cpp
  builder/deflate_encoder.cpp builder/lzma_encoder.cpp builder/zip_crypt.cpp builder/exclude.cpp
  image/pe_image.cpp image/pe_resources.cpp image/branding.cpp image/sfx_file.cpp
  walk/stub_walk.cpp
  zip/zip_read.cpp zip/zip_check.cpp zip/zip_lzma.cpp zip/zip_names.cpp zip/zip_write.cpp zip/stub_names.cpp
  platform/bytes.cpp platform/codepage.cpp platform/codepage_win32.cpp
  platform/system_win32.cpp platform/win32_run.cpp
  ${SFX_TOOL_STUB_SOURCES} ${SFX_TOOL_RESOURCES} ${SFX_TOOL_RC_OBJECT})
target_include_directories(sfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/stub
                                       ${CMAKE_SOURCE_DIR}/host ${SFX_CLI11_DIR}
                                       ${SFX_MINGW_ZLIB_INCLUDE})
# mingw's own printf (%zu, %llu on every Windows), localtime_r
target_compile_definitions(sfx PRIVATE __USE_MINGW_ANSI_STDIO=1 _POSIX_THREAD_SAFE_FUNCTIONS
                                       SFX_TOOL_VERSION="${PROJECT_VERSION}"
                                       SFX_VERSION="${PROJECT_VERSION}" SFX_HAVE_LIBLZMA
                                       $<$<BOOL:${SFX_TOOL_RC_OBJECT}>:SFX_EMBEDDED_STUB>)
target_compile_options(sfx PRIVATE -O2)
target_link_options(sfx PRIVATE -static -s)
target_link_libraries(sfx PRIVATE SfxLibdeflate SfxLiblzma ${SFX_MINGW_ZLIB} user32 gdi32 advapi32 shell32 bcrypt)
add_dependencies(sfx sfxstub64) # which makes the resources file
set_target_properties(sfx PROPERTIES OUTPUT_NAME sfx SUFFIX .exe)
add_custom_command(TARGET sfx POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:sfx> ${SFX_OUT_DIR}/sfx.exe
  COMMENT "Copying sfx.exe to ${SFX_OUT_DIR}")
