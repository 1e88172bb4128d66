/*
 * host_code_page.h -- the host layer standing in for a Windows set to one
 * ANSI code page, for the commands that run the stub's code on Linux.
 */
#ifndef SFX_TOOL_HOST_CODE_PAGE_H
#define SFX_TOOL_HOST_CODE_PAGE_H

/* From now on the stub's code sees `codePage` as the system's (double-byte
   characters step as there), and the ANSI names it creates or finds become
   UTF-8 file names on the host and back; a name with bytes that mean
   nothing in the code page names no file. */
void UseHostCodePage(unsigned codePage);

#endif
