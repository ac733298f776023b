// Shows the SAM layer's and the core's notices as message boxes with a single Ok button.
#pragma once

void installMessageBoxNotices();
