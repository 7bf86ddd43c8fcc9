#include "update/RawImage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "link/UnitLink.h"

namespace hr5 {

bool IsRawAcknowledgement(const UnitLink& link) {
    if (link.rxLength != 1) return false;
    const std::uint8_t ack = link.ReplyByte(0);
    return ack == 0xFF || ack == 0xFE || ack == 0xFD;
}

ResultCode WriteRawImage(UnitLink& link, const std::uint8_t* image, std::uint32_t length) {
    if (!image || length < 4) return RC_IMAGE_TOO_SHORT;
    const std::uint32_t blocks = RawBlockCount(length);

    ResultCode rc = link.Transact(image, 4, UnitLink::ReplyRule::AsQueued);
    if (rc != RC_OK) return rc;
    if (!IsRawAcknowledgement(link)) return RC_BAD_REPLY;

    // One block buffer for the whole image, which itself is read in place.
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[kRawBlockSize]);
    if (!block) return RC_SEND_FAILED;

    std::uint32_t source = 4;
    for (std::uint32_t k = 0; k < blocks; ++k, source += kRawBlockSize) {
        const std::uint32_t count = std::min(length - source, kRawBlockSize);
        std::memcpy(block.get(), image + source, count);
        // A short last block is still sent whole; its tail is zeros, never older data.
        std::memset(block.get() + count, 0, kRawBlockSize - count);
        rc = link.Transact(block.get(), kRawBlockSize, UnitLink::ReplyRule::AsQueued);
        if (rc != RC_OK) return rc;
        if (!IsRawAcknowledgement(link)) return RC_BAD_REPLY;
    }
    return RC_OK;
}

}  // namespace hr5
