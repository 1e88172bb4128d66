/*
 * meter.cpp -- interim progress meter: registers the window class "Meter"
 * that the main dialog template names, so that the dialog can be created.
 * It draws nothing of its own yet; the drawing and the MTR_* messages come
 * with the user-interface work.
 */
#include "ui.h"

enum { METER_WINDOW_WORDS = 4 }; /* range and position, 16 bits each */

static const char MeterClassName[] = "Meter";

void RegisterMeterClass(HINSTANCE instance)
{
    WNDCLASSA meterClass;
    meterClass.style = CS_VREDRAW | CS_HREDRAW;
    meterClass.lpfnWndProc = DefWindowProcA;
    meterClass.cbClsExtra = 0;
    meterClass.cbWndExtra = METER_WINDOW_WORDS;
    meterClass.hInstance = instance;
    meterClass.hIcon = 0;
    meterClass.hCursor = LoadCursorA(0, IDC_ARROW);
    meterClass.hbrBackground = 0;
    meterClass.lpszMenuName = 0;
    meterClass.lpszClassName = MeterClassName;
    RegisterClassA(&meterClass);
}
