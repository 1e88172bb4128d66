/*
 * test_prompts.cpp -- the password dialog (driven through the host layer's
 * dialog handler) and the message pump's table: which messages reach their
 * windows, which keep the hourglass up, and which become the abort question.
 */
#include <gtest/gtest.h>

#include <string>

#include "extract_fixture.h"
#include "host_control.h"
#include "stub_state.h"
#include "ui/ui.h"

namespace
{

const UINT AskAbortStyle = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2; /* 0x124 */

class PromptTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        HostReset();
        PrepareStubState();
        MainDialog = HostNewWindow();
        WaitCursor = LoadCursorA(nullptr, IDC_WAIT);
        PasswordText = nullptr;
        PasswordNeeded = 1;
    }

    void TearDown() override
    {
        ForgetPassword();
        MainDialog = nullptr;
        PasswordNeeded = 0;
        HostReset();
    }
};

/* ---------------------------------------------------------------- the password dialog */

/* One showing of the dialog: each step types into the field (unless null)
   and presses a button; the result is AskPassword's. */
struct Step {
    const char *typed;
    WPARAM button;
};

class PasswordTest : public PromptTest
{
  protected:
    std::vector<std::string> fieldAfter; /* the field's text after each press */
    INT_PTR dialogResult = 0;            /* what DialogBoxIndirectParamA says when not ended */
    int shown = 0;                       /* dialogs made */

    int Ask(const std::vector<Step> &steps)
    {
        fieldAfter.clear();
        HostSetDialogHandler(
            [&](HWND dialog, LPCDLGTEMPLATEA dialogTemplate, DLGPROC procedure, LPARAM) -> INT_PTR {
                shown++;
                EXPECT_EQ(dialogTemplate->style, 0x90C800C4u);
                EXPECT_EQ(dialogTemplate->cdit, 4);
                EXPECT_EQ(procedure(dialog, WM_INITDIALOG, 0, 0), TRUE);
                for (const Step &step : steps) {
                    if (step.typed)
                        SetDlgItemTextA(dialog, IDC_PASSWORD_FIELD, step.typed);
                    procedure(dialog, WM_COMMAND, step.button, 0);
                    char text[400];
                    GetDlgItemTextA(dialog, IDC_PASSWORD_FIELD, text, sizeof text);
                    fieldAfter.push_back(text);
                }
                return dialogResult;
            });
        return AskPassword(MainDialog);
    }

    std::string Password() const
    {
        return PasswordText ? PasswordText : "(none)";
    }
};

/* One call of AskPassword: the steps of its dialog, what the dialog box call
   returns when no step ended the dialog (-1: it could not be made), and the
   call's expected result with the field's text after each press. */
struct Showing {
    std::vector<Step> steps;
    INT_PTR dialogResult;
    int result;
    std::vector<std::string> fieldAfter;
};

