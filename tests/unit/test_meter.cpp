/*
 * test_meter.cpp -- the progress meter's messages and its painting, drawn
 * into the host layer's recording display context: the fill edge, the text
 * position, the two clipped outputs whose colours swap at the fill edge,
 * and the font asked for.
 */
#include <gtest/gtest.h>

#include <string>

#include "host_control.h"
#include "stub_state.h"
#include "extract/zip_records.h"
#include "ui/ui.h"

namespace
{

static_assert(MTR_SETRANGE == WM_USER && MTR_GETRANGE == WM_USER + 1 && MTR_SETPOS == WM_USER + 2 &&
                  MTR_GETPOS == WM_USER + 3,
              "the meter's messages are numbered from WM_USER");

class MeterTest : public ::testing::Test
{
  protected:
    HWND meter = nullptr;

    void SetUp() override
    {
        HostReset();
        PrepareStubState();
        meter = HostNewWindow(HostNewWindow());
        CurrentFileName[0] = 0;
        MeterWndProc(meter, WM_CREATE, 0, 0);
    }

    void TearDown() override
    {
        HostReset();
    }

    LRESULT Send(UINT message, WPARAM wParam = 0)
    {
        return MeterWndProc(meter, message, wParam, 0);
    }

    /* Paints once; the two text outputs it made. */
    std::vector<HostTextOut> Paint()
    {
        size_t before = HostTextOuts().size();
        EXPECT_EQ(Send(WM_PAINT), 0);
        return std::vector<HostTextOut>(HostTextOuts().begin() + (long)before,
                                        HostTextOuts().end());
    }
};

TEST_F(MeterTest, WordsHoldSixteenBitsUnchecked)
{
    EXPECT_EQ(Send(MTR_GETRANGE), 100); /* a fresh meter: half a bar */
    EXPECT_EQ(Send(MTR_GETPOS), 50);
    EXPECT_EQ(Send(MTR_SETPOS, 0x10005), 0);
    EXPECT_EQ(Send(MTR_GETPOS), 5);
    Send(MTR_SETRANGE, 0xFFFF);
    EXPECT_EQ(Send(MTR_GETRANGE), 0xFFFF); /* zero-extended */
    Send(MTR_SETPOS, 300);
    EXPECT_EQ(Send(MTR_GETPOS), 300); /* above the range: kept */
    EXPECT_EQ(Send(WM_GETDLGCODE), DLGC_STATIC);
}

TEST_F(MeterTest, PaintsTwoClippedHalvesWithSwappedColours)
{
    struct Case {
        const char *name;
        WPARAM range, position;
        int width, height, textHeight;
        bool probeFails;
        int fillEdge, y;
    } cases[] = {
        {"fresh: half", 100, 50, 320, 200, 13, false, 160, 46},
        {"empty", 100, 0, 320, 20, 13, false, 0, 1},
        {"full", 100, 100, 320, 20, 13, false, 320, 1},
        {"rounded down", 3, 1, 100, 20, 8, false, 33, 3},
        {"range 0: drawn empty", 0, 40, 320, 20, 13, false, 0, 1},
        {"position past the range", 100, 150, 218, 20, 13, false, 327, 1},
        {"text taller than the bar", 100, 50, 218, 12, 13, false, 109, -1},
        {"height probe fails", 100, 25, 200, 20, 13, true, 50, 5},
    };
    COLORREF highlight = HostSysColor(COLOR_HIGHLIGHT);
    COLORREF highlightText = HostSysColor(COLOR_HIGHLIGHTTEXT);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostSetWindowSize(c.width, c.height);
        HostSetDisplay(96, c.textHeight, c.probeFails);
        Send(MTR_SETRANGE, c.range);
        Send(MTR_SETPOS, c.position);
        std::vector<HostTextOut> outs = Paint();
        ASSERT_EQ(outs.size(), 2u);
        const HostTextOut &filled = outs[0], &rest = outs[1];
        for (const HostTextOut &out : outs) {
            EXPECT_EQ(out.x, c.width / 2);
            EXPECT_EQ(out.y, c.y);
            EXPECT_EQ(out.options, (UINT)(ETO_OPAQUE | ETO_CLIPPED));
            EXPECT_EQ(out.align, (UINT)(TA_CENTER | TA_TOP));
            EXPECT_EQ(out.text, "Unzipping ");
            EXPECT_EQ(out.clip.top, 0);
            EXPECT_EQ(out.clip.bottom, c.height);
        }
        EXPECT_EQ(filled.clip.left, 0);
        EXPECT_EQ(filled.clip.right, c.fillEdge);
        EXPECT_EQ(rest.clip.left, c.fillEdge);
        EXPECT_EQ(rest.clip.right, c.width);
        EXPECT_EQ(filled.textColour, highlightText);
        EXPECT_EQ(filled.backgroundColour, highlight);
        EXPECT_EQ(rest.textColour, highlight);
        EXPECT_EQ(rest.backgroundColour, highlightText);
    }
}

TEST_F(MeterTest, TextIsTheCurrentFileNameWhole)
{
    std::string name(200, 'n');
    lstrcpyA(CurrentFileName, ("C:\\out\\sub\\" + name).c_str());
    std::vector<HostTextOut> outs = Paint();
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[0].text, "Unzipping " + name);
    EXPECT_EQ(outs[1].text, outs[0].text);
}

TEST_F(MeterTest, FontIsSixPointsForTheDisplay)
{
    for (auto [pixelsPerInch, height] : {std::pair{96, -8}, {120, -10}, {144, -12}, {0, 0}}) {
        HostSetDisplay(pixelsPerInch, 13);
        Paint();
        ASSERT_FALSE(HostFontRequests().empty());
        const LOGFONTA &font = HostFontRequests().back();
        EXPECT_EQ(font.lfHeight, height) << pixelsPerInch;
        EXPECT_STREQ(font.lfFaceName, "MS Sans Serif");
        EXPECT_EQ(font.lfCharSet, 128);
        EXPECT_EQ(font.lfWeight, 0);
    }
}

TEST_F(MeterTest, RegistersTheClassTheTemplateNames)
{
    RegisterMeterClass(nullptr);
    EXPECT_EQ(HostRegisteredClasses(), std::vector<std::string>{"Meter"});
}

} // namespace
