#pragma once
// Where every reply of the unit has what the tool reads: lengths, forms and named fields.
// Positions count from 0 at the reply's first character.
#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/Exchange.h"

namespace hr5 {

// A field of a reply: its first position and its width in characters.
struct ReplyField {
    std::size_t at;
    std::size_t width;
};

// The field's characters; what lies past the end of the reply is left out.
inline std::string_view FieldOf(std::string_view reply, ReplyField field) {
    return field.at < reply.size() ? reply.substr(field.at, field.width) : std::string_view();
}

// The field as wide text, one character a byte (a zero byte included).
inline std::u16string WideFieldOf(std::string_view reply, ReplyField field) {
    std::u16string out;
    for (char c : FieldOf(reply, field)) out.push_back(static_cast<unsigned char>(c));
    return out;
}

// Status request "%EE#RT00\r".
struct RunStatusReply {
    static constexpr ReplyForm kForm{FrameFamily::Bcc, 25, false, 13};
    static constexpr ReplyField kStateField{6, 2};     // "00" is the normal state
    static constexpr ReplyField kModeIndicator{13, 1};  // "1" while the unit runs
    // The error form, 13 bytes: "!42", a sub-code, the check.
    static constexpr ReplyField kErrorText{3, 3};
    static constexpr ReplyField kErrorSubCode{6, 4};
};

// STRD 00.
struct Strd00Reply {
    static constexpr ReplyForm kForm{FrameFamily::Crc, 57, false, 29};
    static constexpr ReplyField kModelCode{18, 2};
    static constexpr ReplyField kStateField{20, 4};  // "0000" is the normal state
    static constexpr ReplyField kVersionText{24, 4};
    static constexpr ReplyField kExtCode{48, 2};
    // The error form, 29 bytes: "!30STRD42", then the sub-code where the state field stands.
    static constexpr ReplyField kErrorText{7, 9};
    static constexpr ReplyField kErrorSubCode{20, 4};
};

// STRD 01: four two-digit decimal values and a two-character code.
struct Strd01Reply {
    static constexpr ReplyForm kForm{FrameFamily::Crc, 31};
    static constexpr ReplyField kValue1{16, 2};
    static constexpr ReplyField kValue2{18, 2};
    static constexpr ReplyField kValue3{20, 2};
    static constexpr ReplyField kValue4{22, 2};
    static constexpr ReplyField kTailCode{24, 2};
};

// MODSP and SHRS: nothing is read but the form and the check.
struct ModspReply {
    static constexpr ReplyForm kForm{FrameFamily::Crc, 19};
};
struct ShrsReply {
    static constexpr ReplyForm kForm{FrameFamily::Crc, 19};
};

// The pieces of a relay-area read: the data run from the piece's data position up to its check.
struct RelayReadReply {
    static constexpr std::size_t kFirstLength = 2046;  // answer to the read request
    static constexpr std::size_t kFirstDataAt = 6;
    static constexpr std::size_t kNextLength = 2047;   // answer to "<EE3C&\r" while the area goes on
    static constexpr std::size_t kNextDataAt = 3;
    static constexpr std::size_t kLastLLength = 26;    // the last piece of L
    static constexpr std::size_t kLastRLength = 42;    // the last piece of R
};

// The acknowledgements of a relay-area write.
struct RelayWriteReply {
    static constexpr ReplyForm kContinuedForm{FrameFamily::Bcc, 7};  // after a frame that ends in "&"
    static constexpr ReplyForm kLastForm{FrameFamily::Bcc, 9};       // after an area's last frame
};

// The acknowledgement of an update-mode request frame (FWUD).
struct UpdateModeReply {
    static constexpr ReplyForm kForm{FrameFamily::Crc, 17};
    static constexpr ReplyField kChallenge{7, 4};  // its character codes enter the frame count
};

// The acknowledgements of the second image's frames (FWEBW): minimum lengths.
struct FirmwareWriteReply {
    static constexpr ReplyForm kHandshakeForm{FrameFamily::Crc, 17, true};  // frames 00 and 01
    static constexpr ReplyForm kDataForm{FrameFamily::Crc, 13, true};       // frame 02 and the blocks
    static constexpr ReplyField kChallenge{7, 4};  // four hex digits in the handshake's replies
};

}  // namespace hr5
