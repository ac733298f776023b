// The icons compiled into the window library; a static library's resources are registered by hand.
#pragma once

// Makes ":/icons/..." available. The program entry calls it once; window suites call it before they build a
// window.
void initGuiResources();
