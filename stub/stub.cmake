# The Windows stub program: out/sfxstub32.exe (i686, the product) or
# out/sfxstub64.exe (x86_64, the twin that runs under Wine here).
#
# No C runtime: the entry point is SfxEntry, the few memory routines that the
# compiler may emit live in startup/crt.cpp, and the only static imports are
# KERNEL32, USER32, GDI32 and ADVAPI32 (SHELL32 is loaded at run time). The
# image also carries an export directory that exports nothing, named
# "PE32E.SFX" (resources/export.S), and one icon group (tools/make_icon.py).
# resources/stub.ld keeps the image to two sections in 512 bytes of headers;
# tools/trim_stub.py then drops the zero-filled tail of the last one.
# Included from stub/CMakeLists.txt for the Windows presets.

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(SFX_STUB_NAME sfxstub32)
  set(SFX_ENTRY_SYMBOL _SfxEntry) # cdecl names carry a leading underscore
  set(SFX_TOOL_PREFIX i686-w64-mingw32-)
  # Windows 95 and NT 4.0 load nothing that asks for a newer subsystem.
  set(SFX_SUBSYSTEM_FLAGS -Wl,--major-subsystem-version,4 -Wl,--minor-subsystem-version,0
                          -Wl,--major-os-version,4 -Wl,--minor-os-version,0)
  # The link map tells tests/tools/check_i386_code.py where the code ends
  # and the read-only data begins within the one section that holds both.
  set(SFX_MAP_FLAGS -Wl,-Map,${CMAKE_CURRENT_BINARY_DIR}/sfxstub32.map)
  # Smaller code: no frame pointer (x86_64 has none by default), the 4-byte
  # stack alignment that Win32 itself keeps instead of 16, and arguments
  # pushed rather than stored into a reserved area. GCC's stack probes are
  # only correct with that area, so they go too; no frame may then reach a
  # page, or it could step over the stack's guard page: the frame-size error
  # holds that, and variable-length arrays are refused.
  # -march=i386: the program must start on every processor the Windows
  # versions it admits run on (386, 486, Pentium, K6); GCC's i686 default
  # would use cmov and other Pentium Pro instructions.
  # -malign-data=abi: data only as aligned as the ABI asks; GCC would put
  # every array of 32 bytes and more (texts among them) on a 32-byte line.
  set(SFX_ARCH_FLAGS -march=i386 -malign-data=abi -fomit-frame-pointer
                     -mpreferred-stack-boundary=2 -mno-accumulate-outgoing-args -mno-stack-arg-probe
                     -Werror=frame-larger-than=4000 -Werror=vla)
else()
  set(SFX_STUB_NAME sfxstub64)
  set(SFX_ENTRY_SYMBOL SfxEntry)
  set(SFX_TOOL_PREFIX x86_64-w64-mingw32-)
  set(SFX_SUBSYSTEM_FLAGS "")
  set(SFX_ARCH_FLAGS "")
  set(SFX_MAP_FLAGS "")
endif()

# The icon and the resource object; windres runs directly, which keeps the
# RC language machinery out of the build.
add_custom_command(
  OUTPUT ${SFX_GEN_DIR}/sfxstub.ico
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make_icon.py ${SFX_GEN_DIR}/sfxstub.ico
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_icon.py
  COMMENT "Drawing the stub's icon")
add_custom_command(
  OUTPUT ${SFX_GEN_DIR}/stub_rc.o
  COMMAND ${CMAKE_RC_COMPILER} -I ${SFX_GEN_DIR} -I ${CMAKE_CURRENT_SOURCE_DIR}/resources -i ${CMAKE_CURRENT_SOURCE_DIR}/resources/stub.rc
          -o ${SFX_GEN_DIR}/stub_rc.o
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/stub.rc ${CMAKE_CURRENT_SOURCE_DIR}/resources/stub.manifest
          ${SFX_GEN_DIR}/sfxstub.ico
  COMMENT "Compiling the stub's resources")
add_custom_command(
  OUTPUT ${SFX_GEN_DIR}/export.o
  COMMAND ${CMAKE_C_COMPILER} -c ${CMAKE_CURRENT_SOURCE_DIR}/resources/export.S
          -o ${SFX_GEN_DIR}/export.o
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/export.S
  COMMENT "Assembling the export directory")
