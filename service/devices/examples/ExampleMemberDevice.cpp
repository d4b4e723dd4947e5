// An example member card device: a model for writing a plug-in, and a device
// that is useful on a machine without a member card reader. It needs nothing
// of the service but NorvikDevicePlugin.h.
//
// The cards live in a small text file, MemberCards.txt in the service's
// folder, one card per line, fields separated by tabs:
//
//   Channel  CardNo  Password  ExpireDate  GuestName  Score
//
// (lines starting with '#' are comments). The "reader" is the file
// MemberReader.txt in the same folder: when it is not there, no card lies on
// the reader; when it is empty, a blank card lies there; otherwise its first
// line is the number of the card lying there. So
//
//   echo 880012 > MemberReader.txt      puts card 880012 on the reader
//   : > MemberReader.txt                puts a blank card on it
//   rm MemberReader.txt                 takes the card away
//
// WriteMemberCard writes the card number onto the card on the reader and
// keeps the card in MemberCards.txt with Text2 as its password, Text3 as its
// expiry date and Text4 as its holder's name (a card written again keeps its
// score). ReadMemberCard reads the card on the reader and reports what
// MemberCards.txt holds for it, when it was written for the channel asked
// for. ReadFlag has no meaning for this device. Every operation is logged in
// the service's log.
#include "NorvikDevicePlugin.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct MemberCard {
    std::string Channel, CardNo, Password, ExpireDate, GuestName, Score;
};

class MemberDevice {
public:
    explicit MemberDevice(const NorvikDeviceHost &host)
        : Host_(host), StoreFile_(std::string(host.DataDir) + "MemberCards.txt"),
          ReaderFile_(std::string(host.DataDir) + "MemberReader.txt")
    {
    }

    void ShowOptions() { Log("会员卡: 卡存于" + StoreFile_ + ", 读卡器上的卡见" + ReaderFile_); }
    bool OpenDevice()
    {
        Log("会员卡: 读卡器已打开");
        return true;
    }
    bool CloseDevice()
    {
        Log("会员卡: 读卡器已关闭");
        return true;
    }
    void Beep() { Log("会员卡: 蜂鸣"); }

    bool WriteMemberCard(const std::string &cardNo, const std::string &password,
                         const std::string &expireDate, const std::string &guestName,
                         int32_t channel)
    {
        std::string onReader;
        if (!CardOnReader(onReader))
            return Failed("写卡", "读卡器上没有卡");
        if (cardNo.empty() || !IsOneField(cardNo) || !IsOneField(password) ||
            !IsOneField(expireDate) || !IsOneField(guestName))
            return Failed("写卡", "卡号为空或含有制表符、换行");
        if (channel != -1 && channel != 11)
            return Failed("写卡", "不认识的卡类型" + std::to_string(channel));
        std::vector<MemberCard> cards = LoadCards();
        MemberCard *card = Find(cards, cardNo);
        if (card == nullptr) {
            cards.push_back({});
            card = &cards.back();
            card->Score = "0";
        }
        card->Channel = std::to_string(channel);
        card->CardNo = cardNo;
        card->Password = password;
        card->ExpireDate = expireDate;
        card->GuestName = guestName;
        // The store first: a card on the reader is never one the store does
        // not know.
        if (!SaveCards(cards) || !Replace(ReaderFile_, cardNo + "\n"))
            return Failed("写卡", "无法保存" + StoreFile_);
        Log("会员卡: 写卡" + cardNo);
        return true;
    }

    bool ReadMemberCard(int32_t channel)
    {
        Read_ = {};
        std::string onReader;
        if (!CardOnReader(onReader))
            return Failed("读卡", "读卡器上没有卡");
        if (onReader.empty())
            return Failed("读卡", "空白卡");
        std::vector<MemberCard> cards = LoadCards();
        const MemberCard *card = Find(cards, onReader);
        if (card == nullptr)
            return Failed("读卡", "卡" + onReader + "不在" + StoreFile_);
        if (card->Channel != std::to_string(channel))
            return Failed("读卡", "卡" + onReader + "不是类型" + std::to_string(channel) + "的卡");
        Read_ = *card;
        Log("会员卡: 读卡" + onReader);
        return true;
    }

    // The texts of the last read; valid until the next operation.
    const MemberCard &Read() const { return Read_; }

private:
    void Log(const std::string &line) { Host_.WriteLog(Host_.HostContext, line.c_str()); }

    bool Failed(const std::string &what, const std::string &why)
    {
        Log("会员卡: " + what + "失败, " + why);
        return false;
    }

