#include "EN24_Telnet.h"

namespace en24::telnet {

void AppendEscaped(std::vector<uint8_t> &out, const uint8_t *data, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        out.push_back(data[i]);
        if (data[i] == kIac)
            out.push_back(kIac);
    }
}

void AppendNegotiation(std::vector<uint8_t> &out, uint8_t verb, uint8_t option)
{
    out.insert(out.end(), {kIac, verb, option});
}

void AppendComPortCommand(std::vector<uint8_t> &out, uint8_t command, const uint8_t *value,
                          size_t count)
{
    out.insert(out.end(), {kIac, kSb, kOptionComPort});
    AppendEscaped(out, &command, 1);
    AppendEscaped(out, value, count);
    out.insert(out.end(), {kIac, kSe});
}

std::array<uint8_t, 4> BaudRateValue(uint32_t baudRate)
{
    return {static_cast<uint8_t>(baudRate >> 24), static_cast<uint8_t>(baudRate >> 16),
            static_cast<uint8_t>(baudRate >> 8), static_cast<uint8_t>(baudRate)};
}

uint32_t BaudRateFrom(const uint8_t *value)
{
    return uint32_t{value[0]} << 24 | uint32_t{value[1]} << 16 | uint32_t{value[2]} << 8 |
           uint32_t{value[3]};
}

void Decoder::Feed(const uint8_t *bytes, size_t count, std::vector<uint8_t> &data,
                   Listener &listener)
{
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        switch (state_) {
        case State::Data:
            if (b == kIac)
                state_ = State::Command;
            else
                data.push_back(b);
            break;
        case State::Command:
            if (b == kIac) {
                data.push_back(kIac);
                state_ = State::Data;
            } else if (b >= kWill && b <= kDont) {
                verb_ = b;
                state_ = State::Option;
            } else if (b == kSb) {
                state_ = State::SubOption;
            } else {
                state_ = State::Data; // a command without an option: nothing to do
            }
            break;
        case State::Option:
            state_ = State::Data;
            listener.OnNegotiation(verb_, b);
            break;
        case State::SubOption:
            subOption_ = b;
            subLength_ = 0;
            subTooLong_ = false;
            state_ = State::Sub;
            break;
        case State::Sub:
        case State::SubCommand:
            if (state_ == State::Sub && b == kIac) {
                state_ = State::SubCommand;
                break;
            }
            if (state_ == State::SubCommand && b == kSe) {
                state_ = State::Data;
                if (!subTooLong_)
                    listener.OnSubnegotiation(subOption_, sub_.data(), subLength_);
                break;
            }
            // A doubled 0xFF is one payload byte; IAC and anything else inside
            // a subnegotiation is a peer's mistake, kept as payload.
            state_ = State::Sub;
            if (subLength_ < sub_.size())
                sub_[subLength_++] = b;
            else
                subTooLong_ = true;
            break;
        }
    }
}

bool Negotiator::Supported(uint8_t option)
{
    return option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionComPort;
}

void Negotiator::Ask(std::vector<uint8_t> &out, Side &side, uint8_t verb, uint8_t option)
{
    side.asked = true;
    AppendNegotiation(out, verb, option);
}

void Negotiator::AppendOpening(std::vector<uint8_t> &out)
{
    Ask(out, us_[kOptionBinary], kWill, kOptionBinary);
    Ask(out, them_[kOptionBinary], kDo, kOptionBinary);
    Ask(out, us_[kOptionSuppressGoAhead], kWill, kOptionSuppressGoAhead);
    Ask(out, them_[kOptionSuppressGoAhead], kDo, kOptionSuppressGoAhead);
    Ask(out, us_[kOptionComPort], kWill, kOptionComPort);
}

void Negotiator::Answer(uint8_t verb, uint8_t option, std::vector<uint8_t> &out)
{
    const bool ours = verb == kDo || verb == kDont;
    const bool positive = verb == kDo || verb == kWill;
    Side &side = ours ? us_[option] : them_[option];
    const bool wanted = Supported(option);
    const uint8_t yes = ours ? kWill : kDo;
    const uint8_t no = ours ? kWont : kDont;

    const bool wasAsked = side.asked;
    side.asked = false;
    if (positive) {
        if (!wanted) {
            AppendNegotiation(out, no, option);
            return;
        }
        if (!side.enabled && !wasAsked)
            AppendNegotiation(out, yes, option);
        side.enabled = true;
    } else {
        if (ours && option == kOptionComPort)
            comPortRefused_ = true;
        if (side.enabled && !wasAsked)
            AppendNegotiation(out, no, option);
        side.enabled = false;
    }
}

} // namespace en24::telnet
