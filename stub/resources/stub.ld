/*
 * stub.ld -- section layout of the stub program (both mingw targets).
 *
 * Every section costs up to one file-alignment unit (512 bytes) of padding,
 * so the image has few: the code; the read-only data; the import tables
 * with the initialised data; the zero-filled data (no room in the file); the
 * resources. GNU ld finds the export and import directories by their output
 * sections' names and takes each section's start as the directory, so the
 * read-only data section is called .edata and begins with the export
 * directory (export.S), and the data section is called .idata and begins
 * with the import descriptors. The export directory's recorded size is then
 * the whole section, which the loader accepts: nothing is exported, so
 * nothing can be taken for a forwarder. KEEP holds the directory against
 * --gc-sections.
 */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }
  .edata BLOCK(__section_alignment__) :
  {
    KEEP(*(.edata))
    *(.rdata)
    *(SORT(.rdata$*))
  }
  .idata BLOCK(__section_alignment__) :
  {
    /* The import tables, in the order the loader expects. */
    KEEP(SORT(*)(.idata$2))
    KEEP(SORT(*)(.idata$3))
    LONG(0); LONG(0); LONG(0); LONG(0); LONG(0);
    KEEP(SORT(*)(.idata$4))
    __IAT_start__ = .;
    KEEP(SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP(SORT(*)(.idata$6))
    KEEP(SORT(*)(.idata$7))
    *(.data)
    *(.data2)
    *(SORT(.data$*))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(COMMON)
  }
  .rsrc BLOCK(__section_alignment__) :
  {
    KEEP(*(.rsrc))
    KEEP(*(SORT(.rsrc$*)))
  }
  /DISCARD/ :
  {
    *(.debug$S) *(.debug$T) *(.debug$F) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*)
    *(.comment) *(.eh_frame*)
  }
}
