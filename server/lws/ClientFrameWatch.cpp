/*
 * A byte-driven state machine that walks request, frame header, mask and payload, then returns to
 * the next header. All progress lives in members, so a header may be split across feed calls at
 * any byte. lengthKnown is the common end of the short and extended length forms and applies the
 * limit. Once fault_ is set, feed consumes nothing more.
 */
#include "server/lws/ClientFrameWatch.h"

namespace Server {

void ClientFrameWatch::lengthKnown() {
    // A payload of exactly the limit is still accepted.
    if (payloadLeft_ > frameLimit_) fault_ = Fault::Oversized;
    maskLeft_ = 4;
    state_ = State::Mask;
}

void ClientFrameWatch::feed(const unsigned char* data, size_t length) {
    static constexpr char kBlankLine[] = "\r\n\r\n";
    size_t i = 0;
    while (i < length && fault_ == Fault::None) {
        const unsigned char c = data[i];
        switch (state_) {
            // A mismatch on '\r' restarts at 1, since that byte may open the real blank line: in
            // "\r\n\r\r\n\r\n" the third '\r' drops the match from 3 to 1, and the next three
            // bytes complete it.
            case State::Request:
                // Only the end of the request matters here; the library reads and bounds the request itself.
                if (c == static_cast<unsigned char>(kBlankLine[blankLineMatched_]))
                    ++blankLineMatched_;
                else
                    blankLineMatched_ = c == '\r' ? 1 : 0;
                if (blankLineMatched_ == 4) state_ = State::First;
                ++i;
                break;
            case State::First:
                state_ = State::Length;
                ++i;
                break;
            case State::Length:
                // The top bit of the second header byte is the mask flag; the lower seven are the
                // length or a marker.
                if (!(c & 0x80)) {
                    fault_ = Fault::Unmasked;
                    break;
                }
                payloadLeft_ = c & 0x7F;
                // 126 and 127 are markers for a length in the next 2 or 8 bytes, so payloadLeft_
                // is zeroed before those are shifted in, high byte first: 0x01 0x00 gives 256.
                extendedLeft_ = payloadLeft_ == 126 ? 2 : payloadLeft_ == 127 ? 8 : 0;
                ++i;
                if (extendedLeft_) {
                    payloadLeft_ = 0;
                    state_ = State::ExtendedLength;
                } else {
                    lengthKnown();
                }
                break;
            case State::ExtendedLength:
                payloadLeft_ = (payloadLeft_ << 8) | c;
                ++i;
                if (--extendedLeft_ == 0) lengthKnown();
                break;
            case State::Mask:
                // A frame without payload ends with its mask, and the next byte starts a new
                // header.
                if (--maskLeft_ == 0) state_ = payloadLeft_ ? State::Payload : State::First;
                ++i;
                break;
            case State::Payload: {
                // Skips the smaller of the frame's rest and the piece's rest. With 300 bytes due
                // and 100 available, 200 stay due for the next call.
                const uint64_t skip = payloadLeft_ < length - i ? payloadLeft_ : length - i;
                payloadLeft_ -= skip;
                i += static_cast<size_t>(skip);
                if (payloadLeft_ == 0) state_ = State::First;
                break;
            }
        }
    }
}

}  // namespace Server
