/*
 * Holds the one shared Encoder record and restores its defaults.
 */
#include "encoder/encoder_state.h"

namespace encoder {

EncoderState Encoder;

void ResetEncoder() {
    Encoder = EncoderState{};
}

} // namespace encoder
