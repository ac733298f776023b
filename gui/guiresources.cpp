// Registration of the window library's resource bundle.
#include "guiresources.h"

#include <QtGlobal>

void initGuiResources()
{
    Q_INIT_RESOURCE(wispline);
}
