/*
 * Turns a card setting into a CardConfig and runs the card it describes. One table holds what
 * differs between models, and the version, mixer and BLASTER lookups all read it. A port access
 * first catches the card up, then goes by its offset from the base port to the mixer or the DSP.
 * The DSP in turn reaches memory through the callbacks set in the constructor, which use the DMA
 * channels named in config_. ReadDma16 and WriteDma16 hide from it whether a 16-bit sample travels
 * as one word or as two bytes.
 */
#include "pc/board/sound_card.h"

#include <array>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <vector>

namespace pc {

namespace {

// The DSP version holds the major number in the high byte and the minor in the low, so 0x040C is
// 4.12 and versions compare as plain integers.
struct ModelInfo {
    CardModel model;
    std::string_view name;
    uint16_t dsp_version;
    SbMixer::Chip mixer;
    int blaster_type;
};

// Names must be lower case here, because EqualIgnoringCase folds only the user's text. The None
// row must stay first: Info falls back to it.
constexpr std::array<ModelInfo, 9> kModels = {{
    {CardModel::None, "none", 0, SbMixer::Chip::None, 0},
    {CardModel::Sb1, "sb1", 0x0105, SbMixer::Chip::None, 1},
    {CardModel::Sb2, "sb2", 0x0201, SbMixer::Chip::Ct1335, 3},
    {CardModel::Sb21, "sb2.1", 0x0210, SbMixer::Chip::Ct1335, 3},
    {CardModel::SbPro, "sbpro", 0x0300, SbMixer::Chip::Ct1345, 2},
    {CardModel::SbPro2, "sbpro2", 0x0302, SbMixer::Chip::Ct1345, 4},
    {CardModel::Sb16, "sb16", 0x0405, SbMixer::Chip::Ct1745, 6},
    {CardModel::Awe32, "awe32", 0x040C, SbMixer::Chip::Ct1745, 6},
    {CardModel::Live, "live", 0x040D, SbMixer::Chip::Ct1745, 6},
}};

const ModelInfo& Info(CardModel model) {
    for (const ModelInfo& info : kModels)
        if (info.model == model)
            return info;
    // Reached only for a model without a row in the table. With assertions compiled out, the
    // caller gets the "none" row.
    assert(false && "unknown card model");
    return kModels[0];
}

// Lowers only `a`, so `b` must already be lower case: "SB16" matches "sb16", but the reverse would
// not.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    return true;
}

// Takes one to four digits with no sign or prefix, which keeps the value at FFFFh or less. In base
// 16, "220" grows as 2h, 22h, 220h.
std::optional<uint32_t> ParseNumber(std::string_view digits, int base) {
    if (digits.empty() || digits.size() > 4)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
            digit = std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// Applies one resource word; false when it is not understood.
bool ApplyResource(std::string_view word, CardConfig& config) {
    // `word` must not be empty; ParseCardSetting makes words of at least one character.
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    std::string_view digits = word.substr(1);
    switch (letter) {
    case 'A': {
        auto port = ParseNumber(digits, 16);
        // 225h is in range but leaves 5 over 10h, so "A225" is refused.
        if (!port || *port < 0x210 || *port > 0x280 || *port % 0x10 != 0)
            return false;
        config.base_port = static_cast<uint16_t>(*port);
        return true;
    }
    case 'E': {
        auto port = ParseNumber(digits, 16);
        if (!port || *port < 0x600 || *port > 0x680 || *port % 0x20 != 0)
            return false;
        config.emu8000_port = static_cast<uint16_t>(*port);
        return true;
    }
    case 'I': {
        auto irq = ParseNumber(digits, 10);
        if (!irq || *irq < 2 || *irq > 15)
            return false;
        config.irq = static_cast<uint8_t>(*irq);
        return true;
    }
    case 'D': {
        auto channel = ParseNumber(digits, 10);
        if (!channel || *channel > 3)
            return false;
        config.dma8 = static_cast<uint8_t>(*channel);
        return true;
    }
    case 'H': {
        auto channel = ParseNumber(digits, 10);
        // Channel 4 joins the two DMA controllers on an AT and carries no device's data. ReadDma16
        // and WriteDma16 rely on its absence to tell byte channels (0-3) from word channels (5-7).
        if (!channel || *channel > 7 || *channel == 4)
            return false;
        config.dma16 = static_cast<uint8_t>(*channel);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

// Splits on white space, so blank text gives no words and no result. Resources not named keep the
// CardConfig defaults: "sb16 I7" still has port 220h, DMA 1 and 5. A resource given twice takes
// its last value, and one bad word rejects the whole setting, even for "none".
std::optional<CardConfig> ParseCardSetting(std::string_view text) {
    std::vector<std::string_view> words;
    size_t position = 0;
    while (position < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[position]))) {
            ++position;
            continue;
        }
        size_t end = position;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        words.push_back(text.substr(position, end - position));
        position = end;
    }
    if (words.empty())
        return std::nullopt;

    CardConfig config;
    const ModelInfo* model = nullptr;
    for (const ModelInfo& info : kModels)
        if (EqualIgnoringCase(words[0], info.name))
            model = &info;
    if (!model)
        return std::nullopt;
    config.model = model->model;
    for (size_t i = 1; i < words.size(); ++i)
        if (!ApplyResource(words[i], config))
            return std::nullopt;
    return config;
}

// Each part is appended at `length`, and the order is fixed: an awe32 with default resources gives
// "A220 I5 D1 H5 E620 T6". Even with every field at its type's maximum the text needs under 32
// characters, so 48 is enough; a longer field would need that checked again.
std::string BlasterText(const CardConfig& config) {
    if (config.model == CardModel::None)
        return {};
    char text[48];
    int length =
        std::snprintf(text, sizeof text, "A%X I%d D%d", config.base_port, config.irq, config.dma8);
    if (HasDma16(config.model))
        length += std::snprintf(text + length, sizeof text - length, " H%d", config.dma16);
    if (config.model == CardModel::Awe32)
        length += std::snprintf(text + length, sizeof text - length, " E%X", config.emu8000_port);
    std::snprintf(text + length, sizeof text - length, " T%d", Info(config.model).blaster_type);
    return text;
}

uint16_t DspVersionOf(CardModel model) {
    return Info(model).dsp_version;
}

SbMixer::Chip MixerChipOf(CardModel model) {
    return Info(model).mixer;
}

// Major version 4 is the dividing line: sbpro2 at 0302h has no 16-bit channel, sb16 at 0405h has.
bool HasDma16(CardModel model) {
    return DspVersionOf(model) >= 0x400;
}

// The callbacks capture `this`, so the card must stay at one address, which is why copying is
// deleted. mixer_ is built before dsp_, so its interrupt status callback may run only after
// construction has passed dsp_.
SoundCard::SoundCard(const CardConfig& config, Scheduler& scheduler, DmaChannels& dma,
                     std::function<void()> raise_irq, AudioSink* sink)
    : config_(config), dma_(dma),
      mixer_(MixerChipOf(config.model), {config.irq, config.dma8, config.dma16},
             [this] { return dsp_.interrupt_status(); }),
      dsp_(scheduler, DspVersionOf(config.model),
           SbDsp::Pins{
               .read_dma8 = [this]() -> std::optional<uint8_t> {
                   auto data = dma_.ReadByteForDevice(config_.dma8);
                   if (!data)
                       return std::nullopt;
                   return data->value;
               },
               .read_dma16 = [this] { return ReadDma16(); },
               .read_dma8_run =
                   [this](uint8_t* out, size_t most) {
                       return dma_.ReadBytesForDevice(config_.dma8, out, most);
                   },
               .write_dma8 =
                   [this](uint8_t value) {
                       return dma_.WriteByteFromDevice(config_.dma8, value).has_value();
                   },
               .write_dma16 = [this](uint16_t value) { return WriteDma16(value); },
               .raise_irq = std::move(raise_irq),
               .stereo_output = [this] { return mixer_.stereo_output(); },
               .sink = sink,
           }) {
    assert(config.model != CardModel::None);
    if (config.model == CardModel::Awe32)
        emu8000_.emplace(config.emu8000_port);
}

void SoundCard::ClaimPorts(IoBus& bus) {
    bus.Claim(config_.base_port, 16, this);
    if (emu8000_)
        emu8000_->ClaimPorts(bus);
}

// On a byte channel the low byte comes first. If the channel then has no high byte to give, the
// low one waits in pending_low_byte_ and the next call fetches only the high byte; dropping it
// would shift every later sample by a byte. With 34h pending, a high byte of 12h gives 1234h.
std::optional<uint16_t> SoundCard::ReadDma16() {
    if (config_.dma16 > 4) {
        auto data = dma_.ReadWordForDevice(config_.dma16);
        if (!data)
            return std::nullopt;
        return data->value;
    }
    if (!pending_low_byte_) {
        auto low = dma_.ReadByteForDevice(config_.dma16);
        if (!low)
            return std::nullopt;
        pending_low_byte_ = low->value;
    }
    auto high = dma_.ReadByteForDevice(config_.dma16);
    if (!high)
        return std::nullopt;
    auto value = static_cast<uint16_t>(*pending_low_byte_ | high->value << 8);
    pending_low_byte_.reset();
    return value;
}

bool SoundCard::WriteDma16(uint16_t value) {
    if (config_.dma16 > 4)
        return dma_.WriteWordFromDevice(config_.dma16, value).has_value();
    // Recording over a byte channel: both halves or nothing, checked on the first.
    if (!dma_.WriteByteFromDevice(config_.dma16, static_cast<uint8_t>(value)))
        return false;
    dma_.WriteByteFromDevice(config_.dma16, static_cast<uint8_t>(value >> 8));
    return true;
}

// Catching up first lets the program see the state the card has reached by now, not that of its
// last access.
uint8_t SoundCard::ReadByte(uint16_t port) {
    CatchUp();
    auto offset = static_cast<uint8_t>(port - config_.base_port);
    switch (offset) {
    case static_cast<uint8_t>(Port::MixerData):
        return mixer_.ReadData();
    case static_cast<uint8_t>(SbDsp::Port::Reset):
    case static_cast<uint8_t>(SbDsp::Port::ReadData):
    case static_cast<uint8_t>(SbDsp::Port::WriteData):
    case static_cast<uint8_t>(SbDsp::Port::ReadStatus):
    case static_cast<uint8_t>(SbDsp::Port::Acknowledge16):
        return dsp_.ReadPort(static_cast<SbDsp::Port>(offset));
    default:
        return 0xFF;
    }
}

void SoundCard::WriteByte(uint16_t port, uint8_t value) {
    // The samples due before this write must be played under the old settings, so this comes
    // before any register changes.
    CatchUp();
    auto offset = static_cast<uint8_t>(port - config_.base_port);
    switch (offset) {
    case static_cast<uint8_t>(Port::MixerIndex):
        mixer_.WriteIndex(value);
        break;
    case static_cast<uint8_t>(Port::MixerData):
        mixer_.WriteData(value);
        break;
    case static_cast<uint8_t>(SbDsp::Port::Reset):
    case static_cast<uint8_t>(SbDsp::Port::WriteData):
        dsp_.WritePort(static_cast<SbDsp::Port>(offset), value);
        break;
    // Writes to the read-only and unmodelled offsets are dropped.
    default:
        break;
    }
}

} // namespace pc
