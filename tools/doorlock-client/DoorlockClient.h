// doorlock-client: sends a request to the interface service over TCP (door
// lock, member card or police interface) and prints the answer with its
// meaning, for PMS developers and support staff.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "NorvikCommandLine.h"

namespace doorlockclient {

// Exit codes, one per outcome.
enum ExitCode : int {
    kExitDone = 0,          // ResultCode 200; police: a guest reported
    kExitFailed = 1,        // ResultCode 500; police: no guest to report
    kExitNoAnswer = 2,      // the service closed the connection without an answer
    kExitNoConnection = 3,  // the service could not be reached
    kExitUnknownAnswer = 4, // an answer without ResultCode 200 or 500
    // A command line the program does not take (64, as for every program).
    kExitUsage = norvikcli::kUsageExitCode,
};

// A guest card as the IssueCard request carries it.
struct TIssueCard {
    std::string RequestId;
    std::string RegisterId;
    std::string BuildingCode;
    std::string FloorCode;
    std::string RoomNo;
    std::string GuestName;
    std::string CheckIn;  // "yyyy-MM-dd hh:mm[:ss]"
    std::string CheckOut; // "yyyy-MM-dd hh:mm[:ss]"
    bool IsCopy = false;
};

// The request texts, without the closing 0x00. Values are escaped for XML.
std::string IssueCardRequest(const TIssueCard &card);
std::string PlainRequest(const std::string &type); // ReadCard, EraseCard

// A member card to write, as WriteMemberCard carries it.
struct TMemberCardWrite {
    std::string RequestId;
    std::string CardNo;
    std::string Text2, Text3, Text4;
    std::string Channel; // "" for none: the service takes -1, the hotel's own card
};
std::string WriteMemberCardRequest(const TMemberCardWrite &card);
// ReadMemberCard; channel "" for none (-1).
std::string ReadMemberCardRequest(const std::string &readFlag, const std::string &channel,
                                  const std::string &requestId = "");
// What the police interface is asked (it reads nothing of it).
std::string PoliceRequest();

// The fields of a <DoorResponse> (a member card answer has the last four as
// well); nullopt when the text is not one.
struct TAnswer {
    std::string ResultCode;
    std::string ResultMessage;
    std::string CardNo;
    std::string ExpireDate;
    std::string GuestName;
    std::string Score;
    std::string Password;
};
std::optional<TAnswer> ParseAnswer(const std::string &text);

// A <PoliceResponse>: the guest's elements in their order (none when the
// answer holds no guest); nullopt when the text is not one.
using TGuestFields = std::vector<std::pair<std::string, std::string>>;
std::optional<TGuestFields> ParsePoliceAnswer(const std::string &text);

// What the client saw on its connection.
struct TReply {
    bool Connected = false;
    std::string ConnectError; // when not connected
    bool Answered = false;    // a 0x00 ended an answer
    std::string Text;         // the answer without its 0x00
};

// Connects to host:port, sends request + 0x00 (unless it ends in one already)
// and reads up to the answer's 0x00, the close of the connection or the time-out.
// While waiting, waiting(seconds so far) is called about ten times a second.
TReply Send(const std::string &host, const std::string &port, const std::string &request,
            int timeoutSeconds, const std::function<void(double)> &waiting);

// Runs the command line (without the program name); returns the exit code.
// in is read for "raw -".
int RunDoorlockClient(const std::vector<std::string> &args, std::istream &in, std::ostream &out,
                      std::ostream &err, bool spinner);

} // namespace doorlockclient
