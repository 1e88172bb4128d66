/*
 * test_main_dialog.cpp -- the main dialog's meter rules, which Wine shows
 * only roughly: whether Unzip shows the meter at once (end record at or past
 * 512 KiB, or a spanned set) or leaves it to the timer, the meter's start and
 * end positions around every run, and the timer's one-third rule.
 */
#include <gtest/gtest.h>

#include "host_control.h"
#include "stub_state.h"
#include "extract/zip_records.h"
#include "startup/sfx_header.h"
#include "ui/ui.h"

namespace
{

class MainDialogTest : public ::testing::Test
{
  protected:
    HWND dialog = nullptr;

    void SetUp() override
    {
        HostReset();
        PrepareStubState();
        MemFill(&SfxHeader, 0, sizeof SfxHeader);
        dialog = HostNewWindow();
        MainDialog = dialog;
        PasswordNeeded = 0;
        AutoMode = 0;
        MeterShown = 0;
        MeterTimer = 0;
        RunActive = 0;
        BytesDone = 0;
        ArchiveFile = HFILE_ERROR; /* the run fails at once: the meter rules are what counts */
    }

    void TearDown() override
    {
        MainDialog = nullptr;
        MemFill(&SfxHeader, 0, sizeof SfxHeader);
        MeterShown = 0;
        MeterTimer = 0;
        HostReset();
    }

    /* The meter messages sent to control 201, as (message, wParam). */
    std::vector<std::pair<UINT, WPARAM>> MeterMessages() const
    {
        std::vector<std::pair<UINT, WPARAM>> sent;
        HWND meter = GetDlgItem(dialog, IDC_METER);
        for (const HostSentMessage &m : HostSentMessages())
            if (m.window == meter && m.message >= MTR_SETRANGE && m.message <= MTR_GETPOS)
                sent.push_back({m.message, m.wParam});
        return sent;
    }
};

TEST_F(MainDialogTest, UnzipShowsTheMeterAtOnceForLargeOrSpannedArchives)
{
    struct Case {
        u32 endRecordOffset, flags;
        int shownAtOnce;
    } cases[] = {
        {0x7FFFF, 0, 0},
        {0x80000, 0, 1},
        {0x12345678, 0, 1},
        {0, SFXF_SPANNED, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.endRecordOffset);
        HostReset();
        dialog = HostNewWindow();
        MainDialog = dialog;
        SfxHeader.endRecordOffset = c.endRecordOffset;
        SfxHeader.flags = c.flags;
        SetDlgItemTextA(dialog, IDC_FOLDER_FIELD, "C:\\out");
        MainDlgProc(dialog, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(MeterShown, c.shownAtOnce);
        /* Position 0 of range 100 before the run, 100 after it. */
        std::vector<std::pair<UINT, WPARAM>> expected = {
            {MTR_SETPOS, 0}, {MTR_SETRANGE, 100}, {MTR_SETPOS, 100}};
        EXPECT_EQ(MeterMessages(), expected);
        EXPECT_EQ(MeterTimer, 0u); /* stopped after the run */
    }
}

TEST_F(MainDialogTest, TimerShowsTheMeterOnlyWhileLessThanAThirdIsDone)
{
    struct Case {
        const char *name;
        WPARAM timer;
        int runActive;
        u32 bytesDone;
        int shown;
    } cases[] = {
        {"a slow run", METER_TIMER_ID, 1, 32, 1},
        {"a third done", METER_TIMER_ID, 1, 33, 0},
        {"no run", METER_TIMER_ID, 0, 0, 0},
        {"another timer", METER_TIMER_ID + 1, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SfxHeader.totalSize = 100;
        MeterShown = 0;
        MeterTimer = METER_TIMER_ID;
        RunActive = c.runActive;
        BytesDone = c.bytesDone;
        EXPECT_EQ(MainDlgProc(dialog, WM_TIMER, c.timer, 0), FALSE);
        EXPECT_EQ(MeterShown, c.shown);
        /* Our own timer is spent by its first tick, whatever it decides. */
        EXPECT_EQ(MeterTimer, c.timer == METER_TIMER_ID ? 0u : (UINT_PTR)METER_TIMER_ID);
    }
}

} // namespace
