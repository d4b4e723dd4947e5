/*
 * Gives the base bodies of the member card device and the atomic process-wide slot that holds the
 * installed one. Every base operation does nothing and reports failure, so a device that overrides
 * only some operations still answers the rest.
 */
#include "BaseMemberUnit.h"

#include <atomic>

void TBaseMember::ShowOptions() {}

bool TBaseMember::OpenDevice() { return false; }

bool TBaseMember::CloseDevice() { return false; }

void TBaseMember::Reserved() {}

void TBaseMember::Beep() {}

bool TBaseMember::WriteMemberCard(const std::string &, const std::string &, const std::string &,
                                  const std::string &, int32_t)
{
    return false;
}

bool TBaseMember::ReadMemberCard(bool, std::string &cardNo, std::string &password,
                                 std::string &expireDate, std::string &guestName,
                                 std::string &score, int32_t)
{
    // Each out text is emptied so a caller never sees a value left over from an earlier read.
    for (std::string *text : {&cardNo, &password, &expireDate, &guestName, &score})
        text->clear();
    return false;
}

namespace {
std::atomic<TBaseMember *> CurrentMember_{nullptr};
}

TBaseMember *CurrentMember() { return CurrentMember_.load(); }

void SetCurrentMember(TBaseMember *member) { CurrentMember_.store(member); }
