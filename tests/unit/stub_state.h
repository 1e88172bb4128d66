/*
 * stub_state.h -- the process-wide state that start-up prepares, set up for
 * code that runs the stub's code without running start-up itself (unit tests,
 * fuzzers). Free of GoogleTest, so fuzzers can include it.
 */
#ifndef SFX_TEST_STUB_STATE_H
#define SFX_TEST_STUB_STATE_H

#include "crypto/aes.h"
#include "extract/created.h"
#include "extract/names.h"
#include "extract/stream.h"
#include "extract/zip_records.h"
#include "inflate/inflate.h"
#include "startup/abort.h"
#include "startup/catalogue.h"
#include "startup/startup.h"
#include "startup/state.h"

/* Set again for every test: other suites of the same program point these
   globals at buffers of their own. The catalogue is decoded once. */
inline void PrepareStubState()
{
    BuildCrcTable();
    BuildAesTables();
    AssembleSignatures();
    static u8 window[SLIDE_WINDOW_ALLOC], block[IO_BLOCK_RESERVE], staging[IO_BLOCK_RESERVE];
    static char message[MESSAGE_BUFFER_SIZE];
    SlideWindow = window;
    InputCursor.block = block;
    OutputBuffer.staging = staging;
    MessageBuffer = message;
    if (!MessageCatalogue) {
        if (ARM_STARTUP_ABORT_POINT() == 0)
            DecodeCatalogue();
        AbortPoint.level = ABORT_LEVEL_NONE;
    }
    ReleaseInflateTables();               /* each user starts without the engine's tables */
    MemFill(&Created, 0, sizeof Created); /* nothing made by an earlier test's run */
    FolderIsUtf8 = 0;                     /* no --temp folder made under a UTF-8 TEMP */
    FilesKept = 0;
}

#endif
