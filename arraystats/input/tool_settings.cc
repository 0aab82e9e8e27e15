// The tool's settings, alone in their unit: see read_settings.h.
#include "read_settings.h"

const read_settings* tool_read_settings(void)
{
    return &READ_SETTINGS;
}