TEST_F(PasswordTest, ScriptedAnswers)
{
    const std::string longTyping(300, 'p');
    struct Case {
        const char *name;
        int needed;                    /* PasswordNeeded */
        std::vector<Showing> showings; /* AskPassword called once for each, in turn */
        int shown;                     /* dialogs made */
        std::string password;          /* PasswordText afterwards */
    } cases[] = {
        {"not asked when none is needed", 0, {{{{"x", IDOK}}, 0, 1, {}}}, 0, "(none)"},
        {"OK takes the password and empties the field",
         1,
         {{{{"secret", IDOK}}, 0, 1, {""}}},
         1,
         "secret"},
        {"empty OK stays open, Cancel then",
         1,
         {{{{"", IDOK}, {nullptr, IDCANCEL}}, 0, 0, {"", ""}}},
         1,
         "(none)"},
        {"Cancel empties the field", 1, {{{{"typed", IDCANCEL}}, 0, 0, {""}}}, 1, "(none)"},
        {"a notification is no command",
         1,
         {{{{"typed", MAKEWPARAM(IDOK, 1)}}, 0, 0, {"typed"}}},
         1,
         "(none)"},
        {"300 characters are cut to 254",
         1,
         {{{{longTyping.c_str(), IDOK}}, 0, 1, {""}}},
         1,
         std::string(254, 'p')},
        {"Cancel on a later prompt keeps the first password",
         1,
         {{{{"first", IDOK}}, 0, 1, {""}}, {{{"second", IDCANCEL}}, 0, 0, {""}}},
         2,
         "first"},
        {"a dialog that cannot be made counts as cancelled", 1, {{{}, -1, 0, {}}}, 1, "(none)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ForgetPassword();
        PasswordNeeded = c.needed;
        shown = 0;
        for (const Showing &showing : c.showings) {
            dialogResult = showing.dialogResult;
            EXPECT_EQ(Ask(showing.steps), showing.result);
            EXPECT_EQ(fieldAfter, showing.fieldAfter);
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(Password(), c.password);
    }
}

TEST_F(PasswordTest, ReplacedAndForgottenPasswordsAreWipedBeforeTheirBlocksGo)
{
    HostRecordFreedBlocks(true);
    ASSERT_EQ(Ask({{"first", IDOK}}), 1);
    size_t freed = HostFreedBlocks().size();
    ASSERT_EQ(Ask({{"second", IDOK}}), 1);
    /* The first password's block (6 bytes) went, all zeros by then. */
    bool found = false;
    for (size_t i = freed; i < HostFreedBlocks().size(); i++)
        if (HostFreedBlocks()[i].size == 6) {
            found = true;
            EXPECT_TRUE(HostFreedBlocks()[i].allZero);
        }
    EXPECT_TRUE(found);
    ForgetPassword();
    EXPECT_EQ(PasswordText, nullptr);
    ASSERT_FALSE(HostFreedBlocks().empty());
    EXPECT_EQ(HostFreedBlocks().back().size, 7u);
    EXPECT_TRUE(HostFreedBlocks().back().allZero);
}

TEST_F(PasswordTest, TemplateBlockEveryTimeAndFreedAgain)
{
    int live = HostLiveAllocations();
    Ask({{"x", IDOK}});
    Ask({{nullptr, IDCANCEL}});
    EXPECT_EQ(HostLiveAllocations(), live + 1); /* only the password's block stays */
}

/* The main dialog runs and only start-up is armed, as in the program: the
   report must not unwind to start-up (across the dialog manager's frames).
   It is a cancel after its box; the dialog is not shown, nothing leaks, the
   run level is left disarmed, and the next Unzip asks as usual. */
TEST_F(PasswordTest, NoMemoryForTheTemplateIsACancelAfterABox)
{
    int live = HostLiveAllocations();
    int shown = 0;
    HostSetDialogHandler([&](HWND, LPCDLGTEMPLATEA, DLGPROC, LPARAM) -> INT_PTR {
        shown++;
        return IDOK;
    });
    volatile int asked = -1;
    if (ARM_STARTUP_ABORT_POINT() == 0) {
        HostFailAllocation(1);
        asked = AskPassword(MainDialog);
    }
    EXPECT_EQ(asked, 0) << "the report unwound past AskPassword";
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(AbortPoint.level, ABORT_LEVEL_STARTUP);
    ASSERT_EQ(HostMessageBoxLog().size(), 1u);
    EXPECT_EQ(HostMessageBoxLog().back().text, "no memory for resources");
    EXPECT_EQ(HostLiveAllocations(), live);
    EXPECT_EQ(Ask({{"x", IDOK}}), 1);
    EXPECT_EQ(Password(), "x");
}

/* ---------------------------------------------------------------- the pump */

enum Target { ON_DIALOG, ON_CONTROL, ELSEWHERE };
enum Outcome { DISPATCHED, HOURGLASS, ASKS, DROPPED };

class PumpTest : public PromptTest
{
};

TEST_F(PumpTest, MessageTable)
{
    const LPARAM released = (LPARAM)0x80000000u;
    struct Case {
        const char *name;
        UINT message;
        LPARAM lParam;
        Target target;
        Outcome outcome;
    } cases[] = {
        {"key press on the dialog", WM_KEYDOWN, 0, ON_DIALOG, ASKS},
        {"key press on a control", WM_KEYDOWN, 0, ON_CONTROL, ASKS},
        {"key press elsewhere", WM_KEYDOWN, 0, ELSEWHERE, DROPPED},
        {"left click", WM_LBUTTONDOWN, 0, ON_CONTROL, ASKS},
        {"left double click", WM_LBUTTONDBLCLK, 0, ON_DIALOG, ASKS},
        {"click on the title bar", WM_NCLBUTTONDOWN, 0, ON_DIALOG, ASKS},
        {"double click on the title bar", WM_NCLBUTTONDBLCLK, 0, ON_DIALOG, ASKS},
        {"list key", WM_VKEYTOITEM, 0, ON_CONTROL, ASKS},
        {"character of a press", WM_CHAR, 0, ON_DIALOG, DROPPED},
        {"character of a release", WM_CHAR, released, ON_DIALOG, ASKS},
        {"mouse move", WM_MOUSEMOVE, 0, ON_CONTROL, HOURGLASS},
        {"mouse move over the frame", WM_NCMOUSEMOVE, 0, ON_DIALOG, HOURGLASS},
        {"cursor question", WM_SETCURSOR, 0, ELSEWHERE, HOURGLASS},
        {"key release", WM_KEYUP, 0, ON_DIALOG, DISPATCHED},
        {"system key", WM_SYSKEYDOWN, 0, ON_DIALOG, DISPATCHED},
        {"right click", WM_RBUTTONDOWN, 0, ON_DIALOG, DISPATCHED},
        {"timer", WM_TIMER, METER_TIMER_ID, ON_DIALOG, DISPATCHED},
        {"paint", WM_PAINT, 0, ON_CONTROL, DISPATCHED},
    };
    for (const Case &c : cases) {
        for (int answer : {IDYES, IDNO}) {
            SCOPED_TRACE(std::string(c.name) + (answer == IDYES ? ", Yes" : ", No"));
            HostReset();
            MainDialog = HostNewWindow();
            HWND targets[] = {MainDialog, GetDlgItem(MainDialog, IDC_FOLDER_FIELD),
                              HostNewWindow()};
            HostScriptMessageBoxes({answer});
            HostQueueMessage(targets[c.target], c.message, 0, c.lParam);
            int aborted = PumpAndCheckAbort();
            EXPECT_EQ(aborted, c.outcome == ASKS && answer == IDYES);
            EXPECT_EQ(HostDispatchedMessages().size(), c.outcome == DISPATCHED ? 1u : 0u);
            EXPECT_EQ(HostCurrentCursor(), c.outcome == HOURGLASS ? WaitCursor : nullptr);
            ASSERT_EQ(HostMessageBoxLog().size(), c.outcome == ASKS ? 1u : 0u);
            if (c.outcome == ASKS) {
                const HostMessageBox &box = HostMessageBoxLog()[0];
                EXPECT_EQ(box.text, "Abort unzip operation?");
                EXPECT_EQ(box.caption, "Ombrex Self-Extractor");
                EXPECT_EQ(box.type, AskAbortStyle);
                EXPECT_EQ(box.owner, MainDialog);
            }
        }
    }
}

TEST_F(PumpTest, ReturnsAtTheQuestionAndLeavesTheRestQueued)
{
    HostQueueMessage(MainDialog, WM_PAINT);
    HostQueueMessage(MainDialog, WM_KEYDOWN);
    HostQueueMessage(MainDialog, WM_PAINT);
    HostScriptMessageBoxes({IDNO});
    EXPECT_EQ(PumpAndCheckAbort(), 0);
    EXPECT_EQ(HostDispatchedMessages().size(), 1u);
    EXPECT_EQ(PumpAndCheckAbort(), 0); /* the second paint */
    EXPECT_EQ(HostDispatchedMessages().size(), 2u);
    EXPECT_EQ(HostMessageBoxLog().size(), 1u);
}

TEST_F(PumpTest, WithoutAMainDialogNothingAsks)
{
    MainDialog = nullptr;
    HostQueueMessage(nullptr, WM_KEYDOWN);
    EXPECT_EQ(PumpAndCheckAbort(), 0);
    EXPECT_TRUE(HostMessageBoxLog().empty());
}

} // namespace
