/*
 * Maps each code of the shared value space to the name of its constant, with RC_UNKNOWN for any
 * value not listed.
 */
#include "link/ResultCode.h"

namespace hr5 {

const char* ResultCodeName(ResultCode code) {
    switch (code) {
        case RC_OK: return "RC_OK";
        case RC_UNIT_ERROR_42: return "RC_UNIT_ERROR_42";
        case RC_PORT_OPEN_FAILED: return "RC_PORT_OPEN_FAILED";
        // RC_IMAGE_FILE_FAILED has the same value, so it is also named RC_SEND_FAILED.
        case RC_SEND_FAILED: return "RC_SEND_FAILED";
        case RC_PORT_SETUP_FAILED: return "RC_PORT_SETUP_FAILED";
        case RC_RECEIVE_FAILED: return "RC_RECEIVE_FAILED";
        case RC_SEND_TIMEOUT: return "RC_SEND_TIMEOUT";
        case RC_REPLY_TIMEOUT: return "RC_REPLY_TIMEOUT";
        case RC_PORT_IN_USE: return "RC_PORT_IN_USE";
        case RC_UNIT_STATE_BAD: return "RC_UNIT_STATE_BAD";
        case RC_BAD_REPLY: return "RC_BAD_REPLY";
        case RC_IMAGE_TOO_SHORT: return "RC_IMAGE_TOO_SHORT";
        case RC_STAGING_FAILED: return "RC_STAGING_FAILED";
        case RC_CRC_MISMATCH: return "RC_CRC_MISMATCH";
        case RC_BCC_MISMATCH: return "RC_BCC_MISMATCH";
        // Negative and unassigned values, such as 107, land here.
        default: return "RC_UNKNOWN";
    }
}

}  // namespace hr5
