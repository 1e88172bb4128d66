/*
 * export.S -- the stub's export directory: it exports nothing, but carries
 * the module name "PE32E.SFX" (ordinal base 1, no functions, no names).
 * GNU ld makes no export directory from a .def file with an empty EXPORTS
 * list, so the directory is written out here; ld turns a section named
 * .edata into the image's export directory. The build keeps it from
 * --gc-sections with -u SfxExportDirectory.
 */
    .section .edata, "dr"
    .p2align 2
    .globl SfxExportDirectory
SfxExportDirectory:
    .long 0               /* Characteristics */
    .long 0               /* TimeDateStamp */
    .short 0, 0           /* MajorVersion, MinorVersion */
    .rva SfxModuleName    /* Name */
    .long 1               /* Base: ordinals would start at 1 */
    .long 0               /* NumberOfFunctions */
    .long 0               /* NumberOfNames */
    .long 0               /* AddressOfFunctions */
    .long 0               /* AddressOfNames */
    .long 0               /* AddressOfNameOrdinals */
SfxModuleName:
    .asciz "PE32E.SFX"
