// A Sound Blaster family card: its models and resources, the decoding of its sixteen ports at
// base+0h..Fh, and the wiring of its DSP, mixer and (on the AWE32) EMU8000.
//
// Models and the DSP version each answers: sb1 1.05, sb2 2.01, sb2.1 2.10 (answered as major 2,
// minor 10h, so the version word is 0210h), sbpro 3.00, sbpro2 3.02, sb16 4.05, awe32 4.12, live
// 4.13 (minor bytes 0Ch and 0Dh). Mixers by class: none on sb1, CT1335 on sb2 and sb2.1, CT1345
// on the Pro models, CT1745 from sb16 on. Cards from 4.00 on have a 16-bit DMA channel; a 16-bit
// channel number below 4 makes the card move each 16-bit sample as two byte cycles on that
// channel, as the 16-class cards do when given an 8-bit channel for both.
//
// Port map (Hardware Programming Guide): 04h mixer index (write only), 05h mixer data, 06h DSP
// reset, 0Ah DSP read data, 0Ch DSP write data / write-buffer status, 0Eh DSP read-buffer status
// and 8-bit acknowledge, 0Fh 16-bit acknowledge. The FM synthesiser's ports (00h-03h, 08h-09h)
// are not modelled; they and the other offsets read FFh.
//
// Wiring: the card's interrupt output is one call of `raise_irq` each time its line rises (the
// PIC is edge-triggered; a line left high by an unacknowledged interrupt gives no new edge). The
// board must call CatchUp() before every memory write, and have the DMA controllers call it
// around their port accesses (DmaControllers::set_device_sync), so each sample is fetched as
// memory and the controller were at its own time; the card catches up by itself before its own
// port accesses and at block ends.
#pragma once

#include "pc/board/dma_controllers.h"
#include "pc/bus/io_bus.h"
#include "pc/bus/scheduler.h"
#include "pc/chips/card_dsp.h"
#include "pc/chips/card_mixer.h"
#include "pc/chips/emu8000.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

enum class CardModel : uint8_t { None, Sb1, Sb2, Sb21, SbPro, SbPro2, Sb16, Awe32, Live };

struct CardConfig {
    CardModel model = CardModel::Sb16;
    uint16_t base_port = 0x220;
    uint8_t irq = 5;
    uint8_t dma8 = 1;
    uint8_t dma16 = 5;
    uint16_t emu8000_port = 0x620;

    bool operator==(const CardConfig&) const = default;
};

inline constexpr std::string_view kDefaultCardSetting = "sb16 A220 I5 D1 H5";

// Reads a KESPC_CARD value: a model name, then resource words in any order: A base port (hex,
// 210h-280h in steps of 10h), I irq (2-15), D 8-bit DMA (0-3), H 16-bit DMA (0-3 or 5-7), E
// EMU8000 base (hex, 600h-680h in steps of 20h). Names and letters in either case; a resource
// the model lacks is accepted and has no effect. Empty when the text is not understood.
std::optional<CardConfig> ParseCardSetting(std::string_view text);

// The BLASTER value a boot file would set for the card ("A220 I5 D1 H5 T6" for the default):
// H only for cards with a 16-bit channel, E for the AWE32, T the usual type number. Empty for
// no card.
std::string BlasterText(const CardConfig& config);

uint16_t DspVersionOf(CardModel model);
SbMixer::Chip MixerChipOf(CardModel model);
bool HasDma16(CardModel model);

class SoundCard : public PortDevice {
  public:
    enum class Port : uint8_t {
        MixerIndex = 0x4,
        MixerData = 0x5,
    };

    // `sink` may be null. The model must not be CardModel::None.
    SoundCard(const CardConfig& config, Scheduler& scheduler, DmaChannels& dma,
              std::function<void()> raise_irq, AudioSink* sink);
    SoundCard(const SoundCard&) = delete;
    SoundCard& operator=(const SoundCard&) = delete;

    // Claims base..base+0Fh and, on the AWE32, the EMU8000's ports.
    void ClaimPorts(IoBus& bus);

    void CatchUp() { dsp_.CatchUp(); }
    bool transfer_running() const { return dsp_.transfer_running(); }

    uint8_t ReadByte(uint16_t port) override;
    void WriteByte(uint16_t port, uint8_t value) override;

    const CardConfig& config() const { return config_; }
    SbDsp& dsp() { return dsp_; }
    SbMixer& mixer() { return mixer_; }

  private:
    std::optional<uint16_t> ReadDma16();
    bool WriteDma16(uint16_t value);

    CardConfig config_;
    DmaChannels& dma_;
    SbMixer mixer_;
    SbDsp dsp_;
    std::optional<Emu8000> emu8000_;
    // The low byte of a 16-bit sample whose high byte the 8-bit channel has not yet given.
    std::optional<uint8_t> pending_low_byte_;
};

} // namespace pc
