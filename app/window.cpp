#include "app/window.h"

// Placeholder until the window lands: the GUI road only closes the display again.
void gui_main(Display* display) { XCloseDisplay(display); }

void repaint_all() {}
