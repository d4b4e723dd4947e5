// The door lock options in Option.ini.
#pragma once

#include <vector>

#include <cstdint>
#include <mutex>
#include <string>

#include <EN24_CardYears.h>

struct TOptionName;
class TIniWrites;

class TOption {
public:
    // Stores the path; reads nothing.
    explicit TOption(std::string fileName);

    std::string FileName;
    std::string PortName;
    std::string Password;
    std::string HotelID;
    bool LLock = false;
    int64_t CurrentCardNo = 1;
    // CardYears as Option.ini has it ("" when not set). Read by Load, never
    // written: an Option.ini without the key stays without it.
    std::string CardYears;
    // [DoorlockOption] LastSharedCardNo: the number this desk took last from
    // the shared store, written with CurrentCardNo after each such number and
    // never otherwise, so an Option.ini without a shared store never has it.
    // The store's counter is raised to it before the next number is taken:
    // a store restored from an older backup hands out no number this desk
    // has used. -1 when missing or not a card number (0 .. 16777213).
    int64_t LastSharedCardNo = -1;

    // The card-year rule CardYears names; 2000-2015 when the key is missing
    // or names no rule (the start-up report says so).
    en24::CardYears CardYearRule() const;

    // Reads the five keys, each with its default, and CardYears.
    void Load();
    // The section and name of every key Load reads.
    static std::vector<TOptionName> KeyNames();
    // Writes the five keys with one replacement of the file. Throws
    // EIniFileError ("Unable to write to <path>") when it cannot be written;
    // the file then stays as it was, none of the keys written.
    void Save();
    // "COM1".."COM8" -> 1..8, exact and case-sensitive; any other text gives
    // 0, which the encoder library takes as COM1.
    int GetPortNo() const;

    // The card counter: advances CurrentCardNo modulo 16777214 and saves,
    // both under one lock shared with Save, so each number is handed out once.
    // Returns the new number. Throws like Save.
    int64_t NextCardNo();
    // Keeps a number that the shared store handed this desk as CurrentCardNo
    // and LastSharedCardNo and saves both with the five keys, under the same
    // lock. Throws like Save.
    void SetCurrentCardNo(int64_t cardNo);

private:
    // more: keys written after the five, in the same replacement of the file.
    void SaveLocked(const TIniWrites *more = nullptr);
    std::mutex Lock_;
};