    static bool IsOneField(const std::string &text)
    {
        return text.find_first_of("\t\r\n") == std::string::npos;
    }

    // False when no card lies on the reader; number: the card's number,
    // empty for a blank card.
    bool CardOnReader(std::string &number) const
    {
        std::ifstream reader(ReaderFile_);
        if (!reader)
            return false;
        std::getline(reader, number);
        while (!number.empty() && (number.back() == '\r' || number.back() == ' '))
            number.pop_back();
        return true;
    }

    std::vector<MemberCard> LoadCards() const
    {
        std::vector<MemberCard> cards;
        std::ifstream store(StoreFile_);
        for (std::string line; std::getline(store, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            MemberCard card;
            for (std::string *field : {&card.Channel, &card.CardNo, &card.Password,
                                       &card.ExpireDate, &card.GuestName, &card.Score})
                std::getline(fields, *field, '\t');
            cards.push_back(card);
        }
        return cards;
    }

    bool SaveCards(const std::vector<MemberCard> &cards) const
    {
        std::string text = "# Channel\tCardNo\tPassword\tExpireDate\tGuestName\tScore\n";
        for (const MemberCard &card : cards)
            text += card.Channel + '\t' + card.CardNo + '\t' + card.Password + '\t' +
                    card.ExpireDate + '\t' + card.GuestName + '\t' + card.Score + '\n';
        return Replace(StoreFile_, text);
    }

    static MemberCard *Find(std::vector<MemberCard> &cards, const std::string &cardNo)
    {
        for (MemberCard &card : cards)
            if (card.CardNo == cardNo)
                return &card;
        return nullptr;
    }

    // Writes a file whole or not at all: a new file beside it, then renamed
    // over it.
    static bool Replace(const std::string &file, const std::string &text)
    {
        const std::string temporary = file + ".new";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!(out << text) || !out.flush())
                return false;
        }
        return std::rename(temporary.c_str(), file.c_str()) == 0;
    }

    NorvikDeviceHost Host_;
    std::string StoreFile_;
    std::string ReaderFile_;
    MemberCard Read_;
};

// What the factory makes: the device and the table the service calls. The
// table's context is this object.
struct Plugin {
    MemberDevice Device;
    NorvikMemberDevice Table;
};

// The functions of the table: each turns the context back into the device.
MemberDevice &Device(void *context) { return static_cast<Plugin *>(context)->Device; }

std::string Text(const char *text) { return text != nullptr ? text : ""; }

void ShowOptions(void *context) { Device(context).ShowOptions(); }
int OpenDevice(void *context) { return Device(context).OpenDevice(); }
int CloseDevice(void *context) { return Device(context).CloseDevice(); }
void Beep(void *context) { Device(context).Beep(); }

int WriteMemberCard(void *context, const char *cardNo, const char *text2, const char *text3,
                    const char *text4, int32_t channel)
{
    return Device(context).WriteMemberCard(Text(cardNo), Text(text2), Text(text3), Text(text4),
                                           channel);
}

int ReadMemberCard(void *context, int /*readFlag*/, const char **cardNo, const char **password,
                   const char **expireDate, const char **guestName, const char **score,
                   int32_t channel)
{
    MemberDevice &device = Device(context);
    const bool read = device.ReadMemberCard(channel);
    // Every out text is set, also on failure (then empty).
    const MemberCard &card = device.Read();
    *cardNo = card.CardNo.c_str();
    *password = card.Password.c_str();
    *expireDate = card.ExpireDate.c_str();
    *guestName = card.GuestName.c_str();
    *score = card.Score.c_str();
    return read;
}

void Destroy(void *context) { delete static_cast<Plugin *>(context); }

} // namespace

extern "C" __attribute__((visibility("default"))) const NorvikMemberDevice *
NorvikCreateMemberDevice(const NorvikDeviceHost *host)
{
    if (host->InterfaceVersion != NORVIK_DEVICE_INTERFACE_VERSION) {
        host->ReportError(host->HostContext,
                          "the service speaks another plug-in interface version");
        return nullptr;
    }
    Plugin *plugin = new Plugin{MemberDevice(*host), {}};
    plugin->Table = {NORVIK_DEVICE_INTERFACE_VERSION,
                     plugin,
                     ShowOptions,
                     OpenDevice,
                     CloseDevice,
                     Beep,
                     WriteMemberCard,
                     ReadMemberCard,
                     Destroy};
    return &plugin->Table;
}
