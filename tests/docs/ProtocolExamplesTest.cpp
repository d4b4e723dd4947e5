// The requests docs/pms-protocol.md shows, taken from the document as it
// stands, sent to the service, and its answers compared byte for byte with
// those the document shows. A block marked "<!-- requests: NAME -->" holds
// requests, each starting on a line of its own at the margin (a line starting
// "</" or indented goes on the request before it); a block marked
// "<!-- answers: NAME -->" holds answers, one a line, which the service ends
// with a 0x00.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "DocumentBlock.h"
#include "InterfaceFixture.h"
#include "InterfaceModeUnit.h"
#include "ServiceFixture.h"

namespace {

// The requests of the blocks with these names, in order.
std::vector<std::string> Requests(const std::vector<std::string> &names)
{
    std::vector<std::string> requests;
    for (const std::string &name : names) {
        const std::string block = FencedBlock(PMS_PROTOCOL_DOCUMENT, "requests: " + name);
        EXPECT_NE(block, "") << "no block marked requests: " << name;
        for (const std::string &line : Lines(block)) {
            if (line.rfind('<', 0) == 0 && line.rfind("</", 0) != 0)
                requests.push_back(line);
            else if (!requests.empty())
                requests.back() += "\n" + line;
        }
    }
    return requests;
}

// The answers of the blocks with these names, in order, each with its 0x00.
std::vector<std::string> Answers(const std::vector<std::string> &names)
{
    std::vector<std::string> answers;
    for (const std::string &name : names) {
        const std::string block = FencedBlock(PMS_PROTOCOL_DOCUMENT, "answers: " + name);
        EXPECT_NE(block, "") << "no block marked answers: " << name;
        for (const std::string &line : Lines(block))
            answers.push_back(Framed(line));
    }
    return answers;
}

// Sends the requests one by one, each on a connection of its own, and
// expects the answers the document shows.
void ExpectAnswersAsShown(const std::function<TExchange(const std::string &)> &send,
                          const std::vector<std::string> &requests,
                          const std::vector<std::string> &answers)
{
    ASSERT_FALSE(requests.empty());
    ASSERT_EQ(requests.size(), answers.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i]);
        const TExchange exchange = send(requests[i]);
        EXPECT_EQ(exchange.Received, answers[i]);
        EXPECT_TRUE(exchange.Closed);
    }
}

class DoorlockExamples : public ServiceFixture {
protected:
    std::function<TExchange(const std::string &)> Sender()
    {
        return [this](const std::string &text) { return Send(text); };
    }
    // A second encoder, when a test makes one; it goes after the service
    // (TearDown).
    std::unique_ptr<en24sim::SimulatedComPort> Desk2;
};

TEST_F(DoorlockExamples, IssueReadAndEraseAsTheDocumentShows)
{
    Sim->PutCard(ErasedCard);
    StartService({"HotelID=1343", "CurrentCardNo=1234", "CardYears=rolling"});
    ExpectAnswersAsShown(Sender(), Requests({"issue card", "read card", "erase card"}),
                         Answers({"issue card", "read and erase card"}));
    // Card 1235 written, then the erased card's record.
    EXPECT_EQ(WrittenCardNos(Sim.Encoder()), (std::vector<int64_t>{1235, 16777215}));
}

TEST_F(DoorlockExamples, AReadNamingItsEncoder)
{
    Desk2 = std::make_unique<en24sim::SimulatedComPort>(2);
    Sim->PutCard(ErasedCard);
    (*Desk2)->PutCard(ErasedCard);
    StartService({"HotelID=1343", "CurrentCardNo=1234"}, {},
                 {{"Encoders", {"Front=COM1", "Desk2=COM2"}}});
    // The encoder of Desk2 answers, not the default one: with no card on
    // the default, its read would fail.
    Sim->RemoveCard();
    ExpectAnswersAsShown(Sender(), Requests({"read card on Desk2"}),
                         Answers({"read card on Desk2"}));
}

class MemberExamples : public InterfaceFixture {};

TEST_F(MemberExamples, WriteAndReadOnTheExampleDevice)
{
    StartService(MemberInterfaceMode, MEMBER_EXAMPLE);
    WriteWholeFile(Dir.Path() + "MemberReader.txt", ""); // a blank card on the reader
    ExpectAnswersAsShown([this](const std::string &text) { return Send(text); },
                         Requests({"member card"}), Answers({"member card"}));
}

class PoliceExamples : public InterfaceFixture {};

TEST_F(PoliceExamples, TheGuestThenNoneOnTheExampleDevice)
{
    StartService(PoliceInterfaceMode, POLICE_EXAMPLE);
    const std::string guest = FencedBlock(PMS_PROTOCOL_DOCUMENT, "police guest file");
    ASSERT_NE(guest.find("GenderID="), std::string::npos) << guest;
    std::filesystem::create_directories(Dir.Path() + "PoliceGuests");
    WriteWholeFile(Dir.Path() + "PoliceGuests/20080620-1430-101.txt", guest);
    // Any request asks for the guest to report now: here a single 0x00.
    ExpectAnswersAsShown([this](const std::string &text) { return Send(text); }, {"", ""},
                         Answers({"police guest", "police, no guest"}));
}

} // namespace