set_source_files_properties(${SFX_GEN_DIR}/stub_rc.o ${SFX_GEN_DIR}/export.o
                            PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
# The generated resources hold only constants, and the stub finds its texts
# without the table of offsets that the tests read: each constant in a
# section of its own lets --gc-sections drop that table.
set_source_files_properties(${SFX_GEN_DIR}/sfx_resources.cpp PROPERTIES COMPILE_OPTIONS -fdata-sections)

# No -fdata-sections: mingw GCC then puts zero-filled globals into .data$
# sections that take room in the file instead of .bss. No
# -ffunction-sections either: the assembler pads every section to 4 bytes,
# which cost 224 bytes over the stub's functions, and --gc-sections found
# nothing to drop inside the objects that it does not drop whole anyway.
# -fno-tree-loop-distribute-patterns: the byte loops of MemCopy/MemFill and
# of crt.cpp must stay loops, not become calls to memcpy/memset (themselves).
# -Oz (GCC 12), smaller than -Os at some cost in speed, wherever speed does
# not count: start-up, the dialogs, paths and names, the walk over the
# records. The per-byte code (inflate, LZMA, the ciphers and hashes, the
# byte stream with its CRC-32) keeps -Os.
file(GLOB SFX_COLD_SOURCES startup/*.cpp ui/*.cpp extract/*.cpp)
list(REMOVE_ITEM SFX_COLD_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/extract/stream.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/extract/crypt.cpp)
set_source_files_properties(${SFX_COLD_SOURCES} PROPERTIES COMPILE_OPTIONS -Oz)
# -flto: the whole stub is compiled as one unit at link time, where GCC
# inlines functions called once across files and passes arguments of
# functions it can see all callers of in registers; 512 bytes smaller. Each
# function keeps the -Os or -Oz of its file. The code is generated at the
# link, so the link repeats the flags that shape it: the processor, the
# stack rules with their frame-size error, and the byte loops.
set(SFX_CODE_FLAGS
  -Os -flto -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-stack-protector -fno-tree-loop-distribute-patterns -fno-ident
  ${SFX_ARCH_FLAGS})

# One stub program from SOURCES: the same flags, link and trimming for the
# product and for the measuring build below.
function(add_sfx_stub name map_flags)
  add_executable(${name} WIN32 ${ARGN} ${SFX_GEN_DIR}/sfx_resources.cpp
    ${SFX_GEN_DIR}/stub_rc.o ${SFX_GEN_DIR}/export.o)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${SFX_CODE_FLAGS})
  target_link_options(${name} PRIVATE ${SFX_CODE_FLAGS}
    -nostdlib -nostartfiles -mwindows -s
    -Wl,-e,${SFX_ENTRY_SYMBOL}
    -Wl,--gc-sections -Wl,-u,SfxExportDirectory
    -Wl,-T,${CMAKE_CURRENT_SOURCE_DIR}/resources/stub.ld
    -Wl,--disable-dynamicbase -Wl,--disable-reloc-section -Wl,--no-insert-timestamp
    ${SFX_SUBSYSTEM_FLAGS} ${map_flags})
  # libgcc for the 64-bit division and stack-probe helpers that GCC may call.
  target_link_libraries(${name} PRIVATE kernel32 user32 gdi32 advapi32 gcc)
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX
    LINK_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/resources/stub.ld;${CMAKE_SOURCE_DIR}/tools/trim_stub.py")
endfunction()

add_sfx_stub(${SFX_STUB_NAME} "${SFX_MAP_FLAGS}" ${SFX_STUB_SOURCES})
add_custom_command(TARGET ${SFX_STUB_NAME} POST_BUILD
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/trim_stub.py $<TARGET_FILE:${SFX_STUB_NAME}>
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${SFX_STUB_NAME}> ${SFX_OUT_DIR}/
  COMMAND ${Python3_EXECUTABLE} -c
          "import os,sys; print(f'{sys.argv[1]}: {os.path.getsize(sys.argv[1])} bytes')"
          ${SFX_OUT_DIR}/${SFX_STUB_NAME}.exe
  VERBATIM)

# The same i386 stub without the LZMA decoder, to measure what the other
# features take: they are meant to fit 36,864 bytes, the decoder 4,096 more.
# Method 14 is then refused as any unknown method. It is never shipped: it
# stays in this build tree, and tests/tools/check_stub_image.py holds it to
# a limit of its own.
if(SFX_STUB_NAME STREQUAL "sfxstub32")
  set(SFX_NOLZMA_SOURCES ${SFX_STUB_SOURCES})
  list(FILTER SFX_NOLZMA_SOURCES EXCLUDE REGEX "/lzma/[^/]*\\.cpp$")
  add_sfx_stub(sfxstub32_nolzma "" ${SFX_NOLZMA_SOURCES})
  target_compile_definitions(sfxstub32_nolzma PRIVATE SFX_WITHOUT_LZMA)
  add_custom_command(TARGET sfxstub32_nolzma POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/trim_stub.py $<TARGET_FILE:sfxstub32_nolzma>
    VERBATIM)
endif()
