// Names of the read statuses, for test failure messages.
#ifndef ARRAYSTATS_READ_STATUS_NAME_H
#define ARRAYSTATS_READ_STATUS_NAME_H

#include "read_status.h"

// Returns a string literal, so nothing needs freeing; a value that matches no case gives "no
// status" rather than null, and stays printable.
inline const char* read_status_name(read_status status)
{
    switch (status) {
    case READ_NUMBER:
        return "number";
    case READ_NOT_A_NUMBER:
        return "not a number";
    case READ_OUT_OF_RANGE:
        return "out of range";
    case READ_END:
        return "end";
    case READ_ERROR:
        return "read error";
    }
    return "no status";
}

#endif
