/*
 * stub.ld -- section layout of the stub program (both mingw targets).
 *
 * Every section costs up to one file-alignment unit (512 bytes) of padding
 * and a 40-byte header, and the headers must fit in the first 512 bytes
 * with room for the one more section header that `sfx build` adds. So the
 * image has two sections:
 *
 *   .edata  read-only, executable: the export directory, the code and the
 *           read-only data;
 *   .rsrc   writable: the resources, the import tables, the initialised
 *           data and, last, the zero-filled data.
 *
 * GNU ld takes the export and resource directories from the output
 * sections of those names, each starting at its section's start (the
 * recorded sizes are then the whole sections, which the loader accepts:
 * nothing is exported, so nothing can be taken for a forwarder). The import
 * directory is found through the symbols .idata$2 (the descriptors),
 * .idata$4 (their end), .idata$5 and .idata$6 (the address table), which
 * ld reads as RVAs, hence the image base taken off. ld writes the
 * zero-filled data into the file like any other; tools/trim_stub.py cuts
 * those zeros off after the link, and the loader fills them in again.
 * KEEP holds the directories against --gc-sections.
 */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .edata __image_base__ + __section_alignment__ :
  {
    KEEP(*(.edata))
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    *(.rdata)
    *(SORT(.rdata$*))
  }
  .rsrc BLOCK(__section_alignment__) :
  {
    KEEP(*(.rsrc))
    KEEP(*(SORT(.rsrc$*)))
    . = ALIGN(4);
    /* The import tables, in the order the loader expects. */
    ".idata$2" = ABSOLUTE(.) - __image_base__;
    KEEP(SORT(*)(.idata$2))
    KEEP(SORT(*)(.idata$3))
    LONG(0); LONG(0); LONG(0); LONG(0); LONG(0);
    ".idata$4" = ABSOLUTE(.) - __image_base__;
    KEEP(SORT(*)(.idata$4))
    ".idata$5" = ABSOLUTE(.) - __image_base__;
    KEEP(SORT(*)(.idata$5))
    ".idata$6" = ABSOLUTE(.) - __image_base__;
    KEEP(SORT(*)(.idata$6))
    /* Only the libraries' tail members (lib*t.o) hold data the loader
       reads here: the DLL names. Each imported function's member carries
       a 4-byte .idata$7 as well, a reference to its library's head that
       only pulls the head out of the archive at link time; those stay out
       of the image (discarded below). */
    KEEP(*:*t.o(.idata$7))
    *(.data)
    *(.data2)
    *(SORT(.data$*))
    /* Zero-filled: must stay last, see above. */
    *(.bss)
    *(COMMON)
  }
  /DISCARD/ :
  {
    *(.debug$S) *(.debug$T) *(.debug$F) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*)
    *(.comment) *(.eh_frame*) *(.idata$7)
  }
}
