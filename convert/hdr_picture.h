// Pictures of high dynamic range (PQ or HLG, as phones and HDR video record them) brought to
// the standard-range sRGB picture the rest of the converter works in.
//
// The scaler turns such a picture into R'G'B' in its own transfer and primaries, as it does any
// other; these values are then decoded to light (PQ in absolute nits; HLG through its system
// gamma on a 1000-nit display), taken with the reference white of 203 nits as the standard
// range's white, moved from BT.2020 to BT.709 primaries where the source says BT.2020, and
// highlights above three quarters of white are rolled off towards white by the brightest
// channel (so a highlight keeps its hue), before sRGB encoding. A picture that keeps to the
// standard range below the reference white comes out as it was before it was made HDR.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace convert {

enum class HdrTransfer { None, Pq, Hlg };

// The transfer of a frame's AVColorTransferCharacteristic: None for every standard-range one.
HdrTransfer HdrTransferOf(int color_trc);

class HdrPicture {
  public:
    // `bt2020`: the source's primaries are BT.2020's (otherwise taken as BT.709's).
    HdrPicture(HdrTransfer transfer, bool bt2020);

    HdrTransfer transfer() const { return transfer_; }
    bool bt2020() const { return bt2020_; }

    // Brings `pixels` RGB24 pixels in place to standard-range sRGB.
    void ToStandardRange(uint8_t* rgb, size_t pixels) const;

  private:
    static constexpr int kEncodeSteps = 4096;

    HdrTransfer transfer_;
    bool bt2020_;
    // Each code's light: for PQ, display light relative to the reference white; for HLG,
    // scene light (0-1) before the system gamma.
    std::array<float, 256> light_{};
    std::array<uint8_t, kEncodeSteps + 1> srgb_{}; // light 0-1 in kEncodeSteps steps
};

} // namespace convert
